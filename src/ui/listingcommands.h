// The File menu's listings: the program as text or CSV, and a program read from CSV.
#pragma once
#include "core/document.h"

// The first line of the box when a listing cannot be written or read; the name and the reason follow.
inline constexpr char exportErrorHeadline[] = "Export error !";
inline constexpr char importErrorHeadline[] = "Import error !";

// Ask for a file and write the listing to it: never over the program file, over another
// existing file only after a question.
void exportTextCommand(const Document& doc);
void exportCsvCommand(const Document& doc);
// The same for the printable document (HTML): cover, timeline, step table in pages.
void exportDocumentCommand(const Document& doc);
// Ask for a CSV file and, when every line of it is sound, make it the program in memory; one
// change to undo. A refused file changes nothing and the message names its bad lines.
void importCsvCommand(Document& doc);
