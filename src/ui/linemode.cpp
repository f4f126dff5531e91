/*
 * Runs the editor as a question and answer dialogue on two stdio streams. runLineMode prepares
 * options, port and signal handling, then hands control to Dialogue::run, which reads a choice,
 * calls the matching command and comes back for the next one. The commands work on the caller's
 * Document and PortChoice and do their input through ask and their output through say. When input
 * ends or a signal arrives, ask fails, the command in progress returns, and run writes modified
 * edits to a recovery file. Only after that does runLineMode raise the signal again.
 */
#include "ui/linemode.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <vector>

#include "base/text.h"
#include "core/listing.h"
#include "core/programcompare.h"
#include "core/programfile.h"
#include "core/protocol.h"
#include "core/recovery.h"
#include "core/settingsfiles.h"
#include "core/stepedits.h"
#include "core/steptimes.h"
#include "core/version.h"
#include "kit/helpfile.h"
#include "kit/cp437.h"
#include "ui/filecommands.h"
#include "core/filetarget.h"
#include "ui/filetexts.h"
#include "ui/selectedport.h"
#include "ui/setup.h"
#include "ui/transfers.h"

namespace {

// A hang-up or a termination while the dialogue waits: the input ends, and unsaved edits are
// kept as at the end of the input.
volatile std::sig_atomic_t endingSignal = 0;
// Only stores the number, since little else is allowed inside a signal handler. ask, run and
// runLineMode do the real work once the interrupted read has returned.
void onEndingSignal(int sig) { endingSignal = sig; }

// Strips white space at both ends. The casts matter because isspace is undefined for negative
// values, which a plain char can hold for bytes above 127. A text of nothing but spaces becomes
// empty.
std::string trim(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}

// A box's text as lines of their own: the centring marks go, empty lines stay out.
std::string plainText(const std::string& text) {
    std::string out, line;
    // The added line feed makes the last line pass through the same branch as the others; without
    // it, a text not ending in a line feed would lose its last line.
    for (char c : text + "\n") {
        if (c == '\x03') continue;
        if (c == '\n') {
            line = trim(line);
            if (!line.empty()) out += line + "\n";
            line.clear();
        } else {
            line += c;
        }
    }
    return out;
}

// Bit k of outputs stands for output k + 1. For example 13 is binary 1101, so bits 0, 2 and 3 give
// "outputs 1, 3 and 4 on", while 4 gives "output 3 on". Bits above the lowest eight are ignored.
std::string outputsSentence(int outputs) {
    std::vector<int> on;
    for (int k = 0; k < 8; ++k)
        if ((outputs >> k) & 1) on.push_back(k + 1);
    if (on.empty()) return "all outputs off";
    std::string s = on.size() == 1 ? "output " : "outputs ";
    for (size_t i = 0; i < on.size(); ++i)
        s += (i == 0 ? "" : i + 1 == on.size() ? " and " : ", ") + std::to_string(on[i]);
    return s + " on";
}

// Holds references to the document and the port choice, so both must outlive it, and it leaves
// closing the two streams to the caller. Commands return to run when a question fails instead of
// ending the program themselves.
class Dialogue {
public:
    Dialogue(Document& doc, PortChoice& ports, std::vector<std::string> helpPlaces, std::FILE* in, std::FILE* out)
        : doc_(doc), ports_(ports), helpPlaces_(std::move(helpPlaces)), in_(in), out_(out) {}

    int run(const std::string& fileToEdit);

private:
    void say(const std::string& text) {
        std::fputs(text.c_str(), out_);
        // A line feed is added only where the text has none at its end, so menus and plainText
        // results that bring their own are not followed by an empty line. An empty text prints an
        // empty line.
        if (text.empty() || text.back() != '\n') std::fputc('\n', out_);
        std::fflush(out_);
    }
    // The next line typed, without its line end; nothing at the end of the input.
    bool ask(const std::string& question, std::string& answer) {
        std::fputs(question.c_str(), out_);
        // The question ends without a line feed, so it must be flushed by hand to be seen before
        // the read blocks.
        std::fflush(out_);
        answer.clear();
        int c;
        while ((c = std::fgetc(in_)) != EOF && c != '\n') answer += static_cast<char>(c);
        // Tested before the answer is looked at: a signal makes fgetc give EOF, and a half typed
        // line must not be taken as an answer.
        if (endingSignal) {
            ended_ = true;
            return false;
        }
        // A last line without a line feed still counts as an answer, because only EOF with nothing
        // read ends the dialogue here. The next call then meets EOF with an empty answer.
        if (c == EOF && answer.empty()) {
            ended_ = true;
            std::fputc('\n', out_);
            return false;
        }
        answer = trim(answer);
        return true;
    }
    // Yes, no or cancel to a question; cancel at the end of the input.
    int yesNoCancel(const std::string& question) {
        for (std::string a; ask(question + " (yes, no, cancel): ", a);) {
            a = lowercase(a);
            if (a == "y" || a == "yes") return 1;
            if (a == "n" || a == "no") return 0;
            // Enter alone cancels, so a careless key press neither saves nor throws away edits.
            if (a == "c" || a == "cancel" || a.empty()) return -1;
            say("Answer yes, no or cancel.");
        }
        return -1;
    }
    // Yes or no (Enter is no); no at the end of the input.
    int yesNo(const std::string& question) {
        for (std::string a; ask(question + " (yes, no): ", a);) {
            a = lowercase(a);
            if (a == "y" || a == "yes") return 1;
            if (a.empty() || a == "n" || a == "no") return 0;
            say("Answer yes or no.");
        }
        return 0;
    }
    // What was typed while a transfer ran is dropped, as the screen drops it, so that it does
    // not answer the next question unread.
    void dropTypedAhead() {
        // Only a terminal is flushed. With a pipe or a file as input, the lines that follow are
        // the answers meant for later questions and have to stay.
        if (isatty(fileno(in_))) tcflush(fileno(in_), TCIFLUSH);
    }
    std::string programName() const {
        if (!doc_.path.empty()) return shownFileName(doc_.path, 60);
        return doc_.origin.empty() ? std::string("new program") : "imported from " + shownFileName(doc_.origin, 60);
    }
    void summary() {
        const StepTimes t(doc_.program);
        say("Program: " + programName() + (doc_.program.modified ? " (modified)" : "") + ", " +
            std::to_string(t.length()) + (t.length() == 1 ? " step" : " steps") + ", run time " +
            formatRunTime(t.runTime()) + ".");
    }
    // A step number typed by the user (1..500), 0-based; -1 after saying what is wrong.
    int stepNumber(const std::string& text) {
        // atoi gives 0 for an empty text, which the range test refuses, and 12 for "12x", which
        // only the search for non-digits refuses. A sign or a space inside the text is refused the
        // same way. "500" returns 499.
        const int n = std::atoi(text.c_str());
        if (n < 1 || n > programSteps || text.find_first_not_of("0123456789") != std::string::npos) {
            say("Step value 1-500 !");
            return -1;
        }
        return n - 1;
    }
    bool askSaveFirst(const char* what);
    // missing is returned only when the caller passed missingIsNew; otherwise a file that is not
    // there is reported and counts as failed.
    enum class LoadOutcome { loaded, missing, failed };
    LoadOutcome load(const std::string& path, bool missingIsNew = false);
    bool save(const std::string& name);

    void menu();
    void show();
    void editStep(const std::string& arg);
    void table();
    void files();
    void device();
    void setup();
    void port();
    void help();
    void undo(bool redo);
    bool quit();

    Document& doc_;
    PortChoice& ports_;
    std::vector<std::string> helpPlaces_;
    std::FILE* in_;
    std::FILE* out_;
    // Set by ask and never cleared, so the loop in run stops even when the input ended deep inside
    // a command.
    bool ended_ = false;
};

std::string menuText() {
    return "Main menu:\n"
           "  1 show      the program, one step a line\n"
           "  2 step N    edit step N\n"
           "  3 table     insert, delete, copy, paste, end, find\n"
           "  4 files     save, load, export, import\n"
           "  5 device    write to the device, read from it, compare\n"
           "  6 setup     the four device options\n"
           "  7 port      the serial port\n"
           "  8 undo      9 redo\n"
           "  10 help     the help, topic by topic\n"
           "  0 quit\n";
}

int Dialogue::run(const std::string& fileToEdit) {
    say("kavlina " KAVLINA_VERSION ", line by line. Answer with a number or a word;\n"
        "menu shows the choices again.");
    // A name that does not exist yet starts a new program under that name. Any other failure has
    // been reported by load, and the dialogue goes on with the program already in memory and its
    // path unchanged.
    if (!fileToEdit.empty() && load(fileToEdit, true) == LoadOutcome::missing) {
        doc_.path = fileToEdit;
        say("New program: save writes it to " + fileToEdit + ".");
    }
    summary();
    say(menuText());
    for (std::string a; !ended_;) {
        if (!ask("Choice: ", a)) break;
        // Splits at the first space: "step 12" gives the word "step" and the rest "12". Without a
        // space, find returns npos and substr takes the whole answer.
        const std::string word = lowercase(a.substr(0, a.find(' ')));
        const std::string rest = a.find(' ') == std::string::npos ? "" : trim(a.substr(a.find(' ')));
        if (word.empty()) continue;
        if (word == "1" || word == "show") show();
        else if (word == "2" || word == "step") editStep(rest);
        else if (word == "3" || word == "table") table();
        else if (word == "4" || word == "files") files();
        else if (word == "5" || word == "device") device();
        else if (word == "6" || word == "setup") setup();
        else if (word == "7" || word == "port") port();
        else if (word == "8" || word == "undo") undo(false);
        else if (word == "9" || word == "redo") undo(true);
        else if (word == "10" || word == "help") help();
        else if (word == "m" || word == "menu") say(menuText());
        else if (word == "0" || word == "q" || word == "quit") {
            // A false result means the user cancelled, the save failed or the input ended. In the
            // first two cases the loop asks again; in the last, ended_ stops it and the recovery
            // below still runs.
            if (quit()) return 0;
        } else say("Not a choice: " + a + ". Type menu to see them.");
    }
    // The input ended: nobody can be asked, so unsaved edits go where a lost terminal's go.
    if (doc_.program.modified) {
        // Reached only when the input ended, since a normal quit returns from inside the loop. An
        // input that ends during a save question counts as cancel, so those edits are still marked
        // modified and arrive here.
        const RecoveryResult r = writeRecoveryFile(doc_.program);
        say(r.ok() ? "The unsaved edits are in " + r.path + " (load them with files, load)."
                   : std::string("The unsaved edits could not be written to a recovery file."));
    }
    return 0;
}

void Dialogue::show() {
    summary();
    const StepTimes t(doc_.program);
    for (int s = 0; s < t.length(); ++s) say(stepSentence(doc_.program, s));
    say("End of the program at " + formatRunTime(t.runTime()) + ".");
}

// Asks for outputs, delay and end mark in turn, and stores the result as one change to undo. The
// number may come from the menu line or be asked for here.
void Dialogue::editStep(const std::string& arg) {
    std::string a = arg;
    if (a.empty() && !ask("Step number (1-500): ", a)) return;
    const int s = stepNumber(a);
    if (s < 0) return;
    // A copy: the answers collect here and reach the program only after the last question, so a
    // return in between leaves the step as it was.
    StepSlot slot = doc_.program.slots[s];
    say(stepSentence(doc_.program, s));
    // Each question again until its answer can be taken; the end of the input drops the edit.
    for (std::string outputs;;) {
        if (!ask("Outputs on, numbers 1 to 8 (none for all off, Enter keeps them): ", outputs)) return;
        if (outputs.empty()) break;
        int mask = 0;
        bool sound = true;
        // "none" and "0" skip the loop and leave the mask at 0, which turns all outputs off.
        if (lowercase(outputs) != "none" && outputs != "0")
            for (char c : outputs) {
                // Digit d sets bit d - 1, so "3 4", "3,4" and "34" all give 4 + 8 = 12. A repeated
                // digit changes nothing because the bits are combined with or.
                if (c >= '1' && c <= '8') mask |= 1 << (c - '1');
                else if (c != ' ' && c != ',') sound = false;
            }
        if (sound) {
            slot.outputs = static_cast<int16_t>(mask);
            break;
        }
        say("Outputs are numbers 1 to 8, or none.");
    }
    for (std::string delay;;) {
        if (!ask("Delay in seconds, 1 to 99 (Enter keeps it): ", delay)) return;
        if (delay.empty()) break;
        const int d = std::atoi(delay.c_str());
        if (d >= 1 && d <= 99 && delay.find_first_not_of("0123456789") == std::string::npos) {
            slot.delay = static_cast<int16_t>(d);
            // The step keeps its delay both as a number and as text, and the two must agree. The
            // text is padded to two columns, so 5 becomes " 5".
            std::snprintf(slot.delayText, sizeof slot.delayText, "%2d", d);
            break;
        }
        say("Delay value 1-99 !");
    }
    std::string end;
    for (;;) {
        if (!ask("Make it the last step? (yes, or Enter for no): ", end)) return;
        end = lowercase(end);
        if (end.empty() || end == "y" || end == "yes" || end == "n" || end == "no") break;
        say("Answer yes, or press Enter for no.");
    }
    const bool last = end == "y" || end == "yes";
    // Must be created before the program is touched and committed after it, so that the whole edit
    // lies between the two.
    ProgramChange change(doc_, last ? "Program step, End" : "Program step");
    doc_.program.slots[s] = slot;
    doc_.program.currentStep = static_cast<int16_t>(s);
    // stepCount is a count while s is 0-based: making step 12 the last one (s = 11) sets it to 12.
    // Without this answer, a step beyond the end can be edited and still stays outside the
    // program.
    if (last) doc_.program.stepCount = static_cast<int16_t>(s + 1);
    if (change.commit()) doc_.program.modified = 1;
    say("Stored. " + stepSentence(doc_.program, s));
    summary();
}

// Takes one table command and returns to the main menu. The word is compared before range is
// called, so the numbers are parsed only for commands that need them.
void Dialogue::table() {
    say("Table: insert N (a copy of step N before it), delete N[-M], copy N[-M],\n"
        "paste N (before step N), end N (the program ends at step N),\n"
        "find PATTERN (1 on, 0 off, ? either, out 1 first), back.");
    std::string a;
    if (!ask("Table: ", a)) return;
    const std::string word = lowercase(a.substr(0, a.find(' ')));
    const std::string rest = a.find(' ') == std::string::npos ? "" : trim(a.substr(a.find(' ')));
    // Reads "N" or "N-M" into 0-based bounds in rising order: "7-3" gives 6 and 2, swapped to 2
    // and 6, which is steps 3 to 7. A bad number leaves -1 in one of the bounds, also after the
    // swap, and stepNumber has already said why.
    auto range = [&](int& first, int& last) {
        const size_t dash = rest.find('-');
        first = stepNumber(rest.substr(0, dash));
        last = dash == std::string::npos ? first : stepNumber(rest.substr(dash + 1));
        if (first > last) std::swap(first, last);
        return first >= 0 && last >= 0;
    };
    // Static because the function returns after each command: a copy made in one visit has to be
    // there for a paste in a later one. Loading another program does not empty it.
    static std::vector<StepSlot> clipboard;
    // Starting at 0 lets the end of the chain tell two cases apart: an unknown word never runs
    // range and leaves both at 0, while a known word with a bad number leaves a -1.
    int first = 0, last = 0;
    // Wraps a table edit as one change to undo. f returns false when the steps do not fit; the
    // change is committed in that case too, and the modified mark follows what commit returns.
    auto edit = [&](const char* label, auto&& f) {
        ProgramChange change(doc_, label);
        const bool fits = f();
        if (change.commit()) doc_.program.modified = 1;
        if (!fits) say("Program full: 500 steps !");
    };
    if (word == "insert" && range(first, last)) {
        // Inserts a copy of the step in front of itself, so the new step starts with the same
        // outputs and delay. Only the first number of a range is used.
        edit("Insert", [&] { return insertSteps(doc_.program, first, copySteps(doc_.program, first, first)); });
    } else if (word == "delete" && range(first, last)) {
        edit("Delete", [&] { deleteSteps(doc_.program, first, last); return true; });
    } else if (word == "copy" && range(first, last)) {
        clipboard = copySteps(doc_.program, first, last);
        say(std::to_string(clipboard.size()) + (clipboard.size() == 1 ? " step copied." : " steps copied."));
        return;
    } else if (word == "paste" && range(first, last)) {
        if (clipboard.empty()) return say("Nothing copied yet.");
        edit("Paste", [&] { return insertSteps(doc_.program, first, clipboard); });
    } else if (word == "end" && range(first, last)) {
        edit("End", [&] { setProgramEnd(doc_.program, first); return true; });
    } else if (word == "find") {
        const std::optional<OutputPattern> p = parseOutputPattern(rest);
        if (!p) return say("Use 1 on, 0 off, ? either !");
        // The search starts after the current step and a hit becomes the current step, so giving
        // the same pattern again moves on to the next match.
        const int found = findSteps(doc_.program, *p, doc_.program.currentStep + 1);
        if (found < 0) return say("No step has " + rest + ".");
        doc_.program.currentStep = static_cast<int16_t>(found);
        return say(stepSentence(doc_.program, found));
    } else if (word.empty() || word == "back") {
        return;
    } else if (first >= 0 && last >= 0) {
        return say("Not a table command: " + a + ".");
    } else {
        // A known command whose number was refused: the reason has been said, so nothing is added.
        return;
    }
    summary();
}

// Loads path as F3 does: one change to undo, the file's warnings said. A failure is said and
// changes nothing; with missingIsNew a file that is not there yet is left to the caller.
Dialogue::LoadOutcome Dialogue::load(const std::string& path, bool missingIsNew) {
    LoadDetails details;
    // The file is read into a copy, so a read that fails halfway cannot leave the document partly
    // changed.
    ProgramStore loaded = doc_.program;
    const LoadResult r = readProgramFile(loaded, path, &details);
    if (r != LoadResult::ok) {
        if (missingIsNew && r == LoadResult::openError && details.error.missing()) return LoadOutcome::missing;
        say(plainText(loadMessage(path, r, details)));
        return LoadOutcome::failed;
    }
    ProgramChange change(doc_, "Load edited file", false);
    doc_.program = loaded;
    change.commit();
    // The program now belongs to this file, so an origin left by an earlier import is cleared;
    // programName looks at the path first and at the origin only without one.
    doc_.path = path;
    doc_.origin.clear();
    doc_.history.markSaved();
    if (details.warning != LoadWarning::none) say(plainText(loadWarningMessage(path, details)));
    return LoadOutcome::loaded;
}

bool Dialogue::save(const std::string& name) {
    std::string path = name;
    // "first" is written as "first.dat", while "first.txt" keeps its name. The completed name is
    // also the one kept in the document.
    if (path.find('.') == std::string::npos) path += ".dat";
    FileError error;
    if (!writeProgramFile(doc_.program, path, &error)) {
        say(plainText(fileMessage(saveErrorHeadline, path, error)));
        return false;
    }
    doc_.path = path;
    doc_.origin.clear();
    doc_.history.markSaved();
    say("Saved to " + path + ".");
    return true;
}

// Unsaved edits: yes saves first, no goes on, cancel stops. False when the command is not to go on.
bool Dialogue::askSaveFirst(const char* what) {
    if (!doc_.program.modified) return true;
    say("Edited file not saved!");
    const int a = yesNoCancel(std::string("Save it before ") + what + "?");
    if (a < 0) return false;
    if (a == 0) return true;
    std::string name = doc_.path;
    // A program without a path needs a name first. An empty answer or the end of the input stops
    // the calling command, so the edits are not lost by going on.
    if (name.empty() && (!ask("File name: ", name) || name.empty())) return false;
    // A failed save returns false, which also keeps the calling command from replacing or leaving
    // the unsaved program.
    return save(name);
}

void Dialogue::files() {
    say("Files: save [NAME], load NAME, export text NAME, export csv NAME,\n"
    "import NAME, back.");
    std::string a;
    if (!ask("Files: ", a)) return;
    std::vector<std::string> w;
    // Splits the answer at spaces. With two spaces in a row j equals i, and the test skips the
    // empty word, so "export  csv a.csv" still gives three words. A file name is therefore a
    // single word here.
    for (size_t i = 0; i < a.size();) {
        const size_t j = a.find(' ', i);
        if (j != i) w.push_back(a.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos) break;
        i = j + 1;
    }
    if (w.empty() || lowercase(w[0]) == "back") return;
    const std::string cmd = lowercase(w[0]);
    if (cmd == "save") {
        // Without a name the current path is used. It is empty for a new or imported program, and
        // then the name is asked for.
        std::string name = w.size() > 1 ? w[1] : doc_.path;
        if (name.empty() && (!ask("File name: ", name) || name.empty())) return;
        save(name);
    } else if (cmd == "load" && w.size() > 1) {
        if (!askSaveFirst("loading")) return;
        if (load(w[1]) == LoadOutcome::loaded) summary();
    } else if (cmd == "export" && w.size() > 2 && (lowercase(w[1]) == "text" || lowercase(w[1]) == "csv")) {
        // A listing written over the program file would replace the program with text that does
        // not load as one.
        if (sameFileName(w[2], doc_.path)) return say("Export error ! " + w[2] + " is the program file.");
        const bool text = lowercase(w[1]) == "text";
        FileError error;
        const std::string listing = text ? textListing(doc_.program, programName(), doc_.options.speed == 1)
                                         : csvListing(doc_.program);
        if (!writeListingFile(w[2], listing, &error)) return say(plainText(fileMessage("Export error !", w[2], error)));
        say("Written to " + w[2] + ".");
    } else if (cmd == "import" && w.size() > 1) {
        if (!askSaveFirst("importing")) return;
        ImportedProgram imported;
        FileError error;
        // The listing is read into a separate object and checked for problems before the change
        // begins, so a refused import leaves program, path and origin alone.
        if (!readCsvFile(w[1], imported, &error)) return say(plainText(fileMessage("Import error !", w[1], error)));
        if (!imported.problems.empty())
            return say("Import refused, the program is unchanged:\n" + describeProblems(imported, 8));
        ProgramChange change(doc_, "Import from CSV");
        applyImport(doc_.program, imported);
        if (change.commit()) doc_.program.modified = 1;
        doc_.path.clear();  // came from a listing: save asks for a name
        doc_.origin = w[1];
        summary();
    } else {
        say("Not a files command: " + a + ".");
    }
}

void Dialogue::device() {
    say("Device: 1 write, 2 read, 3 compare, 0 back.");
    std::string a;
    for (;;) {
        if (!ask("Device: ", a)) return;
        a = lowercase(a);
        // Numbers are turned into words so that the code below has one spelling of each command to
        // compare.
        if (a == "1") a = "write";
        if (a == "2") a = "read";
        if (a == "3") a = "compare";
        if (a.empty() || a == "0" || a == "back") return;
        if (a == "write" || a == "read" || a == "compare") break;
        say("Answer write, read, compare or back (or 1, 2, 3, 0).");
    }
    if (a == "write" && yesNo("Download the programs to the device?") != 1) return;
    // The question about unsaved edits comes before the one about reading, because a read replaces
    // the steps in memory. A compare changes nothing and needs neither question.
    if (a == "read" && !askSaveFirst("reading")) return;
    if (a == "read" && yesNo("Read the programs from the device?") != 1) return;
    SerialLine& line = deviceLine();
    TransferProgress quiet;
    const DeviceLink link{line, transferClock(), quiet};
    const std::string port = selectedPortName();
    if (a == "write") {
        // Checked before the transfer starts, so a refused program or option set sends nothing to
        // the device.
        if (const std::string refusal = refusalMessage(ExchangeKind::download, doc_.options, doc_.program);
            !refusal.empty())
            return say(plainText(refusal));
        say("Serial communication...");
        const TransferOutcome o = downloadProgram(link, doc_.options, doc_.program);
        // Released right after the transfer, whether it worked or not, so no return below can
        // leave the line held. The same order is kept for reading and in setup.
        line.releaseLine();
        dropTypedAhead();
        say(plainText(transferMessage(ExchangeKind::download, o, line.errorText(), port, line.deviceGone()).text));
    } else if (a == "read" || a == "compare") {
        say("Serial communication...");
        DeviceSteps steps;
        const TransferOutcome o = uploadProgram(link, steps);
        line.releaseLine();
        dropTypedAhead();
        const TransferMessage m = transferMessage(ExchangeKind::upload, o, line.errorText(), port, line.deviceGone());
        // The steps were read into a local object, so a failed transfer leaves the program
        // unchanged.
        if (!o.ok()) return say(plainText(m.text));
        if (a == "compare") {
            const ProgramComparison c = compareWithDevice(doc_.program, doc_.program.stepCount, steps);
            if (c.same()) return say("The device holds this program.");
            say(std::to_string(c.differences.size()) + " of " + std::to_string(c.steps) + " steps differ:");
            for (const StepDifference& d : c.differences)
                say("Step " + std::to_string(d.step + 1) + ": in memory " + stepValueText(d.expected) +
                    ", on the device " + stepValueText(d.device) + ".");
            return;
        }
        // One change to undo; the modified mark stays as it was, as the screen's Read leaves it.
        ProgramChange change(doc_, "Read data from device", false);
        const ProgramStore read = programFromDevice(steps, doc_.program.stepCount);
        // Only the slots are taken over. The step count, the current step and the modified mark of
        // the program in memory stay as they were.
        for (int s = 0; s < slotCount; ++s) doc_.program.slots[s] = read.slots[s];
        change.commit();
        const int suggested = lengthOfDeviceSteps(steps);
        say("Read from the device.");
        // The length is only suggested: changing it silently could cut off or add steps, so the
        // user is told which command ends the program there.
        if (suggested != doc_.program.stepCount)
            say("The device's steps suggest " + std::to_string(suggested) + " steps; the program keeps " +
                std::to_string(doc_.program.stepCount) + ". Use table, end " + std::to_string(suggested) +
                " to end it there.");
        summary();
    } else {
        say("Not a device command: " + a + ".");
    }
}

void Dialogue::setup() {
    // The pointer to member lets one loop ask about all four options. zero and one are the words
    // for the values 0 and 1, used both in the question and to check the answer.
    struct Pair { const char* name; int16_t SetupOptions::*field; const char* zero; const char* one; };
    static const Pair pairs[] = {{"Start", &SetupOptions::start, "power", "button"},
                                 {"Periodicity", &SetupOptions::periodicity, "repeat", "once"},
                                 {"Speed", &SetupOptions::speed, "normal", "fast"},
                                 {"End state", &SetupOptions::endState, "last", "clear"}};
    // Answers go into a copy, so an input that ends halfway through leaves the options, the setup
    // file and the device as they were.
    SetupOptions chosen = doc_.options;
    for (const Pair& p : pairs) {
        const int16_t v = chosen.*p.field;
        // A value other than 0 or 1 is shown as "neither", and Enter keeps even that value.
        const std::string now = v == 0 ? p.zero : v == 1 ? p.one : "neither";
        for (std::string a;;) {
            if (!ask(std::string(p.name) + ": " + p.zero + " or " + p.one + " (now " + now + "; Enter keeps it): ", a))
                return;
            a = lowercase(a);
            if (a.empty()) break;
            if (a == p.zero || a == p.one) {
                chosen.*p.field = a == p.zero ? 0 : 1;
                break;
            }
            say(std::string("Answer ") + p.zero + " or " + p.one + ".");
        }
    }
    doc_.options = chosen;
    FileError error;
    // A setup file that cannot be written is reported but does not stop the command: the options
    // hold in memory and are still sent to the device.
    if (!saveSetupFile(doc_.options, &error)) say(plainText(setupNotKeptMessage(error)));
    if (const std::string refusal = refusalMessage(ExchangeKind::setup, doc_.options, doc_.program);
        !refusal.empty())
        return say(plainText(refusal));
    SerialLine& line = deviceLine();
    TransferProgress quiet;
    say("Serial communication...");
    const TransferOutcome o = sendOptions({line, transferClock(), quiet}, doc_.options);
    line.releaseLine();
    dropTypedAhead();
    say(plainText(transferMessage(ExchangeKind::setup, o, line.errorText(), selectedPortName(), line.deviceGone()).text));
}

void Dialogue::port() {
    const std::vector<std::string> list = findSerialPorts();
    if (list.empty()) return say("No serial port was found, so there is nothing to choose.");
    // At most four ports are listed, as COM1 to COM4, and the check on the answer below uses the
    // same limit. With six ports found, 5 is refused.
    for (int i = 0; i < std::min<int>(4, static_cast<int>(list.size())); ++i)
        say("  COM" + std::to_string(i + 1) + " " + list[static_cast<size_t>(i)] +
            (i == ports_.index ? "  (in use)" : ""));
    if (list.size() == 1) return say("It is the only serial port found, so there is nothing to choose.");
    std::string a;
    if (!ask("COM number (Enter keeps COM" + std::to_string(ports_.index + 1) + "): ", a) || a.empty()) return;
    // Text that is not a number gives 0 and is refused by the range test. COM2 becomes index 1.
    const int n = std::atoi(a.c_str());
    if (n < 1 || n > std::min<int>(4, static_cast<int>(list.size()))) return say("Not one of the ports above.");
    ports_.index = static_cast<int16_t>(n - 1);
    selectPort(ports_.index);
    FileError error;
    // Failing to store the choice is only reported; the port has been selected already and is used
    // for this run.
    if (!savePortConfig(ports_, &error)) say("Port choice not kept in kavlina.cfg ! " + fileErrorText(error));
    say("COM" + std::to_string(n) + " is used: " + selectedPath() + ".");
}

void Dialogue::help() {
    // Kept for the whole loop, because the topics shown below are taken from the file it holds.
    THelpSearchResult found = findHelpFile(helpPlaces_);
    if (!found.file) return say("Can't open kavlina.hlp !");
    uint16_t context = 0;
    for (;;) {
        const THelpTopic* topic = found.file->topic(context);
        // A context without a topic falls back to topic 0, the one that "contents" also shows.
        if (!topic) topic = found.file->topic(0);
        const THelpLayout layout = layoutHelpTopic(*topic, 78);
        for (const std::string& l : layout.lines) say(cp437ToFileName(l));
        // Its links as numbered choices, in reading order.
        std::vector<uint16_t> targets;
        std::string links;
        for (const THelpPlacedLink& link : layout.links) {
            const THelpTopic* t = found.file->topic(link.target);
            // Links without a topic and repeated targets are left out before numbering, so the
            // numbers have no gaps. Links to topics 5, 9 and 5 again become choices 1 and 2, and
            // choice n is targets[n - 1].
            if (!t || std::find(targets.begin(), targets.end(), link.target) != targets.end()) continue;
            targets.push_back(link.target);
            links += "  " + std::to_string(targets.size()) + " " + cp437ToFileName(t->title) + "\n";
        }
        if (!links.empty()) say("Links:\n" + links);
        std::string a;
        if (!ask("Help: a link's number, contents, or back: ", a)) return;
        a = lowercase(a);
        if (a.empty() || a == "back" || a == "b" || a == "q") return;
        if (a == "contents" || a == "c") {
            context = 0;
            continue;
        }
        const int n = std::atoi(a.c_str());
        // Any other word gives 0 through atoi and, like a number out of range, leaves the help
        // instead of asking again.
        if (n < 1 || n > static_cast<int>(targets.size())) return say("Back to the main menu.");
        context = targets[static_cast<size_t>(n - 1)];
    }
}

void Dialogue::undo(bool redo) {
    // Fetched before the step is taken, since undo and redo move the history and the label would
    // then belong to a different change. It is used only when the step succeeded.
    const char* label = redo ? doc_.history.redoLabel() : doc_.history.undoLabel();
    const bool done = redo ? doc_.history.redo(doc_.program) : doc_.history.undo(doc_.program);
    say(done ? std::string(redo ? "Redone: " : "Undone: ") + label : redo ? "Nothing to redo" : "Nothing to undo");
    if (done) summary();
}

// True lets run return. With unsaved edits that takes a successful save or a plain no; a cancel or
// a failed save returns to the menu.
bool Dialogue::quit() {
    if (!doc_.program.modified) return true;
    return askSaveFirst("quitting");
}

}  // namespace

std::string stepSentence(const ProgramStore& program, int step) {
    const StepTimes t(program);
    const StepSlot& s = program.slots[step];
    std::string text = "Step " + std::to_string(step + 1) + ": " + outputsSentence(s.outputs) + ", " +
                       std::to_string(s.delay) + " s";
    // The start time is asked for only inside the program's length. Slots beyond the end can still
    // be shown and edited, and are described as "after the end".
    if (step < t.length()) text += ", starts at " + formatRunTime(t.start(step));
    else text += ", after the end";
    return text;
}

int runLineMode(Document& doc, PortChoice& ports, const std::string& fileToEdit,
                const std::vector<std::string>& helpPlaces, std::FILE* in, std::FILE* out) {
    // Options and port are settled before the dialogue starts, because its first command may
    // already talk to the device.
    loadSetupFile(doc.options);
    const std::vector<std::string> list = findSerialPorts();
    ports.count = countPorts(list);
    // Without a usable port configuration the first port is taken, so the index has a defined
    // value before selectPort uses it.
    if (readPortConfig(ports) != PortConfig::ok) ports.index = 0;
    selectPort(ports.index);
    // No restart: the wait for a line ends, and the edits are saved before the signal ends us.
    struct sigaction sa {};
    // The structure starts zeroed, so SA_RESTART is not set and a blocked read is interrupted.
    // With that flag the read would simply resume and the dialogue would not notice the signal
    // until the next line was typed.
    sa.sa_handler = &onEndingSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) sigaction(sig, &sa, nullptr);
    Dialogue d(doc, ports, helpPlaces, in, out);
    const int status = d.run(fileToEdit);
    // Tested after run has returned, when the recovery file has been dealt with. Restoring the
    // default action and raising the signal again lets the parent process see that it ended this
    // program, instead of an ordinary exit status.
    if (const int sig = endingSignal) {
        signal(sig, SIG_DFL);
        raise(sig);
    }
    return status;
}
