// A scratch directory for one test, removed with everything in it.
#pragma once
#include <stdlib.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        // mkdtemp overwrites the Xs in place, so this must be a writable array.
        char tmpl[] = "/tmp/kavlina-e2e-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string read(const std::string& name) const {
        std::ifstream in(path / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path / name, std::ios::binary) << bytes;
    }
    // Every file by name, with its bytes (folders, such as the state folder a save makes, aside).
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> out;
        for (auto& e : std::filesystem::directory_iterator(path)) {
            if (e.is_directory()) continue;
            std::string name = e.path().filename().string();
            out[name] = read(name);
        }
        return out;
    }
};
