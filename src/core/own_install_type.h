// The install type of a wrapped executable, read from its tail before the run flow reads it: the
// entry point decides by it whether a start must be rerun as root, and that decision comes before
// the diagnostic switches and the run flow. Reads the file exactly as the static property phase
// does (the tail marker, the fields up to "Install Type" with the same maxima, the tail ending at
// the Params block), so that both see the same type or this one sees none; logs nothing. Plain
// function; any thread.
#pragma once

#include <string>

// The "Install Type" field of the file at program_path. False (install_type empty) when the file
// cannot be read, has no Params block or tail marker, or its tail ends or holds a field longer
// than its maximum before that field.
bool ReadTailInstallType(const char* program_path, std::string* install_type);
