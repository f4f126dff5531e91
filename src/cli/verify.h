// The read back that verify and download --verify share.
#pragma once
#include <string>

#include "cli/devicerun.h"

// Uploads from the port (part `part` of its task) and compares the steps the program holds;
// exitDifferent names the first differing step with both values and how many differ.
PortOutcome verifyOnPort(PortWork& work, int part, const ProgramStore& program, const std::string& file);
