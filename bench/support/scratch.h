// Where the benchmarks find the programs they run, and a scratch directory for the editor to
// start in (with a port configuration, so no port question comes up).
#pragma once
#include <string>

#ifndef KAVLINA_BUILD_DIR
#define KAVLINA_BUILD_DIR "."
#endif

inline std::string buildPath(const std::string& name) { return std::string(KAVLINA_BUILD_DIR) + "/" + name; }

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    void write(const std::string& name, const std::string& bytes) const;

private:
    std::string path_;
};

// Bytes made visible: escape as \e, other controls as ^X.
std::string printable(const std::string& bytes);

// A folder of n empty files "step-NNNNNN.dat" under the build tree (bench/folders/N), made in a
// shuffled order so that the directory does not hand them out sorted, and kept for later runs.
std::string crowdedFolder(int n);
// 200000 as "200,000".
std::string thousands(int n);
