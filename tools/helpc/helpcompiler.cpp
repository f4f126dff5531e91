/*
 * Turns help source text into numbered topics of paragraphs and links, or into a list of errors
 * with their lines, and writes the topic numbers out as a C++ enum. run() cuts the source into
 * lines for directive() and textLine(); text gathers in para_ and paraLinks_ until flush() moves
 * it into the last topic of topics_. Numbers are given out after the last line, then indexes are
 * filled and link names resolved, in that order, because a link may name a later topic and both
 * steps need the final numbers. An error does not end the reading, so one run can report several,
 * but then no topics or names are returned.
 */
#include "helpc/helpcompiler.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include "base/text.h"
#include "kit/cp437.h"

// Returns an int so that bytes from 0x80 up stay apart from -1, the answer for a character that
// help text cannot hold.
int helpByteFor(char32_t cp) {
    const uint8_t b = unicodeToCp437(cp);
    if (b == 0 || b == 0x0A) return -1;  // none; 0x0A splits preformatted lines
    return b;
}

namespace {

// A link whose topic name is looked up once all topics are known. It finds its place by indexes
// and not by pointers, since the vectors it refers to still grow. paragraph is set in flush(),
// when the position in the topic is known.
struct PendingLink {
    size_t paragraph = 0;  // index in the topic
    size_t linkIndex = 0;
    std::string target;
    int line = 0;
};

// A topic while it is being compiled. As long as numbered is false, the 0 in context means "none
// yet" and run() replaces it; titled tells a title given by .title from the name used by default.
struct SourceTopic {
    std::string name;
    int line = 0;
    bool numbered = false;
    unsigned context = 0;
    bool titled = false;
    THelpTopic topic;
    std::vector<PendingLink> links;
    std::vector<size_t> indexes;  // paragraphs that .index fills in
};

class Compiler {
public:
    // The source is held as a view, so the text must outlive the compiler.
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

// Each character becomes exactly one byte, so offsets in out count characters on the screen and
// not UTF-8 bytes. For é, the bytes C3 A9 give 3 << 6 | 0x29 = 0xE9, which code page 437 has as
// 0x82. On failure out may already hold the characters before the bad one.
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
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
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
        // A tab would also fail the control character test below; caught here, it gets a message
        // that says what to use.
        if (c == '\t') {
            error(lineNo_, "tab character (use blanks)");
            return false;
        }
        int b = helpByteFor(cp);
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

// Does nothing when no paragraph is open, so callers need not check. The limit is 0xFFFF because
// links keep their start and length in 16 bits; a longer paragraph is dropped and reported at its
// first line.
void Compiler::flush() {
    if (!inPara_) return;
    inPara_ = false;
    if (para_.text.size() > 0xFFFF) {
        error(paraLine_, "paragraph too long");
    } else if (!topics_.empty()) {
        SourceTopic& t = topics_.back();
        for (PendingLink& l : paraLinks_) {
            // Taken before the push_back below, the size is the index this paragraph is about to
            // get.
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
        // The open paragraph must be stored before the new topic is added, or it would end up in
        // that one.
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
        // A bad or repeated name is reported, yet the topic is still added, so that the lines
        // after it have a topic to go to and can be checked too.
        for (const SourceTopic& o : topics_)
            if (o.name == t.name && nameOk)
                error(lineNo_, "topic " + t.name + " already defined on line " + std::to_string(o.line));
        if (eq != std::string_view::npos) {
            // Five digits at most keep the sum below from overflowing: 99999 fits and is then
            // refused by the 0xFFFF test, as is 65536. A '=' with nothing after it is an error as
            // well.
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
            // Set even when the title could not be converted, so a second .title is still
            // reported.
            topics_.back().titled = true;
        }
    } else if (word == ".index") {
        flush();
        if (topics_.empty()) {
            error(lineNo_, ".index before the first .topic");
        } else {
            SourceTopic& t = topics_.back();
            // Remembers where the list goes. It is filled in run(), when all titles and numbers
            // are known; being preformatted, it keeps one topic on each line.
            t.indexes.push_back(t.topic.paragraphs.size());
            THelpParagraph placeholder;
            placeholder.preformatted = true;
            t.topic.paragraphs.push_back(std::move(placeholder));
        }
    } else {
        error(lineNo_, "unknown directive " + std::string(word));
    }
}

// The topics by title, one line and one link each; the topic that holds the list and the
// contents page are left out.
void fillIndex(THelpParagraph& para, const std::vector<SourceTopic>& topics, const SourceTopic& self) {
    // Pointers are enough, as topics does not change during the call. The numbers must already be
    // given out: context 0 marks the contents page, and the others are stored as link targets.
    std::vector<const SourceTopic*> order;
    for (const SourceTopic& t : topics)
        if (&t != &self && t.context != 0) order.push_back(&t);
    // Titles that differ just in case compare equal and keep their source order.
    std::stable_sort(order.begin(), order.end(), [](const SourceTopic* a, const SourceTopic* b) {
        return lowercase(a->topic.title) < lowercase(b->topic.title);
    });
    for (const SourceTopic* t : order) {
        // The break goes between entries, so none trails. With the titles Files and Keys the text
        // is "  Files\n  Keys", and the links start at 2 and 10.
        if (!para.text.empty()) para.text.push_back('\n');
        para.text += "  ";
        THelpLink link;
        link.start = static_cast<uint16_t>(para.text.size());
        link.length = static_cast<uint16_t>(t->topic.title.size());
        link.target = static_cast<uint16_t>(t->context);
        para.text += t->topic.title;
        para.links.push_back(link);
    }
}

// The line is first taken apart into out, links and spans, and joined to the paragraph after that,
// so a line with a faulty brace, link or character adds nothing to it.
void Compiler::textLine(std::string_view line, bool indented) {
    if (topics_.empty()) {
        error(lineNo_, "text before the first .topic");
        return;
    }
    // Indented and flowing text cannot share a paragraph; a change from one to the other starts a
    // new one.
    if (inPara_ && para_.preformatted != indented) flush();
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);

    std::string out;
    std::vector<PendingLink> links;
    std::vector<std::pair<size_t, size_t>> spans;  // start, length in `out`
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        // Doubled braces must be tested before single ones: "{{x}}" gives "{x}" and no link.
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
            // Looking for either brace refuses a second { inside a link, so links do not nest.
            size_t close = line.find_first_of("{}", i + 1);
            if (close == std::string_view::npos || line[close] != '}') {
                error(lineNo_, "link not closed with } on this line");
                return;
            }
            std::string_view body = line.substr(i + 1, close - i - 1);
            // The last colon separates the topic, so the text may have colons of its own: {Note:
            // keys:KEYS} shows "Note: keys" and leads to KEYS.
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
        // line[i] is no brace here, so at least one byte is taken and the loop moves on.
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
    // Measured after the separator is added, this shifts the line's offsets to paragraph offsets:
    // after "See" and a blank it is 4, so a link at 2 in the line starts at 6.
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
        // hl goes in without its target; this index lets run() find it again and fill that in.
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
        // A line break at the very end leaves an empty rest, which is not a line of its own.
        if (last && line.empty()) break;

        // Skipped without flush(), so a # line inside a paragraph does not split it.
        if (!line.empty() && line[0] == '#') continue;
        // The letter is required, so a line that begins with "..." or ".5" is text.
        if (line.size() >= 2 && line[0] == '.' && std::isalpha(static_cast<unsigned char>(line[1]))) {
            directive(line);
        } else if (line.find_first_not_of(' ') == std::string_view::npos) {
            flush();
        } else {
            textLine(line, line[0] == ' ');
        }
        if (last) break;
    }
    // The last paragraph has no blank line or directive after it to close it.
    flush();
    if (topics_.empty()) error(1, "no .topic in the help text");

    // Topics without a number take the lowest free ones, in source order.
    std::vector<bool> used(0x10000, false);
    for (const SourceTopic& t : topics_)
        if (t.numbered) used[t.context] = true;
    // next never goes back, since all numbers below it are taken. With 0 and 2 given in the
    // source, the topics without a number get 1, 3, 4 and so on.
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
    // A topic without a number takes 0 if it is free, so this happens when all topics have numbers
    // and none of them is 0.
    if (!topics_.empty() && !used[0]) error(1, "no topic has number 0 (the index shown first)");

    for (SourceTopic& t : topics_)
        for (size_t p : t.indexes) fillIndex(t.topic.paragraphs[p], topics_, t);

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
            // Links made by fillIndex() already have their targets and are not in this list.
            t.topic.paragraphs[l.paragraph].links[l.linkIndex].target = static_cast<uint16_t>(it->second);
        }
    }
    // The names keep source order while the topics are sorted by number, so the two lists do not
    // match by position.
    if (result_.errors.empty()) {
        for (const SourceTopic& t : topics_) result_.names.push_back({t.name, static_cast<uint16_t>(t.context)});
        for (SourceTopic& t : topics_) result_.topics.push_back(std::move(t.topic));
        std::sort(result_.topics.begin(), result_.topics.end(),
                  [](const THelpTopic& a, const THelpTopic& b) { return a.context < b.context; });
    }
    // A member is not moved by a plain return. The result is gone from the object afterwards, so a
    // Compiler serves for one run.
    return std::move(result_);
}

}  // namespace

THelpCompileResult compileHelpSource(std::string_view source, const std::string& sourceName) {
    return Compiler(source, sourceName).run();
}

std::string helpContextHeader(const THelpCompileResult& compiled, const std::string& sourceName) {
    // Without a '/', find_last_of gives npos, and npos + 1 is 0, so the whole name is kept.
    std::string base = sourceName.substr(sourceName.find_last_of('/') + 1);
    std::string h = "// Made by kavlina-helpc from " + base + ": the help context of each topic.\n";
    h += "#pragma once\n#include <cstdint>\n\nenum : uint16_t {\n";
    for (const auto& n : compiled.names) {
        std::string id = n.name;
        // A topic name may have a '-', which a C++ name may not: file-open with number 12 becomes
        // "hcfile_open = 12".
        std::replace(id.begin(), id.end(), '-', '_');
        h += "    hc" + id + " = " + std::to_string(n.context) + ",\n";
    }
    h += "};\n";
    return h;
}
