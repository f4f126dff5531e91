// Figures of one benchmark: each a name, its samples (min, median and max are printed when
// there are several), a unit, and optionally what it is measured against and the goal.
// print() writes table rows; writeJson() the same for tools/bench to gather.
#pragma once
#include <string>
#include <vector>

struct Figure {
    std::string name;
    std::string unit;
    std::vector<double> samples;
    std::string against;  // "wire floor 7.538 s", "dialog 3.07 MB", "minimal 17 B"
    std::string goal;     // "<= 0.3 %"
    std::string note;
    double min() const;
    double median() const;
    double max() const;
};

class Report {
public:
    explicit Report(std::string bench) : bench_(std::move(bench)) {}
    Figure& add(std::string name, std::string unit, std::vector<double> samples,
                std::string against = {}, std::string goal = {}, std::string note = {});
    // A line of information that is not a figure (what was measured, on what).
    void info(std::string text) { info_.push_back(std::move(text)); }
    void print() const;
    bool writeJson(const std::string& path) const;

private:
    std::string bench_;
    std::vector<Figure> figures_;
    std::vector<std::string> info_;
};

// Formats a number for the table: a few significant digits.
std::string fmt(double v, const std::string& unit);
// The --json PATH argument, or empty.
std::string jsonPathArg(int argc, char** argv);
// The value of --NAME N, or def.
int intArg(int argc, char** argv, const std::string& name, int def);
