/*
 * Encoding happens in two passes, because the index ahead of the topic records needs their sizes.
 * Sorted pointers to the topics drive both passes, so index entries and records share one order,
 * by ascending context. Each topic is checked while its record is built, and the output is touched
 * only once the total size has passed too.
 */
#include "helpc/helpcompiler.h"

#include <algorithm>

namespace {

// Low byte first: 0x1234 goes out as 34 12. Higher bits are dropped silently, so callers check the
// range beforehand.
void put16(std::string& out, unsigned v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

bool writeHelpFile(const std::vector<THelpTopic>& topicsIn, std::string& bytes, std::string& error) {
    // Sorting pointers leaves the caller's vector in its own order and copies no text.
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
        // After the sort, equal contexts are neighbours, so comparing with the previous one finds
        // every repeat.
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
                // Added as unsigned so the sum can't wrap at 16 bits: start 65530 with length 10
                // gives 65540, beyond any text accepted above.
                unsigned end = unsigned(k.start) + k.length;
                // Links must come in ascending order; after one covering 0 to 4 (end exclusive),
                // the next may start at 4 but not at 3.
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
    size_t total = THelpFile::headerSize + topics.size() * THelpFile::indexEntrySize;
    for (const std::string& rec : records) total += rec.size();
    // Must precede the narrowing casts below: using every context from 0 to 65535 makes 65536
    // topics, one too many for the 16-bit count.
    if (topics.size() > 0xFFFF || total > THelpFile::maxFileSize) {
        error = "the help text is too large";
        return false;
    }
    bytes.clear();
    bytes.append(THelpFile::magic);
    put16(bytes, THelpFile::version);
    put16(bytes, static_cast<unsigned>(topics.size()));
    put32(bytes, static_cast<uint32_t>(total));
    // Offsets count from the start of the file, so the first record begins right behind the index.
    size_t off = THelpFile::headerSize + topics.size() * THelpFile::indexEntrySize;
    for (size_t i = 0; i < topics.size(); ++i) {
        put16(bytes, topics[i]->context);
        put32(bytes, static_cast<uint32_t>(off));
        put32(bytes, static_cast<uint32_t>(records[i].size()));
        off += records[i].size();
    }
    for (const std::string& rec : records) bytes += rec;
    return true;
}
