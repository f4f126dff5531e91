/*
 * Runs TFileDialog against a real scratch directory and checks what it lists, how it reacts to
 * keys, typed text and the mouse, and which path it hands back. A typical test makes its files
 * first, since open() builds the dialog and reads the directory at once, then queues input and
 * checks on drv, and finally calls run(), which plays the queue inside the modal loop. Callbacks
 * passed to then() run between the inputs around them, so they see the dialog half way through.
 * The dialog starts from the process's current directory, which the fixture moves into the scratch
 * directory and puts back afterwards.
 */
#include "kit/filedialog.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kit/cp437.h"
#include "support/kit_fixture.h"

namespace {

namespace fs = std::filesystem;

// A kit application on the headless driver, working in a scratch directory.
class FileDialogTest : public KitTest {
protected:
    void SetUp() override {
        KitTest::SetUp();
        old_ = fs::current_path();
        // mkdtemp writes the unique name over the X's in this very string, so pattern holds the
        // real path afterwards.
        std::string pattern = (fs::temp_directory_path() / "kavlina-fd-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // Expected paths are compared as text with the dialog's resolved ones, so a symlink in the
        // temporary path has to be resolved here too.
        dir_ = fs::canonical(pattern).string();
        fs::current_path(dir_);
    }
    // Leaves the scratch directory before deleting it. The error_code overload keeps a failed
    // removal from throwing.
    void TearDown() override {
        fs::current_path(old_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
        KitTest::TearDown();
    }
    // The temporary stream closes at the end of the statement, so the file is on disk when touch
    // returns. A parent directory in the name must already exist.
    void touch(const std::string& name) { std::ofstream(dir_ + "/" + name) << "x"; }
    // Missing parents are made as well: "sub/deeper" also creates "sub".
    void mkdir(const std::string& name) { fs::create_directories(dir_ + "/" + name); }

    // The dialog, already placed in the desktop so that screen positions are known up front.
    TFileDialog* open(const char* title = "Load edited file") {
        // The wildcard fixes the extension the tests see added to bare names. The test destroys
        // the dialog itself once run() has returned.
        auto* d = new TFileDialog("*.dat", title, "~F~ilename:", fdOKButton, 0);
        TProgram::deskTop->insert(d);
        return d;
    }
    // Blocks until the dialog ends, so all input must be queued before the call. Leftover input
    // means that some earlier key or click closed the dialog too soon.
    uint16_t run(TFileDialog* d) {
        EXPECT_NE(TProgram::application->validView(d), nullptr);
        uint16_t result = TProgram::deskTop->execView(d);
        EXPECT_EQ(drv->pending(), 0u) << "the dialog ended before all its input was used";
        return result;
    }
    // Screen position of list row r.
    TPoint row(TFileDialog* d, int r) { return d->fileList->makeGlobal({2, r}); }
    // Reads the list's items, not the screen, so rows scrolled out of view count too. The text is
    // the drawn form: code page 437, with a slash after a directory.
    std::vector<std::string> shown(TFileDialog* d) {
        std::vector<std::string> names;
        for (int i = 0; i < d->fileList->range; ++i) names.push_back(d->fileList->getText(i));
        return names;
    }

    fs::path old_;
    // Absolute, with links resolved and no trailing slash, so tests append "/" and a name.
    std::string dir_;
};

TEST_F(FileDialogTest, ListsParentSubdirectoriesThenMatchingFiles) {
    touch("b.dat");
    touch("A.DAT");
    touch("notes.txt");
    touch(".hidden.dat");
    touch("c.dat.bak");
    mkdir("zeta");
    mkdir("alpha");
    mkdir(".git");
    auto* d = open();
    // "A.DAT" matches "*.dat" without regard to case; "c.dat.bak" fails because the suffix must
    // end the name. Names with a leading dot are left out, directories included.
    EXPECT_EQ(shown(d), (std::vector<std::string>{"../", "alpha/", "zeta/", "A.DAT", "b.dat"}));
    EXPECT_EQ(d->directory(), dir_);
    EXPECT_EQ(d->current, d->fileName);  // the focus starts on the file name line
    EXPECT_EQ(d->fileName->data, "*.dat");
    drv->then([&] {
        EXPECT_TRUE(drv->contains("Load edited file"));
        EXPECT_TRUE(drv->contains("Filename:"));
        EXPECT_TRUE(drv->contains("alpha/"));
        EXPECT_TRUE(drv->contains(" OK "));
        EXPECT_TRUE(drv->contains("Cancel"));
    }).key(kbEsc);
    EXPECT_EQ(run(d), cmCancel);
    TObject::destroy(d);
}

// The listing takes the type from the directory entry; links are followed to what they name.
TEST_F(FileDialogTest, LinksAreListedAsWhatTheyLeadToAndCaseTiesSortByBytes) {
    mkdir("real");
    touch("target.txt");
    touch("b.dat");
    touch("B.dat");
    fs::create_directory_symlink(dir_ + "/real", dir_ + "/linkdir");
    fs::create_symlink(dir_ + "/target.txt", dir_ + "/linked.dat");
    fs::create_symlink(dir_ + "/nowhere", dir_ + "/dangling.dat");
    auto* d = open();
    // "linkdir" counts as a directory, so the wildcard does not apply to it. "linked.dat" is
    // matched by its own name, not by its target's ".txt", and a link to nothing is still listed
    // as a file. "B.dat" and "b.dat" tie without case, so the byte 0x42 goes before 0x62.
    EXPECT_EQ(shown(d), (std::vector<std::string>{"../", "linkdir/", "real/", "B.dat", "b.dat",
                                                  "dangling.dat", "linked.dat"}));
    TObject::destroy(d);
}

TEST_F(FileDialogTest, TypedNamesGiveAbsolutePathsWithTheExtension) {
    mkdir("sub");
    // Dots are resolved even where the directories don't exist: "nowhere/../../z" drops "nowhere",
    // then the scratch directory itself, and ends as z.dat in its parent. The final dot of "here."
    // already counts as an extension, so nothing is added.
    struct Case { const char* typed; std::string path; } cases[] = {
        {"prog", dir_ + "/prog.dat"},
        {"prog.dat", dir_ + "/prog.dat"},
        {"prog.txt", dir_ + "/prog.txt"},   // an extension of its own is kept
        {"  spaced  ", dir_ + "/spaced.dat"},
        {"sub/inner", dir_ + "/sub/inner.dat"},
        {"sub/../up", dir_ + "/up.dat"},
        {"./here.", dir_ + "/here."},
        {"/tmp/abs", fs::canonical("/tmp").string() + "/abs.dat"},
        {"nowhere/x", dir_ + "/nowhere/x.dat"},  // a missing directory is the load's problem
        {"nowhere/./deeper//y", dir_ + "/nowhere/deeper/y.dat"},
        {"nowhere/../../z", fs::path(dir_).parent_path().string() + "/z.dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        auto* d = open();
        // The first typed character replaces the "*.dat" standing on the line; otherwise the names
        // would be added to it.
        drv->type(c.typed).key(kbEnter);
        ASSERT_EQ(run(d), cmOK);
        std::string name;
        d->getFileName(name);
        EXPECT_EQ(name, c.path);
        TObject::destroy(d);
    }
    EXPECT_EQ(fs::current_path(), fs::path(dir_));
}

TEST_F(FileDialogTest, KeyboardWalksTheListAndEntersDirectories) {
    mkdir("sub/deeper");
    touch("sub/inside.dat");
    touch("top.dat");
    auto* d = open();
    // The list is "../", "sub/", "top.dat" and Tab lands on row 0, so one Down reaches "sub/".
    // Entering a directory puts the focus back on row 0, which is why a bare Enter there goes up
    // again.
    drv->key(kbTab)  // to the list
        .then([&] { EXPECT_EQ(d->current, d->fileList); })
        .key(kbDown)  // "sub/"
        .then([&] { EXPECT_EQ(d->fileName->data, "sub/"); })
        .key(kbEnter)
        .then([&] {
            EXPECT_EQ(d->directory(), dir_ + "/sub");
            EXPECT_EQ(shown(d), (std::vector<std::string>{"../", "deeper/", "inside.dat"}));
            EXPECT_EQ(d->fileName->data, "*.dat");
        })
        .key(kbEnter)  // ".." takes us back
        .then([&] { EXPECT_EQ(d->directory(), dir_); })
        .key(kbEnd)
        .then([&] { EXPECT_EQ(d->fileName->data, "top.dat"); })
        .key(kbEnter);  // a file chooses
    ASSERT_EQ(run(d), cmOK);
    std::string name;
    d->getFileName(name);
    EXPECT_EQ(name, dir_ + "/top.dat");
    EXPECT_EQ(fs::current_path(), fs::path(dir_));  // browsing never moves the process
    TObject::destroy(d);
}

TEST_F(FileDialogTest, TypedDirectoriesAndWildcardsChangeTheListing) {
    mkdir("sub");
    touch("sub/a.dat");
    touch("sub/b.txt");
    touch("top.dat");
    auto* d = open();
    drv->type("sub\r")
        .then([&] {
            EXPECT_EQ(d->directory(), dir_ + "/sub");
            EXPECT_EQ(shown(d), (std::vector<std::string>{"../", "a.dat"}));
        })
        .type("*.txt\r")
        .then([&] {
            EXPECT_EQ(d->wildcard(), "*.txt");
            EXPECT_EQ(shown(d), (std::vector<std::string>{"../", "b.txt"}));
            EXPECT_TRUE(drv->contains("sub/*.txt"));
        })
        .type("../*.dat\r")
        .then([&] {
            EXPECT_EQ(d->directory(), dir_);
            EXPECT_EQ(shown(d), (std::vector<std::string>{"../", "sub/", "top.dat"}));
        })
        .type(dir_ + "/sub/\r")
        .then([&] { EXPECT_EQ(d->directory(), dir_ + "/sub"); })
        .type("nope/\r")
        .then([&] { EXPECT_TRUE(drv->contains("No such directory !")); })
        .key(kbEnter)  // closes the message; the dialog stays
        .then([&] { EXPECT_EQ(d->directory(), dir_ + "/sub"); })
        .type("\r");  // the wildcard itself chooses nothing
    drv->key(kbEsc);
    EXPECT_EQ(run(d), cmCancel);
    TObject::destroy(d);
}

TEST_F(FileDialogTest, MouseClickCopiesTheNameAndDoubleClickChooses) {
    mkdir("sub");
    touch("sub/in.dat");
    touch("one.dat");
    touch("two.dat");
    auto* d = open();
    // Rows are "../", "sub/", "one.dat", "two.dat". Positions depend on where the list stands, not
    // on its contents, so row 1 can be worked out now and still hit "in.dat" once "sub" is open.
    // The last double press ends the dialog, so it is a mouseDown: a release queued behind it
    // would stay unused and fail run().
    TPoint two = row(d, 3), sub = row(d, 1);
    drv->click(two.x, two.y)
        .then([&] {
            EXPECT_EQ(d->fileName->data, "two.dat");
            EXPECT_EQ(d->current, d->fileList);
        })
        .click(sub.x, sub.y)
        .click(sub.x, sub.y, mbLeftButton, true)
        .then([&] { EXPECT_EQ(d->directory(), dir_ + "/sub"); })
        .click(row(d, 1).x, row(d, 1).y)
        .mouseDown(row(d, 1).x, row(d, 1).y, mbLeftButton, true);
    ASSERT_EQ(run(d), cmOK);
    std::string name;
    d->getFileName(name);
    EXPECT_EQ(name, dir_ + "/sub/in.dat");
    TObject::destroy(d);
}

TEST_F(FileDialogTest, LongListScrollsAndShowsWhereItIs) {
    for (int i = 0; i < 40; ++i) {
        char name[16];
        // Two digits keep the sorted order equal to the numeric one, so item i of the list is file
        // i - 1.
        std::snprintf(name, sizeof name, "f%02d.dat", i);
        touch(name);
    }
    auto* d = open();
    TListViewer* list = d->fileList;
    // The "f08.dat" check below holds for 11 rows: PgDn moves by rows - 1, to 10 and then 20, PgUp
    // returns to 10, and Up gives item 9, which is f08. End shows items 30 to 40, f29 to f39.
    int rows = list->rows();
    // The scroll bar takes the list's last column, with an arrow at each end and the thumb moving
    // between them.
    TPoint barTop = list->makeGlobal({list->size.x - 1, 0});
    drv->key(kbTab)
        .then([&] {
            EXPECT_EQ(drv->ch(barTop.x, barTop.y), 0x1E);               // up arrow
            EXPECT_EQ(drv->ch(barTop.x, barTop.y + rows - 1), 0x1F);    // down arrow
            EXPECT_EQ(drv->ch(barTop.x, barTop.y + 1), 0xFE);           // thumb at the top
            EXPECT_FALSE(drv->contains("f39.dat"));
        })
        .key(kbEnd)
        .then([&] {
            EXPECT_EQ(list->focused, 40);  // ".." comes first
            EXPECT_EQ(list->topItem, 41 - rows);
            EXPECT_TRUE(drv->contains("f39.dat"));
            EXPECT_FALSE(drv->contains("f00.dat"));
            EXPECT_EQ(drv->ch(barTop.x, barTop.y + rows - 2), 0xFE);    // thumb at the bottom
        })
        .key(kbHome)
        .then([&] { EXPECT_EQ(list->topItem, 0); })
        .key(kbPgDn)
        .then([&] { EXPECT_EQ(list->focused, rows - 1); })
        .key(kbPgDn)
        .then([&] {
            EXPECT_EQ(list->focused, 2 * (rows - 1));
            EXPECT_EQ(list->topItem, list->focused - rows + 1);
        })
        .key(kbPgUp)
        .then([&] { EXPECT_EQ(list->focused, rows - 1); })
        .key(kbUp)
        .then([&] { EXPECT_EQ(d->fileName->data, "f08.dat"); })
        .type("f")  // jumps to the next name beginning with f
        .then([&] { EXPECT_EQ(list->focused, rows - 1); })
        .click(barTop.x, barTop.y + rows - 1)  // the down arrow
        .then([&] { EXPECT_EQ(list->focused, rows); })
        .key(kbEsc);
    EXPECT_EQ(run(d), cmCancel);
    TObject::destroy(d);
}

TEST_F(FileDialogTest, OddNamesAreDrawnInertAndStillChosen) {
    const std::string control = "bell\a\x1b[2J.dat";
    const std::string invalid = "bad\xff\xfe.dat";
    const std::string utf8 = "caf\xc3\xa9.dat";
    for (const auto& n : {control, invalid, utf8}) touch(n);
    auto* d = open();
    std::vector<std::string> names = shown(d);
    ASSERT_EQ(names.size(), 4u);
    // Neither 0xFF nor 0xFE can occur in UTF-8, so each becomes its own question mark.
    EXPECT_EQ(names[1], "bad??.dat");
    EXPECT_EQ(names[2], control);         // control bytes are cells, drawn as cp437 glyphs
    EXPECT_EQ(names[3], "caf\x82.dat");   // e acute in code page 437
    // Nine bad bytes give nine marks: an overlong form (2 bytes), a surrogate (3) and a value
    // above U+10FFFF (4).
    EXPECT_EQ(fileNameToCp437("\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80"), "?????????");
    EXPECT_EQ(cp437ToFileName("caf\x82"), "caf\xc3\xa9");
    TPoint bad = row(d, 1);
    drv->click(bad.x, bad.y).mouseDown(bad.x, bad.y, mbLeftButton, true);
    ASSERT_EQ(run(d), cmOK);
    std::string name;
    d->getFileName(name);
    EXPECT_EQ(name, dir_ + "/" + invalid);  // the real bytes, not what was drawn
    TObject::destroy(d);

    // A name typed with a code-page-437 character reaches the file system as UTF-8.
    d = open();
    drv->type("caf\x82.dat\r");
    ASSERT_EQ(run(d), cmOK);
    d->getFileName(name);
    EXPECT_EQ(name, dir_ + "/" + utf8);
    TObject::destroy(d);
}

// A wildcard "*" + plain text is a case-blind suffix; any other goes through fnmatch. Names that
// agree past their first eight bytes still sort without regard to case, then byte by byte.
TEST_F(FileDialogTest, WildcardsChooseTheFilesAndLongNamesSortWithoutCaseToTheEnd) {
    // The "step" names agree for nine bytes, then '2', 'a' and 'B' decide without case;
    // "step-0000a" in both spellings falls back to bytes, 'D' before 'd'. "dat" has no dot, so
    // "*t" takes it and "*.dat" does not. "d.dt" fails "*.d?t" because the question mark needs one
    // character.
    for (const char* n : {"a.dat", "B.DAT", "c.Dat.bak", "d.dt", "dat", "e.d1t", "step-0000B.dat",
                          "Step-00002.dat", "step-0000a.dat", "step-0000a.DAT", "\xc3\xbc.dat"})
        touch(n);
    mkdir("Sub");
    const std::string u = "\x81";  // the UTF-8 name as code page 437 draws it
    struct Case {
        const char* wildcard;
        std::vector<std::string> listed;
    } cases[] = {
        {"*.dat", {"../", "Sub/", "a.dat", "B.DAT", "Step-00002.dat", "step-0000a.DAT", "step-0000a.dat",
                   "step-0000B.dat", u + ".dat"}},
        {"*.DAT", {"../", "Sub/", "a.dat", "B.DAT", "Step-00002.dat", "step-0000a.DAT", "step-0000a.dat",
                   "step-0000B.dat", u + ".dat"}},
        {"*.dat.bak", {"../", "Sub/", "c.Dat.bak"}},
        {"*t", {"../", "Sub/", "a.dat", "B.DAT", "d.dt", "dat", "e.d1t", "Step-00002.dat", "step-0000a.DAT",
                "step-0000a.dat", "step-0000B.dat", u + ".dat"}},
        {"*.d?t", {"../", "Sub/", "a.dat", "B.DAT", "e.d1t", "Step-00002.dat", "step-0000a.DAT",
                   "step-0000a.dat", "step-0000B.dat", u + ".dat"}},
        {"b*", {"../", "Sub/", "B.DAT"}},
        {"*.none", {"../", "Sub/"}},
    };
    auto* d = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wildcard);
        // Called directly on one dialog, so each reading must fully replace the list before it.
        ASSERT_TRUE(d->fileList->readDirectory(dir_, c.wildcard));
        EXPECT_EQ(shown(d), c.listed);
        EXPECT_TRUE(d->fileList->isDirectory(1));
        // For "*.none" the list has two items, so index 2 is past its end and must still answer
        // false.
        EXPECT_FALSE(d->fileList->isDirectory(2));
    }
    // nameAt gives the plain name, without the slash that getText shows.
    EXPECT_EQ(d->fileList->nameAt(1), "Sub");
    TObject::destroy(d);
}

TEST_F(FileDialogTest, PathsOfAnyLengthAreKept) {
    std::string deep;
    // Ten levels of 18 characters and two of 19 make 218, past the 200 checked below even before
    // the scratch path is added.
    for (int i = 0; i < 12; ++i) deep += "directory-level-" + std::to_string(i) + "/";
    mkdir(deep);
    auto* d = open();
    drv->type(deep + "\r").type("prog\r");
    ASSERT_EQ(run(d), cmOK);
    std::string name;
    d->getFileName(name);
    EXPECT_EQ(name, dir_ + "/" + deep + "prog.dat");
    EXPECT_GT(name.size(), 200u);
    TObject::destroy(d);
}

TEST_F(FileDialogTest, UnreadableStartDirectoryStillOffersTheWayUp) {
    mkdir("locked");
    // Entered before the mode is cleared, because afterwards an ordinary user could no longer
    // change into it.
    fs::current_path(dir_ + "/locked");
    chmod((dir_ + "/locked").c_str(), 0);
    // In a child as an unprivileged user, so that the permissions hold under root too.
    pid_t pid = fork();
    if (pid == 0) {
        // The group goes first: once the user id is dropped, the process may no longer change its
        // group. Exit code 2 tells this failure from a wrong listing, which gives 1.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        TFileDialog d("*.dat", "Load", "~F~ilename:", fdOKButton, 0);
        // _exit ends the child at once, without the test runner's exit handlers or the fixture's
        // TearDown, which belong to the parent.
        _exit(shown(&d) == std::vector<std::string>{"../"} ? 0 : 1);
    }
    // If waitpid fails, -1 remains, which WIFEXITED does not take for a normal exit, so the test
    // fails rather than passes.
    int status = -1;
    waitpid(pid, &status, 0);
    // Restored before the check, so TearDown can open the directory whatever the result.
    chmod((dir_ + "/locked").c_str(), 0755);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
