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
  double value = static_cast<double>(bytes) / 1000.0;
  int unit = 0;
  while (value >= 999.95 && unit + 1 < static_cast<int>(sizeof kUnits / sizeof kUnits[0])) {
    value /= 1000.0;
    ++unit;
  }
  char text[32];
  snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}
