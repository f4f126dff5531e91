// The rules for a name a file is about to be written under, kept by every writer: what a
// command writes never lands on a file it reads, on a file it writes for something else, on an
// existing file nobody agreed to replace, or, through a symbolic link another user planted in a
// shared folder, on a file of the link's choosing.
#pragma once
#include <string>
#include <vector>

#include "core/textstream.h"

// untrustedLink when a symbolic link on the way to path lies in a sticky folder that others may
// write to (/tmp) and belongs neither to this user nor to the folder's owner; the kernel refuses
// to follow such a link (protected_symlinks), but realpath and readlink do not. none otherwise,
// and also for a name that does not exist (yet). A loop of links is a system error (ELOOP).
FileError untrustedLinkOn(const std::string& path);

// The two names stand for one file: the same inode, or, for names not made yet, the same name in
// the same folder.
bool sameFileName(const std::string& a, const std::string& b);

// Checks the name a command is about to write to, before any work starts:
// - untrustedLink as above; a folder, pipe, device or socket under the name (by its kind);
// - sameFile when it is one of `others` (the files the command reads, the names it writes
//   something else to);
// - exists when a file is there and replace is false;
// - the reason the file, or for a new one its folder, may not be written (EACCES, ENOENT, EROFS).
// none when the name may be written.
FileError checkTarget(const std::string& path, const std::vector<std::string>& others, bool replace);
