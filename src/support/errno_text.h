// The one way failures of system calls are told: what was being done, then the C library's text
// for errno as it stands. Any thread (the text comes from strerror, read at once).
#pragma once

#include <string>

// "<what>: <strerror(errno)>", e.g. "cannot open /x: No such file or directory".
std::string Errno(const std::string& what);
