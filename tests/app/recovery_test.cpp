#include <csignal>
#include <filesystem>
#include "support/app_fixture.h"
#include "kit/driver.h"

namespace {
std::vector<std::string> recoveryFiles() {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator("."))
        if (e.path().filename().string().rfind("kavlina-recovery-", 0) == 0)
            out.push_back(e.path().filename().string());
    return out;
}
}  // namespace

TEST_F(AppTest, TerminationWithUnsavedEditsWritesANewRecoveryFile) {
    writeFile("kavlina-recovery-keep.dat", "not mine");
    bool stillRunning = false;
    runApp([&](THeadlessDriver& d) {
        d.key(kbF4).key(kbSpace).key(kbAltE);  // step 1: out 1, End
        d.then([] { terminationSignal = SIGTERM; }).key(kbF4).then([&] { stillRunning = true; });
    });
    terminationSignal = 0;
    EXPECT_FALSE(stillRunning);
    auto files = recoveryFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(readFile("kavlina-recovery-keep.dat"), "not mine");
    std::string saved = files[0] == "kavlina-recovery-keep.dat" ? files[1] : files[0];
    std::string bytes = readFile(saved);
    EXPECT_EQ(bytes.substr(0, 25), "BrantolexKavlina\r\n1  1\r\n0");
    EXPECT_EQ(bytes.size(), 18u + 500 * 6 + 1);
    EXPECT_EQ(bytes.back(), '1');
    EXPECT_EQ(programStore.modified, 1) << "memory still says unsaved: the recovery file is not the user's file";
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
        d.then([] { terminationSignal = SIGTERM; }).key(kbEnter);
    });
    terminationSignal = 0;
    EXPECT_EQ(recoveryFiles().size(), 1u);
}
