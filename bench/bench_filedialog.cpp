// Time to open the file dialog (read and sort the folder, build the dialog, draw it) in folders
// of 100, 5,000 and 50,000 program files, on the headless driver. The folders are made once
// under the build tree (bench/folders) and kept, so later runs read a warm directory.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kit/app.h"
#include "kit/filedialog.h"
#include "kit/headless.h"
#include "support/report.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

// A folder of n files "step-NNNNN.dat", made in a shuffled order so the directory does not
// hand them out sorted.
std::string folder(int n) {
    std::string dir = buildPath("bench/folders/" + std::to_string(n));
    std::error_code ec;
    size_t have = 0;
    if (fs::is_directory(dir, ec))
        for (auto it = fs::directory_iterator(dir, ec); it != fs::directory_iterator(); it.increment(ec)) ++have;
    if (have == static_cast<size_t>(n)) return dir;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(12345));
    for (int i : order) {
        char name[32];
        std::snprintf(name, sizeof name, "/step-%05d.dat", i);
        int fd = open((dir + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
    }
    return dir;
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

}  // namespace

int main(int argc, char** argv) {
    const int runs = intArg(argc, argv, "runs", 5);
    Report report("file dialog");
    TProgram::setDriver(std::make_unique<THeadlessDriver>(80, 25, 0));
    auto app = std::make_unique<TApplication>(
        TProgInit{&TProgram::initStatusLine, &TProgram::initMenuBar, &TProgram::initDeskTop});
    const fs::path home = fs::current_path();
    for (int n : {100, 5000, 50000}) {
        std::string dir = folder(n);
        fs::current_path(dir);
        std::vector<double> open, list;
        size_t listed = 0;
        for (int i = 0; i <= runs; ++i) {  // the first is a warm-up
            double t0 = now();
            auto* d = new TFileDialog("*.dat", "Load edited file", "~F~ilename:", fdOKButton, 0);
            TProgram::deskTop->insert(d);
            app->flushScreen();
            double t1 = now();
            listed = d->fileList->entries.size();
            double t2 = now();
            d->fileList->readDirectory(dir, "*.dat");
            double t3 = now();
            TObject::destroy(d);
            if (i > 0) {
                open.push_back((t1 - t0) * 1000);
                list.push_back((t3 - t2) * 1000);
            }
        }
        fs::current_path(home);
        std::string size = std::to_string(n);
        if (n >= 1000) size = std::to_string(n / 1000) + "," + size.substr(size.size() - 3);
        report.add("open the file dialog, " + size + " files", "ms", open, "", n == 50000 ? "<= 50 ms" : "",
                   std::to_string(listed) + " entries");
        report.add("  of which reading the folder", "ms", list);
    }
    app.reset();
    TProgram::setDriver(nullptr);
    report.info(std::to_string(runs) + " runs each after a warm-up; folders of step-NNNNN.dat files on the "
                "build tree's file system, headless driver");
    report.print();
    report.writeJson(jsonPathArg(argc, argv));
    return 0;
}
