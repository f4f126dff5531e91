// When each step of a program starts, and which step plays at a given time: the one count of
// time that the table, the timeline, the listings and the command line all read.
#pragma once
#include "core/store.h"

class StepTimes {
public:
    explicit StepTimes(const ProgramStore& program);

    // Seconds from the start of the program to the start of slot step (0..500); start(500) is
    // where the table ends. A delay below 0 (a damaged file) counts as no time.
    long start(int step) const { return starts_[step]; }
    long end(int step) const { return starts_[step + 1]; }
    long tableEnd() const { return starts_[programSteps]; }
    // The program's steps only: the end of its last step.
    long runTime() const { return starts_[length_]; }
    int length() const { return length_; }
    // The step playing at t: the last slot that starts at or before t, so a step of no time
    // gives way to the one after it; the last slot from the table's end on, -1 before 0.
    int stepAt(long t) const;

private:
    long starts_[programSteps + 1];
    int length_;
};
