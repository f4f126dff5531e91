// Recovery files: where they go when a place refuses them, and what an earlier save or recovery
// that was cut short left behind.
#include "core/recovery.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>

#include "core/programfile.h"
#include "support/testfiles.h"

namespace {

using Recovery = TempDirTest;

std::string wholeProgram() {
    std::string s = "BrantolexKavlina\r\n";
    for (int i = 0; i < 500; ++i) s += "0  1\r\n";
    return s + "1";
}

void makeOld(const std::string& path, std::time_t when) {
    utimbuf t{when, when};
    ASSERT_EQ(utime(path.c_str(), &t), 0) << path;
}

TEST_F(Recovery, StateDirectoryFollowsXdgThenHome) {
    struct Case { const char* xdg; const char* home; std::string want; } cases[] = {
        {"/x/state", "/home/u", "/x/state/kavlina"},
        {"relative/state", "/home/u", "/home/u/.local/state/kavlina"},  // not absolute: ignored
        {nullptr, "/home/u", "/home/u/.local/state/kavlina"},
    };
    const char* oldXdg = std::getenv("XDG_STATE_HOME");
    const char* oldHome = std::getenv("HOME");
    const std::string keepXdg = oldXdg ? oldXdg : "", keepHome = oldHome ? oldHome : "";
    for (const Case& c : cases) {
        if (c.xdg) setenv("XDG_STATE_HOME", c.xdg, 1);
        else unsetenv("XDG_STATE_HOME");
        setenv("HOME", c.home, 1);
        EXPECT_EQ(stateDirectory(), c.want);
        const auto places = recoveryPlaces();
        ASSERT_EQ(places.size(), 3u);
        EXPECT_EQ(places[0].dir, ".");
        EXPECT_EQ(places[1].dir, c.want);
        EXPECT_TRUE(places[1].create);
        EXPECT_EQ(places[2].dir, "/tmp");
        EXPECT_EQ(places[2].mode, 0600u) << "a shared folder: the file is the user's alone";
    }
    if (oldXdg) setenv("XDG_STATE_HOME", keepXdg.c_str(), 1);
    else unsetenv("XDG_STATE_HOME");
    if (oldHome) setenv("HOME", keepHome.c_str(), 1);
    else unsetenv("HOME");
}

TEST_F(Recovery, EachPlaceThatRefusesIsNamedAndTheNextTakesIt) {
    writeBytes("plain", "a file where a folder should be");
    doc.program.slots[0].outputs = 9;
    doc.program.modified = 1;
    const std::time_t when = 1766563200;   // the same stamp every time
    const std::vector<RecoveryPlace> places = {
        {path("missing"), false, 0666},        // gone: nothing can be made in it
        {path("plain/kavlina"), true, 0600},   // cannot be made
        {path("new/state/kavlina"), true, 0600},
    };
    RecoveryResult first = writeRecoveryFile(doc.program, places, when);
    ASSERT_TRUE(first.ok());
    ASSERT_EQ(first.refused.size(), 2u);
    EXPECT_EQ(first.refused[0].dir, path("missing"));
    EXPECT_EQ(first.refused[0].error.code, ENOENT);
    EXPECT_EQ(first.refused[1].dir, path("plain/kavlina"));
    EXPECT_EQ(first.refused[1].error.code, ENOTDIR);
    EXPECT_EQ(first.path.rfind(path("new/state/kavlina/kavlina-recovery-"), 0), 0u) << first.path;
    EXPECT_EQ(readBytes(first.path).substr(0, 19), "BrantolexKavlina\r\n9");
    struct stat st {};
    ASSERT_EQ(stat(path("new/state/kavlina").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "made for this user only";
    ASSERT_EQ(stat(first.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(doc.program.modified, 1) << "a copy, not the user's file";

    // The same second again: a new name beside the first, which stays as it was.
    RecoveryResult second = writeRecoveryFile(doc.program, places, when);
    ASSERT_TRUE(second.ok());
    EXPECT_NE(second.path, first.path);
    EXPECT_EQ(second.path.substr(second.path.size() - 6), "-2.dat");
    EXPECT_EQ(entries(path("new/state/kavlina")).size(), 2u) << "no temporary file left";

    RecoveryResult none = writeRecoveryFile(doc.program, {places[0], places[1]}, when);
    EXPECT_FALSE(none.ok());
    EXPECT_EQ(none.refused.size(), 2u);
}

// A name someone else's file already has is never written over, and a write that fails part-way
// leaves neither the name nor a temporary file.
TEST_F(Recovery, ATakenNameIsLeftAloneAndAFailedWriteLeavesNothing) {
    const std::time_t when = 1766563200;
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string taken = std::string(recoveryPrefix) + stamp + ".dat";
    writeBytes(taken, "someone's");
    doc.program.modified = 1;
    const RecoveryResult r = writeRecoveryFile(doc.program, {{".", false, 0666}}, when);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.path, dir_ + "/kavlina-recovery-" + stamp + "-2.dat");
    EXPECT_EQ(readBytes(taken), "someone's");
    std::filesystem::remove(r.path);

    int rc = inChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{100, 100};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 10;
        const RecoveryResult big = writeRecoveryFile(doc.program, {{".", false, 0666}}, when);
        if (big.ok() || big.refused.size() != 1) return 11;
        return big.refused[0].error.kind == FileError::system && big.refused[0].error.code == EFBIG ? 0 : 12;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(entries(dir_), (std::set<std::string>{taken}));
}

TEST_F(Recovery, CurrentDirectoryComesFirstAndIsNamedInFull) {
    RecoveryResult r = writeRecoveryFile(doc.program, {{".", false, 0666}}, std::time(nullptr));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.path.rfind(dir_ + "/kavlina-recovery-", 0), 0u) << r.path;
}

// What a save or a recovery cut short left: a whole program is kept under a recovery name, the
// rest removed; what is not exactly such a file, not this user's, or newer than the start stays.
TEST_F(Recovery, LeftoversOfACutShortSaveAreKeptWholeOrRemoved) {
    std::filesystem::create_directory("state");
    const std::time_t start = std::time(nullptr);
    const std::time_t old = start - 3600;
    struct File { std::string name; std::string bytes; std::time_t mtime; };
    const File files[] = {
        {".kavlina-AbC123", wholeProgram(), old},                 // kept as a recovery file
        {".kavlina-part01", wholeProgram().substr(0, 900), old},  // removed
        {".kavlina-cfg001", "Serialport: COM2", old},             // a settings file: removed
        {"state/.kavlina-zzz999", "", old},                       // empty: removed
        {".kavlina-busy01", wholeProgram(), start + 5},           // being written now: left alone
        {".kavlina-long123", wholeProgram(), old},                // not the pattern: left alone
        {".kavlina-ab-12", wholeProgram(), old},
        {"kavlina-AbC123", wholeProgram(), old},
    };
    for (const File& f : files) {
        writeBytes(f.name, f.bytes);
        makeOld(f.name, f.mtime);
    }
    std::filesystem::create_symlink("/etc/passwd", ".kavlina-link01");
    std::filesystem::create_directory(".kavlina-dir001");

    const Leftovers got = tidyLeftovers({".", path("state"), dir_, "/nonexistent"}, start);
    EXPECT_EQ(got.removed, 3);
    ASSERT_EQ(got.kept.size(), 1u);
    EXPECT_EQ(got.kept[0].rfind(dir_ + "/kavlina-recovery-", 0), 0u) << got.kept[0];
    EXPECT_EQ(readBytes(got.kept[0]), wholeProgram());
    const std::string kept = std::filesystem::path(got.kept[0]).filename();
    EXPECT_EQ(entries(dir_), (std::set<std::string>{kept, ".kavlina-busy01", ".kavlina-long123", ".kavlina-ab-12",
                                                    "kavlina-AbC123", ".kavlina-link01", ".kavlina-dir001",
                                                    "state"}));
    EXPECT_TRUE(entries(path("state")).empty());
}

TEST_F(Recovery, OnlyThisUsersLeftoversAreTouched) {
    writeBytes(".kavlina-other1", "not mine");
    makeOld(".kavlina-other1", std::time(nullptr) - 3600);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(".kavlina-other1", 65534, 65534), 0);
    }
    int rc = inChild([&] {
        if (geteuid() != 0) return 0;   // nobody else's file could be made: nothing to show
        const Leftovers got = tidyLeftovers({dir_}, std::time(nullptr));
        return got.removed == 0 && got.kept.empty() ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readBytes(".kavlina-other1"), "not mine");
}

}  // namespace

namespace {

// The crash writer makes the very file the normal writer makes, in the same places.
TEST_F(Recovery, CrashRecoveryWritesWhatTheWriterWritesWhereItCan) {
    setenv("XDG_STATE_HOME", path("state").c_str(), 1);
    for (int i = 0; i < 500; ++i) doc.program.slots[i] = StepSlot{static_cast<int16_t>(i % 300 - 20), 7, " 7"};
    doc.program.slots[3] = StepSlot{1, -32768, "-32768"};
    doc.program.slots[4] = StepSlot{2, 12, {'1', ' ', '2', 0}};   // a damaged text goes out as its value
    doc.program.stepCount = -5;
    ASSERT_TRUE(writeProgramFile(doc.program, "reference.dat"));
    const std::string reference = readBytes("reference.dat");
    std::filesystem::remove("reference.dat");

    doc.program.modified = 0;
    prepareCrashRecovery();
    EXPECT_EQ(writeCrashRecovery(doc.program), CrashSave::nothingUnsaved);
    EXPECT_STREQ(lastCrashRecoveryPath(), "") << "nothing unsaved, nothing written";

    doc.program.modified = 1;
    const std::time_t before = std::time(nullptr);
    EXPECT_EQ(writeCrashRecovery(doc.program), CrashSave::written);
    const std::string first = lastCrashRecoveryPath();
    ASSERT_EQ(first.rfind(dir_ + "/kavlina-recovery-", 0), 0u) << first;
    EXPECT_EQ(readBytes(first), reference);
    // Named as the normal writer names it: local time to the second.
    bool stampFits = false;
    for (std::time_t t = before; t <= std::time(nullptr); ++t) {
        std::tm local{};
        localtime_r(&t, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        stampFits |= first.find(stamp) != std::string::npos;
    }
    EXPECT_TRUE(stampFits) << first;

    // A gone current directory: the state directory, made on the spot.
    std::filesystem::create_directory("gone");
    std::filesystem::current_path("gone");
    prepareCrashRecovery();
    std::filesystem::remove(path("gone"));
    writeCrashRecovery(doc.program);
    std::filesystem::current_path(dir_);
    const std::string second = lastCrashRecoveryPath();
    EXPECT_EQ(second.rfind(path("state/kavlina/kavlina-recovery-"), 0), 0u) << second;
    EXPECT_EQ(readBytes(second), reference);
    EXPECT_EQ(entries(path("state/kavlina")).size(), 1u) << "no temporary file left";
    unsetenv("XDG_STATE_HOME");
}

}  // namespace
