/*
 * Turns the step table into a text listing or CSV, and reads CSV back into a table with a list of
 * problems. On the way in, readCsvFile fetches the bytes, parseCsvFile settles line ends and stray
 * control bytes, and parseCsv hands each line to a Parser that fills an ImportedProgram. A refused
 * line does not stop the reading, so one pass can report many problems; the caller looks at ok()
 * before it calls applyImport. csvListing and the Parser have to agree on the header, on the "end"
 * line and on "first-last" rows, because an exported table is meant to be read back unchanged.
 */
#include "core/listing.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include "base/text.h"
#include "core/stepedits.h"
#include "core/steptimes.h"
#include "core/textstream.h"

namespace {

// Written by csvListing and compared by the Parser after lower-casing and trimming, so it has to
// stay in lower case and without blanks.
constexpr const char* csvHeader = "step,out1,out2,out3,out4,out5,out6,out7,out8,delay";
constexpr size_t maxCsvBytes = 1 << 20;   // a full table is about 15 kB
constexpr size_t maxLineBytes = 1000;
// Limits the stored texts only; problemCount goes on counting past it.
constexpr size_t keptProblems = 200;


// Takes off blanks and tabs only; a text of nothing else becomes empty.
std::string trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return std::string(s.substr(a, b - a));
}

// Fields of one line; a field in double quotes may hold commas, and "" stands for one quote.
std::vector<std::string> splitFields(std::string_view line) {
    // Starts with one field, so the result is never empty and callers may use fields[0] even for
    // an empty line.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            // The doubled quote has to be tested before the closing one, or "a""b" would end at
            // its second quote instead of giving a"b.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"' && trim(fields.back()).empty()) {
            fields.back().clear();
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

bool allDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A CSV field with a comma, a quote or an outer blank that a reader would trim goes in quotes.
std::string csvField(const std::string& s) {
    if (s.find_first_of(",\"") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

std::string delayTextOf(const StepSlot& s) {
    // The text may fill its array with no NUL after it, so the length is bounded by the array.
    return std::string(s.delayText, strnlen(s.delayText, sizeof s.delayText));
}

// The whole delayText array is compared, bytes behind a NUL included, so slots that print alike
// can still count as different.
bool sameSlot(const StepSlot& a, const StepSlot& b) {
    return a.outputs == b.outputs && a.delay == b.delay &&
           std::memcmp(a.delayText, b.delayText, sizeof a.delayText) == 0;
}

// One row; a run of equal steps after the end is one row "first-last".
void csvRow(std::string& out, int step, int lastStep, const StepSlot& s) {
    out += std::to_string(step);
    if (lastStep > step) out += "-" + std::to_string(lastStep);
    // Bit 0 is out1: outputs 5 gives ",1,0,1,0,0,0,0,0".
    for (int k = 0; k < 8; ++k) out += (s.outputs >> k) & 1 ? ",1" : ",0";
    out += ',';
    out += csvField(delayTextOf(s));
    out += '\n';
}

// Takes the lines in file order through line(), then one call of finish(), which sets the step
// count. It keeps a reference to the ImportedProgram, which has to outlive it.
class Parser {
public:
    explicit Parser(ImportedProgram& p) : p_(p) {}

    void problem(int line, std::string text) {
        // The count rises even when the text is not kept, so ok() and the "more" figure stay
        // right.
        if (p_.problems.size() < keptProblems) p_.problems.push_back({line, std::move(text)});
        ++p_.problemCount;
    }

    void line(int n, std::string_view raw) {
        if (raw.size() > maxLineBytes) {
            // A refused first line still uses up the header's place; otherwise the first step
            // would be taken for a bad header.
            if (!headerSeen_) headerSeen_ = true;
            problem(n, "the line is too long");
            return;
        }
        if (raw.find('\0') != std::string_view::npos) {
            headerSeen_ = true;
            problem(n, "the line holds a NUL byte");
            return;
        }
        std::vector<std::string> fields = splitFields(raw);
        if (std::all_of(fields.begin(), fields.end(), [](const std::string& f) { return trim(f).empty(); }))
            return;  // blank lines, and the empty rows spreadsheets leave
        if (!headerSeen_) {
            headerSeen_ = true;
            std::string joined;
            for (size_t i = 0; i < fields.size(); ++i) joined += (i ? "," : "") + lowercase(trim(fields[i]));
            if (joined != csvHeader) problem(n, std::string("the header ") + csvHeader + " is missing");
            return;
        }
        const bool restEmpty = std::all_of(fields.begin() + 1, fields.end(),
                                           [](const std::string& f) { return trim(f).empty(); });
        // Tested before the row limit, so that "end" is still accepted after a full table. Cells
        // behind it may be empty, as in "end,,,".
        if (lowercase(trim(fields[0])) == "end" && restEmpty) {
            if (ended_)
                problem(n, "a second end line");
            else if (rows_ == 0)
                problem(n, "end before the first step");
            ended_ = true;
            // Rows after this still raise rows_, since they fill the table, but the program's
            // length stays as it was here.
            length_ = rows_;
            return;
        }
        if (rows_ >= programSteps) {
            // Reported once; further rows are dropped without a message of their own.
            if (!tooMany_) problem(n, "more than 500 steps");
            tooMany_ = true;
            return;
        }
        const int step = rows_ + 1;
        // After the end line a row may stand for a run of equal steps: "first-last".
        std::string number = trim(fields[0]);
        int lastStep = step;
        const size_t dash = ended_ ? number.find('-') : std::string::npos;
        if (dash != std::string::npos) {
            const std::string to = trim(number.substr(dash + 1));
            number = trim(number.substr(0, dash));
            // 0 marks an end that is no number of up to three digits; the range check below then
            // refuses it, as step is at least 1.
            lastStep = allDigits(to) && to.size() <= 3 ? std::stoi(to) : 0;
        }
        // The size test comes before stoi and keeps it in range. Before the end line a dash is not
        // split off, so "3-5" fails here as not all digits.
        if (!allDigits(number) || number.size() > 3 || std::stoi(number) != step) {
            // The row counts although it is refused, so a single bad number gives one problem: if
            // "x" stands where 5 belongs, the next row is still expected to be 6.
            ++rows_;
            problem(n, "step " + std::to_string(step) + " expected here, not \"" + printable(trim(fields[0])) + "\"");
            return;
        }
        if (lastStep < step || lastStep > programSteps) {
            ++rows_;
            problem(n, "the steps must run from " + std::to_string(step) + " to at most 500");
            return;
        }
        // Moved on before the other fields are checked, so that a bad output or delay does not
        // also put the following rows out of step.
        rows_ = lastStep;
        if (fields.size() != 10) {
            problem(n, "10 fields expected, " + std::to_string(fields.size()) + " found");
            return;
        }
        // Built apart from the table and copied in at the very end; a row refused on the way
        // leaves its slots at their defaults.
        StepSlot slot;
        slot.outputs = 0;
        for (int k = 0; k < 8; ++k) {
            std::string f = trim(fields[1 + k]);
            if (f == "1") {
                slot.outputs = static_cast<int16_t>(slot.outputs | (1 << k));
            } else if (f != "0") {
                problem(n, "out" + std::to_string(k + 1) + " must be 0 or 1");
                return;
            }
        }
        const std::string& raw10 = fields[9];
        std::string d = trim(raw10);
        // Anything but one or two digits becomes 0, which the range check refuses.
        int value = allDigits(d) && d.size() <= 2 ? std::stoi(d) : 0;
        if (value < 1 || value > 99) {
            problem(n, "delay must be 1-99");
            return;
        }
        // The text as the program file would hold it: as written when it is one of the two
        // forms the system writes ("5", " 5", "42"), else as the editor stores it.
        std::memset(slot.delayText, 0, sizeof slot.delayText);
        // "5" and "42" are copied as they are; " 5" and "05" both become " 5", and "42 " becomes
        // "42".
        if (raw10 == d && d[0] != '0')
            std::memcpy(slot.delayText, d.data(), d.size());
        else
            std::snprintf(slot.delayText, sizeof slot.delayText, "%2d", value);
        slot.delay = static_cast<int16_t>(value);
        // Steps count from 1 and slots from 0, with the end exclusive: "3-500" fills slots 2 to
        // 499.
        std::fill(p_.slots + step - 1, p_.slots + lastStep, slot);
    }

    void finish(int lastLine) {
        if (!headerSeen_) {
            problem(1, std::string("the header ") + csvHeader + " is missing");
            return;
        }
        // Said only when nothing else was refused, as an earlier problem already explains a
        // missing step.
        if (rows_ == 0 && p_.problemCount == 0) problem(lastLine, "no steps");
        p_.stepCount = static_cast<int16_t>(ended_ ? length_ : rows_);
    }

private:
    static std::string printable(const std::string& s) {
        std::string out;
        for (char c : s.substr(0, 12)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
        return out;
    }

    ImportedProgram& p_;
    bool headerSeen_ = false;
    bool ended_ = false;
    bool tooMany_ = false;
    int rows_ = 0;
    int length_ = 0;
};

}  // namespace

// 3725 gives "1:02:05"; a negative time counts as 0.
std::string formatRunTime(long seconds) {
    if (seconds < 0) seconds = 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return buf;
}

std::string formatShortTime(long seconds) {
    if (seconds < 0) seconds = 0;
    if (seconds >= 3600) return formatRunTime(seconds);
    char buf[24];
    std::snprintf(buf, sizeof buf, "%ld:%02ld", seconds / 60, seconds % 60);
    return buf;
}

std::string textListing(const ProgramStore& program, const std::string& name, bool fastNote) {
    const StepTimes times(program);
    const int n = times.length();
    std::string out;
    out += "Program  " + (name.empty() ? std::string("(not saved)") : name) + "\n";
    out += "Steps    " + std::to_string(n) + "\n";
    out += "Run time " + formatRunTime(times.runTime());
    if (fastNote) out += " at Normal speed (the Fast option is set)";
    out += "\n\nStep  1 2 3 4 5 6 7 8  Delay     Start\n";
    char line[96];
    for (int i = 0; i < n; ++i) {
        const StepSlot& s = program.slots[i];
        char lamps[17];
        for (int k = 0; k < 8; ++k) {
            lamps[2 * k] = (s.outputs >> k) & 1 ? '#' : '.';
            lamps[2 * k + 1] = ' ';
        }
        // The eighth lamp sits at 14, so the terminator replaces the blank behind it.
        lamps[15] = 0;
        std::snprintf(line, sizeof line, "%4d  %s  %5d  %8s\n", i + 1, lamps, s.delay,
                      formatRunTime(times.start(i)).c_str());
        out += line;
    }
    // A step line is 4+2+15+2+5+2+8 = 38 wide; " End" and 34 more put the total run time under the
    // Start column.
    std::snprintf(line, sizeof line, " End%34s\n", formatRunTime(times.runTime()).c_str());
    out += line;
    return out;
}

std::string csvListing(const ProgramStore& program) {
    const int n = programLength(program);
    std::string out = std::string(csvHeader) + "\n";
    for (int i = 0; i < n; ++i) csvRow(out, i + 1, i + 1, program.slots[i]);
    // Walks back over default slots to the last one worth writing. If all after the program are
    // default, last stops at n - 1 and no "end" is written.
    int last = programSteps - 1;
    while (last >= n && sameSlot(program.slots[last], StepSlot{})) --last;
    if (last >= n) {
        out += "end\n";
        // Default slots between n and last are written as well, because the Parser accepts no gap
        // in the step numbers.
        for (int i = n; i <= last;) {
            int j = i;
            while (j < last && sameSlot(program.slots[j + 1], program.slots[i])) ++j;
            csvRow(out, i + 1, j + 1, program.slots[i]);
            i = j + 1;
        }
    }
    return out;
}

ImportedProgram parseCsv(const std::string& text) {
    ImportedProgram p;
    Parser parser(p);
    int n = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        parser.line(++n, std::string_view(text).substr(at, end - at));
        at = end + 1;
    }
    // An empty text has no lines, yet its problem needs a line number, hence 1.
    parser.finish(n < 1 ? 1 : n);
    return p;
}

ImportedProgram parseCsvFile(const std::string& bytes) {
    // A byte-order mark, as spreadsheet programs put before UTF-8 text, is no part of the header.
    size_t from = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    // Line ends: LF or CR LF; CR alone only in a file that has no LF at all (as older Macintosh
    // programs write it). Byte 26 ends DOS text: after it only more of them may follow.
    const bool crEnds = bytes.find('\n', from) == std::string::npos;
    std::string text;
    text.reserve(bytes.size() - from);
    std::vector<ImportProblem> found;
    // Goes up with each line feed put into text, so these numbers agree with those parseCsv
    // counts.
    int line = 1;
    for (size_t i = from; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            // The CR of a CR LF is dropped here and the LF ends the line on the next turn.
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
            if (crEnds || i + 1 == bytes.size()) {
                text += '\n';
                ++line;
            } else {
                found.push_back({line, "a carriage return inside the line (it would join what is on either side)"});
            }
            continue;
        }
        if (c == 26) {
            // Reading stops at the first such byte either way; a run of them up to the end of the
            // file is no problem.
            if (bytes.find_first_not_of('\x1a', i) != std::string::npos)
                found.push_back({line, "an end-of-text byte (26) inside the file: what follows it would be lost"});
            break;
        }
        if (c == '\n') ++line;
        text += c;
    }
    ImportedProgram out = parseCsv(text);
    if (!found.empty()) {
        // One list in line order.
        out.problemCount += static_cast<int>(found.size());
        out.problems.insert(out.problems.end(), found.begin(), found.end());
        // Stable, so problems of one line keep their order: the parser's first, then those found
        // here.
        std::stable_sort(out.problems.begin(), out.problems.end(),
                         [](const ImportProblem& a, const ImportProblem& b) { return a.line < b.line; });
    }
    return out;
}

// True means only that the file was read; what is wrong with its contents is in out.problems. When
// opening or reading fails, out is left as it was.
bool readCsvFile(const std::string& path, ImportedProgram& out, FileError* error) {
    TextReader in;
    auto failed = [&] {
        if (error) *error = in.error();
        return false;
    };
    if (!in.open(path)) return failed();
    std::string bytes;
    int c;
    while ((c = in.getRaw()) >= 0 && bytes.size() <= maxCsvBytes) bytes += static_cast<char>(c);
    if (in.failed()) return failed();
    // The loop above reads up to one byte past the limit, which tells a file of exactly
    // maxCsvBytes from a longer one.
    const bool tooLong = bytes.size() > maxCsvBytes;
    if (tooLong) bytes.resize(maxCsvBytes);
    out = parseCsvFile(bytes);
    if (tooLong) {
        const int lines = static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
        // Added after the parse, which replaces out as a whole.
        out.problems.push_back({lines, "the file is too long for a program"});
        ++out.problemCount;
    }
    return true;
}

// Does not look at imported.problems, so ok() has to be checked first. All slots are replaced, and
// steps the CSV did not list go back to their defaults.
void applyImport(ProgramStore& program, const ImportedProgram& imported) {
    std::copy(imported.slots, imported.slots + programSteps, program.slots);
    program.stepCount = imported.stepCount;
    program.currentStep = 0;
}

std::string describeProblems(const ImportedProgram& program, int max) {
    std::string out;
    int shown = 0;
    for (const auto& pr : program.problems) {
        if (shown == max) break;
        if (shown) out += '\n';
        out += "Line " + std::to_string(pr.line) + ": " + pr.text;
        ++shown;
    }
    // Counted from problemCount, not from the stored list: 250 problems with max 5 end in "(245
    // more)".
    if (program.problemCount > shown)
        out += "\n(" + std::to_string(program.problemCount - shown) + " more)";
    return out;
}

bool writeListingFile(const std::string& path, const std::string& text, FileError* error) {
    TextWriter out;
    if (out.open(path)) {
        out.write(text);
        // Success is decided by commit alone; a failed open or commit falls through to the error
        // below.
        if (out.commit()) return true;
    }
    if (error) *error = out.error();
    return false;
}
