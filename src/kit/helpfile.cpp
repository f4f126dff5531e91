/*
 * Turns the bytes of a help file into topics, and a topic into screen lines with its links placed
 * on them. findHelpFile tries paths through fromPath, which reads the bytes and passes them to
 * fromBuffer; that checks the header and index, decodes each record with readTopic and then
 * settles which links are live. A failure on the way comes back as a status and a message, with no
 * file. layoutHelpTopic works apart from the loading, on one decoded topic, and leans on the live
 * flags and on the link order that the reader has checked.
 */
#include "kit/helpfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bounded little-endian reads over one slice of the file; every read checks what is left first.
class Reader {
public:
    // Keeps a view and no copy, so the bytes must outlive the reader. A read that fails does not
    // move the position and leaves its output as it was.
    explicit Reader(std::string_view d) : d_(d) {}
    // pos_ never passes the end, so this cannot wrap. The reads compare against it instead of
    // adding a length to pos_, which keeps a huge length from overflowing.
    size_t left() const { return d_.size() - pos_; }
    bool u8(uint8_t& v) {
        if (left() < 1) return false;
        v = static_cast<uint8_t>(d_[pos_++]);
        return true;
    }
    bool u16(uint16_t& v) {
        if (left() < 2) return false;
        v = static_cast<uint16_t>(byte(0) | byte(1) << 8);
        pos_ += 2;
        return true;
    }
    bool u32(uint32_t& v) {
        if (left() < 4) return false;
        v = byte(0) | byte(1) << 8 | byte(2) << 16 | static_cast<uint32_t>(byte(3)) << 24;
        pos_ += 4;
        return true;
    }
    bool text(size_t n, std::string& out) {
        if (left() < n) return false;
        out.assign(d_.substr(pos_, n));
        pos_ += n;
        return true;
    }

private:
    // The cast to uint8_t comes first because char may be signed: 0xFF would widen to 0xFFFFFFFF
    // and spoil the higher bytes when they are or-ed together. There is no bounds check here;
    // callers test left() before.
    uint32_t byte(size_t i) const { return static_cast<uint8_t>(d_[pos_ + i]); }
    std::string_view d_;
    size_t pos_ = 0;
};

THelpLoadResult damaged(std::string why) {
    THelpLoadResult r;
    r.status = THelpStatus::damaged;
    r.error = "The help file is damaged: " + why + ".";
    return r;
}

// Decodes one topic record; returns an empty string on success, else what is wrong.
std::string readTopic(std::string_view record, THelpTopic& t) {
    // On failure t may be left half filled; fromBuffer then drops it together with the topics read
    // so far.
    Reader r(record);
    uint16_t titleLen = 0;
    if (!r.u16(titleLen) || !r.text(titleLen, t.title)) return "title runs past the end of its topic";
    uint16_t count = 0;
    if (!r.u16(count)) return "paragraph count missing";
    for (unsigned p = 0; p < count; ++p) {
        // Grows only as far as real bytes allow: each paragraph takes at least 5 of them.
        THelpParagraph para;
        uint8_t kind = 0;
        uint16_t len = 0, links = 0;
        std::string where = "paragraph " + std::to_string(p + 1) + ": ";
        if (!r.u8(kind)) return where + "missing";
        if (kind > 1) return where + "unknown kind " + std::to_string(kind);
        para.preformatted = kind == 1;
        if (!r.u16(len) || !r.text(len, para.text)) return where + "text runs past the end of its topic";
        if (!r.u16(links)) return where + "link count missing";
        // End of the link before, exclusive, so links may touch but not overlap: after a link at 2
        // of length 3, a start of 5 passes and 4 is refused. The layout and the viewer count on
        // this order.
        unsigned prevEnd = 0;
        for (unsigned l = 0; l < links; ++l) {
            THelpLink k;
            if (!r.u16(k.start) || !r.u16(k.length) || !r.u16(k.target))
                return where + "links run past the end of its topic";
            // Wider than the 16-bit fields, so the sum cannot wrap: start 65535 with length 2
            // gives 65537 and is refused, not taken for 1.
            unsigned end = unsigned(k.start) + k.length;
            if (k.length == 0) return where + "empty link";
            if (end > len) return where + "link past the end of its text";
            if (k.start < prevEnd) return where + "links overlap";
            prevEnd = end;
            para.links.push_back(k);
        }
        t.paragraphs.push_back(std::move(para));
    }
    if (r.left() != 0) return std::to_string(r.left()) + " stray bytes after the last paragraph";
    return {};
}

}  // namespace

THelpLoadResult THelpFile::fromBuffer(std::string_view bytes) {
    Reader r(bytes);
    if (bytes.size() < headerSize) return damaged("it is too short");
    // Tested before the version and size, so that an unrelated file gets this plainer message. The
    // status is still damaged.
    if (bytes.substr(0, 4) != magic) {
        THelpLoadResult res = damaged("");
        res.error = "This is not a help file.";
        return res;
    }
    std::string skip;
    uint16_t ver = 0, count = 0;
    uint32_t size = 0;
    // These results need no check: the four reads take 4 + 2 + 2 + 4 bytes, which is headerSize,
    // and the length was tested above. The first one only moves the reader past the magic.
    r.text(4, skip);
    r.u16(ver);
    r.u16(count);
    r.u32(size);
    if (ver != version) return damaged("unknown version " + std::to_string(ver));
    if (size != bytes.size())
        return damaged("it should be " + std::to_string(size) + " bytes long but is " +
                       std::to_string(bytes.size()));
    if (count == 0) return damaged("it has no topics");
    // With 3 topics this is 12 + 30 = 42, which is also where the first record has to start.
    const size_t indexEnd = headerSize + size_t(count) * indexEntrySize;
    if (indexEnd > bytes.size()) return damaged("the topic index runs past the end");

    std::vector<THelpTopic> topics;
    topics.reserve(count);  // bounded: the index of that many entries is there
    size_t expected = indexEnd;
    for (unsigned i = 0; i < count; ++i) {
        uint16_t ctx = 0;
        uint32_t off = 0, len = 0;
        // The index is known to fit, so these three reads cannot fail.
        r.u16(ctx);
        r.u32(off);
        r.u32(len);
        // Strictly ascending also rules out duplicates; topic() needs this order for its binary
        // search.
        if (i > 0 && ctx <= topics.back().context) return damaged("topic numbers out of order");
        if (off != expected) return damaged("topic " + std::to_string(ctx) + " is not where it should be");
        // off equals expected, which is never beyond the end, so the subtraction cannot wrap.
        // Adding off and len as 32-bit values could.
        if (len > bytes.size() - off) return damaged("topic " + std::to_string(ctx) + " runs past the end");
        THelpTopic t;
        t.context = ctx;
        std::string why = readTopic(bytes.substr(off, len), t);
        if (!why.empty()) return damaged("topic " + std::to_string(ctx) + ": " + why);
        topics.push_back(std::move(t));
        expected = size_t(off) + len;
    }
    if (expected != bytes.size()) return damaged("stray bytes after the last topic");
    // In ascending order context 0 can only come first. front() is valid because a count of 0 was
    // refused above.
    if (topics.front().context != 0) return damaged("the index topic (0) is missing");

    // The constructor is private, so std::make_unique cannot be used. Links are settled only now
    // because one may lead to a topic further on in the file.
    std::unique_ptr<THelpFile> file(new THelpFile(std::move(topics)));
    for (THelpTopic& t : file->topics_)
        for (THelpParagraph& p : t.paragraphs)
            for (THelpLink& k : p.links) k.live = file->topic(k.target) != nullptr;
    THelpLoadResult res;
    res.file = std::move(file);
    res.status = THelpStatus::ok;
    return res;
}

THelpLoadResult THelpFile::fromPath(const std::string& path) {
    THelpLoadResult res;
    res.status = THelpStatus::cannotOpen;
    // Non-blocking so that a FIFO by that name cannot hang the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        res.error = "Cannot open " + path + ": " + std::strerror(errno) + ".";
        return res;
    }
    struct stat st {};
    // Asks about the open descriptor, not the path, so the file checked is the one that is read
    // even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        res.error = "Cannot open " + path + ": not a regular file.";
        return res;
    }
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal that interrupts the read is no error; the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The message is built before the close, which may change errno.
            res.error = "Cannot read " + path + ": " + std::strerror(errno) + ".";
            ::close(fd);
            return res;
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
        // Tested after each chunk, so no more than one buffer is held beyond the limit. A file of
        // exactly maxFileSize passes.
        if (data.size() > maxFileSize) {
            ::close(fd);
            return damaged("it is far too large");
        }
    }
    ::close(fd);
    return fromBuffer(data);
}

THelpSearchResult findHelpFile(const std::vector<std::string>& places) {
    THelpSearchResult out;
    for (const std::string& place : places) {
        struct stat st {};
        // Only a path that does not exist is passed over silently. After any other stat failure
        // fromPath still has its try, and its message goes into refused.
        if (::stat(place.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) continue;
        THelpLoadResult r = THelpFile::fromPath(place);
        if (r.file) {
            out.file = std::move(r.file);
            out.path = place;
            return out;
        }
        out.refused.push_back({place, r.status, r.error});
    }
    return out;
}

const THelpTopic* THelpFile::topic(uint16_t context) const {
    // The pointer returned points into topics_, so it is good only while this THelpFile lives.
    auto it = std::lower_bound(topics_.begin(), topics_.end(), context,
                               [](const THelpTopic& t, uint16_t c) { return t.context < c; });
    return it != topics_.end() && it->context == context ? &*it : nullptr;
}

// --- Layout --------------------------------------------------------------------------------------

namespace {

using Range = std::pair<size_t, size_t>;  // [begin, end) in a paragraph's text

// "one two three" at width 7 gives [0,7) and [8,13): the blank at the break belongs to no line.
// Text of blanks only gives no ranges. The width must be at least 1, since with 0 a range would
// end where it starts and the loop would not advance.
std::vector<Range> wrapRanges(const std::string& text, size_t width) {
    std::vector<Range> out;
    const size_t n = text.size();
    size_t pos = 0;
    for (;;) {
        while (pos < n && text[pos] == ' ') ++pos;
        if (pos >= n) break;
        size_t end;
        size_t limit = pos + width;
        if (limit >= n) {
            end = n;
        } else if (text[limit] == ' ') {
            end = limit;
        } else {
            // A blank at or before pos means that one word fills the whole line, so it is cut:
            // "abcdefgh" at width 3 gives "abc", "def" and "gh".
            size_t sp = text.rfind(' ', limit);
            end = (sp == std::string::npos || sp <= pos) ? limit : sp;  // a long word is cut
        }
        while (end > pos && text[end - 1] == ' ') --end;
        out.emplace_back(pos, end);
        pos = end;
    }
    return out;
}

// "a\n\nb" gives [0,1), [2,2) and [3,4), so blank lines are kept. Empty text gives one empty range
// and so one blank line, where wrapping gives none.
std::vector<Range> preformattedRanges(const std::string& text) {
    std::vector<Range> out;
    size_t pos = 0;
    for (;;) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) {
            out.emplace_back(pos, text.size());
            break;
        }
        out.emplace_back(pos, nl);
        pos = nl + 1;
    }
    return out;
}

}  // namespace

THelpLayout layoutHelpTopic(const THelpTopic& topic, int width) {
    const size_t w = static_cast<size_t>(std::max(width, 1));
    THelpLayout out;
    auto addBlock = [&](const std::string& text, const std::vector<Range>& ranges,
                        const std::vector<THelpLink>* links) {
        if (ranges.empty()) return;
        // Separates this block from the one before. Blocks without lines have already returned, so
        // an empty title or paragraph leaves no doubled blank line.
        if (!out.lines.empty()) out.lines.emplace_back();
        const int first = static_cast<int>(out.lines.size());
        for (const Range& r : ranges) out.lines.push_back(text.substr(r.first, r.second - r.first));
        if (!links) return;
        for (const THelpLink& k : *links) {
            if (!k.live) continue;
            // The link's byte range is cut against the range of each line. In "one two three" at
            // width 7, a link at 4 of length 9 becomes column 4, length 3 on the first line and
            // column 0, length 5 on the second; the blank between them gets no span.
            const size_t s = k.start, e = size_t(k.start) + k.length;
            THelpPlacedLink placed;
            placed.target = k.target;
            for (size_t i = 0; i < ranges.size(); ++i) {
                size_t b = std::max(s, ranges[i].first), en = std::min(e, ranges[i].second);
                if (b < en)
                    placed.spans.push_back({first + static_cast<int>(i),
                                            static_cast<int>(b - ranges[i].first),
                                            static_cast<int>(en - b)});
            }
            // A link made of blanks only has nothing left to show.
            if (!placed.spans.empty()) out.links.push_back(std::move(placed));
        }
    };
    addBlock(topic.title, wrapRanges(topic.title, w), nullptr);
    for (const THelpParagraph& p : topic.paragraphs)
        addBlock(p.text, p.preformatted ? preformattedRanges(p.text) : wrapRanges(p.text, w), &p.links);
    return out;
}
