// What a device holds, told by the program files it matches: the device sends no step count, so
// a file matches when the device's first steps, as many as the file has, are the file's steps.
// When none matches, the nearest file is the one the fewest step edits away.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "core/programcompare.h"
#include "core/protocol.h"
#include "core/store.h"

struct ProgramCandidate {
    std::string name;
    ProgramStore program;
};

struct Identification {
    // The fingerprint of what the device holds, over `steps` steps: the matching files' length,
    // or, when none matches, up to the last step that is not empty.
    std::string fingerprint;
    int steps = 0;
    std::vector<size_t> matches;  // the candidates that match, the longest ones, in their order
    // No match: the candidate the fewest edits away (-1 when there are none), the edits, and the
    // steps that differ slot by slot over its length.
    int nearest = -1;
    int nearestEdits = 0;
    ProgramComparison nearestDifferences;
    std::string nearestShift;
};

// The .dat files of a folder (any case of the extension), by name; a file that does not read as
// a program file goes into skipped with the reason. False, with the reason, when the folder
// cannot be read. Names are the folder joined with the file's, or the file's alone for ".".
bool readProgramFolder(const std::string& dir, std::vector<ProgramCandidate>& out, std::vector<std::string>& skipped,
                       std::string& why);

Identification identifyDevice(const DeviceSteps& device, const std::vector<ProgramCandidate>& candidates);

// The fingerprint of the device's first `steps` steps, remembered per length: what an audit
// record's fingerprint and step count are checked against.
class DeviceFingerprints {
public:
    explicit DeviceFingerprints(const DeviceSteps& device) : device_(device) {}
    const std::string& over(int steps);

private:
    const DeviceSteps& device_;
    std::map<int, std::string> known_;
};
