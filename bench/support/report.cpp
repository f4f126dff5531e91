/*
 * Collects benchmark samples into figures, reduces them to a median, minimum and maximum, and
 * shows them as a text table or as JSON. Figures gather in the order of the add() calls, and
 * print() and writeJson() read them without changing them. A figure without samples gives NaN,
 * which turns into a dash in the table and null in JSON. The argument helpers scan the command
 * line; a path that is not given comes back empty, which writeJson() takes as nothing to write.
 */
#include "support/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

double Figure::min() const { return samples.empty() ? NAN : *std::min_element(samples.begin(), samples.end()); }
double Figure::max() const { return samples.empty() ? NAN : *std::max_element(samples.begin(), samples.end()); }
// Sorts a copy, so samples keep the order they were given in, which writeJson() lists. An even
// count averages the middle two: 4, 1, 3, 2 sort to 1, 2, 3, 4 and give (2 + 3) / 2 = 2.5.
double Figure::median() const {
    if (samples.empty()) return NAN;
    std::vector<double> s = samples;
    std::sort(s.begin(), s.end());
    size_t n = s.size();
    return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

// The reference points into a vector, so it holds only until the next add().
Figure& Report::add(std::string name, std::string unit, std::vector<double> samples,
                    std::string against, std::string goal, std::string note) {
    figures_.push_back({std::move(name), std::move(unit), std::move(samples), std::move(against),
                        std::move(goal), std::move(note)});
    return figures_.back();
}

std::string fmt(double v, const std::string& unit) {
    if (std::isnan(v)) return "-";
    char b[64];
    // The magnitude picks the decimals, so -12.34 prints as -12.3 and 0.5 as 0.500.
    double a = std::fabs(v);
    if (unit == "B" || unit == "calls" || unit == "cells" || unit == "files" || unit == "KiB")
        std::snprintf(b, sizeof b, "%.0f", v);
    else if (a >= 100)
        std::snprintf(b, sizeof b, "%.0f", v);
    else if (a >= 10)
        std::snprintf(b, sizeof b, "%.1f", v);
    else if (a >= 1)
        std::snprintf(b, sizeof b, "%.2f", v);
    else
        std::snprintf(b, sizeof b, "%.3f", v);
    return b;
}

void Report::print() const {
    std::printf("-- %s\n", bench_.c_str());
    for (const auto& i : info_) std::printf("   %s\n", i.c_str());
    for (const Figure& f : figures_) {
        // With one sample the minimum and maximum would only repeat the median.
        bool one = f.samples.size() <= 1;
        std::printf("%-44s %10s %10s %10s %-5s  %-30s %s%s%s\n", f.name.c_str(), fmt(f.median(), f.unit).c_str(),
                    one ? "" : fmt(f.min(), f.unit).c_str(), one ? "" : fmt(f.max(), f.unit).c_str(),
                    f.unit.c_str(), f.against.c_str(), f.goal.c_str(), f.note.empty() ? "" : "  ",
                    f.note.c_str());
    }
    std::fflush(stdout);
}

namespace {

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    // Unsigned, so UTF-8 bytes from 0x80 up are copied and not taken for control characters.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "\"";
}

std::string jsonNumber(double v) {
    if (std::isnan(v) || std::isinf(v)) return "null";
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", v);
    return b;
}

}  // namespace

bool Report::writeJson(const std::string& path) const {
    if (path.empty()) return true;
    std::ofstream f(path);
    f << "{\"bench\": " << jsonString(bench_) << ", \"info\": [";
    for (size_t i = 0; i < info_.size(); ++i) f << (i ? ", " : "") << jsonString(info_[i]);
    f << "], \"figures\": [";
    for (size_t i = 0; i < figures_.size(); ++i) {
        const Figure& g = figures_[i];
        f << (i ? ",\n  " : "\n  ") << "{\"name\": " << jsonString(g.name) << ", \"unit\": " << jsonString(g.unit)
          << ", \"median\": " << jsonNumber(g.median()) << ", \"min\": " << jsonNumber(g.min())
          << ", \"max\": " << jsonNumber(g.max()) << ", \"samples\": [";
        for (size_t k = 0; k < g.samples.size(); ++k) f << (k ? ", " : "") << jsonNumber(g.samples[k]);
        f << "], \"against\": " << jsonString(g.against) << ", \"goal\": " << jsonString(g.goal)
          << ", \"note\": " << jsonString(g.note) << "}";
    }
    f << "\n]}\n";
    // If the file did not open, the writes above did nothing and this is false.
    return static_cast<bool>(f);
}

std::string jsonPathArg(int argc, char** argv) {
    // Stops one short of the end, so a final --json without a path is ignored.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--json") return argv[i + 1];
    return {};
}

int intArg(int argc, char** argv, const std::string& name, int def) {
    // The first match wins, and atoi() turns text that is no number into 0, not into def.
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == "--" + name) return std::atoi(argv[i + 1]);
    return def;
}
