// Free space on a file system, asked before a write whose size is known (a declared download, an
// archive entry's length), so that what cannot fit is refused before it fills the disk for
// everybody else. Plain functions; any thread.
#pragma once

#include <cstdint>
#include <string>

// Bytes this process may still write on the file system that holds path (or the open fd): what
// is free to ordinary users, and for root the blocks kept back for it as well. False (errno set)
// when the file system cannot be asked.
[[nodiscard]] bool FreeBytesAt(const char* path, uint64_t* bytes);
[[nodiscard]] bool FreeBytesOfFd(int fd, uint64_t* bytes);

// A byte count as people read it: "512 bytes", "3.4 MB", "1.5 GB" (powers of 1000, as disk
// tools and file managers show sizes).
std::string DescribeBytes(uint64_t bytes);
