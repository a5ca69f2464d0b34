/*
 * Reads errno when called, so call it before anything changes errno.
 */
#include "support/errno_text.h"

#include <cerrno>
#include <cstring>

std::string Errno(const std::string& what) { return what + ": " + strerror(errno); }
