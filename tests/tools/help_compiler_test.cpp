// The help compiler: the source syntax, its error messages, and the real help text round trip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "helpc/helpcompiler.h"
#include "kit/cp437.h"
#include "kit/helpfile.h"

namespace {

// Reads in binary mode, since callers compare the result byte for byte with compiled help. A file
// that cannot be opened gives an empty string, not an error; for the help source that still
// surfaces, because an empty source compiles to a "no .topic" error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The directory macro must expand to a quoted string: the path is built by joining adjacent
// literals at compile time.
const std::string helpSourcePath = KAVLINA_SOURCE_DIR "/help/kavlina.txt";

// Used for failure output, so that a failed check shows the whole error list.
std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& e : v) s += e + "\n";
    return s;
}

}  // namespace

TEST(HelpCompiler, SourceSyntax) {
    // The one source mixes the cases on purpose: a CRLF line, a numbered topic ahead of the
    // unnumbered ones, a link to a topic defined further down, a link to its own topic, and a link
    // that ends in the middle of a word.
    const std::string src =
        "# comment\r\n"
        ".topic Second = 5\n"
        ".title Second {one}\n"
        "Plain  text that\n"
        "continues {here:First} and {{braces}}.\n"
        "\n"
        "  kept   as\n"
        "  {writ:Second}ten\n"
        "back to wrapping\n"
        ".topic First\n"
        "caf\xC3\xA9 {\xE2\x86\x92 go:Third}\n"
        ".topic Third\n";
    THelpCompileResult r = compileHelpSource(src, "t.txt");
    ASSERT_TRUE(r.errors.empty()) << joined(r.errors);
    // Fatal, because the lines below index the topics and would run past the end of a shorter
    // vector.
    ASSERT_EQ(r.topics.size(), 3u);

    // Unnumbered topics take the lowest free numbers in source order.
    const THelpTopic& first = r.topics[0];
    // Topics come back sorted by number, not in source order: First and Third take 0 and 1, so
    // Second, written first but fixed at 5, is last.
    const THelpTopic& third = r.topics[1];
    const THelpTopic& second = r.topics[2];
    EXPECT_EQ(first.context, 0);
    EXPECT_EQ(third.context, 1);
    EXPECT_EQ(second.context, 5);
    EXPECT_EQ(third.title, "Third");  // the name when there is no .title
    EXPECT_TRUE(third.paragraphs.empty());
    EXPECT_EQ(second.title, "Second {one}");  // titles are plain text

    ASSERT_EQ(second.paragraphs.size(), 3u);
    const THelpParagraph& wrapped = second.paragraphs[0];
    EXPECT_FALSE(wrapped.preformatted);
    // In wrapped text a line break turns into one space, while spaces inside a line stay as typed,
    // here the two after "Plain". Doubled braces come out single and start no link.
    EXPECT_EQ(wrapped.text, "Plain  text that continues here and {braces}.");
    ASSERT_EQ(wrapped.links.size(), 1u);
    EXPECT_EQ(wrapped.text.substr(wrapped.links[0].start, wrapped.links[0].length), "here");
    // Targets are stored as topic numbers. First is defined after this link, so names can be
    // resolved only once all topics are known.
    EXPECT_EQ(wrapped.links[0].target, 0);

    const THelpParagraph& kept = second.paragraphs[1];
    EXPECT_TRUE(kept.preformatted);
    // Indented lines keep their spaces and their line break. Only the link markup goes, which
    // leaves "writ" and "ten" as one word.
    EXPECT_EQ(kept.text, "  kept   as\n  written");
    ASSERT_EQ(kept.links.size(), 1u);
    EXPECT_EQ(kept.text.substr(kept.links[0].start, kept.links[0].length), "writ");
    EXPECT_EQ(kept.links[0].target, 5);

    // Switching from indented to plain lines starts a new paragraph without a blank line.
    EXPECT_FALSE(second.paragraphs[2].preformatted);
    EXPECT_EQ(second.paragraphs[2].text, "back to wrapping");

    // UTF-8 becomes code page 437, one byte per character, and link offsets count those bytes.
    ASSERT_EQ(first.paragraphs.size(), 1u);
    EXPECT_EQ(first.paragraphs[0].text, "caf\x82 \x1A go");
    // The bytes before the link are c, a, f, 0x82 and a space, so it starts at 5; the arrow, a
    // space and "go" make 4. Counted in UTF-8 it would be 6 and 6, as the accented letter takes
    // two bytes and the arrow three.
    EXPECT_EQ(first.paragraphs[0].links[0].start, 5);
    EXPECT_EQ(first.paragraphs[0].links[0].length, 4);
    EXPECT_EQ(first.paragraphs[0].links[0].target, 1);
}

// .index lists every other topic by title (case aside), each a link; the header names them all.
TEST(HelpCompiler, IndexAndContextHeader) {
    const std::string src =
        ".topic Contents = 0\n"
        "See {the index:Index}.\n"
        ".topic zeta-part\n"
        ".title Zeta\n"
        "z\n"
        ".topic Alpha\n"
        ".title alpha\n"
        "a\n"
        ".topic Index = 40\n"
        "All topics:\n"
        "\n"
        ".index\n";
    THelpCompileResult r = compileHelpSource(src, "dir/t.txt");
    ASSERT_TRUE(r.errors.empty()) << joined(r.errors);
    // The index topic is last because 40 is the highest number, although the other topics fill 0
    // to 2.
    const THelpTopic& index = r.topics.back();
    ASSERT_EQ(index.context, 40);
    ASSERT_EQ(index.paragraphs.size(), 2u);
    const THelpParagraph& list = index.paragraphs[1];
    EXPECT_TRUE(list.preformatted);
    // Sorting by plain byte value would put "Zeta" first, as capitals come before small letters.
    // Neither the index topic itself nor Contents, topic 0, is in the list.
    EXPECT_EQ(list.text, "  alpha\n  Zeta");
    ASSERT_EQ(list.links.size(), 2u);
    // The values are start, length, target and live. Offsets run through the whole paragraph: "
    // alpha" and its line break take 8 bytes, and two spaces of indent put "Zeta" at 10.
    EXPECT_EQ(list.links[0], (THelpLink{2, 5, 2, true}));
    EXPECT_EQ(list.links[1], (THelpLink{10, 4, 1, true}));

    // The path goes in with a directory, but the header must name the bare file; "from dir/t.txt"
    // would not match.
    const std::string header = helpContextHeader(r, "dir/t.txt");
    EXPECT_NE(header.find("from t.txt"), std::string::npos) << header;
    // Constants are made from topic names, not titles, and a '-' becomes '_' to give a valid
    // identifier: zeta-part, titled Zeta, is hczeta_part.
    for (const char* line : {"    hcContents = 0,\n", "    hczeta_part = 1,\n", "    hcAlpha = 2,\n", "    hcIndex = 40,\n"})
        EXPECT_NE(header.find(line), std::string::npos) << line << header;
}

TEST(HelpCompiler, ErrorsNameTheLine) {
    struct Case {
        const char* source;
        const char* expected;  // "t.txt:LINE: ..." prefix of one of the errors
    };
    const Case cases[] = {
        {".topic A = 0\nsee {this:Nowhere}\n", "t.txt:2: unknown link target Nowhere"},
        {".topic A = 0\n\n.topic A\n", "t.txt:3: topic A already defined on line 1"},
        {".topic A = 0\n.topic B = 0\n", "t.txt:2: topic number 0 already used by A"},
        {".topic A = 70000\n", "t.txt:1: topic number must be 0 to 65535"},
        {".topic A = x\n", "t.txt:1: topic number must be 0 to 65535"},
        {".topic A b\n", "t.txt:1: topic name must be"},
        {".topic\n", "t.txt:1: topic name must be"},
        {".topic A = 0\nprice \xE2\x82\xAC 5\n", "t.txt:2: character U+20AC cannot be shown"},
        {".topic A = 0\nthe \xE2\x97\x99 glyph\n", "t.txt:2: character U+25D9 cannot be shown"},
        {".topic A = 0\nok\n\tindented\n", "t.txt:3: tab character"},
        {".topic A = 0\nbell \x07 here\n", "t.txt:2: character U+0007"},
        {".topic A = 0\nbroken \xC3\n", "t.txt:2: invalid UTF-8"},
        {".topic A = 0\nbroken \xFF\n", "t.txt:2: invalid UTF-8"},
        {".topic A = 0\n\nopen {link:A\n", "t.txt:3: link not closed"},
        {".topic A = 0\nnested {a {b:A}:A}\n", "t.txt:2: link not closed"},
        {".topic A = 0\nstray } here\n", "t.txt:2: } without {"},
        {".topic A = 0\nno {target}\n", "t.txt:2: link without :TOPIC"},
        {".topic A = 0\nno {:A}\n", "t.txt:2: link without text"},
        {".topic A = 0\nno {  :A}\n", "t.txt:2: link without text"},
        {".topic A = 0\nno {text:}\n", "t.txt:2: link without a topic name"},
        {"hello\n.topic A = 0\n", "t.txt:1: text before the first .topic"},
        {".topic A = 0\n.dat files\n", "t.txt:2: unknown directive .dat"},
        {".topic A = 0\n.title X\n.title Y\n", "t.txt:3: topic A already has a title"},
        {".title X\n.topic A = 0\n", "t.txt:1: .title before the first .topic"},
        {".topic A = 1\n", "t.txt:1: no topic has number 0"},
        {"", "t.txt:1: no .topic"},
        {"# only a comment\n", "t.txt:1: no .topic"},
    };
    for (const Case& c : cases) {
        THelpCompileResult r = compileHelpSource(c.source, "t.txt");
        bool found = false;
        // rfind with position 0 tests for a prefix. One source may give several errors, so it is
        // enough that one of them matches.
        for (const std::string& e : r.errors) found |= e.rfind(c.expected, 0) == 0;
        EXPECT_TRUE(found) << "source:\n" << c.source << "\nwanted: " << c.expected
                           << "\ngot:\n" << joined(r.errors);
        // An error anywhere empties the topics, so a caller cannot write out half a help text.
        EXPECT_TRUE(r.topics.empty()) << c.source;
    }
}

TEST(HelpCompiler, AllErrorsOfASourceAreReported) {
    // Both lines belong to one wrapped paragraph, yet each link keeps its own line number, and the
    // first bad target does not stop the search for more.
    THelpCompileResult r = compileHelpSource(".topic A = 0\n{x:B}\n{y:C}\n", "t.txt");
    ASSERT_EQ(r.errors.size(), 2u) << joined(r.errors);
    EXPECT_EQ(r.errors[0], "t.txt:2: unknown link target B");
    EXPECT_EQ(r.errors[1], "t.txt:3: unknown link target C");
}

TEST(HelpCompiler, ParagraphOverTheFormatLimitIsRefused) {
    std::string src = ".topic A = 0\n";
    for (int i = 0; i < 1000; ++i) src += std::string(80, 'x') + "\n";
    THelpCompileResult r = compileHelpSource(src, "t.txt");
    ASSERT_FALSE(r.errors.empty());
    EXPECT_EQ(r.errors[0].rfind("t.txt:2: paragraph too long", 0), 0u) << r.errors[0];
}

TEST(HelpCompiler, CharactersTheHelpTextCanHold) {
    // Every byte but NUL and the line split comes from its own glyph, and only from that or
    // one of the look-alikes the screen's table takes too.
    std::set<int> seen;
    int lookAlikes = 0;
    for (char32_t cp = 0; cp < 0x10000; ++cp) {
        const int b = helpByteFor(cp);
        if (b < 0) continue;
        EXPECT_EQ(b, unicodeToCp437(cp)) << "U+" << std::hex << unsigned(cp);
        // A byte already in the set means that a second code point maps to it, which counts as a
        // look-alike.
        if (!seen.insert(b).second) ++lookAlikes;
    }
    // 256 byte values less NUL and the line split.
    EXPECT_EQ(seen.size(), 254u);
    EXPECT_EQ(lookAlikes, 6);
    EXPECT_EQ(seen.count(0), 0u);
    EXPECT_EQ(seen.count(0x0A), 0u);
    // U+03B2 and U+03BC are look-alikes: Greek beta and mu share the bytes of the sharp s and the
    // micro sign. U+25D9 is refused because its byte would be 0x0A, the line split. The last entry
    // lies beyond the range of the loop above.
    const std::pair<char32_t, int> cases[] = {
        {0x2592, 0xB1}, {0x2593, 0xB2}, {0x2588, 0xDB}, {0x00A0, 0xFF}, {0x263A, 0x01},
        {0x2302, 0x7F}, {0x03B2, 0xE1}, {0x03BC, 0xE6}, {0x25D9, -1},   {0x0007, -1},
        {0x000A, -1},   {0x1F600, -1},
    };
    for (auto [cp, b] : cases) EXPECT_EQ(helpByteFor(cp), b) << "U+" << std::hex << unsigned(cp);

    // The compiler and the screen agree on every glyph: what the help text says is what shows.
    for (int b = 1; b < 256; ++b) {
        if (b == 0x0A) continue;
        // This goes from byte to glyph and back, which the count above cannot replace: a byte
        // reached only through a look-alike would be counted there but fail here.
        EXPECT_EQ(helpByteFor(cp437ToUnicode(static_cast<uint8_t>(b))), b) << "byte " << b;
    }
}

// --- The real help text ------------------------------------------------------------------------

class KavlinaHelp : public ::testing::Test {
protected:
    // Runs before each test of the fixture. A fatal failure here keeps the test body from running,
    // so the tests may rely on an error-free compile and a complete file in bytes.
    void SetUp() override {
        compiled = compileHelpSource(readFile(helpSourcePath), "kavlina.txt");
        ASSERT_TRUE(compiled.errors.empty()) << joined(compiled.errors);
        std::string error;
        ASSERT_TRUE(writeHelpFile(compiled.topics, bytes, error)) << error;
    }
    // Everything a user can read in a topic, title included, as one text.
    static std::string allText(const THelpTopic& t) {
        // The line break after each part keeps a searched phrase from matching across the end of
        // one paragraph and the start of the next.
        std::string s = t.title + "\n";
        for (const THelpParagraph& p : t.paragraphs) s += p.text + "\n";
        return s;
    }
    THelpCompileResult compiled;
    std::string bytes;
};

TEST_F(KavlinaHelp, EveryTopicAndLinkComesBackFromTheFile) {
    THelpLoadResult r = THelpFile::fromBuffer(bytes);
    ASSERT_TRUE(r.file) << r.error;
    EXPECT_EQ(r.file->topics(), compiled.topics);
    // Counted so that the test cannot pass on a help text without links, where the loop would
    // check nothing.
    size_t links = 0;
    for (const THelpTopic& t : r.file->topics())
        for (const THelpParagraph& p : t.paragraphs)
            for (const THelpLink& k : p.links) {
                EXPECT_TRUE(k.live) << "topic " << t.context << " links to missing " << k.target;
                ++links;
            }
    EXPECT_GT(links, 0u);
}

TEST_F(KavlinaHelp, EveryTopicCanBeReachedFromTheContents) {
    THelpLoadResult r = THelpFile::fromBuffer(bytes);
    ASSERT_TRUE(r.file);
    // The walk starts at topic 0. A topic is queued only when its number is new to the set, so
    // links that form a circle still come to an end.
    std::set<uint16_t> reached{0};
    std::vector<uint16_t> todo{0};
    while (!todo.empty()) {
        // Used without a null check: a missing topic 0 and an unknown link target are both compile
        // errors, and SetUp lets neither through.
        const THelpTopic* t = r.file->topic(todo.back());
        todo.pop_back();
        for (const THelpParagraph& p : t->paragraphs)
            for (const THelpLink& k : p.links)
                if (reached.insert(k.target).second) todo.push_back(k.target);
    }
    for (const THelpTopic& t : r.file->topics())
        EXPECT_TRUE(reached.count(t.context)) << "no way to reach " << t.title;
}

TEST_F(KavlinaHelp, NamesEveryMessageAndMenuTextTheUserSees) {
    // All topics are searched as one text, so a phrase may stand in whichever topic suits it. When
    // a message or menu text in this list changes, the help text and the list must change with it.
    std::string all;
    for (const THelpTopic& t : compiled.topics) all += allText(t);
    const char* texts[] = {
        "Communication error !", "Check the connect !", "EEPROM write error !",
        "EEPROM read error !", "Checksum error !", "Download OK.", "KAVLINA.CFG not found !",
        "Set COM port !", "Incorrect COM port in KAVLINA.CFG !", "Set the correct COM port !",
        "Can't open kavlina.hlp !", "Load error !", "Incorrect file !", "Save error !",
        "Delay value 1-99 !", "Step value 1-500 !", "Check Save",
        "Save it before loading?", "already exists. Replace it?", "(modified)",
        "Loaded, but the file has a doubtful value.", "Options not kept in kavlina.stp !",
        "Options not read from kavlina.stp !", "kavlina.stp holds an option the device cannot take:",
        "KAVLINA.CFG cannot be read !", "Port choice not kept in kavlina.cfg !",
        "Save edited file", "Load edited file", "Edit program", "Write data to device",
        "Read data from device", "Setup", "Set COM port", "About...", "Quit",
        "Power on", "Button", "Repeat", "One time", "Normal", "Fast", "Last state", "Clear",
        "OK-Next", "Goto", "End", "Download", "WAIT", "kavlina.stp", "kavlina.cfg", ".dat",
        "kavlina-recovery-*.dat", "KAVLINA_PORTS=/dev/ttyUSB0:/dev/ttyS0", "dialout",
        "/dev/ttyUSB", "/dev/ttyACM", "/dev/ttyS", "kavlina-sim", "Backspace", "Shift+Tab",
        "Connection lost !", "The device stopped answering !", "Program not sent !", "Options not sent !",
        "A save or recovery was cut short earlier.", "XDG_STATE_HOME", "~/.local/state/kavlina", "/tmp",
        "ulimit -f",
    };
    for (const char* text : texts) EXPECT_NE(all.find(text), std::string::npos) << text;
    for (const char* key : {"F1", "F2", "F3", "F4", "F9", "F10", "Alt+H", "Alt+F", "Alt+E", "Alt+C",
                            "Alt+S", "Alt+Q"})
        EXPECT_NE(all.find(key), std::string::npos) << key;
}

TEST_F(KavlinaHelp, BuiltHelpFileMatchesTheSource) {
    const std::string built = KAVLINA_BUILD_DIR "/kavlina.hlp";
    // Skips rather than fails, so the tests can run in a build without the help target.
    if (!std::filesystem::exists(built)) GTEST_SKIP() << built << " not built (target kavlina_help)";
    // A help file built from an older source fails here until it is built again.
    EXPECT_EQ(readFile(built), bytes);
}

TEST_F(KavlinaHelp, CompilerProgramWritesTheFileOrNothing) {
    const std::string helpc = KAVLINA_BUILD_DIR "/kavlina-helpc";
    if (!std::filesystem::exists(helpc)) GTEST_SKIP() << helpc << " not built (target kavlina_help)";
    // The process number in the name keeps test runs at the same time out of each other's files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("helpc_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto run = [&](const std::string& source, const std::string& output) {
        // The paths are quoted for the shell. Each run overwrites the err file, so its messages
        // must be read before the next run.
        std::string cmd = helpc + " '" + source + "' '" + output + "' 2>'" + (dir / "err").string() + "'";
        int st = std::system(cmd.c_str());
        // std::system gives a wait status, not an exit code. A program ended by a signal yields
        // -1, which matches neither expected code.
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    };

    EXPECT_EQ(run(helpSourcePath, (dir / "good.hlp").string()), 0);
    EXPECT_EQ(readFile((dir / "good.hlp").string()), bytes);

    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // compiler reads it.
    std::ofstream(dir / "bad.txt") << ".topic A = 0\n\nsee {it:B}\n";
    EXPECT_EQ(run((dir / "bad.txt").string(), (dir / "bad.hlp").string()), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.hlp"));
    // A refused source may leave neither the output nor a temporary file beside it.
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.hlp.tmp"));
    EXPECT_NE(readFile((dir / "err").string()).find("bad.txt:3: unknown link target B"), std::string::npos);

    EXPECT_EQ(run((dir / "missing.txt").string(), (dir / "x.hlp").string()), 1);
    EXPECT_NE(readFile((dir / "err").string()).find("cannot read"), std::string::npos);
    // The checks above are all non-fatal, so the directory is removed even when one of them fails.
    std::filesystem::remove_all(dir);
}
