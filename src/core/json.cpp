/*
 * Writes JSON objects as text and reads them back one level deep. On the writing side, the add
 * methods turn their value into JSON text and pass it to raw, which appends it to the members
 * gathered in body_. On the reading side, jsonFields moves a Reader along the text and cuts out
 * each member by the positions before and after it. Keys come back decoded, but values stay as raw
 * JSON, so a caller passes a string value on to jsonStringValue.
 */
#include "core/json.h"

#include <cmath>
#include <cstdio>

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // A whole UTF-8 sequence passes; anything else becomes U+FFFD.
            int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
            // Lead bytes C0 and C1 could only spell ASCII the long way, and those above F4 would
            // pass U+10FFFF, so both are refused. A sequence cut off by the end of the text fails
            // on its length before its later bytes are read.
            bool sound = len > 0 && i + len <= text.size() && c >= 0xC2 && c <= 0xF4;
            for (int k = 1; sound && k < len; ++k)
                sound = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            if (sound) {
                out.append(text.substr(i, len));
                i += len;
            } else {
                // Only the one bad byte is passed over, and the next is judged afresh: E2 followed
                // by 'A' gives U+FFFD and then 'A'.
                out += "\xEF\xBF\xBD";
                ++i;
            }
        }
    }
    return out + "\"";
}

// The value goes in as it is, so it must already be valid JSON. Keys are not checked against
// earlier ones: adding the same key twice writes it twice.
JsonObject& JsonObject::raw(std::string_view key, const std::string& value) {
    if (!body_.empty()) body_ += ',';
    body_ += jsonString(key);
    body_ += ':';
    body_ += value;
    return *this;
}

JsonObject& JsonObject::add(std::string_view key, std::string_view value) { return raw(key, jsonString(value)); }
JsonObject& JsonObject::add(std::string_view key, long long value) { return raw(key, std::to_string(value)); }
JsonObject& JsonObject::add(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }
JsonObject& JsonObject::addNull(std::string_view key) { return raw(key, "null"); }
JsonObject& JsonObject::add(std::string_view key, const JsonObject& object) { return raw(key, object.text()); }

JsonObject& JsonObject::add(std::string_view key, double value) {
    // JSON has no way to write NaN or infinity, so the key is kept with null. Finite values get
    // three decimals: 2.5 becomes 2.500.
    if (!std::isfinite(value)) return addNull(key);
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", value);
    return raw(key, b);
}

// body_ holds the members without the outer braces, so two objects join with a single comma. The
// early return for an empty other avoids a trailing one.
JsonObject& JsonObject::merge(const JsonObject& other) {
    if (other.body_.empty()) return *this;
    if (!body_.empty()) body_ += ',';
    body_ += other.body_;
    return *this;
}

namespace {

// A small reader: enough for the lines we write, strict about what it accepts.
class Reader {
public:
    explicit Reader(std::string_view t) : t_(t) {}
    void blanks() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\r' || t_[i_] == '\n')) ++i_;
    }
    bool at(char c) {
        blanks();
        return i_ < t_.size() && t_[i_] == c;
    }
    // Moves on only when the character is there. After a failed eat just the blanks are passed, so
    // another character can be tried at the same place.
    bool eat(char c) {
        if (!at(c)) return false;
        ++i_;
        return true;
    }
    bool done() {
        blanks();
        return i_ == t_.size();
    }
    // Skips one value; false when there is none. depth guards against a stack of brackets.
    bool value(int depth = 0) {
        blanks();
        if (i_ >= t_.size() || depth > 64) return false;
        const char c = t_[i_];
        if (c == '"') return string();
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++i_;
            // An empty object or array has to be settled here, because the loop below expects at
            // least one member. It also means that [1,] is refused: after the comma a value must
            // follow.
            if (eat(close)) return true;
            do {
                if (c == '{') {
                    if (!string() || !eat(':')) return false;
                }
                if (!value(depth + 1)) return false;
            } while (eat(','));
            return eat(close);
        }
        for (std::string_view word : {"true", "false", "null"})
            if (t_.substr(i_, word.size()) == word) {
                i_ += word.size();
                return true;
            }
        const size_t start = i_;
        if (i_ < t_.size() && t_[i_] == '-') ++i_;
        while (i_ < t_.size() && ((t_[i_] >= '0' && t_[i_] <= '9') || t_[i_] == '.' || t_[i_] == 'e' ||
                                  t_[i_] == 'E' || t_[i_] == '+' || t_[i_] == '-'))
            ++i_;
        // An empty run means that no value starts here, and a minus sign alone is not a number.
        return i_ > start && (t_[start] != '-' || i_ > start + 1);
    }
    bool string() {
        blanks();
        if (i_ >= t_.size() || t_[i_] != '"') return false;
        for (++i_; i_ < t_.size(); ++i_) {
            // The character after a backslash is stepped over unseen, so that \" does not end the
            // string. Which escapes are valid is left to jsonStringValue.
            if (t_[i_] == '\\') {
                ++i_;
                continue;
            }
            if (t_[i_] == '"') {
                ++i_;
                return true;
            }
            if (static_cast<unsigned char>(t_[i_]) < 0x20) return false;
        }
        return false;
    }
    size_t pos() const { return i_; }
    std::string_view text() const { return t_; }

private:
    std::string_view t_;
    size_t i_ = 0;
};

// The callers' four hex digits reach FFFF at most, so three bytes are enough. U+00E9 takes two: C3
// from its upper bits and A9 from the lower six.
void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// Fields keep the order of the text, repeated keys included. One error anywhere gives nullopt,
// never the fields read up to it.
std::optional<std::vector<std::pair<std::string, std::string>>> jsonFields(std::string_view text) {
    Reader r(text);
    std::vector<std::pair<std::string, std::string>> fields;
    if (!r.eat('{')) return std::nullopt;
    if (!r.eat('}')) {
        do {
            r.blanks();
            const size_t keyStart = r.pos();
            if (!r.string()) return std::nullopt;
            std::optional<std::string> key = jsonStringValue(text.substr(keyStart, r.pos() - keyStart));
            if (!key || !r.eat(':')) return std::nullopt;
            r.blanks();
            const size_t valueStart = r.pos();
            if (!r.value()) return std::nullopt;
            // The reader stops right behind the value, so blanks before the next comma are left
            // out. For {"a": "x" } the value is "x", with its quotes.
            fields.emplace_back(std::move(*key), std::string(text.substr(valueStart, r.pos() - valueStart)));
        } while (r.eat(','));
        if (!r.eat('}')) return std::nullopt;
    }
    // Anything but blanks after the closing brace makes the whole text invalid.
    if (!r.done()) return std::nullopt;
    return fields;
}

std::optional<std::string> jsonStringValue(std::string_view json) {
    // The size test comes first because a single quote character would otherwise pass as both the
    // opening and the closing one.
    if (json.size() < 2 || json.front() != '"' || json.back() != '"') return std::nullopt;
    std::string out;
    for (size_t i = 1; i + 1 < json.size(); ++i) {
        const char c = json[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        // The escaped character must lie before the closing quote. In the three characters "\" the
        // backslash would take that quote as its own, so the text is refused.
        if (++i + 1 > json.size() - 1) return std::nullopt;
        switch (json[i]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            // Keeps the four digits inside the text. If the last of them falls on the closing
            // quote, the digit test below refuses it.
            if (i + 4 >= json.size()) return std::nullopt;
            unsigned cp = 0;
            for (int k = 1; k <= 4; ++k) {
                const char h = json[i + k];
                const int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10
                              : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
                if (d < 0) return std::nullopt;
                cp = cp * 16 + static_cast<unsigned>(d);
            }
            appendUtf8(out, cp);
            // Moves to the last hex digit; the loop's own step then goes past it.
            i += 4;
            break;
        }
        default: return std::nullopt;
        }
    }
    return out;
}
