// Writing a whole buffer to a descriptor: write(2) may take less than asked (pipes, signals, a
// nearly full disk), so every caller that needs all of it loops the same way.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

// False on the first failing write (errno tells why) or one that writes nothing.
inline bool WriteAll(int fd, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    ssize_t n = write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}
