// Settings files that cannot be read or kept are never passed over in silence.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/app_fixture.h"
#include "support/testfiles.h"

TEST_F(AppTest, SomethingElseNamedKavlinaCfgIsReportedAndTheChoiceSaysItWasNotKept) {
    // The path has to be free first: create_directory fails where a regular file of that name
    // exists.
    std::filesystem::remove("kavlina.cfg");
    std::filesystem::create_directory("kavlina.cfg");
    std::string first, second, after;
    runApp([&](THeadlessDriver& d) {
        // Each screen is captured before Enter closes its box, so the three texts follow the order
        // in which the messages appear: read failure, write failure, main screen.
        d.then([&] { first = d.text(); }).key(kbEnter);
        d.then([&] { second = d.text(); }).key(kbEnter);
        d.then([&] { after = d.text(); });
    });
    EXPECT_NE(first.find("KAVLINA.CFG cannot be read !"), std::string::npos) << first;
    EXPECT_NE(first.find("kavlina.cfg: It is a directory, not a file"), std::string::npos) << first;
    EXPECT_NE(first.find("Set COM port !"), std::string::npos) << first;
    // One port: COM1 is applied without a dialog, and cannot be written.
    EXPECT_NE(second.find("Port choice not kept in kavlina.cfg !"), std::string::npos) << second;
    EXPECT_NE(second.find("kavlina.cfg: It is a directory, not a file"), std::string::npos) << second;
    // The third screen must be free of error boxes, so the two messages are the whole report.
    EXPECT_EQ(after.find("Error"), std::string::npos) << after;
    // The directory is still there: the failed write did not replace it with a file.
    EXPECT_TRUE(std::filesystem::is_directory("kavlina.cfg"));
}

TEST_F(AppTest, OptionsThatCannotBeKeptSaySoAndAreStillSent) {
    // A port that cannot be opened makes the sending visible: its error box shows that the options
    // were sent although they could not be stored.
    setenv("KAVLINA_PORTS", "/nonexistent/kavlina-port", 1);
    std::filesystem::create_directory("kavlina.stp");
    std::string atStart, notKept, sent;
    runApp([&](THeadlessDriver& d) {
        d.then([&] { atStart = d.text(); }).key(kbEnter);
        // Changes one option and confirms, which first brings up the message about the file and,
        // after Enter, the one about the port.
        d.key(kbAltS).key(kbEnter).key(kbDown).key(kbEnter);  // Setup, Button, OK
        d.then([&] { notKept = d.text(); }).key(kbEnter);
        d.then([&] { sent = d.text(); }).key(kbEnter);
    });
    EXPECT_NE(atStart.find("Options not read from kavlina.stp !"), std::string::npos) << atStart;
    EXPECT_NE(atStart.find("kavlina.stp: It is a directory, not a file"), std::string::npos) << atStart;
    EXPECT_NE(notKept.find("Options not kept in kavlina.stp !"), std::string::npos) << notKept;
    EXPECT_NE(notKept.find("kavlina.stp: It is a directory, not a file"), std::string::npos) << notKept;
    EXPECT_NE(sent.find("Cannot open /nonexistent/kavlina-port"), std::string::npos) << sent;
    // The changed option stays in the document even though neither the file nor the port took it.
    EXPECT_EQ(editorDocument.options.start, 1) << "kept in memory";
}
