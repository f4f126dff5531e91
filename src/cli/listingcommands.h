// `kavlina export` and `kavlina import`: the listings of a program file, without the screen.
#pragma once
#include <cstdio>
#include <string_view>
#include <vector>

// export FILE.dat [--csv | --text] [-o OUT]: the program file as a text listing (the default)
// or as CSV, on standard output or into OUT. 0 done, 1 a file could not be read or written,
// 2 a usage error.
int exportCommand(const std::vector<std::string_view>& args, std::FILE* out, std::FILE* err);
// import FILE.csv -o FILE.dat: a program file made from CSV. Nothing is written when a line
// is refused; each refused line is named on standard error. Exit status as for export.
int importCommand(const std::vector<std::string_view>& args, std::FILE* out, std::FILE* err);

inline constexpr std::string_view exportUsage = "usage: kavlina export FILE.dat [--csv | --text] [-o OUT]\n";
inline constexpr std::string_view importUsage = "usage: kavlina import FILE.csv -o FILE.dat\n";
