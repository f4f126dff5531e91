// The one parser of the subcommands' words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/arguments.h"

namespace {

// The first flag says that the option takes a value, the second that it may be repeated: --output
// twice is an error below, --csv twice is not. --csv has no short form.
const std::vector<OptionSpec> specs = {portOption, quietOption, {"--output", "-o", true, false, "a file name"},
                                       {"--csv", "", false, true}};

TEST(Arguments, EveryFormOfAValueAndWhatStaysPositional) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> ports, positional;
        std::string output;
    };
    // Columns are the words, then the expected ports, positional words and output. A value may
    // follow its option, come after "=", or be glued to the short form, as in -pd for port d.
    const Case cases[] = {
        {{"--port", "a", "-p", "b", "--port=c", "-pd"}, {"a", "b", "c", "d"}, {}, ""},
        {{"f.dat", "-o", "x", "g"}, {}, {"f.dat", "g"}, "x"},
        {{"-ox.csv"}, {}, {}, "x.csv"},
        {{"--output=-"}, {}, {}, "-"},
        // A value is the next word whatever it looks like.
        {{"-o", "--csv"}, {}, {}, "--csv"},
        // "-" alone is a file; after "--" everything is.
        {{"-", "--", "-q", "--port"}, {}, {"-", "-q", "--port"}, ""},
        {{"--csv", "--csv", "a"}, {}, {"a"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.front());
        const ParsedArgs a = parseArgs(c.words, specs);
        ASSERT_TRUE(a.parsed()) << a.problem.word;
        EXPECT_EQ(a.all("--port"), c.ports);
        EXPECT_EQ(a.positional, c.positional);
        EXPECT_EQ(a.value("--output"), c.output);
    }
}

TEST(Arguments, TheFirstWrongWordStopsTheParse) {
    struct Case {
        std::vector<std::string> words;
        ArgumentProblem::Kind kind;
        std::string word, name;
    };
    // The word is what was typed and the name is the option in it, so --quiet=yes is reported with
    // the name --quiet. An unknown word is its own name. An empty value counts as a missing one,
    // and -o followed by --output is the same option given twice.
    const Case cases[] = {
        {{"--zip", "--bogus"}, ArgumentProblem::unknownOption, "--zip", "--zip"},
        {{"-qx"}, ArgumentProblem::unknownOption, "-qx", "-qx"},
        {{"--quiet=yes"}, ArgumentProblem::takesNoValue, "--quiet=yes", "--quiet"},
        {{"-o"}, ArgumentProblem::needsValue, "-o", "-o"},
        {{"--output="}, ArgumentProblem::needsValue, "--output=", "--output"},
        {{"--port", ""}, ArgumentProblem::needsValue, "--port", "--port"},
        {{"-o", "a", "--output", "b"}, ArgumentProblem::givenTwice, "--output", "--output"},
        {{"-q", "--quiet"}, ArgumentProblem::givenTwice, "--quiet", "--quiet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const ParsedArgs a = parseArgs(c.words, specs);
        EXPECT_EQ(a.problem.kind, c.kind);
        EXPECT_EQ(a.problem.word, c.word);
        EXPECT_EQ(a.problem.name, c.name);
    }
    // What came before the wrong word is kept: --help there is still answered.
    const ParsedArgs a = parseArgs({"-q", "--zip", "-o", "x"}, specs);
    EXPECT_TRUE(a.has("--quiet"));
    EXPECT_FALSE(a.has("--output"));
}

}  // namespace
