// Words for what went wrong with a file, and file names made fit for a message box or a label.
#pragma once
#include <cstddef>
#include <string>

#include "core/programfile.h"
#include "core/textstream.h"

// fileErrorText, the reason in words, comes with the program files.

// A file name as the screen shows it: code page 437, control characters as '?' (a line feed
// or the centring code would break a message), shortened to width columns. A long path loses
// its leading folders first (".../progs/first.dat"); a name that is long by itself keeps its
// beginning and its end around "...".
std::string shownFileName(const std::string& path, size_t width);

// A message box text: the headline centred, then "name: reason" centred on the second line.
std::string fileMessage(const std::string& headline, const std::string& path, const FileError& error);
