// Recovery files: where they go when a place refuses them, and what an earlier save or recovery
// that was cut short left behind.
#include "core/recovery.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>

#include "core/programfile.h"
#include "support/leftovers.h"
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

// What a run killed part-way through its saves left: a whole program is kept under a recovery
// name, the rest removed. Only files on a record of a run that has ended are touched: a user's
// files named like leftovers, an unrecorded file of the very pattern, and the files of a run
// still going all stay as they are.
TEST_F(Recovery, LeftoversOfAKilledRunAreKeptWholeOrRemovedAndNothingElseIsTouched) {
    setenv("XDG_STATE_HOME", path("xdg").c_str(), 1);
    std::filesystem::create_directories("xdg/kavlina");
    const std::time_t old = std::time(nullptr) - 3600;
    const std::string users[] = {".kavlina-notes1", ".kavlina-backup", "xdg/kavlina/.kavlina-AbC123",
                                 std::string(tempFilePrefix) + "abcdefABCDEF"};
    for (const std::string& name : users) {
        writeBytes(name, wholeProgram());
        makeOld(name, old);
    }
    std::filesystem::create_directory("sub");
    const std::vector<std::string> left = leaveUnfinished({
        {".", wholeProgram()},                    // kept as a recovery file
        {"sub", wholeProgram().substr(0, 900)},   // part of a program: removed
        {dir_, "Serialport: COM2"},               // a settings file: removed
    });
    ASSERT_EQ(left.size(), 3u);
    pid_t running = 0;
    const std::vector<std::string> busy = leaveUnfinished({{".", wholeProgram()}}, &running);
    ASSERT_EQ(busy.size(), 1u);
    for (const std::string& p : left) {
        EXPECT_EQ(p.rfind(dir_ + "/", 0), 0u) << "recorded by its full name: " << p;
        EXPECT_TRUE(isTempFileName(std::filesystem::path(p).filename().c_str())) << p;
    }

    const Leftovers got = tidyLeftovers();
    EXPECT_EQ(got.removed, 2);
    ASSERT_EQ(got.kept.size(), 1u);
    EXPECT_EQ(got.kept[0].rfind(dir_ + "/kavlina-recovery-", 0), 0u) << got.kept[0];
    EXPECT_EQ(readBytes(got.kept[0]), wholeProgram());
    for (const std::string& p : left) EXPECT_FALSE(std::filesystem::exists(p)) << p;
    for (const std::string& name : users) EXPECT_EQ(readBytes(name), wholeProgram()) << name;
    EXPECT_EQ(readBytes(busy[0]), wholeProgram()) << "its run goes on";
    EXPECT_EQ(entries(path("xdg/kavlina/unfinished")).size(), 1u) << "the running one's record only";

    // Once that run ends, its file is a leftover too; the records are all gone.
    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);
    const Leftovers later = tidyLeftovers();
    EXPECT_EQ(later.kept.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(busy[0]));
    EXPECT_FALSE(std::filesystem::exists(path("xdg/kavlina/unfinished")));
    EXPECT_TRUE(tidyLeftovers().kept.empty()) << "a record is taken once";
    unsetenv("XDG_STATE_HOME");
}

// A record is only a list of names: one that names a file of another pattern, a link, a folder or
// a name outside any folder is not followed.
TEST_F(Recovery, ARecordNamesOnlyTemporaryFilesOfThisUser) {
    std::filesystem::create_directories("records");
    const std::string temp = std::string(tempFilePrefix) + "0123456789ab";
    const std::string folder = std::string(tempFilePrefix) + "0123456789cd";
    writeBytes("notes.txt", "the user's");
    std::filesystem::create_symlink(path("notes.txt"), temp);
    std::filesystem::create_directory(folder);
    writeBytes("other" + temp, "not mine");
    const bool root = geteuid() == 0;
    if (root) {
        std::filesystem::create_directory("theirs");
        writeBytes("theirs/" + temp, "not mine");
        ASSERT_EQ(chown(path("theirs/" + temp).c_str(), 65534, 65534), 0);
    }
    writeBytes("records/1-dead", "+" + path("notes.txt") + "\n+" + path(temp) + "\n+" + path(folder) + "\n+" +
                                     path("theirs/" + temp) + "\n+" + temp + "\n+" + path("other" + temp) +
                                     "\n-" + path("gone") + "\n+" + path("cut"));
    const Leftovers got = tidyLeftovers(path("records"));
    EXPECT_EQ(got.removed, 0);
    EXPECT_TRUE(got.kept.empty());
    EXPECT_EQ(readBytes("notes.txt"), "the user's");
    EXPECT_TRUE(std::filesystem::is_symlink(temp));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(readBytes("other" + temp), "not mine");
    if (root) {
        EXPECT_EQ(readBytes("theirs/" + temp), "not mine");
    }
    EXPECT_FALSE(std::filesystem::exists(path("records")));
}

TEST_F(Recovery, TemporaryNamesAreLongAndDistinct) {
    const std::string p = tempFilePrefix;
    struct Case { std::string name; bool temp; } cases[] = {
        {p + "AbC123xyz789", true},  {".kavlina-AbC123", false},    {".kavlina-notes1", false},
        {p + "AbC123xyz78", false},  {p + "AbC123xyz7890", false},  {p + "AbC123-yz789", false},
        {"x" + p + "AbC123xyz789", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isTempFileName(c.name.c_str()), c.temp) << c.name;
    std::string made;
    const int fd = createTempFile(".", made);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(isTempFileName(std::filesystem::path(made).filename().c_str())) << made;
    struct stat st {};
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    unlink(made.c_str());
    tempFileGone(made);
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
    EXPECT_EQ(entries(path("state/kavlina")).size(), 1u) << "no temporary file left, nor its record";
    unsetenv("XDG_STATE_HOME");
}

// The crash writer's temporary file is on a record of its own until it has its recovery name:
// a kill in between (here the child's end) still leaves the program to be found at the next start.
TEST_F(Recovery, ACrashWriterKilledBeforeTheRenameStillLeavesTheProgram) {
    setenv("XDG_STATE_HOME", path("state").c_str(), 1);
    const std::string temp = path(std::string(tempFilePrefix) + "crash0000001");
    ASSERT_EQ(inChild([&] {
                  prepareCrashTempRecord();
                  writeBytes(temp, wholeProgram());
                  recordCrashTemp(temp.c_str());
                  return 0;
              }),
              0);
    const Leftovers got = tidyLeftovers();
    ASSERT_EQ(got.kept.size(), 1u);
    EXPECT_EQ(readBytes(got.kept[0]), wholeProgram());
    EXPECT_FALSE(std::filesystem::exists(temp));
    unsetenv("XDG_STATE_HOME");
}

}  // namespace
