// The Load and Save edited file commands: the file dialog, then the file steps, errors in boxes;
// and the current file, shown on the main screen.
#pragma once
#include <string>

#include "core/document.h"
#include "core/programfile.h"

class TView;

inline constexpr char loadErrorHeadline[] = "Load error !";
inline constexpr char saveErrorHeadline[] = "Save error !";

// The error box of a load that failed: "Incorrect file !", or "Load error !" with the file
// name and the reason.
std::string loadMessage(const std::string& path, LoadResult r, const LoadDetails& details);
// The warning box of a load that succeeded with a doubtful value; empty when there is none.
std::string loadWarningMessage(const std::string& path, const LoadDetails& details);


// Before a command replaces the program in memory: when it holds unsaved edits, "Edited file not
// saved!" and the question. Yes saves (going on only after a save that succeeded), No goes on
// over the edits, Cancel or Esc stops. True to go on.
bool askToSaveEdits(Document& doc, const char* question);

// F3. When the program holds unsaved edits it asks first: Yes saves (and loads only after a
// save that succeeded), No loads over the edits, Cancel or Esc does nothing. A cancelled or
// failed load changes nothing. True when a file was loaded.
bool loadProgramFile(Document& doc);
// The file named when the editor starts: loaded as F3 loads a chosen file, with the same boxes;
// a file that is not there yet gives a new program that F2 offers to save under that name.
void openStartFile(Document& doc, const std::string& path);
// F2. The file dialog offers the document's file; another file that exists is replaced only
// after a question. True only when the program was written.
bool saveProgramFile(Document& doc);

// The document's file name and a mark while its program holds unsaved edits, for the labels' row
// between the identification and the port labels (TDeskTop::insertLabel, stretched), so dialogs
// cover it.
TView* makeFileLabel(const Document& doc);
