/*
 * Reads the program files of a folder and works out which of them a device holds.
 * readProgramFolder fills the candidate list, and identifyDevice goes over such a list once for
 * files equal to the device's first steps. Only when none is equal does it go over the list again,
 * for the file the fewest edits away. Either way the fingerprint comes from DeviceFingerprints,
 * which works it out once per length. Candidates are reported by index, so a result is meaningful
 * only with the list that was passed in.
 */
#include "core/identify.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/paths.h"

#include "core/fingerprint.h"
#include "core/programdiff.h"
#include "core/programfile.h"

namespace {

// A count outside the range is pulled into it, so a program with a stepCount of 0 is compared over
// 1 step.
int lengthOf(const ProgramStore& p) { return std::clamp<int>(p.stepCount, 1, programSteps); }

bool isProgramFileName(const std::string& name) {
    // The bare name ".dat" has 4 characters and is refused; the test also keeps size() - 4 from
    // wrapping around.
    if (name.size() < 5) return false;
    std::string ext = name.substr(name.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".dat";
}

}  // namespace

bool readProgramFolder(const std::string& dir, std::vector<ProgramCandidate>& out, std::vector<std::string>& skipped,
                       std::string& why) {
    DIR* d = opendir(dir.c_str());
    if (!d) {
        why = dir + (errno == ENOTDIR ? ": not a folder" : ": cannot be read: " + std::string(std::strerror(errno)));
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        struct stat st {};
        // stat follows links, so a link to a regular file counts, while a folder named x.dat does
        // not.
        if (isProgramFileName(name) && stat(joinPath(dir, name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(name);
    }
    closedir(d);
    // readdir promises no order. Sorting fixes the candidates' order, which settles ties in
    // identifyDevice.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        ProgramCandidate c;
        const std::string path = joinPath(dir, name);
        c.name = dir == "." ? name : path;
        LoadDetails details;
        const LoadResult r = readProgramFile(c.program, path, &details);
        if (r == LoadResult::ok) out.push_back(std::move(c));
        else if (r == LoadResult::badSignature) skipped.push_back(path + ": not a kavlina program file");
        else skipped.push_back(path + ": cannot be read: " + fileErrorText(details.error));
    }
    return true;
}

const std::string& DeviceFingerprints::over(int steps) {
    steps = std::clamp(steps, 1, programSteps);
    auto it = known_.find(steps);
    if (it != known_.end()) return it->second;
    const auto program = std::make_unique<ProgramStore>(programFromDevice(device_, steps));
    // Map nodes do not move when others are added, so a returned reference stays good as long as
    // this object lives.
    return known_.emplace(steps, programFingerprint(*program)).first->second;
}

Identification identifyDevice(const DeviceSteps& device, const std::vector<ProgramCandidate>& candidates) {
    Identification id;
    int longest = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const ProgramStore& p = candidates[i].program;
        const int n = lengthOf(p);
        if (!compareWithDevice(p, n, device).same()) continue;
        // A longer match drops the shorter ones found so far: matching files of 3, 5 and 5 steps
        // leave the indexes 1 and 2.
        if (n > longest) {
            longest = n;
            id.matches.clear();
        }
        if (n == longest) id.matches.push_back(i);
    }
    DeviceFingerprints prints(device);
    if (!id.matches.empty()) {
        id.steps = longest;
        id.fingerprint = prints.over(longest);
        return id;
    }
    id.steps = lengthOfDeviceSteps(device);
    id.fingerprint = prints.over(id.steps);

    // Nearest: the fewest step edits from the file to the device's steps over the file's length.
    const auto held = std::make_unique<ProgramStore>();
    for (size_t i = 0; i < candidates.size(); ++i) {
        const ProgramStore& p = candidates[i].program;
        const int n = lengthOf(p);
        *held = programFromDevice(device, n);
        const int edits = editCost(alignSteps(stepValues(p), stepValues(*held)));
        // The first candidate is taken whatever its cost; after that only a lower one wins. Costs
        // of 7, 4 and 4 give index 1.
        if (id.nearest < 0 || edits < id.nearestEdits) {
            id.nearest = static_cast<int>(i);
            id.nearestEdits = edits;
        }
    }
    if (id.nearest >= 0) {
        const ProgramStore& p = candidates[static_cast<size_t>(id.nearest)].program;
        id.nearestDifferences = compareWithDevice(p, lengthOf(p), device);
        id.nearestShift = shiftExplanation(p, device);
    }
    return id;
}
