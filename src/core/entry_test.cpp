#include "core/entry.h"

#include <gtest/gtest.h>

// execve accepts an empty argument vector; the entry point must not read before its start.
TEST(LauncherMain, WithoutAProgramNameEndsAtOnce) {
  char* no_arguments[] = {nullptr};
  EXPECT_EQ(LauncherMain(0, no_arguments), 1);
  EXPECT_EQ(LauncherMain(1, no_arguments), 1);
}
