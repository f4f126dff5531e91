#include "kit/helpfile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char magic[4] = {'K', 'V', 'H', 'F'};
constexpr size_t headerSize = 12;
constexpr size_t indexEntrySize = 10;

// Bounded little-endian reads over one slice of the file; every read checks what is left first.
class Reader {
public:
    explicit Reader(std::string_view d) : d_(d) {}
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
    uint32_t byte(size_t i) const { return static_cast<uint8_t>(d_[pos_ + i]); }
    std::string_view d_;
    size_t pos_ = 0;
};

void put16(std::string& out, unsigned v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

THelpLoadResult damaged(std::string why) {
    THelpLoadResult r;
    r.status = THelpStatus::damaged;
    r.error = "The help file is damaged: " + why + ".";
    return r;
}

// Decodes one topic record; returns an empty string on success, else what is wrong.
std::string readTopic(std::string_view record, THelpTopic& t) {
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
        unsigned prevEnd = 0;
        for (unsigned l = 0; l < links; ++l) {
            THelpLink k;
            if (!r.u16(k.start) || !r.u16(k.length) || !r.u16(k.target))
                return where + "links run past the end of its topic";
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
    if (bytes.substr(0, 4) != std::string_view(magic, 4)) {
        THelpLoadResult res = damaged("");
        res.error = "This is not a help file.";
        return res;
    }
    std::string skip;
    uint16_t ver = 0, count = 0;
    uint32_t size = 0;
    r.text(4, skip);
    r.u16(ver);
    r.u16(count);
    r.u32(size);
    if (ver != version) return damaged("unknown version " + std::to_string(ver));
    if (size != bytes.size())
        return damaged("it should be " + std::to_string(size) + " bytes long but is " +
                       std::to_string(bytes.size()));
    if (count == 0) return damaged("it has no topics");
    const size_t indexEnd = headerSize + size_t(count) * indexEntrySize;
    if (indexEnd > bytes.size()) return damaged("the topic index runs past the end");

    std::vector<THelpTopic> topics;
    topics.reserve(count);  // bounded: the index of that many entries is there
    size_t expected = indexEnd;
    for (unsigned i = 0; i < count; ++i) {
        uint16_t ctx = 0;
        uint32_t off = 0, len = 0;
        r.u16(ctx);
        r.u32(off);
        r.u32(len);
        if (i > 0 && ctx <= topics.back().context) return damaged("topic numbers out of order");
        if (off != expected) return damaged("topic " + std::to_string(ctx) + " is not where it should be");
        if (len > bytes.size() - off) return damaged("topic " + std::to_string(ctx) + " runs past the end");
        THelpTopic t;
        t.context = ctx;
        std::string why = readTopic(bytes.substr(off, len), t);
        if (!why.empty()) return damaged("topic " + std::to_string(ctx) + ": " + why);
        topics.push_back(std::move(t));
        expected = size_t(off) + len;
    }
    if (expected != bytes.size()) return damaged("stray bytes after the last topic");
    if (topics.front().context != 0) return damaged("the index topic (0) is missing");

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
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        res.error = "Cannot open " + path + ": not a regular file.";
        return res;
    }
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            res.error = "Cannot read " + path + ": " + std::strerror(errno) + ".";
            ::close(fd);
            return res;
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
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
    auto it = std::lower_bound(topics_.begin(), topics_.end(), context,
                               [](const THelpTopic& t, uint16_t c) { return t.context < c; });
    return it != topics_.end() && it->context == context ? &*it : nullptr;
}

bool writeHelpFile(const std::vector<THelpTopic>& topicsIn, std::string& bytes, std::string& error) {
    std::vector<const THelpTopic*> topics;
    for (const THelpTopic& t : topicsIn) topics.push_back(&t);
    std::sort(topics.begin(), topics.end(),
              [](const THelpTopic* a, const THelpTopic* b) { return a->context < b->context; });
    if (topics.empty() || topics.front()->context != 0) {
        error = "there is no index topic (context 0)";
        return false;
    }
    std::vector<std::string> records;
    for (size_t i = 0; i < topics.size(); ++i) {
        const THelpTopic& t = *topics[i];
        std::string where = "topic " + std::to_string(t.context) + ": ";
        if (i > 0 && t.context == topics[i - 1]->context) {
            error = where + "context used twice";
            return false;
        }
        if (t.title.size() > 0xFFFF || t.paragraphs.size() > 0xFFFF) {
            error = where + "too large";
            return false;
        }
        std::string rec;
        put16(rec, static_cast<unsigned>(t.title.size()));
        rec += t.title;
        put16(rec, static_cast<unsigned>(t.paragraphs.size()));
        for (const THelpParagraph& p : t.paragraphs) {
            if (p.text.size() > 0xFFFF || p.links.size() > 0xFFFF) {
                error = where + "paragraph too long";
                return false;
            }
            rec.push_back(p.preformatted ? 1 : 0);
            put16(rec, static_cast<unsigned>(p.text.size()));
            rec += p.text;
            put16(rec, static_cast<unsigned>(p.links.size()));
            unsigned prevEnd = 0;
            for (const THelpLink& k : p.links) {
                unsigned end = unsigned(k.start) + k.length;
                if (k.length == 0 || end > p.text.size() || k.start < prevEnd) {
                    error = where + "link outside its text or overlapping another";
                    return false;
                }
                prevEnd = end;
                put16(rec, k.start);
                put16(rec, k.length);
                put16(rec, k.target);
            }
        }
        records.push_back(std::move(rec));
    }
    size_t total = headerSize + topics.size() * indexEntrySize;
    for (const std::string& rec : records) total += rec.size();
    if (topics.size() > 0xFFFF || total > THelpFile::maxFileSize) {
        error = "the help text is too large";
        return false;
    }
    bytes.clear();
    bytes.append(magic, 4);
    put16(bytes, THelpFile::version);
    put16(bytes, static_cast<unsigned>(topics.size()));
    put32(bytes, static_cast<uint32_t>(total));
    size_t off = headerSize + topics.size() * indexEntrySize;
    for (size_t i = 0; i < topics.size(); ++i) {
        put16(bytes, topics[i]->context);
        put32(bytes, static_cast<uint32_t>(off));
        put32(bytes, static_cast<uint32_t>(records[i].size()));
        off += records[i].size();
    }
    for (const std::string& rec : records) bytes += rec;
    return true;
}

// --- Code page 437 -------------------------------------------------------------------------------

namespace {

// Unicode forms of the bytes 0x00..0x1F (the glyphs the screen shows for them) and 0x80..0xFF.
constexpr uint16_t lowGlyphs[32] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr uint16_t highGlyphs[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

int cp437FromUnicode(uint32_t cp) {
    if (cp >= 0x20 && cp < 0x7F) return static_cast<int>(cp);
    if (cp == 0x2302) return 0x7F;
    if (cp == 0 || cp == 0x25D9) return -1;  // 0x0A splits preformatted lines
    for (int i = 1; i < 32; ++i)
        if (lowGlyphs[i] == cp) return i;
    for (int i = 0; i < 128; ++i)
        if (highGlyphs[i] == cp) return 0x80 + i;
    return -1;
}

// --- The source compiler -------------------------------------------------------------------------

namespace {

struct PendingLink {
    size_t paragraph = 0;  // index in the topic
    size_t linkIndex = 0;
    std::string target;
    int line = 0;
};

struct SourceTopic {
    std::string name;
    int line = 0;
    bool numbered = false;
    unsigned context = 0;
    bool titled = false;
    THelpTopic topic;
    std::vector<PendingLink> links;
};

class Compiler {
public:
    Compiler(std::string_view src, const std::string& name) : src_(src), name_(name) {}
    THelpCompileResult run();

private:
    void error(int line, const std::string& msg) {
        result_.errors.push_back(name_ + ":" + std::to_string(line) + ": " + msg);
    }
    void directive(std::string_view line);
    void textLine(std::string_view line, bool indented);
    void flush();
    // Converts UTF-8 to code page 437, appending to out; false after reporting an error.
    bool convert(std::string_view s, std::string& out);

    std::string_view src_;
    std::string name_;
    THelpCompileResult result_;
    std::vector<SourceTopic> topics_;
    int lineNo_ = 0;
    bool inPara_ = false;
    int paraLine_ = 0;
    THelpParagraph para_;
    std::vector<PendingLink> paraLinks_;
};

bool Compiler::convert(std::string_view s, std::string& out) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0;
        size_t n = 0;
        if (c < 0x80) cp = c, n = 1;
        else if ((c & 0xE0) == 0xC0) cp = c & 0x1F, n = 2;
        else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, n = 3;
        else if ((c & 0xF8) == 0xF0) cp = c & 0x07, n = 4;
        else {
            error(lineNo_, "invalid UTF-8");
            return false;
        }
        if (i + n > s.size()) {
            error(lineNo_, "invalid UTF-8");
            return false;
        }
        for (size_t k = 1; k < n; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) {
                error(lineNo_, "invalid UTF-8");
                return false;
            }
            cp = cp << 6 | (cc & 0x3F);
        }
        if (c == '\t') {
            error(lineNo_, "tab character (use blanks)");
            return false;
        }
        int b = cp437FromUnicode(cp);
        if (b < 0 || (cp < 0x20 && n == 1)) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(cp));
            error(lineNo_, std::string("character ") + hex + " cannot be shown on the screen");
            return false;
        }
        out.push_back(static_cast<char>(b));
        i += n;
    }
    return true;
}

void Compiler::flush() {
    if (!inPara_) return;
    inPara_ = false;
    if (para_.text.size() > 0xFFFF) {
        error(paraLine_, "paragraph too long");
    } else if (!topics_.empty()) {
        SourceTopic& t = topics_.back();
        for (PendingLink& l : paraLinks_) {
            l.paragraph = t.topic.paragraphs.size();
            t.links.push_back(l);
        }
        t.topic.paragraphs.push_back(std::move(para_));
    }
    para_ = THelpParagraph{};
    paraLinks_.clear();
}

void Compiler::directive(std::string_view line) {
    size_t sp = line.find(' ');
    std::string_view word = line.substr(0, sp);
    std::string_view rest = sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
    auto trim = [](std::string_view s) {
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
        return s;
    };
    rest = trim(rest);
    if (word == ".topic") {
        flush();
        std::string_view nameV = rest, num;
        size_t eq = rest.find('=');
        if (eq != std::string_view::npos) {
            nameV = trim(rest.substr(0, eq));
            num = trim(rest.substr(eq + 1));
        }
        SourceTopic t;
        t.line = lineNo_;
        t.name = std::string(nameV);
        bool nameOk = !t.name.empty();
        for (char c : t.name)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) nameOk = false;
        if (!nameOk) {
            error(lineNo_, "topic name must be letters, digits, _ or -");
        }
        for (const SourceTopic& o : topics_)
            if (o.name == t.name && nameOk)
                error(lineNo_, "topic " + t.name + " already defined on line " + std::to_string(o.line));
        if (eq != std::string_view::npos) {
            bool digits = !num.empty() && num.size() <= 5 &&
                          std::all_of(num.begin(), num.end(), [](char c) { return c >= '0' && c <= '9'; });
            unsigned v = 0;
            if (digits)
                for (char c : num) v = v * 10 + static_cast<unsigned>(c - '0');
            if (!digits || v > 0xFFFF) {
                error(lineNo_, "topic number must be 0 to 65535");
            } else {
                for (const SourceTopic& o : topics_)
                    if (o.numbered && o.context == v)
                        error(lineNo_, "topic number " + std::to_string(v) + " already used by " + o.name);
                t.numbered = true;
                t.context = v;
            }
        }
        t.topic.title = t.name;
        topics_.push_back(std::move(t));
    } else if (word == ".title") {
        flush();
        if (topics_.empty()) {
            error(lineNo_, ".title before the first .topic");
        } else if (topics_.back().titled) {
            error(lineNo_, "topic " + topics_.back().name + " already has a title");
        } else if (rest.empty()) {
            error(lineNo_, "empty title");
        } else {
            std::string title;
            if (convert(rest, title)) topics_.back().topic.title = title;
            topics_.back().titled = true;
        }
    } else {
        error(lineNo_, "unknown directive " + std::string(word));
    }
}

void Compiler::textLine(std::string_view line, bool indented) {
    if (topics_.empty()) {
        error(lineNo_, "text before the first .topic");
        return;
    }
    if (inPara_ && para_.preformatted != indented) flush();
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);

    std::string out;
    std::vector<PendingLink> links;
    std::vector<std::pair<size_t, size_t>> spans;  // start, length in `out`
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if ((c == '{' || c == '}') && i + 1 < line.size() && line[i + 1] == c) {
            out.push_back(c);
            i += 2;
            continue;
        }
        if (c == '}') {
            error(lineNo_, "} without { (write }} for a brace)");
            return;
        }
        if (c == '{') {
            size_t close = line.find_first_of("{}", i + 1);
            if (close == std::string_view::npos || line[close] != '}') {
                error(lineNo_, "link not closed with } on this line");
                return;
            }
            std::string_view body = line.substr(i + 1, close - i - 1);
            size_t colon = body.rfind(':');
            if (colon == std::string_view::npos) {
                error(lineNo_, "link without :TOPIC");
                return;
            }
            std::string_view text = body.substr(0, colon), target = body.substr(colon + 1);
            if (text.find_first_not_of(' ') == std::string_view::npos) {
                error(lineNo_, "link without text");
                return;
            }
            if (target.empty()) {
                error(lineNo_, "link without a topic name");
                return;
            }
            size_t start = out.size();
            if (!convert(text, out)) return;
            spans.emplace_back(start, out.size() - start);
            PendingLink l;
            l.target = std::string(target);
            l.line = lineNo_;
            links.push_back(l);
            i = close + 1;
            continue;
        }
        size_t next = line.find_first_of("{}", i);
        if (next == std::string_view::npos) next = line.size();
        if (!convert(line.substr(i, next - i), out)) return;
        i = next;
    }

    if (!inPara_) {
        inPara_ = true;
        paraLine_ = lineNo_;
        para_.preformatted = indented;
    } else {
        para_.text.push_back(indented ? '\n' : ' ');
    }
    size_t base = para_.text.size();
    para_.text += out;
    for (size_t k = 0; k < links.size(); ++k) {
        size_t s = base + spans[k].first;
        if (s + spans[k].second > 0xFFFF) {
            error(lineNo_, "paragraph too long");
            return;
        }
        THelpLink hl;
        hl.start = static_cast<uint16_t>(s);
        hl.length = static_cast<uint16_t>(spans[k].second);
        links[k].linkIndex = para_.links.size();
        para_.links.push_back(hl);
        paraLinks_.push_back(links[k]);
    }
}

THelpCompileResult Compiler::run() {
    size_t pos = 0;
    while (pos <= src_.size()) {
        size_t nl = src_.find('\n', pos);
        if (nl == std::string_view::npos) nl = src_.size();
        std::string_view line = src_.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++lineNo_;
        bool last = nl == src_.size();
        pos = nl + 1;
        if (last && line.empty()) break;

        if (!line.empty() && line[0] == '#') continue;
        if (line.size() >= 2 && line[0] == '.' && std::isalpha(static_cast<unsigned char>(line[1]))) {
            directive(line);
        } else if (line.find_first_not_of(' ') == std::string_view::npos) {
            flush();
        } else {
            textLine(line, line[0] == ' ');
        }
        if (last) break;
    }
    flush();
    if (topics_.empty()) error(1, "no .topic in the help text");

    // Topics without a number take the lowest free ones, in source order.
    std::vector<bool> used(0x10000, false);
    for (const SourceTopic& t : topics_)
        if (t.numbered) used[t.context] = true;
    unsigned next = 0;
    for (SourceTopic& t : topics_) {
        if (t.numbered) continue;
        while (next < used.size() && used[next]) ++next;
        if (next >= used.size()) {
            error(t.line, "more than 65536 topics");
            break;
        }
        t.context = next;
        used[next] = true;
    }
    if (!topics_.empty() && !used[0]) error(1, "no topic has number 0 (the index shown first)");

    std::map<std::string, unsigned> byName;
    for (const SourceTopic& t : topics_) byName.emplace(t.name, t.context);
    for (SourceTopic& t : topics_) {
        t.topic.context = static_cast<uint16_t>(t.context);
        for (const PendingLink& l : t.links) {
            auto it = byName.find(l.target);
            if (it == byName.end()) {
                error(l.line, "unknown link target " + l.target);
                continue;
            }
            t.topic.paragraphs[l.paragraph].links[l.linkIndex].target = static_cast<uint16_t>(it->second);
        }
    }
    if (result_.errors.empty()) {
        for (SourceTopic& t : topics_) result_.topics.push_back(std::move(t.topic));
        std::sort(result_.topics.begin(), result_.topics.end(),
                  [](const THelpTopic& a, const THelpTopic& b) { return a.context < b.context; });
    }
    return std::move(result_);
}

}  // namespace

THelpCompileResult compileHelpSource(std::string_view source, const std::string& sourceName) {
    return Compiler(source, sourceName).run();
}

// --- Layout --------------------------------------------------------------------------------------

namespace {

using Range = std::pair<size_t, size_t>;  // [begin, end) in a paragraph's text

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
            size_t sp = text.rfind(' ', limit);
            end = (sp == std::string::npos || sp <= pos) ? limit : sp;  // a long word is cut
        }
        while (end > pos && text[end - 1] == ' ') --end;
        out.emplace_back(pos, end);
        pos = end;
    }
    return out;
}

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
        if (!out.lines.empty()) out.lines.emplace_back();
        const int first = static_cast<int>(out.lines.size());
        for (const Range& r : ranges) out.lines.push_back(text.substr(r.first, r.second - r.first));
        if (!links) return;
        for (const THelpLink& k : *links) {
            if (!k.live) continue;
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
