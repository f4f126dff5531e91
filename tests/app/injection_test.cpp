// Bytes from outside (a file name, the help text, a port path) that hold escape or control
// characters reach the terminal as glyphs, never as control sequences of their own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "support/app_fixture.h"
#include "support/pty.h"
#include "kit/cp437.h"
#include "kit/helpfile.h"
#include "helpc/helpcompiler.h"
#include "kit/terminal.h"

namespace {

// The terminal's view of the bytes: the driver's own escape sequences taken out, the rest as
// text. A problem is reported in words; empty when the stream is clean.
struct Parsed {
    std::string problem;
    std::u32string text;  // what would appear on screen, in order
};

Parsed parseOutput(std::string_view s, bool utf8) {
    Parsed p;
    auto fail = [&](size_t at, const std::string& why) {
        if (p.problem.empty()) {
            const size_t from = at > 12 ? at - 12 : 0;
            std::string around;
            for (unsigned char c : s.substr(from, 28)) {
                char b[8];
                std::snprintf(b, sizeof b, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
                around += b;
            }
            p.problem = why + " at byte " + std::to_string(at) + ": ..." + around + "...";
        }
    };
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == 0x1B) {
            if (i + 1 >= s.size()) return fail(i, "ESC at the end"), p;
            const unsigned char k = static_cast<unsigned char>(s[i + 1]);
            if (k == '[') {  // CSI: parameters, intermediates, one final byte
                size_t j = i + 2;
                while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x3F) ++j;
                if (j >= s.size() || s[j] < 0x40 || s[j] > 0x7E) return fail(i, "broken CSI"), p;
                if (s[j] == 'b' && !p.text.empty()) {  // repeat the last character n times
                    const int n = std::atoi(std::string(s.substr(i + 2, j - i - 2)).c_str());
                    p.text.append(static_cast<size_t>(n > 0 ? n : 1), p.text.back());
                }
                i = j + 1;
            } else if (k == ']' || k == 'P' || k == '_' || k == '^' || k == 'X') {
                return fail(i, "a string sequence (OSC, DCS, APC, PM or SOS)"), p;
            } else if (k == '(' || k == ')' || k == '*' || k == '+') {  // character set choice
                i += 3;
            } else if (k >= 0x30 && k <= 0x7E) {  // two-byte escapes: keypad, save cursor
                i += 2;
            } else {
                return fail(i, "ESC followed by a control byte"), p;
            }
            continue;
        }
        if (c == '\r' || c == '\n' || c == '\b') {  // cursor movement ncurses may use
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7F) return fail(i, "raw control byte"), p;
        if (c < 0x80) {
            p.text += static_cast<char32_t>(c);
            ++i;
            continue;
        }
        if (!utf8) return fail(i, "8-bit byte in an ASCII terminal (0x9B is CSI there)"), p;
        const size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return fail(i, "not UTF-8"), p;
        char32_t u = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < len; ++k) {
            const unsigned char b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return fail(i, "not UTF-8"), p;
            u = (u << 6) | (b & 0x3F);
        }
        if (u >= 0x80 && u <= 0x9F) return fail(i, "a C1 control character"), p;
        p.text += u;
        i += len;
    }
    return p;
}

std::u32string glyphs(std::string_view cp437, bool utf8) {
    std::u32string out;
    for (unsigned char c : cp437) out += utf8 ? cp437ToUnicode(c) : static_cast<char32_t>(cp437ToAscii(c));
    return out;
}

const std::string evilTitle = "\x1b]0;evil\x07";

// Every byte a hostile name could carry, in one row each.
TScreenBuffer hostileScreen() {
    TScreenBuffer s(80, 25);
    s.fill(TCell{' ', 0x07});
    auto put = [&](int y, std::string_view bytes) {
        for (size_t x = 0; x < bytes.size() && x < 80; ++x) s.at(static_cast<int>(x), y) = TCell{static_cast<uint8_t>(bytes[x]), 0x1E};
    };
    std::string c0;
    for (int c = 1; c < 0x20; ++c) c0 += static_cast<char>(c);
    put(1, c0 + "\x7f");
    put(2, "name=" + evilTitle + ".dat");
    put(3, "\x9b" "2J\x9b" "31m\x1b[2J\x1b" "c\x1bP+q\x1b\\\x07\x07\x08\x0d\x0a\x7f");
    put(4, std::string("nul:") + '\0' + "end");
    return s;
}

class TerminalInjection : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        setenv("LC_ALL", GetParam() ? "C.UTF-8" : "C", 1);
        unsetenv("NO_COLOR");
        ASSERT_TRUE(pty.ok());
    }
    void TearDown() override {
        setenv("LC_ALL", "C.UTF-8", 1);
        EXPECT_EQ(pty.faults(), "");
    }
    PtyTerminal pty;
};

TEST_P(TerminalInjection, ControlBytesInCellsAreDrawnAsGlyphs) {
    const bool utf8 = GetParam();
    TTerminalDriver d(pty.out, pty.in, "xterm-256color");
    ASSERT_TRUE(d.ok()) << d.error();
    ASSERT_EQ(d.utf8(), utf8);
    pty.output();  // start-up sequences
    d.flush(hostileScreen());
    const std::string out = pty.output();
    const Parsed p = parseOutput(out, utf8);
    ASSERT_TRUE(p.problem.empty()) << p.problem;

    std::string c0;
    for (int c = 1; c < 0x20; ++c) c0 += static_cast<char>(c);
    for (const std::string& row : {c0 + "\x7f", "name=" + evilTitle + ".dat", std::string("\x9b" "2J\x9b" "31m")}) {
        SCOPED_TRACE(row);
        EXPECT_NE(p.text.find(glyphs(row, utf8)), std::u32string::npos);
    }
    if (utf8) {
        EXPECT_NE(p.text.find(U"\u2190]0;evil\u2022.dat"), std::u32string::npos);  // ESC is an arrow, BEL a dot
        EXPECT_NE(p.text.find(U"\u00A22J"), std::u32string::npos);                  // 0x9B is the cent sign
    }
    d.shutdown();
}

INSTANTIATE_TEST_SUITE_P(Locales, TerminalInjection, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Utf8" : "Ascii"; });

// The same through the application: what it puts on the screen from outside comes out inert.
class AppInjection : public AppTest {
protected:
    // Flushes the application's screen, as it stands at that moment, through a real terminal
    // driver and returns what a terminal would show.
    Parsed throughTerminal(const TScreenBuffer& screen) {
        setenv("LC_ALL", "C.UTF-8", 1);
        PtyTerminal pty;
        EXPECT_TRUE(pty.ok());
        TTerminalDriver t(pty.out, pty.in, "xterm-256color");
        EXPECT_TRUE(t.ok()) << t.error();
        pty.output();
        t.flush(screen);
        Parsed p = parseOutput(pty.output(), true);
        t.shutdown();
        EXPECT_EQ(pty.faults(), "");
        return p;
    }
};

TEST_F(AppInjection, FileNameWithEscapesIsListedInert) {
    writeFile(evilTitle + ".dat", "BrantolexKavlina\r\n0 1\r\n1");
    writeFile("plain.dat", "BrantolexKavlina\r\n0 1\r\n1");
    Parsed p;
    bool listed = false;
    runApp([&](THeadlessDriver& d) {
        d.key(kbF3).then([&] {
            listed = d.contains("plain.dat");
            p = throughTerminal(d.screen());
        });
        d.key(kbEsc).key(kbEsc);  // the load dialog, then the save dialog that follows it
    });
    ASSERT_TRUE(listed) << drv->text();
    ASSERT_TRUE(p.problem.empty()) << p.problem;
    EXPECT_NE(p.text.find(U"\u2190]0;evil\u2022.dat"), std::u32string::npos);
}

TEST_F(AppInjection, HelpTextWithEscapesIsShownInert) {
    THelpTopic topic;
    topic.context = 0;
    topic.title = "Index " + evilTitle;
    THelpParagraph para;
    para.preformatted = true;
    para.text = "before" + evilTitle + "\x1b[2J\x9b" "31mafter";
    topic.paragraphs.push_back(para);
    std::string bytes, error;
    ASSERT_TRUE(writeHelpFile({topic}, bytes, error)) << error;
    writeFile("kavlina.hlp", bytes);
    Parsed p;
    bool shown = false;
    runApp([&](THeadlessDriver& d) {
        d.key(kbF1).then([&] {
            shown = d.contains("before");
            p = throughTerminal(d.screen());
        });
        d.key(kbEsc);
    });
    ASSERT_TRUE(shown) << drv->text();
    ASSERT_TRUE(p.problem.empty()) << p.problem;
    EXPECT_NE(p.text.find(U"before\u2190]0;evil\u2022\u2190[2J\u00A231mafter"), std::u32string::npos);
}

TEST_F(AppInjection, PortPathWithEscapesIsReportedInert) {
    // The message for a port that cannot be opened names its path.
    setenv("KAVLINA_PORTS", ("/nonexistent/" + evilTitle).c_str(), 1);
    Parsed p;
    bool reported = false;
    runApp([&](THeadlessDriver& d) {
        d.key(kbAltC).key(kbEnter).key(kbAltD);  // Connect, Write data to device, Download
        d.then([&] {
            reported = d.contains("nonexistent");
            p = throughTerminal(d.screen());
        });
        d.key(kbEnter);
    });
    ASSERT_TRUE(reported) << drv->text();
    ASSERT_TRUE(p.problem.empty()) << p.problem;
    EXPECT_NE(p.text.find(U"\u2190]0;evil"), std::u32string::npos) << drv->text();
}

}  // namespace
