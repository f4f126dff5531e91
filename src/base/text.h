// Small text helpers every layer uses.
#pragma once
#include <cctype>
#include <string>

// The ASCII letters of s in lower case; other bytes as they are.
inline std::string lowercase(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
