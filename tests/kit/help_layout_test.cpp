// Laying a help topic out into screen lines: wrapping, preformatted lines and link positions.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "helpc/helpcompiler.h"
#include "kit/helpfile.h"

namespace {

using Lines = std::vector<std::string>;

THelpTopic topicOf(std::vector<THelpParagraph> paras, std::string title = "T") {
    THelpTopic t;
    t.title = std::move(title);
    t.paragraphs = std::move(paras);
    return t;
}

// The body lines, without the title and the blank line under it.
Lines body(const THelpLayout& l) { return Lines(l.lines.begin() + 2, l.lines.end()); }

std::string noBlanks(std::string s) {
    std::erase(s, ' ');
    return s;
}

}  // namespace

TEST(HelpLayout, WrapsAtBlanksWithinTheWidth) {
    struct Case {
        const char* text;
        int width;
        Lines expected;
    };
    const Case cases[] = {
        {"aaa bbb ccc ddd", 7, {"aaa bbb", "ccc ddd"}},
        {"aaa bbb ccc ddd", 8, {"aaa bbb", "ccc ddd"}},
        {"aaa bbb ccc ddd", 6, {"aaa", "bbb", "ccc", "ddd"}},
        {"aaa bbb ccc ddd", 15, {"aaa bbb ccc ddd"}},
        {"aaa bbb ccc ddd", 200, {"aaa bbb ccc ddd"}},
        {"two  blanks kept", 16, {"two  blanks kept"}},
        {"two  blanks dropped", 4, {"two", "blan", "ks", "drop", "ped"}},
        {"abcdefghij", 4, {"abcd", "efgh", "ij"}},          // a long word is cut
        {"ab abcdefghij c", 5, {"ab", "abcde", "fghij", "c"}},
        {"   leading and trailing   ", 9, {"leading", "and", "trailing"}},
        {"x", 1, {"x"}},
        {"a b", 0, {"a", "b"}},  // no width still gives lines, one column
        {"a b", -5, {"a", "b"}},
    };
    for (const Case& c : cases) {
        THelpLayout l = layoutHelpTopic(topicOf({{false, c.text, {}}}), c.width);
        EXPECT_EQ(body(l), c.expected) << '"' << c.text << "\" at width " << c.width;
    }
}

TEST(HelpLayout, PreformattedLinesStayAsWritten) {
    THelpLayout l = layoutHelpTopic(topicOf({{true, "  F1   Help\n  F10  a line wider than the window\n", {}}}), 10);
    EXPECT_EQ(body(l), (Lines{"  F1   Help", "  F10  a line wider than the window", ""}));
}

TEST(HelpLayout, TitleThenParagraphsWithABlankLineBetween) {
    THelpLayout l = layoutHelpTopic(
        topicOf({{false, "one", {}}, {true, "two\nthree", {}}, {false, "   ", {}}, {false, "four", {}}},
                "A long title"),
        6);
    // The title wraps like text; a paragraph of blanks shows nothing, not even its blank line.
    EXPECT_EQ(l.lines, (Lines{"A long", "title", "", "one", "", "two", "three", "", "four"}));

    THelpLayout untitled = layoutHelpTopic(topicOf({{false, "one", {}}}, ""), 6);
    EXPECT_EQ(untitled.lines, (Lines{"one"}));
}

TEST(HelpLayout, LinkPositionsFollowTheWrapping) {
    // "see the program files topic": link "program files" (start 8, length 13).
    THelpParagraph p{false, "see the program files topic", {{8, 13, 3, true}}};
    struct Case {
        int width;
        std::vector<THelpSpan> spans;  // lines counted from the top, title at 0
    };
    const Case cases[] = {
        {40, {{2, 8, 13}}},
        {21, {{2, 8, 13}}},            // "see the program files" fits exactly
        {15, {{2, 8, 7}, {3, 0, 5}}},  // "see the program" / "files topic"
        {7, {{3, 0, 7}, {4, 0, 5}}},   // "see the" / "program" / "files" / "topic"
        {4, {{4, 0, 4}, {5, 0, 3}, {6, 0, 4}, {7, 0, 1}}},  // "prog" "ram" "file" "s"
    };
    for (const Case& c : cases) {
        THelpLayout l = layoutHelpTopic(topicOf({p}), c.width);
        ASSERT_EQ(l.links.size(), 1u) << c.width;
        EXPECT_EQ(l.links[0].target, 3);
        EXPECT_EQ(l.links[0].spans, c.spans) << "width " << c.width;
    }
}

TEST(HelpLayout, LinkInPreformattedTextAcrossALineEnd) {
    THelpParagraph p{true, "ab\ncd\nef", {{1, 4, 9, true}, {6, 2, 8, true}}};  // "b\ncd", "ef"
    THelpLayout l = layoutHelpTopic(topicOf({{false, "intro", {{0, 5, 1, true}}}, p}), 80);
    ASSERT_EQ(l.links.size(), 3u);
    EXPECT_EQ(l.links[0].spans, (std::vector<THelpSpan>{{2, 0, 5}}));
    EXPECT_EQ(l.links[1].target, 9);
    EXPECT_EQ(l.links[1].spans, (std::vector<THelpSpan>{{4, 1, 1}, {5, 0, 2}}));
    EXPECT_EQ(l.links[2].spans, (std::vector<THelpSpan>{{6, 0, 2}}));
}

TEST(HelpLayout, LinkOfBlanksAtABreakHasNothingToShow) {
    // The link covers only the blank where the line breaks.
    THelpParagraph p{false, "aaaa bbbb", {{4, 1, 2, true}}};
    EXPECT_TRUE(layoutHelpTopic(topicOf({p}), 4).links.empty());
    EXPECT_EQ(layoutHelpTopic(topicOf({p}), 20).links.size(), 1u);
}

// Every topic of the real help, at every width: no wrapped line is wider than the window, no word
// is lost or changed, and every link span covers exactly the link's own characters.
TEST(HelpLayout, RealHelpTextAtEveryWidth) {
    std::ifstream in(KAVLINA_SOURCE_DIR "/help/kavlina.txt", std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    THelpCompileResult c = compileHelpSource(ss.str(), "kavlina.txt");
    ASSERT_TRUE(c.errors.empty());
    for (const THelpTopic& t : c.topics) {
        for (int width = 1; width <= 100; ++width) {
            THelpLayout l = layoutHelpTopic(t, width);
            std::string shown, written = t.title;
            for (const std::string& line : l.lines) shown += line;
            std::vector<std::string> linkTexts;
            for (const THelpParagraph& p : t.paragraphs) {
                written += p.text;
                for (const THelpLink& k : p.links) linkTexts.push_back(p.text.substr(k.start, k.length));
            }
            std::erase(written, '\n');
            EXPECT_EQ(noBlanks(shown), noBlanks(written)) << t.title << " at " << width;

            for (const std::string& line : l.lines) {
                if (static_cast<int>(line.size()) > width) {
                    EXPECT_EQ(line[0], ' ') << "only indented lines may be wider: " << line;
                }
            }

            ASSERT_EQ(l.links.size(), linkTexts.size()) << t.title;
            for (size_t i = 0; i < l.links.size(); ++i) {
                std::string covered;
                for (const THelpSpan& s : l.links[i].spans) {
                    ASSERT_LT(s.line, static_cast<int>(l.lines.size()));
                    ASSERT_LE(s.col + s.length, static_cast<int>(l.lines[s.line].size()));
                    covered += l.lines[s.line].substr(s.col, s.length);
                }
                EXPECT_EQ(noBlanks(covered), noBlanks(linkTexts[i])) << t.title << " at " << width;
            }
        }
    }
}
