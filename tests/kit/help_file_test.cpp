// The help file reader and writer: a byte-exact fixture, and damaged files refused cleanly.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "helpc/helpcompiler.h"
#include "kit/helpfile.h"

namespace {

// Two topics: 0 "Idx" with one wrapped paragraph and a link to 7, and 7 "T" with a preformatted
// paragraph of two lines. Offsets used by the damage table are noted on the right.
std::string fixtureBytes() {
    // Numbers are stored low byte first, so 49 00 00 00 is 73. The lengths passed to std::string
    // are needed because a zero byte would otherwise end the literal. The header takes 12 bytes
    // and each index entry 10, which puts the first topic at 12 + 2 * 10 = 32; its 28 bytes lead
    // to the second at 60, and 13 more to the end at 73.
    std::string b;
    b += "KVHF";                                    // 0  magic
    b += std::string("\x01\x00", 2);                // 4  version
    b += std::string("\x02\x00", 2);                // 6  topic count
    b += std::string("\x49\x00\x00\x00", 4);        // 8  file size 73
    b += std::string("\x00\x00", 2);                // 12 context 0
    b += std::string("\x20\x00\x00\x00", 4);        // 14 offset 32
    b += std::string("\x1C\x00\x00\x00", 4);        // 18 length 28
    b += std::string("\x07\x00", 2);                // 22 context 7
    b += std::string("\x3C\x00\x00\x00", 4);        // 24 offset 60
    b += std::string("\x0D\x00\x00\x00", 4);        // 28 length 13
    b += std::string("\x03\x00", 2) + "Idx";        // 32 title
    b += std::string("\x01\x00", 2);                // 37 paragraph count
    b += std::string("\x00", 1);                    // 39 kind: wrapped
    b += std::string("\x0A\x00", 2) + "see topic!"; // 40 text
    b += std::string("\x01\x00", 2);                // 52 link count
    b += std::string("\x04\x00\x05\x00\x07\x00", 6);// 54 link: start 4, length 5, target 7
    b += std::string("\x01\x00", 2) + "T";          // 60 title
    b += std::string("\x01\x00", 2);                // 63 paragraph count
    b += std::string("\x01", 1);                    // 65 kind: preformatted
    b += std::string("\x03\x00", 2) + "a\nb";       // 66 text
    b += std::string("\x00\x00", 2);                // 71 link count
    return b;
}

std::vector<THelpTopic> fixtureTopics() {
    THelpTopic index;
    index.context = 0;
    index.title = "Idx";
    // The link covers bytes 4 to 8 of the text, the word "topic", and leads to context 7. The
    // final true is the live flag, which has no field in the file.
    index.paragraphs.push_back({false, "see topic!", {{4, 5, 7, true}}});
    THelpTopic seven;
    seven.context = 7;
    seven.title = "T";
    seven.paragraphs.push_back({true, "a\nb", {}});
    return {seven, index};  // out of order on purpose: the writer sorts
}

// Overwrites two bytes in place, low byte first; the string must already reach at + 1. Bits above
// the lowest 16 are lost.
void put16(std::string& b, size_t at, unsigned v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}

// The low half goes first, so 0xFFFFFFF0 is stored as F0 FF FF FF.
void put32(std::string& b, size_t at, uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

}  // namespace

TEST(HelpFile, WriterProducesTheDocumentedBytesAndReaderReadsThemBack) {
    std::string bytes, error;
    ASSERT_TRUE(writeHelpFile(fixtureTopics(), bytes, error)) << error;
    // The output is compared with bytes written by hand, so a mistake that writer and reader share
    // cannot cancel itself out.
    EXPECT_EQ(bytes, fixtureBytes());

    THelpLoadResult r = THelpFile::fromBuffer(bytes);
    ASSERT_TRUE(r.file) << r.error;
    EXPECT_EQ(r.status, THelpStatus::ok);
    ASSERT_EQ(r.file->topics().size(), 2u);
    const THelpTopic* t0 = r.file->topic(0);
    const THelpTopic* t7 = r.file->topic(7);
    ASSERT_TRUE(t0 && t7);
    EXPECT_EQ(t0->title, "Idx");
    ASSERT_EQ(t0->paragraphs.size(), 1u);
    // The file stores only start, length and target. live comes out true because topic 7 exists in
    // the same file.
    EXPECT_EQ(t0->paragraphs[0].links, (std::vector<THelpLink>{{4, 5, 7, true}}));
    EXPECT_TRUE(t7->paragraphs[0].preformatted);
    EXPECT_EQ(t7->paragraphs[0].text, "a\nb");
    // Topics are looked up by context and not by position: context 1 is absent although two topics
    // are loaded.
    EXPECT_EQ(r.file->topic(1), nullptr);
    EXPECT_EQ(r.file->topic(8), nullptr);
}

TEST(HelpFile, WriterRefusesWhatTheFormatCannotHold) {
    struct Case {
        const char* name;
        void (*spoil)(std::vector<THelpTopic>&);
    };
    // Each entry spoils one thing in the unsorted fixture, where t[0] is topic 7 and t[1] the
    // index topic. A link of length 7 from 4 ends at 11, past the 10 bytes of text. The added link
    // starts at 6, inside the one covering 4 to 8.
    const Case cases[] = {
        {"no index topic", [](std::vector<THelpTopic>& t) { t[1].context = 3; }},
        {"context twice", [](std::vector<THelpTopic>& t) { t[0].context = 0; }},
        {"link past the text", [](std::vector<THelpTopic>& t) { t[1].paragraphs[0].links[0].length = 7; }},
        {"empty link", [](std::vector<THelpTopic>& t) { t[1].paragraphs[0].links[0].length = 0; }},
        {"overlapping links",
         [](std::vector<THelpTopic>& t) { t[1].paragraphs[0].links.push_back({6, 2, 7, true}); }},
        {"text over 65535 bytes",
         [](std::vector<THelpTopic>& t) { t[0].paragraphs[0].text.assign(70000, 'x'); }},
        {"no topics", [](std::vector<THelpTopic>& t) { t.clear(); }},
    };
    for (const Case& c : cases) {
        // A new copy for each case, so that one kind of damage cannot hide another.
        std::vector<THelpTopic> topics = fixtureTopics();
        c.spoil(topics);
        std::string bytes, error;
        EXPECT_FALSE(writeHelpFile(topics, bytes, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(HelpFile, EveryTruncationIsRefused) {
    const std::string good = fixtureBytes();
    for (size_t n = 0; n < good.size(); ++n) {
        THelpLoadResult r = THelpFile::fromBuffer(std::string_view(good).substr(0, n));
        EXPECT_FALSE(r.file) << "cut at " << n;
        EXPECT_EQ(r.status, THelpStatus::damaged) << "cut at " << n;
        EXPECT_FALSE(r.error.empty()) << "cut at " << n;
    }
    // Cut, with the size field made to agree, so that only the inner counts can catch it.
    for (size_t n = 12; n < good.size(); ++n) {
        std::string cut = good.substr(0, n);
        put32(cut, 8, static_cast<uint32_t>(n));
        EXPECT_FALSE(THelpFile::fromBuffer(cut).file) << "cut at " << n;
    }
}

TEST(HelpFile, DamagedFieldsAreRefusedWithAReason) {
    struct Case {
        const char* name;
        size_t at;
        int width;  // 1, 2 or 4 bytes
        uint32_t value;
        const char* reason;  // part of the message
    };
    // Each row changes one field and leaves the rest intact. With three topics the index would end
    // at 12 + 3 * 10 = 42, but the first topic still says 32. Cutting topic 0 to 27 bytes leaves 5
    // for a 6-byte link. Shortening the text to 9 makes the reader take "!" and the next byte, 21
    // 01, for a link count of 289. Repeating context 0 counts as out of order, so duplicates are
    // refused too. A link start of 0xFFFF plus length 5 would wrap to 4 in 16 bits and look valid.
    const Case cases[] = {
        {"bad magic", 0, 1, 'X', "not a help file"},
        {"newer version", 4, 2, 2, "version 2"},
        {"no topics", 6, 2, 0, "no topics"},
        {"huge topic count", 6, 2, 0xFFFF, "index runs past"},
        {"one topic too many", 6, 2, 3, "not where"},
        {"size field too small", 8, 4, 72, "73"},
        {"size field huge", 8, 4, 0xFFFFFFFF, "bytes long"},
        {"first topic not at the end of the index", 14, 4, 33, "not where"},
        {"first topic offset past the end", 14, 4, 0xFFFFFFF0, "not where"},
        {"first topic longer than the file", 18, 4, 0x7FFFFFFF, "past the end"},
        {"first topic shorter than its contents", 18, 4, 27, "links run past"},
        {"contexts out of order", 22, 2, 0, "out of order"},
        {"index topic missing", 12, 2, 1, "index topic"},
        {"title past its topic", 32, 2, 0xFFFF, "title"},
        {"huge paragraph count", 37, 2, 0xFFFF, "paragraph 2: missing"},
        {"unknown paragraph kind", 39, 1, 2, "kind 2"},
        {"text past its topic", 40, 2, 0x4000, "text runs past"},
        {"text shorter, leaving stray bytes", 40, 2, 9, "topic 0"},
        {"huge link count", 52, 2, 0xFFFF, "links run past"},
        {"link starts past the text", 54, 2, 10, "past the end of its text"},
        {"link ends past the text", 56, 2, 7, "past the end of its text"},
        {"link of length zero", 56, 2, 0, "empty link"},
        {"link start overflowing 16 bits", 54, 2, 0xFFFF, "past the end of its text"},
        {"second topic text past its end", 66, 2, 4, "topic 7"},
        {"second topic link count past its end", 71, 2, 1, "links run past"},
    };
    for (const Case& c : cases) {
        std::string bytes = fixtureBytes();
        if (c.width == 1) bytes[c.at] = static_cast<char>(c.value);
        if (c.width == 2) put16(bytes, c.at, c.value);
        if (c.width == 4) put32(bytes, c.at, c.value);
        THelpLoadResult r = THelpFile::fromBuffer(bytes);
        EXPECT_FALSE(r.file) << c.name;
        EXPECT_EQ(r.status, THelpStatus::damaged) << c.name;
        // Matching the reason shows that the intended check refused the file and not some other
        // one further on.
        EXPECT_NE(r.error.find(c.reason), std::string::npos) << c.name << ": " << r.error;
    }
}

TEST(HelpFile, StrayBytesAfterTheLastTopicAreRefused) {
    std::string bytes = fixtureBytes() + "junk";
    // The size field is raised to 77 to agree with the real length, so only the comparison with
    // the end of the last topic can notice the extra bytes.
    put32(bytes, 8, static_cast<uint32_t>(bytes.size()));
    EXPECT_FALSE(THelpFile::fromBuffer(bytes).file);
}

TEST(HelpFile, LinkToAMissingTopicLoadsButIsInert) {
    std::string bytes = fixtureBytes();
    // The link record starts at 54 with start and length, two bytes each, so its target is at 58.
    put16(bytes, 58, 99);  // the link's target
    THelpLoadResult r = THelpFile::fromBuffer(bytes);
    ASSERT_TRUE(r.file) << r.error;
    const THelpLink& link = r.file->topic(0)->paragraphs[0].links[0];
    EXPECT_EQ(link.target, 99);
    EXPECT_FALSE(link.live);
    // The layout leaves out links that are not live, so this one cannot be selected.
    THelpLayout lay = layoutHelpTopic(*r.file->topic(0), 40);
    EXPECT_TRUE(lay.links.empty());
    EXPECT_EQ(lay.lines.back(), "see topic!");  // the text is still shown
}

TEST(HelpFile, FromPathTellsAMissingFileFromADamagedOne) {
    THelpLoadResult missing = THelpFile::fromPath("/nonexistent-dir/kavlina.hlp");
    EXPECT_EQ(missing.status, THelpStatus::cannotOpen);
    EXPECT_NE(missing.error.find("/nonexistent-dir/kavlina.hlp"), std::string::npos);

    // A directory exists but is no readable file, so it is reported as cannotOpen and not as
    // damaged.
    THelpLoadResult dir = THelpFile::fromPath("/tmp");
    EXPECT_EQ(dir.status, THelpStatus::cannotOpen);

    // The process id keeps test runs going on at the same time from using the same file.
    const std::string path = std::filesystem::temp_directory_path() /
                             ("help_file_test_" + std::to_string(::getpid()) + ".hlp");
    {
        std::ofstream(path, std::ios::binary) << fixtureBytes();
    }
    THelpLoadResult ok = THelpFile::fromPath(path);
    EXPECT_EQ(ok.status, THelpStatus::ok) << ok.error;
    ASSERT_TRUE(ok.file);
    EXPECT_EQ(ok.file->topics().size(), 2u);
    {
        // The 40 bytes still carry a size field of 73, so the file opens but its contents are
        // refused.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << fixtureBytes().substr(0, 40);
    }
    THelpLoadResult bad = THelpFile::fromPath(path);
    EXPECT_EQ(bad.status, THelpStatus::damaged);
    EXPECT_FALSE(bad.file);
    std::remove(path.c_str());
}

TEST(HelpFile, SearchTakesTheFirstGoodFileAndSaysWhatItPassedOver) {
    char tmpl[] = "/tmp/help_search_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = tmpl;
    auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    };
    // Eight bytes stop just before the size field, which gives the "too short" message expected
    // below.
    const std::string damaged = write("damaged.hlp", fixtureBytes().substr(0, 8));
    const std::string good = write("good.hlp", fixtureBytes());
    const std::string later = write("later.hlp", fixtureBytes());
    std::filesystem::create_directory(dir / "folder.hlp");
    const std::string folder = (dir / "folder.hlp").string();
    const std::string missing = (dir / "missing" / "kavlina.hlp").string();
    // A path beneath a regular file cannot exist, and the search treats it like a missing one.
    const std::string underAFile = good + "/kavlina.hlp";

    // The order matters: the bad candidates stand before the good file and must not stop the
    // search, while later.hlp is just as good and must lose to the earlier one.
    THelpSearchResult found = findHelpFile({missing, underAFile, damaged, folder, good, later});
    ASSERT_TRUE(found.file);
    EXPECT_EQ(found.path, good);
    EXPECT_EQ(found.file->topics().size(), 2u);
    ASSERT_EQ(found.refused.size(), 2u) << "places with nothing there are passed over silently";
    // Refused files are kept in search order, each with its own status and message.
    EXPECT_EQ(found.refused[0].path, damaged);
    EXPECT_EQ(found.refused[0].status, THelpStatus::damaged);
    EXPECT_EQ(found.refused[0].error, "The help file is damaged: it is too short.");
    EXPECT_EQ(found.refused[1].path, folder);
    EXPECT_EQ(found.refused[1].status, THelpStatus::cannotOpen);
    EXPECT_NE(found.refused[1].error.find(folder), std::string::npos) << found.refused[1].error;

    // Without a usable file the path stays empty, but the damaged candidate is still reported, so
    // a caller can tell why there is no help.
    THelpSearchResult none = findHelpFile({missing, damaged});
    EXPECT_FALSE(none.file);
    EXPECT_EQ(none.path, "");
    ASSERT_EQ(none.refused.size(), 1u);
    EXPECT_EQ(none.refused[0].path, damaged);

    // An empty list of places is allowed and simply finds nothing.
    EXPECT_FALSE(findHelpFile({}).file);
    EXPECT_TRUE(findHelpFile({missing}).refused.empty());
    std::filesystem::remove_all(dir);
}
