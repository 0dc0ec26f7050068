// One line of a text file read with the C runtime, for the configuration and
// language file readers.
#pragma once

#include <stdio.h>

#include <string>

// Reads one line of any length without its LF; every byte up to the LF is
// kept, NUL included, so no line runs into the next. False at the end of the
// file with nothing read.
bool ReadTextLine(FILE* file, std::string& line);
