// Golden renders: a view as it stands on the headless screen (its rectangle and shadow, the
// characters, the attributes and the cursor), compared whole with a text file in
// tests/ui/golden/. KAVLINA_UPDATE_GOLDEN=1 rewrites the files from today's render instead of
// comparing; review the diff before committing it. CI never sets it.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "kit/app.h"
#include "kit/cp437.h"
#include "kit/headless.h"
#include "kit/views.h"

namespace golden {

inline std::string utf8(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

// Characters on screen, counting a UTF-8 sequence once.
inline size_t glyphs(const std::string& s) {
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

inline std::string colourName(int c) {
    static const char* const names[] = {"black",    "blue",      "green",      "cyan",
                                        "red",      "magenta",   "brown",      "lightgray",
                                        "darkgray", "lightblue", "lightgreen", "lightcyan",
                                        "lightred", "lightmagenta", "yellow",  "white"};
    return names[c & 0x0F];
}

// The view that stands in front on the desktop: the dialog being run or shown.
inline const TView* frontView() {
    if (!TProgram::deskTop) return nullptr;
    const auto& children = TProgram::deskTop->children();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if ((*it)->getState(sfVisible) && dynamic_cast<const TWindow*>(it->get())) return it->get();
    return nullptr;
}

// The screen over the view's rectangle and its shadow (two columns right, one row down):
// where it stands, its rows as UTF-8, one letter per cell for its attribute with a legend in
// order of first appearance, and the cursor relative to the rectangle.
inline std::string render(const THeadlessDriver& drv, const TView& view) {
    const TScreenBuffer& screen = drv.screen();
    TPoint a = view.makeGlobal({0, 0});
    int x0 = std::max(a.x, 0), y0 = std::max(a.y, 0);
    int x1 = std::min(a.x + view.size.x + 2, screen.width());
    int y1 = std::min(a.y + view.size.y + 1, screen.height());

    std::ostringstream out;
    out << "at " << a.x << ',' << a.y << " size " << view.size.x << 'x' << view.size.y
        << ", shadow included\n";
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) out << utf8(cp437ToUnicode(screen.at(x, y).ch));
        out << '\n';
    }
    out << "attributes\n";
    std::vector<uint8_t> seen;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            uint8_t attr = screen.at(x, y).attr;
            auto it = std::find(seen.begin(), seen.end(), attr);
            if (it == seen.end()) it = seen.insert(seen.end(), attr);
            auto i = it - seen.begin();
            out << static_cast<char>(i < 26 ? 'A' + i : 'a' + (i - 26));
        }
        out << '\n';
    }
    for (size_t i = 0; i < seen.size(); ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", seen[i]);
        out << static_cast<char>(i < 26 ? 'A' + i : 'a' + (i - 26)) << ' ' << hex << ' '
            << colourName(seen[i]) << " on " << colourName(seen[i] >> 4) << '\n';
    }
    TPoint c = drv.cursor();
    if (c.x < 0)
        out << "cursor hidden\n";
    else if (c.x < x0 || c.x >= x1 || c.y < y0 || c.y >= y1)
        out << "cursor outside\n";
    else
        out << "cursor " << c.x - x0 << ',' << c.y - y0 << '\n';
    return out.str();
}

inline std::filesystem::path goldenPath(const std::string& name) {
    return std::filesystem::path(KAVLINA_SOURCE_DIR) / "tests/ui/golden" / (name + ".txt");
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Both texts row by row, the differing rows marked.
inline std::string sideBySide(const std::string& expected, const std::string& actual) {
    std::vector<std::string> e = lines(expected), a = lines(actual);
    size_t width = 8;
    for (const auto& l : e) width = std::max(width, glyphs(l));
    auto pad = [&](const std::string& s) { return s + std::string(width - glyphs(s), ' '); };
    std::ostringstream out;
    out << "   " << pad("golden") << " | today\n";
    for (size_t i = 0; i < std::max(e.size(), a.size()); ++i) {
        std::string l = i < e.size() ? e[i] : "";
        std::string r = i < a.size() ? a[i] : "";
        out << (l == r ? "   " : " ! ") << pad(l) << " | " << r << '\n';
    }
    return out.str();
}

// Compares a render with its golden file; leading '#' lines of the file are notes for the
// reader and are kept when the file is rewritten.
inline ::testing::AssertionResult matches(const std::string& name, const std::string& actual) {
    std::filesystem::path file = goldenPath(name);
    std::string notes, expected;
    bool present = false;
    if (std::ifstream in{file, std::ios::binary}) {
        present = true;
        std::string text((std::istreambuf_iterator<char>(in)), {});
        size_t pos = 0;
        while (pos < text.size() && text[pos] == '#') {
            size_t end = text.find('\n', pos);
            end = end == std::string::npos ? text.size() : end + 1;
            notes += text.substr(pos, end - pos);
            pos = end;
        }
        expected = text.substr(pos);
    }
    const char* update = std::getenv("KAVLINA_UPDATE_GOLDEN");
    if (update && *update && std::string(update) != "0") {
        if (!present || expected != actual) {
            std::ofstream(file, std::ios::binary | std::ios::trunc) << notes << actual;
            std::cout << "golden " << file.string() << " rewritten\n";
        }
        return ::testing::AssertionSuccess();
    }
    if (present && expected == actual) return ::testing::AssertionSuccess();

    // Today's render beside the build, for a diff tool.
    std::filesystem::path dump = std::filesystem::path(KAVLINA_BUILD_DIR) / "golden-actual";
    std::error_code ec;
    std::filesystem::create_directories(dump, ec);
    std::ofstream(dump / (name + ".txt"), std::ios::binary | std::ios::trunc) << notes << actual;
    if (!present)
        return ::testing::AssertionFailure()
               << "no golden " << file.string() << "; today's render:\n"
               << actual << "(KAVLINA_UPDATE_GOLDEN=1 writes it)";
    return ::testing::AssertionFailure()
           << "the render differs from " << file.string() << " (rows marked !; today's render is in "
           << (dump / (name + ".txt")).string() << "):\n"
           << sideBySide(expected, actual);
}

// The view in front on the desktop, compared with its golden.
inline ::testing::AssertionResult frontMatches(const THeadlessDriver& drv, const std::string& name) {
    const TView* v = frontView();
    if (!v) return ::testing::AssertionFailure() << "no window on the desktop for golden " << name;
    return matches(name, render(drv, *v));
}

}  // namespace golden
