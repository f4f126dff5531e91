// kavlina export --html and --svg: the printable document (against a golden), read by an XML
// parser, its timeline's lanes and bars, its pages, and the same bytes every time.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/printdocument.h"
#include "core/programfile.h"
#include "core/steptimes.h"
#include "core/store.h"
#include "core/version.h"
#include "support/run_cli.h"
#include "support/testfiles.h"

namespace {

// Compares text with the golden of that name, or rewrites the golden and compares nothing when
// KAVLINA_UPDATE_GOLDEN is set to any value. The unnamed namespace keeps it apart from the
// function of the same name in diff_merge_cli_test.cpp.
void expectGolden(const std::string& name, const std::string& text) {
    const std::string path = std::string(KAVLINA_SOURCE_DIR) + "/tests/cli/golden/" + name;
    if (std::getenv("KAVLINA_UPDATE_GOLDEN")) {
        writeBytes(path, text);
        return;
    }
    EXPECT_EQ(text, readBytes(path)) << "golden " << name << " (KAVLINA_UPDATE_GOLDEN=1 rewrites it)";
}

// Makes a program that depends on its length alone, so goldens and repeated runs agree. Index 1,
// for example, gets outputs 40, which is outputs 4 and 6 on, and delay 8.
ProgramStore program(int steps) {
    ProgramStore p;
    for (int i = 0; i < steps; ++i) {
        p.slots[i].outputs = static_cast<int16_t>((i * 37 + 3) & 0xFF);
        // The delay stays within 1 to 20; as it is never 0, every bar has a width.
        p.slots[i].delay = static_cast<int16_t>(1 + (i * 7) % 20);
        std::snprintf(p.slots[i].delayText, sizeof p.slots[i].delayText, "%2d", p.slots[i].delay);
    }
    p.stepCount = static_cast<int16_t>(steps);
    return p;
}

// The file written at a fixed time, so that the document's date is known.
void writeFixed(const std::string& path, const ProgramStore& p) {
    writeBytes(path, programFileText(p));
    const utimbuf when{1796119200, 1796119200};  // 2026-12-01 10:00 UTC
    // The time is set after the write, since writing would move it again.
    ASSERT_EQ(utime(path.c_str(), &when), 0);
}

// Each lane of the timeline as an XML parser reads it: "outK x:width x:width ...", one a line.
std::string lanesAsParsed(const std::string& file, bool standalone) {
    // ElementTree puts the namespace in front of tag names, so a bare 'g' or 'rect' would match
    // nothing. A lane without bars prints its id and one space.
    const std::string script =
        "import sys, xml.etree.ElementTree as E\n"
        "root = E.parse(sys.argv[1]).getroot()\n"
        "svg = '{http://www.w3.org/2000/svg}'\n"
        "for g in root.iter(svg + 'g'):\n"
        "    print(g.get('id'), ' '.join(r.get('x') + ':' + r.get('width') for r in g.iter(svg + 'rect')))\n";
    writeBytes("lanes.py", script);
    // Standard error joins the output, so a parse error shows up in the failure message below.
    std::FILE* p = popen(("python3 lanes.py " + file + " 2>&1").c_str(), "r");
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << (standalone ? "the SVG" : "the HTML") << " is not read by an XML parser:\n" << out;
    return out;
}

// The same, worked out from the steps: each run of steps with the output on is one bar.
std::string lanesOf(const ProgramStore& p) {
    // Bar positions come from StepTimes and widths from summed delays, independent of the exported
    // file.
    const StepTimes t(p);
    std::string out;
    for (int k = 0; k < 8; ++k) {
        out += "out" + std::to_string(k + 1);
        std::string bars;
        for (int i = 0; i < t.length(); ++i) {
            if (!((p.slots[i].outputs >> k) & 1)) continue;
            int j = i;
            long width = 0;
            while (j < t.length() && ((p.slots[j].outputs >> k) & 1)) width += p.slots[j++].delay;
            bars += " " + std::to_string(t.start(i)) + ":" + std::to_string(width);
            // The loop's ++i then goes on at j, so no step of the run starts a second bar.
            i = j - 1;
        }
        // The lone space matches what the script prints for a lane without bars.
        out += (bars.empty() ? " " : bars) + "\n";
    }
    return out;
}

class DocumentExport : public TempDirTest {};

TEST_F(DocumentExport, TheDocumentIsTheGoldenOneAndTheSameEveryTime) {
    writeFixed("station.dat", program(12));
    writeBytes("kavlina.stp", std::string("\x01\x00\x01\x01", 4));  // button, repeat, fast, clear
    CliOutcome r = runCli({"export", "station.dat", "--html"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = r.out;
    const std::string version = "kavlina " KAVLINA_VERSION "<";
    // This must stop the test: replace throws when it is given npos.
    ASSERT_NE(text.find(version), std::string::npos);
    // The golden holds a placeholder, so a new version number does not change it. The comparison
    // of two runs below uses the untouched r.out.
    text.replace(text.find(version), version.size(), "kavlina VERSION<");
    expectGolden("document.html", text);
    EXPECT_EQ(runCli({"export", "station.dat", "--html"}).out, r.out);
    EXPECT_EQ(text.find("<script"), std::string::npos);
    for (const char* fetch : {"src=", "href=", "url(", "@import"})
        EXPECT_EQ(text.find(fetch), std::string::npos) << fetch << ": the document fetches nothing";
}

TEST_F(DocumentExport, AnXmlParserReadsOneLanePerOutputWithTheBarsOfItsSteps) {
    // One step is the smallest program here, and 95 steps fill several table pages. Each round
    // reuses the same file names, hence --force.
    for (int steps : {1, 12, 95}) {
        SCOPED_TRACE(steps);
        const ProgramStore p = program(steps);
        writeFixed("p.dat", p);
        ASSERT_EQ(runCli({"export", "p.dat", "--html", "-o", "p.html", "--force"}).status, 0);
        EXPECT_EQ(lanesAsParsed("p.html", false), lanesOf(p));
        ASSERT_EQ(runCli({"export", "p.dat", "--svg", "-o", "p.svg", "--force"}).status, 0);
        EXPECT_EQ(lanesAsParsed("p.svg", true), lanesOf(p));
    }
}

TEST_F(DocumentExport, TheStepTableRunsOverPagesEachWithTheHeader) {
    writeFixed("long.dat", program(95));
    CliOutcome r = runCli({"export", "long.dat", "--html"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The cover and three pages of at most documentStepsPerPage steps.
    size_t heads = 0, tables = 0;
    // Moving at one past each match finds the next one. Four headers against three tables means
    // that the cover has a header but no step table.
    for (size_t at = 0; (at = r.out.find("<div class=\"head\">", at)) != std::string::npos; ++at) ++heads;
    for (size_t at = 0; (at = r.out.find("<thead>", at)) != std::string::npos; ++at) ++tables;
    EXPECT_EQ(heads, 4u);
    EXPECT_EQ(tables, 3u);
    EXPECT_NE(r.out.find("<span>page 4 of 4</span>"), std::string::npos);
    EXPECT_NE(r.out.find("<tr><td class=\"n\">95</td>"), std::string::npos);
    EXPECT_NE(r.out.find("<td class=\"n\">End</td>"), std::string::npos);
    const std::string pageBreak = "<div class=\"page\">\n";
    // The search starts at step 80's cell, so the break found is the first one after it. If that
    // cell is missing, the inner npos makes the outer search fail too, and the assertion below
    // reports it.
    const size_t third = r.out.find(pageBreak, r.out.find("<td class=\"n\">80</td>"));
    ASSERT_NE(third, std::string::npos);
    EXPECT_NE(r.out.find("<tr><td class=\"n\">81</td>", third), std::string::npos) << "step 81 opens the last page";
}

TEST_F(DocumentExport, FormatsTogetherAreAUsageError) {
    writeFixed("a.dat", program(3));
    CliOutcome r = runCli({"export", "a.dat", "--html", "--svg"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--html and --svg together"), std::string::npos) << r.err;
}

}  // namespace
