#include "support/disk_space.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>

namespace {

uint64_t Usable(const struct statvfs& fs) {
  // Root may fill the blocks the file system keeps back; anybody else stops before them.
  const uint64_t blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
  return blocks * static_cast<uint64_t>(fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize);
}

}  // namespace

bool FreeBytesAt(const char* path, uint64_t* bytes) {
  struct statvfs fs;
  if (statvfs(path, &fs) != 0) return false;
  *bytes = Usable(fs);
  return true;
}

bool FreeBytesOfFd(int fd, uint64_t* bytes) {
  struct statvfs fs;
  if (fstatvfs(fd, &fs) != 0) return false;
  *bytes = Usable(fs);
  return true;
}

std::string DescribeBytes(uint64_t bytes) {
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  // Whole tenths of a unit, rounded half up, in integers: floating point decides "999.95 MB"
  // against "1.0 GB" differently with the 32-bit x87 unit's wider registers.
  uint64_t tenth = 100;  // bytes in a tenth of the current unit
  int unit = 0;
  uint64_t tenths = 0;
  for (;;) {
    tenths = bytes / tenth + (bytes % tenth >= tenth - bytes % tenth ? 1 : 0);
    if (tenths < 10000 || unit + 1 == static_cast<int>(sizeof kUnits / sizeof kUnits[0])) break;
    tenth *= 1000;
    ++unit;
  }
  char text[32];
  snprintf(text, sizeof text, "%llu.%llu %s", static_cast<unsigned long long>(tenths / 10),
           static_cast<unsigned long long>(tenths % 10), kUnits[unit]);
  return text;
}
