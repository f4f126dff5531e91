/*
 * Runs the application on a headless driver and checks how work survives an abrupt end. One group
 * of tests stores a signal number in the global terminationSignal from a scripted step, sends one
 * more key, and then looks at the recovery files, the exit message and the document in memory. The
 * other group puts the remains of an interrupted save on disk first, starts the application, and
 * compares its opening box and the files afterwards. Relative file names are resolved against the
 * current directory.
 */
#include <fcntl.h>
#include <unistd.h>
#include <utime.h>

#include <csignal>
#include <filesystem>
#include "core/journal.h"
#include "support/app_fixture.h"
#include "support/leftovers.h"
#include "kit/driver.h"

namespace {
// Matches by prefix, since rfind with position 0 can succeed only at the start of the name. The
// names come back without a directory and in no particular order.
std::vector<std::string> recoveryFiles() {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator("."))
        if (e.path().filename().string().rfind("kavlina-recovery-", 0) == 0)
            out.push_back(e.path().filename().string());
    return out;
}
}  // namespace

TEST_F(AppTest, TerminationWithUnsavedEditsWritesANewRecoveryFile) {
    // Shares the prefix of real recovery files, so a save that overwrote or cleared files by that
    // pattern would be caught.
    writeFile("kavlina-recovery-keep.dat", "not mine");
    bool stillRunning = false;
    runApp([&](THeadlessDriver& d) {
        d.key(kbF4).key(kbSpace).key(kbAltE);  // step 1: out 1, End
        // The signal is simulated by assignment, not raised. The last step runs only if the
        // application is still taking input after the F4 that follows it.
        d.then([] { terminationSignal = SIGTERM; }).key(kbF4).then([&] { stillRunning = true; });
    });
    // The variable is global, so it is cleared before another run can see it.
    terminationSignal = 0;
    EXPECT_FALSE(stillRunning);
    auto files = recoveryFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(readFile("kavlina-recovery-keep.dat"), "not mine");
    // Directory order is unspecified, so the new file is whichever of the two is not the keep
    // file.
    std::string saved = files[0] == "kavlina-recovery-keep.dat" ? files[1] : files[0];
    std::string bytes = readFile(saved);
    // 25 bytes cover the 18-byte header line, the edited first step of 6 bytes and the first byte
    // of step 2.
    EXPECT_EQ(bytes.substr(0, 25), "BrantolexKavlina\r\n1  1\r\n0");
    // Header, 500 steps of 6 bytes and one closing digit: 18 + 3000 + 1 = 3019 bytes, so a
    // truncated file fails here.
    EXPECT_EQ(bytes.size(), 18u + 500 * 6 + 1);
    EXPECT_EQ(bytes.back(), '1');
    EXPECT_EQ(editorDocument.program.modified, 1) << "memory still says unsaved: the recovery file is not the user's file";
}

TEST_F(AppTest, TerminationWithoutEditsWritesNothing) {
    runApp([&](THeadlessDriver& d) { d.then([] { terminationSignal = SIGHUP; }).key(kbF4); });
    terminationSignal = 0;
    EXPECT_TRUE(recoveryFiles().empty());
}

TEST_F(AppTest, TerminationInsideADialogStillSaves) {
    runApp([&](THeadlessDriver& d) {
        d.key(kbF4).key(kbSpace).key(kbEnter);  // step 1 stored, step 2 shown
        d.key(kbAltD).type("0").key(kbEnter);   // the delay message is up
        // The signal number is set while the message box is still open, so the save has to work
        // from inside nested dialogs too.
        d.then([] { terminationSignal = SIGTERM; }).key(kbEnter);
    });
    terminationSignal = 0;
    EXPECT_EQ(recoveryFiles().size(), 1u);
}

class RecoveryPlaces : public AppTest {
protected:
    // An unedited program of full length, 3019 bytes, in the same layout as the file checked in
    // the first test.
    static std::string wholeProgram() {
        std::string s = "BrantolexKavlina\r\n";
        for (int i = 0; i < 500; ++i) s += "0  1\r\n";
        return s + "1";
    }
};

// A current directory that is gone takes no file, not even from root: the edits go to the state
// directory, made for the purpose, and the message says where and why not here.
TEST_F(RecoveryPlaces, AGoneCurrentDirectorySendsTheEditsToTheStateDirectory) {
    const std::filesystem::path home = dir;
    const std::string message = runKeepingExitMessage([&](THeadlessDriver& d) {
        d.key(kbF4).key(kbSpace).key(kbAltE);
        d.then([] {
            std::filesystem::create_directory("gone");
            std::filesystem::current_path("gone");
            // The process still stands in the removed directory, so creating a file by relative
            // name there fails with "No such file or directory", the reason quoted in the message.
            std::filesystem::remove(std::filesystem::current_path());
            terminationSignal = SIGTERM;
        }).key(kbF4);
    });
    // Leaves the deleted directory before the disk is examined.
    std::filesystem::current_path(home);
    std::vector<std::string> found;
    for (auto& e : std::filesystem::directory_iterator(home / "state" / "kavlina")) found.push_back(e.path());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(std::filesystem::path(found[0]).filename().string().rfind("kavlina-recovery-", 0), 0u);
    EXPECT_EQ(readFile(found[0]).substr(0, 25), "BrantolexKavlina\r\n1  1\r\n0");
    EXPECT_EQ(message, "the unsaved edits are in " + found[0] +
                           " (load it with F3). Not in the current directory: No such file or directory.");
}

TEST_F(RecoveryPlaces, StartUpKeepsTheProgramOfACutShortSaveAndSaysWhere) {
    std::filesystem::create_directories("state/kavlina");
    // The user's own files, named as leftovers once were, and old: none is touched.
    const std::time_t old = std::time(nullptr) - 3600;
    for (const char* name : {".kavlina-notes1", ".kavlina-backup", "state/kavlina/.kavlina-rec001"}) {
        writeFile(name, wholeProgram());
        // Access and modification time are both set an hour back, so a fresh timestamp cannot be
        // what spares these files.
        utimbuf t{old, old};
        ASSERT_EQ(utime(name, &t), 0);
    }
    // Three leftovers: a complete program, one cut off inside its first step, and an empty one.
    // Only the first holds something worth keeping.
    const std::vector<std::string> left =
        leaveUnfinished({{".", wholeProgram()}, {".", "BrantolexKavlina\r\n1 "}, {"state/kavlina", ""}});
    ASSERT_EQ(left.size(), 3u);
    std::string box;
    runApp([&](THeadlessDriver& d) { d.then([&] { box = d.text(); }).key(kbEnter); });
    std::vector<std::string> kept = recoveryFiles();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(readFile(kept[0]), wholeProgram());
    EXPECT_NE(box.find("A save or recovery was cut short earlier."), std::string::npos) << box;
    EXPECT_NE(box.find((dir / kept[0]).string()), std::string::npos) << box;
    EXPECT_NE(box.find("Load it with F3."), std::string::npos) << box;
    // Even the complete leftover goes, because its contents now live under the recovery name.
    for (const std::string& p : left) EXPECT_FALSE(std::filesystem::exists(p)) << p;
    for (const char* name : {".kavlina-notes1", ".kavlina-backup", "state/kavlina/.kavlina-rec001"})
        EXPECT_EQ(readFile(name), wholeProgram()) << name;
}

// A write in place that an earlier run did not finish: the editor puts the old bytes back as it
// starts, and says so.
TEST_F(AppTest, AtStartACutShortWriteInPlaceGetsItsOldBytesBack) {
    const std::string old = "BrantolexKavlina\r\n12 5\r\n", fresh = "BrantolexKavlina\r\n3 7\r\n";
    writeFile("prog.dat", old);
    const int fd = open("prog.dat", O_RDONLY);
    ASSERT_GE(fd, 0);
    RollbackJournal journal;
    FileError error;
    // The journal is begun while prog.dat still holds the old bytes, before the overwrite it has
    // to undo.
    ASSERT_TRUE(journal.begin(fd, "prog.dat", old, fresh, journalPlaces(), error)) << error.code;
    journal.close();  // as a kill would leave it
    close(fd);
    // The old text has 24 bytes and the new one 23, so substr(23) adds the final newline and the
    // file keeps its old length, as an overwrite without truncation leaves it.
    writeFile("prog.dat", fresh + old.substr(fresh.size()));  // the new bytes, the old tail
    std::string screen;
    runApp([&](THeadlessDriver& d) { d.then([&] { screen = d.text(); }).key(kbEnter); });
    EXPECT_NE(screen.find("A save was cut short earlier."), std::string::npos) << screen;
    EXPECT_NE(screen.find("prog.dat"), std::string::npos) << screen;
    EXPECT_NE(screen.find("has its old contents again."), std::string::npos) << screen;
    EXPECT_EQ(readFile("prog.dat"), old);
    EXPECT_TRUE(repairJournals().empty()) << "the journal is gone";
}
