// Wrapped executables larger than 2 GiB and 4 GiB: the launcher must find its Params block and its
// tail behind offsets that overflow a 32-bit long or a 32-bit size, on the 32-bit build as well as
// on x86-64. The files are sparse (the big stretch is a hole), so they take a few megabytes of
// disk and the launcher reads the hole as zeros.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/tail_fixtures.h"
#include "support/test_support.h"
#include "tail_writer.h"

namespace {

using tailtest::HasLine;

constexpr int64_t kTwoGiB = int64_t{1} << 31;
constexpr int64_t kFourGiB = int64_t{1} << 32;

// One piece of a sparse file: bytes written at the current end, or a hole of a given size.
struct Piece {
  std::string bytes;
  int64_t hole = 0;
};

// Writes the pieces in order, leaving holes unwritten, and makes the file executable.
bool WriteSparse(const std::string& path, const std::vector<Piece>& pieces, std::string* error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) {
    *error = "cannot create " + path;
    return false;
  }
  bool ok = true;
  for (const Piece& piece : pieces) {
    if (piece.hole > 0) {
      ok = lseek(fd, static_cast<off_t>(piece.hole), SEEK_CUR) >= 0;
    } else {
      ok = write(fd, piece.bytes.data(), piece.bytes.size()) ==
           static_cast<ssize_t>(piece.bytes.size());
    }
    if (!ok) break;
  }
  if (close(fd) != 0) ok = false;
  if (!ok) *error = "cannot write " + path;
  return ok;
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Disk blocks the file really takes, in bytes.
int64_t AllocatedBytes(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_blocks) * 512 : -1;
}

// The header fields of a file entry whose data (length bytes) follows as a hole.
std::string FileEntryHeader(const std::string& path, int64_t length) {
  return std::string("0") + '\0' + path + '\0' + std::to_string(length) + '\0';
}

class LargeWrapper : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(user_.ok());
    launcher_ = testsupport::ReadFile(testsupport::LauncherPath());
    ASSERT_FALSE(launcher_.empty());
    StaticFieldValues fields = tailtest::PlainLauncherFields();
    fields.app_name = "LargeTail";
    fields.update_url = "http://127.0.0.1:9/large";
    tail_head_ = TailMarkerBytes() + EncodeStaticFields(fields);
    std::string region;
    std::string error;
    ASSERT_TRUE(EncodeParamsRegion({{"jre_name", "jre-large"}}, &region, &error)) << error;
    params_block_ = EncodeParamsBlock(region);
  }

  // Writes the file and checks that it is as large as meant and really sparse; a file system
  // without holes would need gigabytes, so the test is skipped there.
  void Build(const std::vector<Piece>& pieces, int64_t at_least) {
    std::string error;
    ASSERT_TRUE(WriteSparse(exe_, pieces, &error)) << error;
    ASSERT_GT(FileSize(exe_), at_least);
    if (AllocatedBytes(exe_) > (int64_t{256} << 20)) {
      GTEST_SKIP() << "the temporary folder's file system stores no holes";
    }
  }

  // Runs the wrapper and checks that both property phases read what the file holds.
  void ExpectPropertiesRead() {
    testsupport::RunOptions options = user_.Options();
    options.timeout_seconds = 600;  // a hang shows as timed_out, not as a stuck test run
    testsupport::RunResult run = testsupport::RunProcess({exe_, "-s"}, options);
    ASSERT_FALSE(run.timed_out) << run.out;
    std::vector<std::string> lines = tailtest::LoggedLines(run.out);
    EXPECT_FALSE(HasLine(lines, "Could not find marker: Params")) << run.out;
    EXPECT_FALSE(HasLine(lines, "Could not find marker: Tail")) << run.out;
    EXPECT_TRUE(HasLine(lines, "[Extractor] Found Params marker. Extracting now...")) << run.out;
    EXPECT_TRUE(HasLine(lines, "[DynProps] JRE name from dynamic launch properties is jre-large"))
        << run.out;
    EXPECT_TRUE(HasLine(lines, "[Extractor] Found tail marker")) << run.out;
    EXPECT_TRUE(HasLine(lines, "[Extractor] Required Java version 1.8")) << run.out;
    EXPECT_TRUE(HasLine(lines, "[Extractor] Will use Static Update URL: http://127.0.0.1:9/large"))
        << run.out;
    EXPECT_TRUE(HasLine(lines, "[Extractor] Public key length 0 (no public key)")) << run.out;
  }

  testsupport::TempDir dir_;
  testsupport::ThrowawayUser user_;
  std::string exe_ = dir_ / "large-wrapper";
  std::string launcher_;
  std::string tail_head_;
  std::string params_block_;
};

// The tail marker sits just past 2 GiB, so the scan for it crosses the offset where a signed
// 32-bit position turns negative; the Params block is read at its place at the end of the file.
// Just past 2 GiB rather than 4 GiB: the whole stretch before the marker is scanned.
TEST_F(LargeWrapper, TailMarkerBeyondTwoGiBIsFound) {
  const int64_t hole = kTwoGiB + 4096 - static_cast<int64_t>(launcher_.size());
  Build({{launcher_}, {"", hole}, {tail_head_}, {params_block_}}, kTwoGiB);
  if (IsSkipped()) return;
  ExpectPropertiesRead();
}

// A payload of three entries of nearly 1.5 GiB each behind the fields: the tail marker is found
// at once, and the Params block ends the file beyond 4 GiB, where a position cut to 32 bits
// would point back into the launcher's image.
TEST_F(LargeWrapper, ParamsBlockBeyondFourGiBIsFound) {
  const int64_t entry = (kFourGiB / 3) + 1;
  std::vector<Piece> pieces = {{launcher_ + tail_head_}};
  for (int i = 0; i < 3; ++i) {
    pieces.push_back({FileEntryHeader("payload-" + std::to_string(i), entry)});
    pieces.push_back({"", entry});
  }
  pieces.push_back({params_block_});
  Build(pieces, kFourGiB);
  if (IsSkipped()) return;
  ExpectPropertiesRead();
}

}  // namespace
