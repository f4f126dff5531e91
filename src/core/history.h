// Undo and redo of the program in memory.
//
// Every command that changes the program wraps the change in begin() and commit(): begin()
// takes a snapshot of the store, commit() keeps only what differs from it (the changed slots,
// before and after, the step count and the current step), so a one-step edit costs a few dozen
// bytes and 10,000 of them fit well under a megabyte. Undo and redo put those slots back.
//
// The modified flag follows the position in the history: at the position of the last load or
// save it is 0; elsewhere it is 1 when a change between here and there marked the program
// (every change but an upload, which leaves the flag as it was).
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include "core/store.h"

class ProgramHistory {
public:
    // What the history may hold before the oldest changes are dropped.
    static constexpr size_t defaultBudget = 900 * 1000;

    ProgramHistory() : ProgramHistory(defaultBudget) {}
    explicit ProgramHistory(size_t budgetBytes);
    ProgramHistory(const ProgramHistory&) = delete;
    ProgramHistory& operator=(const ProgramHistory&) = delete;
    ProgramHistory(ProgramHistory&&) = default;
    ProgramHistory& operator=(ProgramHistory&&) = default;

    // Starts a change. label names it (a static text); marks says whether it makes the program
    // differ from its file. Nested begin/commit pairs fold into the outermost one.
    void begin(const ProgramStore& store, const char* label, bool marks = true);
    // Records what changed in store since begin(); false when nothing did (nothing is recorded
    // then).
    bool commit(const ProgramStore& store);
    // Forgets the snapshot without recording; the store is left as it is.
    void cancel();
    bool recording() const { return depth_ > 0; }

    // Puts the store back one change, or forward again; false when there is none (or while a
    // change is being recorded). The current step goes to where the change was made.
    bool undo(ProgramStore& store);
    bool redo(ProgramStore& store);
    bool canUndo() const { return depth_ == 0 && pos_ > 0; }
    bool canRedo() const { return depth_ == 0 && pos_ < entries_.size(); }
    const char* undoLabel() const;  // null when there is nothing to undo
    const char* redoLabel() const;

    // The program in memory equals its file now (after a load or a save).
    void markSaved();
    // Empties the history; the present state counts as saved.
    void clear();

    size_t undoCount() const { return pos_; }
    size_t redoCount() const { return entries_.size() - pos_; }
    // Bytes held for the recorded changes (element storage; the snapshot is not counted).
    size_t memoryBytes() const;
    void setBudget(size_t bytes);
    // Counts every recorded change, undo and redo, so a view can tell that the program moved.
    uint64_t generation() const { return generation_; }

private:
    struct SlotChange {
        uint16_t index;
        StepSlot before, after;
    };
    struct Entry {
        uint64_t firstChange;  // absolute index of its first SlotChange
        const char* label;
        uint16_t changeCount;
        int16_t countBefore, countAfter;
        int16_t stepBefore, stepAfter;
        bool marks;
    };

    void apply(ProgramStore& store, const Entry& e, bool forward);
    int16_t modifiedHere() const;
    void dropOldest();

    std::deque<Entry> entries_;
    std::deque<SlotChange> changes_;
    uint64_t changesBase_ = 0;   // absolute index of changes_.front()
    uint64_t dropped_ = 0;       // entries dropped from the front
    size_t pos_ = 0;             // entries_[0, pos_) are applied
    int64_t savedAt_ = 0;        // absolute position of the saved state, -1 when gone
    size_t budget_;
    uint64_t generation_ = 0;

    int depth_ = 0;
    const char* label_ = nullptr;
    bool marks_ = true;
    StepSlot before_[slotCount];
    int16_t countBefore_ = 0, stepBefore_ = 0;
};
