/*
 * Records each change of the program as the slots that differ between a snapshot taken by begin
 * and the store given to commit, and replays them for undo and redo. Entries lie in one queue and
 * their slot changes in another; pos_ splits the entries into done and undone. Saved positions and
 * change numbers count from the last clear, so dropping old entries from the front leaves them
 * valid.
 */
#include "core/history.h"

#include <algorithm>
#include <cstring>

namespace {

bool sameSlot(const StepSlot& a, const StepSlot& b) {
    return a.outputs == b.outputs && a.delay == b.delay &&
           std::memcmp(a.delayText, b.delayText, sizeof a.delayText) == 0;
}

}  // namespace

ProgramHistory::ProgramHistory(size_t budgetBytes) : budget_(budgetBytes) {}

void ProgramHistory::begin(const ProgramStore& store, const char* label, bool marks) {
    // Only the outermost begin takes the snapshot, label and marks; each begin needs its own
    // commit or cancel.
    if (depth_++ > 0) return;
    label_ = label;
    marks_ = marks;
    std::memcpy(before_, store.slots, sizeof before_);
    countBefore_ = store.stepCount;
    stepBefore_ = store.currentStep;
}

// Puts nothing back into the store; inside an outer change, that one still records whatever
// differs.
void ProgramHistory::cancel() {
    if (depth_ > 0) --depth_;
}

bool ProgramHistory::commit(const ProgramStore& store) {
    if (depth_ == 0) return false;
    if (--depth_ > 0) return false;

    // A move of currentStep alone makes no entry.
    bool anything = store.stepCount != countBefore_;
    for (int i = 0; i < slotCount; ++i)
        if (!sameSlot(before_[i], store.slots[i])) {
            anything = true;
            break;
        }
    if (!anything) return false;

    // A new change ends the redo branch, and with it a saved state that lay on it.
    if (pos_ < entries_.size()) {
        // Has to run before the entries are cut, as it reads the first undone one. With
        // changesBase_ 100 and firstChange 130, 30 changes stay.
        changes_.resize(static_cast<size_t>(entries_[pos_].firstChange - changesBase_));
        entries_.resize(pos_);
        if (savedAt_ > static_cast<int64_t>(dropped_ + pos_)) savedAt_ = -1;
    }
    const uint64_t start = changesBase_ + changes_.size();
    uint16_t count = 0;
    for (int i = 0; i < slotCount; ++i) {
        if (sameSlot(before_[i], store.slots[i])) continue;
        changes_.push_back(SlotChange{static_cast<uint16_t>(i), before_[i], store.slots[i]});
        ++count;
    }
    entries_.push_back(Entry{start, label_, count, countBefore_, store.stepCount,
                             stepBefore_, store.currentStep, marks_});
    ++pos_;
    ++generation_;
    // Over budget, the oldest changes go; the newest one always stays.
    while (memoryBytes() > budget_ && entries_.size() > 1 && pos_ > 1) dropOldest();
    return true;
}

// Needs pos_ above 0. dropped_ + pos_ stays the same (3 + 5 becomes 4 + 4), so savedAt_ still
// names the same state.
void ProgramHistory::dropOldest() {
    const Entry& e = entries_.front();
    for (uint16_t k = 0; k < e.changeCount; ++k) changes_.pop_front();
    changesBase_ += e.changeCount;
    entries_.pop_front();
    ++dropped_;
    --pos_;
}

void ProgramHistory::apply(ProgramStore& store, const Entry& e, bool forward) {
    const size_t offset = static_cast<size_t>(e.firstChange - changesBase_);
    for (uint16_t k = 0; k < e.changeCount; ++k) {
        const SlotChange& c = changes_[offset + k];
        store.slots[c.index] = forward ? c.after : c.before;
    }
    store.stepCount = forward ? e.countAfter : e.countBefore;
    store.currentStep = forward ? e.stepAfter : e.stepBefore;
}

int16_t ProgramHistory::modifiedHere() const {
    const int64_t here = static_cast<int64_t>(dropped_ + pos_);
    if (savedAt_ == here) return 0;
    if (savedAt_ < static_cast<int64_t>(dropped_)) return 1;  // gone, or dropped: unknown
    // With dropped_ 2, here 5 and savedAt_ 3, entries 1 and 2 lie between; the program counts as
    // modified if either marks. The order of the two does not matter, so undoing past the save
    // works alike.
    const size_t lo = static_cast<size_t>(std::min(here, savedAt_) - static_cast<int64_t>(dropped_));
    const size_t hi = static_cast<size_t>(std::max(here, savedAt_) - static_cast<int64_t>(dropped_));
    for (size_t i = lo; i < hi; ++i)
        if (entries_[i].marks) return 1;
    return 0;
}

bool ProgramHistory::undo(ProgramStore& store) {
    if (!canUndo()) return false;
    // pos_ moves before modifiedHere looks at it; the entry to undo is the one just below pos_.
    apply(store, entries_[--pos_], false);
    store.modified = modifiedHere();
    ++generation_;
    return true;
}

bool ProgramHistory::redo(ProgramStore& store) {
    if (!canRedo()) return false;
    apply(store, entries_[pos_++], true);
    store.modified = modifiedHere();
    ++generation_;
    return true;
}

const char* ProgramHistory::undoLabel() const { return canUndo() ? entries_[pos_ - 1].label : nullptr; }
const char* ProgramHistory::redoLabel() const { return canRedo() ? entries_[pos_].label : nullptr; }

void ProgramHistory::markSaved() { savedAt_ = static_cast<int64_t>(dropped_ + pos_); }

void ProgramHistory::clear() {
    entries_.clear();
    changes_.clear();
    entries_.shrink_to_fit();
    changes_.shrink_to_fit();
    changesBase_ = 0;
    dropped_ = 0;
    pos_ = 0;
    // Equal to dropped_ + pos_, so the cleared state counts as saved. With depth_ at 0, a commit
    // still due does nothing.
    savedAt_ = 0;
    depth_ = 0;
    ++generation_;
}

size_t ProgramHistory::memoryBytes() const {
    return entries_.size() * sizeof(Entry) + changes_.size() * sizeof(SlotChange);
}

// Undone entries are not dropped, nor the last one that can be undone, so the history may stay
// over a small budget.
void ProgramHistory::setBudget(size_t bytes) {
    budget_ = bytes;
    while (memoryBytes() > budget_ && pos_ > 1) dropOldest();
}
