// The program being edited and all that belongs to it: its options, the file it came from, the
// modified mark (program.modified) and the undo history. The application holds the one document
// of the editor and passes it by reference; the command line reads each file into a program of
// its own. Nothing in core keeps a document or a program of its own.
#pragma once
#include <string>

#include "core/history.h"
#include "core/store.h"

struct Document {
    ProgramStore program;
    SetupOptions options;
    std::string path;         // full path of the file chosen in the last file dialog; any length
    std::string origin;       // with no file: where the program came from (an imported .csv)
    ProgramHistory history;

    // Every slot to its default, currentStep 0, and nothing left to undo: a fresh program (the
    // step count, the options and the path stay as they are).
    void clearSlots();
};

// Wraps a change of doc's program: begin() on construction, commit() on destruction unless
// cancelled or committed before.
class ProgramChange {
public:
    ProgramChange(Document& doc, const char* label, bool marks = true) : doc_(doc) {
        doc_.history.begin(doc_.program, label, marks);
    }
    ~ProgramChange() {
        if (open_) doc_.history.commit(doc_.program);
    }
    ProgramChange(const ProgramChange&) = delete;
    ProgramChange& operator=(const ProgramChange&) = delete;
    bool commit() {
        if (!open_) return false;
        open_ = false;
        return doc_.history.commit(doc_.program);
    }
    void cancel() {
        if (open_) doc_.history.cancel();
        open_ = false;
    }

private:
    Document& doc_;
    bool open_ = true;
};
