// The Load and Save edited file commands: the file dialog, then the file steps, errors in boxes.
#pragma once
#include "core/programfile.h"

// Texts of the error boxes ("\x03" centres the line); null for LoadResult::ok.
const char* loadMessage(LoadResult r);
inline constexpr char saveErrorMessage[] = "\x03Save error !";

void loadProgramFile();
void saveProgramFile();
