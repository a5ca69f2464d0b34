#include "marker_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "tail_writer.h"

namespace {

using testsupport::WriteFile;

const std::string kTail = TailMarkerBytes();
const std::string kParams = ParamsMarkerBytes();

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(MarkerGuard, RefusesLauncherImagesAReaderWouldMisread) {
  testsupport::TempDir dir;
  std::string wrapped = dir / "wrapped";
  std::string error;
  ASSERT_TRUE(WriteWrappedExecutable(testsupport::LauncherPath(), {}, {}, {}, wrapped, &error))
      << error;
  const std::string image = "\x7f" "ELF plain launcher bytes";
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;  // nullptr: accepted
  };
  const std::vector<Case> cases = {
      {"plain image", image, nullptr},
      {"the launcher that the build made", testsupport::ReadFile(testsupport::LauncherPath()),
       nullptr},
      {"a wrapped executable", testsupport::ReadFile(wrapped), "already a wrapped executable"},
      {"the tail marker inside", image + kTail + image, "holds the tail marker"},
      {"the Params marker inside", image + kParams + image, "holds the Params marker"},
      {"the Params marker at the very end", image + kParams, "holds the Params marker"},
      {"the tail marker's first byte at the end", image + kTail.substr(0, 1),
       "ends in the first 1 bytes of the tail marker"},
      {"half the tail marker at the end", image + kTail.substr(0, 64),
       "ends in the first 64 bytes of the tail marker"},
      {"all but one byte of the tail marker", kTail.substr(0, 127),
       "ends in the first 127 bytes of the tail marker"},
      // Only the tail marker follows the image: the start of the Params marker hides nothing.
      {"the Params marker's start at the end", image + kParams.substr(0, 63), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir / "image";
    ASSERT_TRUE(WriteFile(path, c.bytes));
    error.clear();
    bool ok = CheckLauncherImage(path, &error);
    if (c.message == nullptr) {
      EXPECT_TRUE(ok) << error;
    } else {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(Contains(error, c.message)) << error;
      EXPECT_TRUE(Contains(error, path)) << error;
    }
  }
}

TEST(MarkerGuard, NamesThePieceThatHoldsAMarkerWhateverTheChunks) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> pieces;  // label, bytes
    const char* message;
  };
  const std::vector<Case> cases = {
      {"clean pieces", {{"a", "some bytes"}, {"b", kParams.substr(1) + kTail.substr(1)}}, nullptr},
      {"Params marker in the second piece",
       {{"the splash image s.png", "PNG"}, {"the certificate store c", "x" + kParams + "y"}},
       "the certificate store c holds the Params marker (at byte 1)"},
      {"tail marker in a piece", {{"the version file", kTail}}, "the version file holds the tail"},
      {"marker across two pieces",
       {{"entry one", "ab" + kParams.substr(0, 10)}, {"entry two", kParams.substr(10) + "cd"}},
       "the end of entry one and the start of entry two together form the Params marker"},
  };
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{1000}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
      MarkerGuard guard;
      for (const auto& [label, bytes] : c.pieces) {
        guard.BeginPiece(label);
        for (size_t at = 0; at < bytes.size(); at += chunk) guard.Feed(bytes.substr(at, chunk));
      }
      std::string error;
      if (c.message == nullptr) {
        EXPECT_TRUE(guard.ok()) << guard.problem();
        EXPECT_TRUE(guard.CheckBeforeParamsMarker(&error)) << error;
      } else {
        EXPECT_FALSE(guard.ok());
        EXPECT_TRUE(Contains(guard.problem(), c.message)) << guard.problem();
        EXPECT_FALSE(guard.CheckBeforeParamsMarker(&error));
      }
    }
  }
}

TEST(MarkerGuard, RefusesATailThatEndsInTheStartOfTheParamsMarker) {
  for (size_t k : {size_t{1}, size_t{33}, size_t{63}}) {
    SCOPED_TRACE(k);
    MarkerGuard guard;
    guard.BeginPiece("the JRE archive");
    guard.Feed("compressed bytes" + kParams.substr(0, k));
    std::string error;
    EXPECT_FALSE(guard.CheckBeforeParamsMarker(&error));
    EXPECT_TRUE(Contains(error, "the JRE archive ends in the first " + std::to_string(k) +
                                    " bytes of the Params marker"))
        << error;
  }
  // The start of the tail marker hides nothing there.
  MarkerGuard guard;
  guard.Feed("bytes" + kTail.substr(0, 100));
  std::string error;
  EXPECT_TRUE(guard.CheckBeforeParamsMarker(&error)) << error;
}

}  // namespace
