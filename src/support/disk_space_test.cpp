/*
 * Checks the byte formatting at its rounding edges and the two free-space queries against a real
 * folder, including a failing path.
 */
#include "support/disk_space.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "support/test_support.h"

namespace {

TEST(DiskSpace, BytesReadAsPeopleReadThem) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},          {1, "1 byte"},          {999, "999 bytes"},
      {1000, "1.0 kB"},        {1048576, "1.0 MB"},    {10485760, "10.5 MB"},
      {1500000000, "1.5 GB"},  {999950000, "1.0 GB"},  {999949999, "999.9 MB"},
      {1050, "1.1 kB"},        {UINT64_MAX, "18.4 EB"},
  };
  // 999949999 is 9999 tenths of a MB with 49999 left over, under half of 100000, so it stays
  // "999.9 MB"; one byte more rounds to 10000 tenths and moves on to "1.0 GB".
  for (const Case& c : cases) EXPECT_EQ(DescribeBytes(c.bytes), c.text) << c.bytes;
}

TEST(DiskSpace, FreeSpaceOfAFolderAndAnOpenFile) {
  testsupport::TempDir dir("tessarin-space");
  uint64_t by_path = 0, by_fd = 0;
  ASSERT_TRUE(FreeBytesAt(dir.path().c_str(), &by_path));
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(FreeBytesOfFd(fd, &by_fd));
  close(fd);
  EXPECT_GT(by_path, 0u);
  EXPECT_GT(by_fd, 0u);
  uint64_t untouched = 7;
  EXPECT_FALSE(FreeBytesAt((dir / "missing/folder").c_str(), &untouched));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(untouched, 7u);
}

}  // namespace
