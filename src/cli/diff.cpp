// `kavlina diff A.dat B.dat`: two program files compared by steps.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/inputs.h"
#include "cli/subcommands.h"
#include "core/listing.h"
#include "core/programdiff.h"
#include "core/settingsfiles.h"
#include "core/textstream.h"

namespace {

constexpr std::string_view helpText =
    "Compares two program files by steps: an inserted or deleted step is one line, and\n"
    "the steps after it are not shown as changed. Prints hunks of steps with the step\n"
    "numbers in A and in B, the eight outputs (# when on) and the delay: '+' a step\n"
    "only B has, '-' a step only A has, '!' a step changed (A's, then B's, with '^'\n"
    "under what changed). Then the length and run time of both, the device options\n"
    "that differ (from kavlina.stp beside each file, when there is one) and the steps\n"
    "kept past the end when they differ. Prints nothing when the two are the same.\n"
    "\n"
    "  --json            one JSON object: both files, every edit, the options\n"
    "  --color=WHEN      colour the lines: auto (on a terminal), always, never\n"
    "\n"
    "Given the seven arguments of a git external diff (PATH OLD HEX MODE NEW HEX\n"
    "MODE) it compares OLD with NEW under PATH's name and exits 0: see git-setup.\n"
    "\n"
    "Exit status: 0 the same; 1 different; 2 usage; 3 a file cannot be read or is no\n"
    "program file.\n";

// Callers send every heading and edit line through wrap and leave the choice to on: when it is
// false the text comes back unchanged. They add the newline after the call, so the reset code
// "\033[m" stands before the line's end and no colour runs into the next line.
struct Paint {
    bool on = false;
    std::string wrap(const char* code, const std::string& text) const {
        if (!on) return text;
        return std::string("\033[") + code + "m" + text + "\033[m";
    }
};

// "# . # . . . . #", or the mask's number when it is not one of eight outputs.
std::string lamps(int outputs) {
    // The number is padded to 15 columns because the lamps take just as many: eight marks and
    // seven blanks. The delay after it therefore stays in its column, and the '^' positions in
    // diffText count on that width.
    if (outputs < 0 || outputs > 255) {
        char t[24];
        std::snprintf(t, sizeof t, "%15d", outputs);
        return t;
    }
    std::string t;
    // Bit 0 is the leftmost lamp, so a mask of 5 gives "# . # . . . . .".
    for (int k = 0; k < 8; ++k) t += std::string(k ? " " : "") + ((outputs >> k) & 1 ? "#" : ".");
    return t;
}

// The text is 22 characters for a delay of up to three digits: 15 for the lamps, two blanks, three
// for the number and two for " s". diffText places its '^' marks by these widths, so a change of
// the format here needs the same change there.
std::string stepText(const StepValue& v) {
    char t[48];
    std::snprintf(t, sizeof t, "%s  %3d s", lamps(v.outputs).c_str(), v.delay);
    return t;
}

// Steps are counted from 0 inside the program and from 1 in what is printed. The width of four
// matches the blank column that diffText prints for the side without a step.
std::string number(int step) {
    char t[16];
    std::snprintf(t, sizeof t, "%4d", step + 1);
    return t;
}

std::string rangeText(int first, int count) {
    // With nothing in the range, first counted from 0 is the same number as the step before it
    // counted from 1. So first 4 and count 0 give "none after 4", while first 4 and count 3 give
    // "5-7".
    if (count == 0) return "none after " + std::to_string(first);
    if (count == 1) return std::to_string(first + 1);
    return std::to_string(first + 1) + "-" + std::to_string(first + count);
}

std::string sideHead(const std::string& name, const std::vector<StepValue>& steps, long seconds) {
    return name + "  " + std::to_string(steps.size()) + (steps.size() == 1 ? " step" : " steps") + ", run time " +
           formatRunTime(seconds);
}

// Builds the whole report as one string: the two heads, the hunks, then the totals, options and
// kept steps. A hunk line holds only step indexes, so the values are looked up in d.a and d.b. An
// inserted line has a usable index only for B and a removed one only for A, which is why each case
// reads just the side it has.
std::string diffText(const ProgramDiff& d, const std::string& nameA, const std::string& nameB, const Paint& paint) {
    std::string out;
    out += paint.wrap("1", "--- " + sideHead(nameA, d.a, d.aSeconds)) + "\n";
    out += paint.wrap("1", "+++ " + sideHead(nameB, d.b, d.bSeconds)) + "\n";
    const std::string blank(4, ' ');
    for (const DiffHunk& h : d.hunks) {
        out += paint.wrap("36", "@@ steps " + rangeText(h.aFirst, h.aCount) + " -> " + rangeText(h.bFirst, h.bCount) +
                                    " @@") + "\n";
        for (const StepEdit& e : h.lines) {
            switch (e.kind) {
            case StepEdit::same:
                out += "  " + number(e.a) + " " + number(e.b) + "  " + stepText(d.a[size_t(e.a)]) + "\n";
                break;
            case StepEdit::insert:
                out += paint.wrap("32", "+ " + blank + " " + number(e.b) + "  " + stepText(d.b[size_t(e.b)])) + "\n";
                break;
            case StepEdit::remove:
                out += paint.wrap("31", "- " + number(e.a) + " " + blank + "  " + stepText(d.a[size_t(e.a)])) + "\n";
                break;
            case StepEdit::change: {
                const StepValue& va = d.a[size_t(e.a)];
                const StepValue& vb = d.b[size_t(e.b)];
                // A's value goes into head together with the arrow, so head.size() is the column
                // where B's value starts. The marks below are placed from there.
                const std::string head = "! " + number(e.a) + " " + number(e.b) + "  " + stepText(va) + "  ->  ";
                out += paint.wrap("33", head + stepText(vb)) + "\n";
                // '^' under each output and the delay that changed, in B's columns.
                const StepChange c = changeWithin(va, vb);
                // The marks line covers head and the 22 columns of B's stepText. Output k is at
                // head + 2k and the delay's digits are at head + 17 to 19. When bit 2 of the
                // change is set, for example, its '^' goes to head + 4.
                std::string marks(head.size() + 22, ' ');
                // If either mask was printed as a plain number there are no lamps to point at. In
                // that case a difference in outputs marks all eight positions, which underlines
                // the number as a whole.
                const bool masks = va.outputs < 0 || va.outputs > 255 || vb.outputs < 0 || vb.outputs > 255;
                for (int k = 0; k < 8; ++k)
                    if (masks ? c.outputs != 0 : ((c.outputs >> k) & 1) != 0) marks[head.size() + 2 * k] = '^';
                if (c.delay) marks.replace(head.size() + 17, 3, "^^^");
                while (!marks.empty() && marks.back() == ' ') marks.pop_back();
                out += paint.wrap("33", marks) + "\n";
                break;
            }
            }
        }
    }
    std::string counts;
    auto count = [&](int n, const char* what) {
        // A count of zero is left out, and the separator depends on what has been collected so
        // far. Two inserted and one changed give "2 inserted, 1 changed"; with nothing counted,
        // the brackets after the step totals are dropped too.
        if (n) counts += (counts.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    count(d.inserted, "inserted");
    count(d.removed, "removed");
    count(d.changed, "changed");
    out += "Steps: " + std::to_string(d.a.size()) + " -> " + std::to_string(d.b.size());
    out += counts.empty() ? "\n" : " (" + counts + ")\n";
    out += "Run time: " + formatRunTime(d.aSeconds) + " -> " + formatRunTime(d.bSeconds) + "\n";
    for (const OptionDifference& o : d.options) out += std::string("Option ") + o.name + ": " + o.a + " -> " + o.b + "\n";
    // The test is keptSame and not the two counts, so this line can show equal numbers when the
    // kept steps themselves differ.
    if (!d.keptSame) {
        auto kept = [](int n) { return n == 1 ? std::string("1 step") : std::to_string(n) + " steps"; };
        out += "Past the end: " + kept(d.aKept) + " kept -> " + kept(d.bKept) + " kept, not the same\n";
    }
    return out;
}

JsonObject valueJson(const StepValue& v) {
    JsonObject o;
    o.add("outputs", v.outputs).add("delay", v.delay);
    return o;
}

JsonObject sideJson(const std::string& name, const std::vector<StepValue>& steps, long seconds, int kept) {
    JsonObject o;
    o.add("file", name).add("steps", static_cast<int>(steps.size()));
    o.add("run_seconds", static_cast<long long>(seconds)).add("kept_past_end", kept);
    return o;
}

// Goes through d.script and not through the hunks, and skips the unchanged steps, so the edits
// array holds changes without the context that the text form prints. Step numbers are counted from
// 1 here as well.
std::string diffJson(const ProgramDiff& d, const std::string& nameA, const std::string& nameB) {
    JsonObject top;
    top.add("same", d.same());
    top.add("a", sideJson(nameA, d.a, d.aSeconds, d.aKept)).add("b", sideJson(nameB, d.b, d.bSeconds, d.bKept));
    JsonObject counts;
    counts.add("inserted", d.inserted).add("removed", d.removed).add("changed", d.changed);
    top.add("counts", counts);
    std::string edits = "[";
    bool first = true;
    for (const StepEdit& e : d.script) {
        if (e.kind == StepEdit::same) continue;
        JsonObject o;
        // The edit's kind is the index into this table, so its order has to follow the values of
        // the StepEdit kinds. The first name is skipped by the test above but keeps the others in
        // their places.
        static const char* const kinds[] = {"same", "insert", "remove", "change"};
        o.add("edit", kinds[e.kind]);
        // A negative index means that this side has no step. Its step number is then null and its
        // value is left out, so an inserted step has "a_step": null and no "a".
        if (e.a >= 0) o.add("a_step", e.a + 1).add("a", valueJson(d.a[size_t(e.a)]));
        else o.addNull("a_step");
        if (e.b >= 0) o.add("b_step", e.b + 1).add("b", valueJson(d.b[size_t(e.b)]));
        else o.addNull("b_step");
        if (e.kind == StepEdit::change) {
            const StepChange c = changeWithin(d.a[size_t(e.a)], d.b[size_t(e.b)]);
            std::string outs = "[";
            // Sixteen bits are looked at here, against the eight lamps of the text form. Bits 0
            // and 2 set give [1,3]; a size above one means that something already follows the
            // bracket and a comma is due.
            for (int k = 0; k < 16; ++k)
                if ((c.outputs >> k) & 1) outs += (outs.size() > 1 ? "," : "") + std::to_string(k + 1);
            o.addRaw("outputs_changed", outs + "]").add("delay_changed", c.delay);
        }
        edits += (first ? "" : ",") + o.text();
        first = false;
    }
    top.addRaw("edits", edits + "]");
    std::string options = "[";
    for (size_t k = 0; k < d.options.size(); ++k) {
        JsonObject o;
        o.add("option", d.options[k].name).add("a", d.options[k].a).add("b", d.options[k].b);
        options += (k ? "," : "") + o.text();
    }
    top.addRaw("options", options + "]");
    top.add("kept_past_end_same", d.keptSame);
    return top.text() + "\n";
}

// Under auto, four things must hold: out is a terminal, NO_COLOR is not in the environment, and
// TERM is set and is not "dumb". NO_COLOR counts even with an empty value, because only its
// presence is tested.
bool colorWanted(const std::string& when, std::FILE* out) {
    if (when == "always") return true;
    if (when == "never") return false;
    const char* term = std::getenv("TERM");
    return isatty(fileno(out)) && !std::getenv("NO_COLOR") && term && std::strcmp(term, "dumb") != 0;
}

int diffFiles(const Invocation& inv) {
    const ParsedArgs& a = inv.args;
    const std::string when = a.value("--color", "auto");
    if (when != "auto" && when != "always" && when != "never")
        return usageError(inv, "--color takes auto, always or never, not " + when);
    // git's external diff: PATH OLD-FILE OLD-HEX OLD-MODE NEW-FILE NEW-HEX NEW-MODE.
    const bool gitForm = a.positional.size() == 7;
    if (a.positional.size() < 2 && !gitForm)
        return usageError(inv, a.positional.empty() ? "the two program files are missing"
                                                    : "the second program file is missing");
    if (a.positional.size() > 2 && !gitForm) return usageError(inv, "unexpected argument: " + a.positional[2]);
    const std::string fileA = a.positional[gitForm ? 1 : 0];
    const std::string fileB = a.positional[gitForm ? 4 : 1];
    // In git's form the files compared may be temporary copies, so the headings use the repository
    // path with the a/ and b/ that git's own diffs show.
    const std::string nameA = gitForm ? "a/" + a.positional[0] : fileA;
    const std::string nameB = gitForm ? "b/" + a.positional[0] : fileB;

    // Git passes /dev/null for the side that does not exist. This has to be settled before
    // readProgram, which would be given a path that holds no program.
    if (gitForm && (fileA == "/dev/null" || fileB == "/dev/null")) {
        // A program file added or deleted: there is nothing to align it with.
        std::fprintf(inv.out, "%s program file %s\n", fileA == "/dev/null" ? "new" : "deleted", a.positional[0].c_str());
        return std::fflush(inv.out) == 0 ? exitOk : exitFile;
    }

    ProgramStore pa, pb;
    LoadDetails details;
    std::string why;
    // B is read only once A has been, so why speaks of the first file that failed.
    if (!readProgram(fileA, pa, details, why) || !readProgram(fileB, pb, details, why)) {
        std::fprintf(inv.err, "kavlina: %s\n", why.c_str());
        return exitFile;
    }
    const ProgramDiff d = diffPrograms(pa, optionsBesideFile(fileA), pb, optionsBesideFile(fileB));
    std::string text;
    // The JSON object is written even for equal files, with "same" true. The text form leaves text
    // empty then, and nothing is printed.
    if (a.has("--json")) text = diffJson(d, nameA, nameB);
    else if (!d.same()) text = diffText(d, nameA, nameB, Paint{colorWanted(when, inv.out)});
    std::fwrite(text.data(), 1, text.size(), inv.out);
    // Output is buffered, so a full disk or a closed pipe may show up only at the flush. ferror
    // also catches a write that failed earlier.
    if (std::fflush(inv.out) != 0 || std::ferror(inv.out)) {
        std::fprintf(inv.err, "kavlina: cannot write the differences to standard output\n");
        return exitFile;
    }
    // Git takes a non-zero status from an external diff as a failure and stops, so a difference
    // must not be reported through the status here.
    if (gitForm) return exitOk;
    return d.same() ? exitOk : exitDifferent;
}

}  // namespace

// extern gives the constant external linkage, which a const at namespace scope lacks by default.
// The operand count is left open in the table because both two and seven are valid, and diffFiles
// checks it.
extern const Subcommand diffSubcommand{
    .word = "diff",
    .usage = "A.dat B.dat [--json] [--color=auto|always|never]",
    .summary = "compare two program files by steps",
    .help = helpText,
    // A lone --color means always, as it does for other tools.
    .options = {jsonOption, {.name = "--color", .value = true, .lone = "always"}},
    .operands = anyOperands,
    .run = &diffFiles,
};
