// The program as a document to print or keep: one self-contained HTML file (inline CSS, no
// scripts, nothing fetched) with a cover block, the step table in pages for A4 and Letter with
// the header repeated on each, and the timeline of the eight outputs as inline SVG. The same
// program, options and cover give the same bytes.
#pragma once
#include <string>

#include "core/store.h"

struct DocumentCover {
    std::string fileName;  // "station.dat"
    std::string fileDate;  // when the file was last written, "2026-12-01 10:00 UTC"; may be empty
    std::string version;   // the kavlina that made the document
};

// When the file at path was last written, in UTC ("2026-12-01 10:00 UTC"); empty when there is
// no such file.
std::string fileDateText(const std::string& path);

// Steps on one printed page of the table: they fit the height of Letter, the shorter sheet.
inline constexpr int documentStepsPerPage = 40;

// The timeline alone: one lane per output, a bar for each time it is on, in seconds along x.
// standalone: with its XML declaration and namespace, as a file of its own.
std::string timelineSvg(const ProgramStore& program, bool standalone);

// The whole document.
std::string programHtml(const ProgramStore& program, const SetupOptions& options, const DocumentCover& cover);
