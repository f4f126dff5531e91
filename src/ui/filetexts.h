// Words for what went wrong with a file, and file names made fit for a message box or a label.
#pragma once
#include <cstddef>
#include <string>

#include "core/textstream.h"

// The reason in words: the system's text for an errno, or what the name stands for when it
// is not a file ("It is a directory, not a file").
std::string fileErrorText(const FileError& error);

// A file name as the screen shows it: code page 437, control characters as '?' (a line feed
// or the centring code would break a message), shortened to width columns. A long path loses
// its leading folders first (".../progs/first.dat"); a name that is long by itself keeps its
// beginning and its end around "...".
std::string shownFileName(const std::string& path, size_t width);

// A message box text: the headline centred, then "name: reason" centred on the second line.
std::string fileMessage(const std::string& headline, const std::string& path, const FileError& error);
