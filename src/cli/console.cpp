/*
 * Writes a command's results, messages and JSON events, and keeps a progress bar on the last line
 * of the error stream. Each task registered with addTask is a list of parts whose expected
 * duration comes from a model of the wire; progress and taskDone update the task by its index, and
 * drawBar turns the state into one line. The mutex guards the tasks and the streams. Text that
 * could share the terminal with the bar is written between clearBar and a forced drawBar, and
 * those two take no lock, so their callers must hold it.
 */
#include "cli/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "base/monoclock.h"
#include "core/listing.h"
#include "core/programfile.h"

std::string clockText(double seconds) {
    // Rounded by hand: lround would make the editor load libm, 0.3 MiB of it at every start.
    return formatShortTime(static_cast<long>(std::max(0.0, seconds) + 0.5));
}

// The bar is shown only if asked for and neither quiet nor JSON output is on.
Console::Console(std::FILE* out, std::FILE* err, bool quiet, bool json, bool bar)
    : out_(out), err_(err), results_(out), quiet_(quiet), json_(json), bar_(bar && !quiet && !json), startNs_(nowNs()) {}

Console::~Console() { endBar(); }

void Console::result(const std::string& line) {
    if (quiet_ || json_) return;
    std::lock_guard lock(m_);
    clearBar();
    std::fputs(line.c_str(), results_);
    std::fputc('\n', results_);
    std::fflush(results_);
    drawBar(true);
}

// Takes no lock of its own, since error does. Unlike a note, an error is written even when quiet.
void Console::note(const std::string& text) {
    if (quiet_) return;
    error(text);
}

void Console::error(const std::string& text) {
    std::lock_guard lock(m_);
    clearBar();
    std::fputs("kavlina: ", err_);
    std::fputs(text.c_str(), err_);
    std::fputc('\n', err_);
    std::fflush(err_);
    drawBar(true);
}

// The line goes out in one write under the lock, so events of several ports do not mix. No bar has
// to be cleared, as JSON output turns it off.
void Console::event(const JsonObject& object) {
    if (!json_) return;
    std::lock_guard lock(m_);
    const std::string line = object.text() + "\n";
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
}

bool Console::outputFailed() {
    std::lock_guard lock(m_);
    return std::fflush(out_) != 0 || std::ferror(out_);
}

int Console::addTask(std::string command, std::vector<Part> parts) {
    std::lock_guard lock(m_);
    Task t;
    t.command = std::move(command);
    t.parts = std::move(parts);
    t.at = nowNs();
    tasks_.push_back(std::move(t));
    // The index stays valid because tasks are only appended; progress and taskDone use it without
    // a range check.
    return static_cast<int>(tasks_.size()) - 1;
}

namespace {

const double blockSecondsDown = wirePerBlock(ExchangeKind::download).seconds();

// A download brings its own number of blocks; for the other kinds the number follows from the
// kind.
int partBlocks(const Console::Part& p) {
    return p.kind == ExchangeKind::download ? p.blocks : exchangeBlocks(p.kind);
}

double partSeconds(const Console::Part& p) { return wireOf(p.kind, partBlocks(p)).seconds(); }

// How far into a part its stage and blocks are, in seconds of the wire's own pace.
double partPosition(const Console::Part& p, TransferStage stage, int done) {
    return wireBefore(p.kind, partBlocks(p), stage, done).seconds();
}

int terminalWidth(std::FILE* f) {
    winsize ws{};
    // Where the stream is no terminal, or one that reports 0 columns, 80 is assumed.
    if (ioctl(fileno(f), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

}  // namespace

double Console::modelTotal(const Task& t) const {
    double total = 0;
    for (const Part& p : t.parts) total += partSeconds(p);
    return total;
}

// Adds up the parts already passed and the way into the current one. A part index past the end
// gives the sum of the parts.
double Console::modelPosition(const Task& t) const {
    if (t.finished) return modelTotal(t);
    double before = 0;
    for (int i = 0; i < t.part && i < static_cast<int>(t.parts.size()); ++i) before += partSeconds(t.parts[i]);
    if (t.part >= static_cast<int>(t.parts.size())) return before;
    return before + partPosition(t.parts[t.part], t.stage, t.done);
}

void Console::progress(int task, int part, TransferStage stage, int done, int total) {
    if (!bar_) return;
    std::lock_guard lock(m_);
    Task& t = tasks_[task];
    // A stage alone keeps the count of blocks it had (the blocks stage begins before them).
    const bool sameStage = t.part == part && t.stage == stage;
    // The comparison above must come before part and stage are overwritten below. At block 5 of
    // 32, a report of the same stage with total 0 keeps the 5, while a new stage starts its count
    // afresh.
    if (total > 0 || !sameStage) {
        t.done = done;
        t.total = total;
    }
    t.part = part;
    t.stage = stage;
    t.at = nowNs();
    // The last block of a part is always shown.
    drawBar(total > 0 && done == total);
}

void Console::taskDone(int task) {
    if (!bar_) return;
    std::lock_guard lock(m_);
    tasks_[task].finished = true;
    drawBar(false);
}

namespace {

// What the bar calls a task's part: the subcommand, and "verify" for the read back of a
// download --verify.
std::string partLabel(const std::string& command, int part) { return part == 0 ? command : "verify"; }

std::string blocksText(int done, int total) {
    return "block " + std::to_string(done) + " of " + std::to_string(total);
}

}  // namespace

size_t Console::labelWidth() const {
    // The longest label any task can show, so that the bar stays where it is as the label changes.
    size_t widest = 0;
    for (const Task& t : tasks_)
        for (size_t i = 0; i < t.parts.size(); ++i) {
            // The last block gives the longest count, as in "block 32 of 32".
            size_t phase = blocksText(partBlocks(t.parts[i]), partBlocks(t.parts[i])).size();
            for (TransferStage s : {TransferStage::open, TransferStage::command, TransferStage::setupFrame,
                                    TransferStage::programsCommand, TransferStage::countFrame,
                                    TransferStage::blocks, TransferStage::finalChecksum})
                phase = std::max(phase, std::string(stageShortName(s)).size());
            // The 2 is for ": " between head and phase: "verify: block 32 of 32" is 6 + 2 + 14 =
            // 22 wide.
            widest = std::max(widest, headText(t, static_cast<int>(i)).size() + 2 + phase);
        }
    return widest;
}

std::string Console::headText(const Task& t, int part) const {
    std::string head = partLabel(t.command, part);
    if (tasks_.size() > 1) head += ", " + std::to_string(tasks_.size()) + " ports";
    return head;
}

void Console::drawBar(bool force) {
    if (!bar_ || tasks_.empty()) return;
    const long long now = nowNs();
    // Ten times a second is enough for the eye and costs the line nothing.
    if (!force && barShown_ && now - lastDrawNs_ < 100000000LL) return;
    const Task* slowest = nullptr;
    double fraction = 1, left = 0, slowestPos = 0;
    for (const Task& t : tasks_) {
        const double total = modelTotal(t);
        // Also passes over a task without parts, which would have no valid part index below.
        if (total <= 0) continue;
        // The model's position, moved on by the time since the last event, but never past the
        // next block.
        double pos = modelPosition(t);
        // Lets the bar creep on between events, by half a block's time at most, so a stalled
        // device does not seem to advance.
        if (!t.finished) pos += std::min((now - t.at) / 1e9, 0.5 * blockSecondsDown);
        pos = std::min(pos, total);
        const double f = pos / total;
        // The first unfinished task is taken even at fraction 1, which the comparison alone would
        // miss.
        if (!t.finished && (!slowest || f < fraction)) {
            slowest = &t;
            fraction = f;
            slowestPos = pos;
        }
        // The ports run side by side, so the time left is that of the task with the most to go.
        left = std::max(left, total - pos);
    }
    if (!slowest) {
        clearBar();
        return;
    }
    const Task& t = *slowest;
    // The count and the percentage are both of the part the label names, not of the whole task.
    const int partIndex = std::min<int>(t.part, static_cast<int>(t.parts.size()) - 1);
    double partStart = 0;
    for (int i = 0; i < partIndex; ++i) partStart += partSeconds(t.parts[i]);
    const double partTotal = partSeconds(t.parts[partIndex]);
    // With two parts of 10 s and a position of 15 s this is (15 - 10) / 10, shown as 50%, while
    // the time left is still that of the whole task.
    const double partFraction = partTotal > 0 ? std::clamp((slowestPos - partStart) / partTotal, 0.0, 1.0) : 1.0;

    std::string text = headText(t, partIndex) + ": ";
    text += t.stage == TransferStage::blocks && t.total > 0 ? blocksText(t.done, t.total)
                                                           : std::string(stageShortName(t.stage));
    text.resize(std::max(text.size(), labelWidth()), ' ');
    char tail[96];
    std::snprintf(tail, sizeof tail, " %3d%%  %s elapsed, %s left", static_cast<int>(partFraction * 100),
                  clockText((now - startNs_) / 1e9).c_str(), clockText(left).c_str());
    // One column is left free so that the cursor does not wrap to the next row, where "\r" could
    // no longer reach the start of the bar.
    const int width = std::max(terminalWidth(err_) - 1, 20);
    // The 4 is for two spaces and two brackets. With width 79 and 50 characters of text, 25 are
    // left for the bar; with 70 only 5 are, and below 10 it is left out.
    const int barWidth = std::clamp(width - static_cast<int>(text.size() + std::string(tail).size()) - 4, 0, 30);
    if (barWidth >= 10) {
        const int filled = static_cast<int>(partFraction * barWidth);
        text += "  [" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "]";
    }
    text += tail;
    if (static_cast<int>(text.size()) > width) text.resize(width);
    std::fputs("\r", err_);
    std::fputs(text.c_str(), err_);
    // Erases what a longer earlier line left to the right.
    std::fputs("\x1b[K", err_);
    std::fflush(err_);
    barShown_ = true;
    lastDrawNs_ = now;
}

void Console::clearBar() {
    // With no bar on the screen nothing is written, which keeps escape codes out of a redirected
    // error stream.
    if (!barShown_) return;
    std::fputs("\r\x1b[K", err_);
    std::fflush(err_);
    barShown_ = false;
}

void Console::endBar() {
    std::lock_guard lock(m_);
    clearBar();
    // From here on drawBar returns at once, so later messages do not bring the bar back. A second
    // call, as from the destructor, does nothing more.
    bar_ = false;
}

std::string targetRefusal(const std::string& path, const std::string& what, const FileError& error) {
    switch (error.kind) {
    case FileError::exists:
        return path + ": exists already; the " + what + " replaces it only with --force";
    case FileError::sameFile:
        return path + ": the " + what + " would replace a file this command reads or writes for something else";
    default: return path + ": the " + what + " cannot be written: " + fileErrorText(error);
    }
}
