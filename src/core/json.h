// JSON as the command line's events and the audit log write it: objects built field by field on
// one line, and a reader for such a line's fields.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A JSON object built field by field, written as one line.
class JsonObject {
public:
    JsonObject& add(std::string_view key, std::string_view value);
    JsonObject& add(std::string_view key, const char* value) { return add(key, std::string_view(value)); }
    JsonObject& add(std::string_view key, const std::string& value) { return add(key, std::string_view(value)); }
    JsonObject& add(std::string_view key, long long value);
    JsonObject& add(std::string_view key, int value) { return add(key, static_cast<long long>(value)); }
    JsonObject& add(std::string_view key, double value);
    JsonObject& add(std::string_view key, bool value);
    JsonObject& addNull(std::string_view key);
    JsonObject& add(std::string_view key, const JsonObject& object);
    // A value that is JSON already (an array).
    JsonObject& addRaw(std::string_view key, const std::string& json) { return raw(key, json); }
    // Every field of another object, at this level.
    JsonObject& merge(const JsonObject& other);
    std::string text() const { return "{" + body_ + "}"; }
    bool empty() const { return body_.empty(); }

private:
    JsonObject& raw(std::string_view key, const std::string& value);
    std::string body_;
};

// A JSON string: quoted, escaped, bytes that are not UTF-8 as U+FFFD.
std::string jsonString(std::string_view text);

// The fields of one JSON object, in order, each value as its JSON text (a string still quoted);
// nothing when text is not one object, whitespace around it aside.
std::optional<std::vector<std::pair<std::string, std::string>>> jsonFields(std::string_view text);
// A JSON string's value (its escapes decoded, \u to UTF-8); nothing when json is not a string.
std::optional<std::string> jsonStringValue(std::string_view json);
