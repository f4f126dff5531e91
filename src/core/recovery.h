// Recovery files: the program in memory written where it can be when the editor has to end
// without asking (a signal, a terminal too small to ask on), and what a save or a recovery that
// was cut short left behind.
#pragma once
#include <ctime>
#include <string>
#include <vector>

#include "core/store.h"
#include "core/tempfiles.h"
#include "core/textstream.h"

inline constexpr char recoveryPrefix[] = "kavlina-recovery-";

struct RecoveryPlace {
    std::string dir;
    bool create = false;    // made (with its parents, for this user only) when missing
    unsigned mode = 0666;   // of the file, before the umask
};

// The user's state directory for kavlina: $XDG_STATE_HOME/kavlina when that is an absolute path,
// else $HOME/.local/state/kavlina; empty when neither is known.
std::string stateDirectory();

// Where a recovery file is tried, in order: the current directory; the state directory (made
// when missing); /tmp, where the file is readable by this user alone.
std::vector<RecoveryPlace> recoveryPlaces();

struct RecoveryFailure {
    std::string dir;
    FileError error;
};

struct RecoveryResult {
    std::string path;                       // where the program went; empty when nowhere
    std::vector<RecoveryFailure> refused;   // the places tried first, and why each did not take it
    bool ok() const { return !path.empty(); }
};

// Writes program to a new kavlina-recovery-DATE-TIME.dat (a number added when the
// name is taken) in the first place that takes it. No file is ever replaced, a kill part-way
// leaves no partial recovery file under that name, and the program in memory is not changed.
// The path is absolute where the directory can be told. The writing itself is the crash
// writer's own (below): one way to a recovery file, whether the end could ask or not.
RecoveryResult writeRecoveryFile(const ProgramStore& program,
                                 const std::vector<RecoveryPlace>& places = recoveryPlaces(),
                                 std::time_t when = std::time(nullptr));

struct Leftovers {
    std::vector<std::string> kept;   // whole programs, now under a recovery name
    int removed = 0;
};

// Tidies the temporary files that runs which ended without finishing (a kill, a crash, a power
// cut) left on their records (see tempfiles.h); no folder is looked through and nothing else is
// touched. One that holds a whole program file may be the only copy of those edits: it is kept
// under a recovery name beside it. The rest (part of a file, or a settings file) is removed. Only
// regular files of this user are touched.
Leftovers tidyLeftovers(const std::string& recordDir = tempRecordDirectory());

// What a crash still saves. prepareCrashRecovery works out beforehand what the writing needs (the
// places of recoveryPlaces, the time zone's offset); writeCrashRecovery then writes the program in
// memory, when it holds unsaved edits, to a new recovery file by the same writer as
// writeRecoveryFile, using only async-signal-safe calls: it is meant for a fatal signal's
// handler, where nothing may allocate. The caller tells the user (lastCrashRecoveryPath names
// the file).
enum class CrashSave { nothingUnsaved, written, notWritten };
void prepareCrashRecovery();
CrashSave writeCrashRecovery(const ProgramStore& program);
// The file the last writeCrashRecovery wrote; empty when none.
const char* lastCrashRecoveryPath();
