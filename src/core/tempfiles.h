// Temporary files made beside a file being written, and the record that lets a later start tidy
// what a killed run left behind. The tidy never looks through a folder: it reads the records, and
// touches only names a record holds, so a user's file is never taken for a leftover.
//
// A record is a small file in the state directory's "unfinished" folder, one for each process
// while it has a temporary file in progress. It holds "+PATH" before the file is made and "-PATH"
// once it is renamed or removed. The process keeps a lock on it while it runs; a record nobody
// holds belongs to a run that ended without finishing.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// A temporary file's name: this prefix and tempFileRandom letters or digits.
inline constexpr char tempFilePrefix[] = ".kavlina-partial-";
inline constexpr size_t tempFileRandom = 12;

bool isTempFileName(const char* name);

// The folder of the records; empty when the state directory is not known.
std::string tempRecordDirectory();

// Makes a new temporary file in dir (exclusively, mode 0600, close-on-exec), recorded before it
// exists. Returns its descriptor and sets path, or -1 with errno. When no record can be kept the
// file is made all the same: a save never fails for want of one.
int createTempFile(const std::string& dir, std::string& path);

// The temporary file made at path is gone (renamed over its target, or removed).
void tempFileGone(const std::string& path);

// Removes every record whose run has ended and returns the temporary files it left in progress
// (absolute paths, deduplicated). Records of runs still going are left alone.
std::vector<std::string> takeAbandonedTempFiles(const std::string& recordDir = tempRecordDirectory());

// For the recovery writer, which also runs in a fatal signal's handler where nothing may
// allocate: prepareCrashTempRecord builds the record's name beforehand; recordCrashTemp records
// the one temporary file it makes, crashTempGone drops that record again. Only system calls.
void prepareCrashTempRecord();
void recordCrashTemp(const char* path);
void crashTempGone();
