/*
 * Renders a program as an SVG timeline and as a complete HTML document, appending text to one
 * string from top to bottom. Both functions build their own StepTimes from the same program, so
 * the bars and the table's Start column rest on the same times. programHtml() embeds the timeline
 * without its XML declaration, which may stand at the start of a file but not inside another
 * document. The file name, the date, the version and the option words pass through text() before
 * they reach the markup.
 */
#include "core/printdocument.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <cstdint>
#include <cstdio>

#include "core/fingerprint.h"
#include "core/listing.h"
#include "core/programdiff.h"
#include "core/programfile.h"
#include "core/steptimes.h"

namespace {

// One pass over the characters, so the '&' of a replacement is not escaped again: a<b gives
// a&lt;b. Line feeds count as control characters here and become '?'; a tab stays. The cast
// matters where char is signed: a byte of a UTF-8 sequence would be negative there and would end
// as '?' too.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            // Control characters have no place in XML text.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t') out += "?";
            else out += c;
        }
    }
    return out;
}

// Bytes that are not UTF-8 (a Latin-1 file name) would make the document unreadable to an XML
// parser: each becomes U+FFFD.
std::string utf8(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the length of the sequence: 110 for two bytes, 1110 for
        // three, 11110 for four. 0xC3 >> 5 is 6, so two. A continuation byte with no lead byte
        // before it gives 0 and is replaced.
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The length is checked before the loop below looks at the following bytes, so a sequence
        // cut off by the end of the text is not read past it.
        bool ok = n > 0 && i + n <= text.size();
        for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(text[i + k]) >> 6) == 2;
        if (ok) {
            out.append(text, i, n);
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            // One byte is given up, not the whole supposed sequence: in Latin-1 "\xE9t\xE9" the
            // first byte announces three, but 't' does not continue it, so 't' is judged afresh
            // and survives between two U+FFFD.
            ++i;
        }
    }
    return out;
}

std::string text(const std::string& s) { return escaped(utf8(s)); }

std::string number(double v) {
    char t[32];
    std::snprintf(t, sizeof t, "%.6g", v);
    return t;
}

constexpr int laneHeight = 20, labelWidth = 44, plotWidth = 640, axisHeight = 22;

}  // namespace

// Written in UTC, so the text does not depend on the time zone of the machine. programHtml()
// leaves out the "Written" row when the date is empty.
std::string fileDateText(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return {};
    std::tm t{};
    if (!gmtime_r(&st.st_mtime, &t)) return {};
    char text[32];
    return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &t) ? text : "";
}

// Two drawings in one: the outer in pixels for labels, lane lines and axis, the inner in seconds
// for the bars. Text stays in the outer one, since the inner is stretched in x alone and would
// distort the letters.
std::string timelineSvg(const ProgramStore& program, bool standalone) {
    const StepTimes times(program);
    const int n = times.length();
    // At least 1: with a run time of 0 the inner viewBox would have no width and the ticks below
    // would divide by zero.
    const long total = std::max<long>(1, times.runTime());
    const int height = 8 * laneHeight + axisHeight;
    const int width = labelWidth + plotWidth + 16;
    std::string out;
    if (standalone) out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"timeline\" width=\"" + std::to_string(width) +
           "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
           std::to_string(height) + "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    for (int k = 0; k < 8; ++k) {
        const int y = k * laneHeight;
        out += "<text x=\"4\" y=\"" + std::to_string(y + 14) + "\">Out " + std::to_string(k + 1) + "</text>\n";
        out += "<line x1=\"" + std::to_string(labelWidth) + "\" y1=\"" + std::to_string(y + laneHeight) + "\" x2=\"" +
               std::to_string(labelWidth + plotWidth) + "\" y2=\"" + std::to_string(y + laneHeight) +
               "\" stroke=\"#ccc\" stroke-width=\"0.5\"/>\n";
    }
    // The bars in seconds along x: the inner drawing is stretched to the plot's width.
    out += "<svg x=\"" + std::to_string(labelWidth) + "\" y=\"0\" width=\"" + std::to_string(plotWidth) + "\" height=\"" +
           std::to_string(8 * laneHeight) + "\" viewBox=\"0 0 " + std::to_string(total) + " " +
           std::to_string(8 * laneHeight) + "\" preserveAspectRatio=\"none\">\n";
    for (int k = 0; k < 8; ++k) {
        out += "<g class=\"lane\" id=\"out" + std::to_string(k + 1) + "\" fill=\"#2a6\">\n";
        // Neighbouring steps with the output on make one bar. On in slots 2 to 4, i is 2 and j
        // stops at 5, so the bar runs from start(2) to start(5). When the output stays on to the
        // end, j is n, so start(n) has to be the time at which the program ends.
        for (int i = 0; i < n;) {
            if (!((program.slots[i].outputs >> k) & 1)) {
                ++i;
                continue;
            }
            int j = i;
            while (j < n && ((program.slots[j].outputs >> k) & 1)) ++j;
            const long from = times.start(i), to = times.start(j);
            if (to > from)
                out += "<rect x=\"" + std::to_string(from) + "\" y=\"" + std::to_string(k * laneHeight + 3) +
                       "\" width=\"" + std::to_string(to - from) + "\" height=\"" + std::to_string(laneHeight - 6) +
                       "\"/>\n";
            i = j;
        }
        out += "</g>\n";
    }
    out += "</svg>\n";
    // The time axis: six ticks from 0 to the end.
    const int axisY = 8 * laneHeight;
    for (int t = 0; t <= 5; ++t) {
        // Cut to whole seconds before x is worked out, so that a tick stands where its label says:
        // a total of 7 s gives ticks at 0, 1, 2, 4, 5 and 7.
        const long seconds = total * t / 5;
        const double x = labelWidth + plotWidth * static_cast<double>(seconds) / static_cast<double>(total);
        out += "<line x1=\"" + number(x) + "\" y1=\"" + std::to_string(axisY) + "\" x2=\"" + number(x) + "\" y2=\"" +
               std::to_string(axisY + 4) + "\" stroke=\"#000\" stroke-width=\"0.5\"/>\n";
        // The first label begins at its tick and the last ends at it, which keeps both within the
        // plot's width.
        out += "<text x=\"" + number(x) + "\" y=\"" + std::to_string(axisY + 16) + "\" text-anchor=\"" +
               (t == 0 ? "start" : t == 5 ? "end" : "middle") + "\">" + formatShortTime(seconds) + "</text>\n";
    }
    out += "</svg>\n";
    return out;
}

std::string programHtml(const ProgramStore& program, const SetupOptions& options, const DocumentCover& cover) {
    const StepTimes times(program);
    const int n = times.length();
    // Rounded up: 40 steps fill one page, 41 need a second. The cover is not counted, hence the
    // pages + 1 in the page heads.
    const int pages = (n + documentStepsPerPage - 1) / documentStepsPerPage;
    const std::string name = text(cover.fileName.empty() ? "(not saved)" : cover.fileName);
    // The audit log's fingerprint, shortened as listings show it.
    const std::string fingerprint = shortFingerprint(programFingerprint(program));
    std::string out;
    // The sizes here go with documentStepsPerPage: 40 rows of 5 mm with the header and the End row
    // take about 210 mm, and Letter leaves about 251 mm between these margins, less the page head.
    // Higher rows or more steps could push a page onto a second sheet, and the printed page
    // numbers would no longer match. Tags are closed as in XML, so keep that in additions.
    out += "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n"
           "<meta charset=\"utf-8\"/>\n<title>" + name + "</title>\n<style>\n"
           "@page { margin: 14mm 12mm; }\n"
           "body { font-family: sans-serif; font-size: 10pt; margin: 0; color: #000; }\n"
           ".page { break-after: page; page-break-after: always; }\n"
           ".page:last-child { break-after: auto; page-break-after: auto; }\n"
           ".head { display: flex; justify-content: space-between; border-bottom: 1px solid #000;"
           " font-size: 9pt; margin-bottom: 4mm; }\n"
           "h1 { font-size: 16pt; margin: 0 0 3mm 0; }\n"
           "table.cover td { padding: 0.6mm 4mm 0.6mm 0; }\n"
           "table.steps { border-collapse: collapse; }\n"
           "table.steps th, table.steps td { border: 0.3pt solid #888; padding: 0 2mm; height: 5mm;"
           " text-align: center; }\n"
           "table.steps td.on { background: #2a6; }\n"
           "table.steps td.n, table.steps td.t { text-align: right; font-variant-numeric: tabular-nums; }\n"
           "thead { display: table-header-group; }\n"
           "svg.timeline { max-width: 100%; height: auto; }\n"
           "</style>\n</head>\n<body>\n";
    auto pageHead = [&](int page) {
        return "<div class=\"head\"><span>" + name + "</span><span>" + fingerprint + "</span><span>page " +
               std::to_string(page) + " of " + std::to_string(pages + 1) + "</span></div>\n";
    };

    out += "<div class=\"page\">\n" + pageHead(1) + "<h1>" + name + "</h1>\n<table class=\"cover\">\n";
    // The value goes in as markup, so a caller passes foreign text through text() first; name has
    // been through it already.
    auto row = [&](const char* what, const std::string& value) {
        out += std::string("<tr><td>") + what + "</td><td>" + value + "</td></tr>\n";
    };
    row("File", name);
    if (!cover.fileDate.empty()) row("Written", text(cover.fileDate));
    row("Fingerprint", fingerprint);
    row("Options", text(optionsInWords(options)));
    row("Length", std::to_string(n) + (n == 1 ? " step" : " steps"));
    // StepTimes gets the program without the options, so its time cannot allow for the fast
    // option; the row says so when that is set.
    row("Run time", formatRunTime(times.runTime()) + (options.speed == 1 ? " at normal speed (the fast option is set)" : ""));
    row("Made by", "kavlina " + text(cover.version));
    out += "</table>\n<h2>Timeline</h2>\n" + timelineSvg(program, false) + "</div>\n";

    for (int p = 0; p < pages; ++p) {
        out += "<div class=\"page\">\n" + pageHead(p + 2) +
               "<table class=\"steps\">\n<thead><tr><th>Step</th><th>1</th><th>2</th><th>3</th><th>4</th><th>5</th>"
               "<th>6</th><th>7</th><th>8</th><th>Delay</th><th>Start</th></tr></thead>\n<tbody>\n";
        // The last page takes what is left: 95 steps go as 40, 40 and 15.
        const int last = std::min(n, (p + 1) * documentStepsPerPage);
        for (int i = p * documentStepsPerPage; i < last; ++i) {
            const StepSlot& s = program.slots[i];
            out += "<tr><td class=\"n\">" + std::to_string(i + 1) + "</td>";
            // The '#' keeps the table readable where a printer leaves out background colours.
            for (int k = 0; k < 8; ++k) out += (s.outputs >> k) & 1 ? "<td class=\"on\">#</td>" : "<td></td>";
            out += "<td class=\"n\">" + std::to_string(s.delay) + "</td><td class=\"t\">" + formatRunTime(times.start(i)) +
                   "</td></tr>\n";
        }
        // True on the last page alone. The End row's wide cell spans the eight outputs and the
        // delay, so the run time lands in the Start column.
        if (last == n)
            out += "<tr><td class=\"n\">End</td><td colspan=\"9\"></td><td class=\"t\">" + formatRunTime(times.runTime()) +
                   "</td></tr>\n";
        out += "</tbody>\n</table>\n</div>\n";
    }
    out += "</body>\n</html>\n";
    return out;
}
