// Help files: the binary format, its reader and the layout of a topic into screen lines. The
// writer and the source compiler are the help compiler's (tools/helpc).
//
// The file (all integers little-endian; text in code page 437, the screen's character set):
//
//   header, 12 bytes
//     0  4  magic "KVHF"
//     4  2  version, 1
//     6  2  topic count, at least 1
//     8  4  size of the whole file in bytes
//   index, topic count entries of 10 bytes, contexts strictly ascending
//     0  2  context number (0 = hcNoContext, the index topic; it must be present)
//     2  4  offset of the topic record from the start of the file
//     6  4  length of the topic record
//   topic records, back to back in index order: the first starts right after the index, each next
//   one where the previous ended, and the last ends at the end of the file
//     2      title length T, then T bytes of title
//     2      paragraph count, then that many paragraphs:
//       1      kind: 0 wraps to the window width, 1 is preformatted (lines split at byte 0x0A,
//              shown as written)
//       2      text length L, then L bytes of text
//       2      link count, then that many links of 6 bytes:
//                2 start (byte offset in the text), 2 length (at least 1), 2 target context;
//                start + length <= L, and each link starts at or after the end of the one before
//   a topic record ends exactly where its paragraphs end.
//
// The reader checks every count, length and offset against the bytes actually there before it
// uses or allocates anything, so a damaged file is refused with a message and never read past its
// end. A link whose target context has no topic is kept but made inert: the layout shows its text
// as plain text and it cannot be followed.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct THelpLink {
    uint16_t start = 0;   // byte offset in the paragraph text
    uint16_t length = 0;
    uint16_t target = 0;  // context of the topic it leads to
    bool live = true;     // false: the target is not in the file; shown as plain text
    friend bool operator==(const THelpLink&, const THelpLink&) = default;
};

struct THelpParagraph {
    bool preformatted = false;
    std::string text;  // code page 437
    std::vector<THelpLink> links;
    friend bool operator==(const THelpParagraph&, const THelpParagraph&) = default;
};

struct THelpTopic {
    uint16_t context = 0;
    std::string title;
    std::vector<THelpParagraph> paragraphs;
    friend bool operator==(const THelpTopic&, const THelpTopic&) = default;
};

enum class THelpStatus { ok, cannotOpen, damaged };

class THelpFile;

struct THelpLoadResult {
    std::unique_ptr<THelpFile> file;  // null unless status is ok
    THelpStatus status = THelpStatus::damaged;
    std::string error;  // plain words, for the user
};

class THelpFile {
public:
    static constexpr std::string_view magic = "KVHF";
    static constexpr uint16_t version = 1;
    static constexpr size_t headerSize = 12;
    static constexpr size_t indexEntrySize = 10;
    static constexpr size_t maxFileSize = 16u << 20;  // a help file is far smaller

    // Checks and decodes a whole help file held in memory.
    static THelpLoadResult fromBuffer(std::string_view bytes);
    // Reads a regular file and decodes it; cannotOpen when it cannot be read at all.
    static THelpLoadResult fromPath(const std::string& path);

    // The topic for a context, or null when the file has none.
    const THelpTopic* topic(uint16_t context) const;
    // All topics, contexts ascending; the first is context 0.
    const std::vector<THelpTopic>& topics() const { return topics_; }

private:
    explicit THelpFile(std::vector<THelpTopic> t) : topics_(std::move(t)) {}
    std::vector<THelpTopic> topics_;
};

// The first good help file among places tried in order. A place with no file there is passed over;
// so is one whose file cannot be read or is damaged, and why is kept, so that a stray copy never
// hides a good one further on.
struct THelpSearchResult {
    std::unique_ptr<THelpFile> file;  // null when no place held a good one
    std::string path;                 // where `file` came from
    struct Refused {
        std::string path;
        THelpStatus status = THelpStatus::damaged;
        std::string error;
    };
    std::vector<Refused> refused;  // files found but not taken, in the order tried
};

THelpSearchResult findHelpFile(const std::vector<std::string>& places);

// --- Layout -------------------------------------------------------------------------------------

struct THelpSpan {
    int line = 0, col = 0, length = 0;
    friend bool operator==(const THelpSpan&, const THelpSpan&) = default;
};

// A followable link as laid out; a link broken over lines has one span per line.
struct THelpPlacedLink {
    uint16_t target = 0;
    std::vector<THelpSpan> spans;
};

struct THelpLayout {
    std::vector<std::string> lines;  // code page 437, no line longer than the width except
                                     // preformatted lines, which are kept as they are
    std::vector<THelpPlacedLink> links;  // in reading order; inert links are left out
};

// Lays a topic out for a window `width` columns wide (at least 1): the title, a blank line, then
// the paragraphs with a blank line between them. Wrapped paragraphs break at blanks; a word longer
// than the width is cut at the width.
THelpLayout layoutHelpTopic(const THelpTopic& topic, int width);
