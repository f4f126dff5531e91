// The editor as a dialogue of lines: for a terminal that cannot move the cursor (TERM=dumb, a
// printing terminal, an editor's shell buffer) and for a screen reader that speaks one line at a
// time. Numbered menus, one fact a line, questions answered by a number or a word, no boxes; the
// same program in memory, files, device commands, options and help as the full screen.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "core/document.h"
#include "core/portlist.h"

// Runs the dialogue on in/out until the user quits or the input ends; unsaved edits at the end
// of the input go to a recovery file, as when the terminal of the full screen is lost. The help
// is the first good file of helpPlaces. Returns the exit status.
int runLineMode(Document& doc, PortChoice& ports, const std::string& fileToEdit,
                const std::vector<std::string>& helpPlaces, std::FILE* in, std::FILE* out);

// "Step 4: outputs 3 and 4 on, 3 s, starts at 0:00:19" (step is 0-based).
std::string stepSentence(const ProgramStore& program, int step);
