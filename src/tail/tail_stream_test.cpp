#include "tail/tail_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

using namespace std::string_literals;

#include "support/test_support.h"
#include "tail/markers.h"
#include "tail/ring_buffer.h"

namespace {

std::string Marker() {
  uint8_t bytes[kTailMarkerLength];
  AssembleTailMarker(bytes);
  return std::string(reinterpret_cast<char*>(bytes), kTailMarkerLength);
}

std::string ParamsBlock(const std::string& region) {
  uint8_t bytes[kParamsMarkerLength];
  AssembleParamsMarker(bytes);
  std::string marker(reinterpret_cast<char*>(bytes), kParamsMarkerLength);
  return marker + region + std::string(marker.rbegin(), marker.rend());
}

// Runs FindMarker for the tail marker over content; returns its result and the position it left.
struct Found {
  int64_t result;
  int64_t position;
};
Found FindIn(const std::string& content, const std::string& marker,
             const MarkerAtEnd* at_end = nullptr) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "f", content);
  FILE* f = fopen((dir / "f").c_str(), "rbe");
  Found found;
  found.result = FindMarker(f, reinterpret_cast<const uint8_t*>(marker.data()), marker.size(),
                            "Tail", at_end);
  found.position = ftello(f);
  fclose(f);
  return found;
}

TEST(FindMarker, FindsTheFirstTrueOccurrence) {
  const std::string m = Marker();
  const std::string big(3 << 20, 'x');  // beyond one read of the scan
  struct Case {
    const char* name;
    std::string content;
    int64_t expected;  // offset behind the marker, or -1
  } cases[] = {
      {"at the start", m + "rest", 128},
      {"behind the image", "image" + m, 5 + 128},
      {"behind its own first byte", "img\x1d" + m, 4 + 128},
      {"behind a longer copy of its start", "img" + m.substr(0, 50) + m + "z", 3 + 50 + 128},
      {"behind two partial copies", m.substr(0, 1) + m.substr(0, 7) + m, 8 + 128},
      {"across the boundary of two reads", std::string((1 << 20) - 60, 'x') + m,
       (1 << 20) - 60 + 128},
      {"deep in a large file", big + m + big, static_cast<int64_t>(big.size()) + 128},
      {"twice: the first wins", "a" + m + "b" + m, 1 + 128},
      {"cut off at the end", "image" + m.substr(0, 127), -1},
      {"absent", big, -1},
      {"empty file", "", -1},
  };
  for (const Case& c : cases) {
    Found found = FindIn(c.content, m);
    EXPECT_EQ(found.result, c.expected) << c.name;
    if (c.expected >= 0) {
      EXPECT_EQ(found.position, c.expected) << c.name;
    }
  }
}

// The scan starts behind the launcher's ELF image; headers that do not describe an image inside the
// file make it scan from the start instead of skipping the marker.
TEST(FindMarker, SkipsTheExecutableImageOnlyWhenItsHeadersAddUp) {
  const std::string m = Marker();
  const std::string launcher = testsupport::ReadFile(testsupport::LauncherPath());
  ASSERT_GT(launcher.size(), 4096u);
  Found behind_image = FindIn(launcher + "appended" + m + "tail", m);
  EXPECT_EQ(behind_image.result, static_cast<int64_t>(launcher.size() + 8 + m.size()));

  // An ELF header whose section table lies far beyond the end of the file.
  std::string lying = launcher.substr(0, 64) + m + "rest";
  uint64_t far_away = uint64_t{1} << 40;
  memcpy(lying.data() + 0x28, &far_away, sizeof far_away);  // e_shoff of a 64-bit header
  EXPECT_EQ(FindIn(lying, m).result, static_cast<int64_t>(64 + m.size()));

  // A bare ELF identification without a whole header.
  EXPECT_EQ(FindIn(launcher.substr(0, 16) + m, m).result, static_cast<int64_t>(16 + m.size()));
}

TEST(FindMarker, ChecksTheFixedPositionAtTheEndFirstAndScansWhenItFails) {
  uint8_t bytes[kParamsMarkerLength];
  AssembleParamsMarker(bytes);
  const std::string m(reinterpret_cast<char*>(bytes), kParamsMarkerLength);
  const MarkerAtEnd at_end{static_cast<int64_t>(kParamsBlockSize)};
  const std::string region(kParamsRegionSize, 'r');
  const std::string image = "image\x59";
  const int64_t behind = static_cast<int64_t>(image.size() + kParamsMarkerLength);
  struct Case {
    const char* name;
    std::string content;
    int64_t expected;
  } cases[] = {
      {"well formed", image + ParamsBlock(region), behind},
      {"bytes appended behind the trailer", image + ParamsBlock(region) + "junk", behind},
      {"trailer damaged", image + ParamsBlock(region).substr(0, kParamsBlockSize - 1) + "!",
       behind},
      {"region cut short", image + m + "3\0a\0"s, behind},
      {"file shorter than a block", "tiny", -1},
  };
  for (const Case& c : cases) {
    Found found = FindIn(c.content, m, &at_end);
    EXPECT_EQ(found.result, c.expected) << c.name;
    if (c.expected >= 0) {
      EXPECT_EQ(found.position, c.expected) << c.name;
    }
  }
}

std::string Drain(RingBuffer* stream) {
  std::string out;
  char chunk[70000];
  int32_t got;
  while ((got = RingBuffer_read(stream, chunk, sizeof chunk)) > 0) out.append(chunk, got);
  return out;
}

TEST(StreamerReadFile, DeliversTheRestOfTheFileThenEndsTheStream) {
  testsupport::TempDir dir;
  std::string content;
  for (int i = 0; i < 300000; ++i) content.push_back(static_cast<char>(i * 31));
  testsupport::WriteFile(dir / "f", content);
  struct Case {
    int64_t skip;
    int64_t limit;
    size_t expected_size;
  } cases[] = {{0, -1, content.size()}, {1000, -1, content.size() - 1000},
               {10, 204800, 204800}, {299990, 204800, 10}, {0, 0, 0}};
  for (const Case& c : cases) {
    FILE* f = fopen((dir / "f").c_str(), "rbe");
    ASSERT_EQ(fseeko(f, c.skip, SEEK_SET), 0);
    // A stream that reaches the end of the file ends, so draining it never waits for ever.
    std::string got = Drain(Streamer_readFile(f, c.limit));
    EXPECT_EQ(got, content.substr(c.skip, c.expected_size)) << c.skip << " " << c.limit;
  }
}

TEST(StreamerReadFile, ConsumerClosingEarlyStopsTheReader) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "f", std::string(20 << 20, 'z'));
  FILE* f = fopen((dir / "f").c_str(), "rbe");
  int fd = fileno(f);
  RingBuffer* stream = Streamer_readFile(f);
  char chunk[100];
  ASSERT_GT(RingBuffer_read(stream, chunk, sizeof chunk), 0);
  RingBuffer_close(stream);
  // The reader, blocked on a full buffer, gives up and closes its file instead of reading on.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fcntl(fd, F_GETFD) != -1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

}  // namespace
