// The File menu's listings: the program as text or CSV, and a program read from CSV.
#pragma once
#include "core/document.h"

inline constexpr char exportErrorMessage[] = "\x03" "Export error !";
inline constexpr char importErrorMessage[] = "\x03" "Import error !";

// Ask for a file and write the listing to it.
void exportTextCommand(const Document& doc);
void exportCsvCommand(const Document& doc);
// Ask for a CSV file and, when every line of it is sound, make it the program in memory; one
// change to undo. A refused file changes nothing and the message names its bad lines.
void importCsvCommand(Document& doc);
