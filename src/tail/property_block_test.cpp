#include "tail/property_block.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

std::string Bytes(const PropertyBlock* b) { return std::string(b->bytes, BlockLength(b) + 2); }

TEST(PropertyBlock, AppendsKeyAndValueEntriesWithTheEmptyValueMark) {
  PropertyBlock* b = CreatePropertyBlock();
  EXPECT_EQ(BlockLength(b), 0u);
  EXPECT_TRUE(AddStaticProperty(b, "update_url", "D"));
  EXPECT_TRUE(AddDynamicProperty(b, "update_url", "http://h/x"));
  EXPECT_TRUE(AddStaticProperty(b, "wrapper_app_version", ""));
  EXPECT_EQ(Bytes(b),
            "tsstat_update_url\0D\0tsdyna_update_url\0http://h/x\0"
            "tsstat_wrapper_app_version\0\x04\0\0"s);
  // A copy keeps the entries and has room to grow.
  PropertyBlock* copy = CopyPropertyBlock(b, 100);
  EXPECT_TRUE(AddStaticProperty(copy, "x", "y"));
  EXPECT_EQ(Bytes(copy), Bytes(b).substr(0, BlockLength(b)) + "\0tsstat_x\0y\0\0"s);
}

TEST(PropertyBlock, AFullBlockStopsAddingAndStaysWellFormed) {
  PropertyBlock* b = CreatePropertyBlock(40);
  ASSERT_TRUE(AddDynamicProperty(b, "a", "0123456789"));  // 21 bytes
  std::string before = Bytes(b);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(AddDynamicProperty(b, "b", "0123456789"));
  EXPECT_FALSE(AddDynamicProperty(b, "c", ""));  // would fit, but the block is full now
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Bytes(b), before);
  EXPECT_TRUE(b->full);
  EXPECT_NE(log.find("property block of 40 bytes is full; dropping property tsdyna_b"),
            std::string::npos);
  EXPECT_EQ(log.find("tsdyna_c"), std::string::npos);  // logged once, not per property

  // Exactly full: the last entry's two NULs are the block's last bytes.
  PropertyBlock* exact = CreatePropertyBlock(14);
  EXPECT_TRUE(AddStaticProperty(exact, "ab", "cd"));  // "tsstat_ab\0cd\0\0"
  EXPECT_EQ(BlockLength(exact), 12u);
}

}  // namespace
