// The help compiler: the UTF-8 help source becomes the binary help file that the kit reads
// (kit/helpfile.h describes the format). Only kavlina-helpc and the tests use it.
#pragma once
#include <string>
#include <string_view>
#include <vector>
#include "kit/helpfile.h"

// Encodes topics as a help file. Fails (false, error set) when a context repeats, context 0 is
// missing, a text is longer than 65535 bytes, or a link lies outside its text or overlaps the one
// before it.
bool writeHelpFile(const std::vector<THelpTopic>& topics, std::string& bytes, std::string& error);

// Source text is UTF-8:
//   # comment            a line starting with '#' is skipped
//   .topic NAME [= N]    starts a topic; N is its context (0..65535), otherwise the next free one
//   .title TEXT          the title shown above the topic (default: NAME)
//   .index               a list of every topic by title, each a link, in place of this line
//   plain lines          join into one paragraph that wraps to the window width
//   indented lines       (starting with a blank) are kept as written: key tables, examples
//   blank line           ends a paragraph
//   {text:NAME}          a link showing "text" that leads to topic NAME
//   {{ and }}            a literal { and }
// Every character must have a code-page-437 form; tab characters are refused.
struct THelpCompileResult {
    std::vector<THelpTopic> topics;   // contexts ascending; empty when there are errors
    std::vector<std::string> errors;  // "SOURCE:LINE: message"
    struct Name {
        std::string name;
        uint16_t context = 0;
    };
    std::vector<Name> names;          // every topic's name, in source order
};

THelpCompileResult compileHelpSource(std::string_view source, const std::string& sourceName);

// A C++ header naming every topic's context (hcNAME, a '-' in NAME written as '_'), so that the
// program asks for topics by name and a topic that is gone fails its build.
std::string helpContextHeader(const THelpCompileResult& compiled, const std::string& sourceName);

// The byte the help text stores for a Unicode code point: the screen's own code page 437
// (kit/cp437.h), so that what the source says is what shows. -1 when there is none, and for
// U+25D9, whose byte 0x0A the format keeps for splitting preformatted lines.
int helpByteFor(char32_t codePoint);
