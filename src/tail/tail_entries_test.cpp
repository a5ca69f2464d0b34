#include "tail/tail_entries.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

std::string Field(const std::string& text) { return text + '\0'; }

// Bytes in front of the entries and behind them, so that start and end are offsets into a file
// as in the launcher's own: the image before, the Params block after.
const std::string kBefore = "image bytes";
const std::string kAfter = "params block";

// A folder entry, a file of 5 bytes and an empty file: what a tail's entries look like.
const std::string kEntries[] = {
    Field("1") + Field("folder"),
    Field("0") + Field("folder/five.bin") + Field("5") + "12345",
    Field("0") + Field("empty.bin") + Field("0"),
};

struct TailFile {
  testsupport::TempDir dir;
  std::string path = dir / "wrapper";
  int64_t start = static_cast<int64_t>(kBefore.size());
  int64_t end = -1;

  explicit TailFile(const std::string& entries) {
    EXPECT_TRUE(testsupport::WriteFile(path, kBefore + entries + kAfter));
    end = start + static_cast<int64_t>(entries.size());
  }
};

TEST(CountWholeTailEntries, CountsOnlyEntriesThatLieWholeBeforeTheEnd) {
  const std::string all = kEntries[0] + kEntries[1] + kEntries[2];
  TailFile file(all);
  EXPECT_EQ(CountWholeTailEntries(file.path.c_str(), file.start, file.end, 10), 3);
  // Never counts beyond what is wanted.
  EXPECT_EQ(CountWholeTailEntries(file.path.c_str(), file.start, file.end, 2), 2);

  // Every cut point: the entries before the cut are whole, the one it falls in is not.
  size_t entry_end = 0;
  for (int entry = 0; entry < 3; ++entry) {
    const size_t entry_start = entry_end;
    entry_end += kEntries[entry].size();
    for (size_t cut = entry_start; cut < entry_end; ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      EXPECT_EQ(CountWholeTailEntries(file.path.c_str(), file.start,
                                      file.start + static_cast<int64_t>(cut), 10),
                entry);
    }
  }
  // Without an end the file's end counts: the trailing bytes are no entry.
  EXPECT_EQ(CountWholeTailEntries(file.path.c_str(), file.start, -1, 10), 3);
}

TEST(CountWholeTailEntries, MalformedOrMissingInputCountsNoFurther) {
  const struct {
    const char* what;
    std::string entries;
    int whole;
  } cases[] = {
      {"empty type ends the entries", kEntries[0] + Field("") + kEntries[1], 1},
      {"length not a number", kEntries[0] + Field("0") + Field("x") + Field("abc") + "123", 1},
      {"negative length", Field("0") + Field("x") + Field("-1"), 0},
      {"length beyond the end", Field("0") + Field("x") + Field("99999999999999999999") + "1", 0},
      {"path longer than its field", Field("0") + Field(std::string(1024, 'p')) + Field("1") + "x",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TailFile file(c.entries);
    EXPECT_EQ(CountWholeTailEntries(file.path.c_str(), file.start, file.end, 10), c.whole);
  }
  TailFile file(kEntries[0]);
  EXPECT_EQ(CountWholeTailEntries(file.path.c_str(), -1, file.end, 10), 0);
  EXPECT_EQ(CountWholeTailEntries((file.dir / "missing").c_str(), file.start, file.end, 10), -1);
}

}  // namespace
