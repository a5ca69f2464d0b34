#include "tail_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using namespace std::string_literals;

class TailWriter : public testing::Test {
 protected:
  void SetUp() override { testsupport::WriteFile(image_, "IMAGE"); }

  // Covers the three ways an entry is encoded: data held in memory, a folder without a length, and
  // data streamed from a file.
  bool Write(const std::vector<ParamPair>& params, std::string* error,
             const StaticFieldValues& fields = {}) {
    TailEntry file;
    file.path = "cacerts";
    file.data = "xyz";
    TailEntry folder;
    folder.kind = TailEntry::kFolder;
    folder.path = "lib";
    TailEntry streamed;
    streamed.path = "big";
    streamed.data_file = dir_ / "payload";
    testsupport::WriteFile(streamed.data_file, "0123456789");
    return WriteWrappedExecutable(image_, fields, {file, folder, streamed}, params, exe_, error);
  }

  // Must stay declared before the two paths, because members are initialised in this order and
  // both paths are built from dir_.
  testsupport::TempDir dir_;
  std::string image_ = dir_ / "image";
  std::string exe_ = dir_ / "exe";
};

TEST_F(TailWriter, WritesTheWholeLayout) {
  StaticFieldValues fields;
  fields.app_name = "App";
  fields.update_url = "D";
  std::string error;
  ASSERT_TRUE(Write({{"update_url", "http://h/"}, {"empty", ""}}, &error, fields)) << error;
  const std::string file = testsupport::ReadFile(exe_);
  // The s suffix keeps the NULs. Ten follow App: its own and those of nine empty fields up to the
  // update URL; the four behind D are its own and three more empty fields. An octal escape takes
  // at most three digits, so \0003 is a NUL and then the digit 3.
  const std::string head = "IMAGE" + TailMarkerBytes() + "App\0\0\0\0\0\0\0\0\0\0D\0\0\0\0"s +
                           "0\0cacerts\0003\0xyz"s + "1\0lib\0"s + "0\0big\00010\0000123456789"s;
  ASSERT_EQ(file.size(), head.size() + kParamsBlockSize);
  EXPECT_EQ(file.substr(0, head.size()), head);

  uint64_t offset = 0;
  ASSERT_TRUE(LocateParamsBlock(exe_, &offset, &error)) << error;
  EXPECT_EQ(offset, head.size());
  const std::string region = file.substr(offset + kParamsMarkerLength, kParamsRegionSize);
  // An empty value still has its NUL, hence the two at the end.
  const std::string pairs = "2\0update_url\0http://h/\0empty\0\0"s;
  EXPECT_EQ(region.substr(0, pairs.size()), pairs);
  // Padding rises by one from the byte behind the last field, wrapping at 256.
  for (size_t i = pairs.size(); i < region.size(); ++i) {
    ASSERT_EQ(static_cast<uint8_t>(region[i]), static_cast<uint8_t>(i - pairs.size() + 1)) << i;
  }
  const std::string marker = ParamsMarkerBytes();
  EXPECT_EQ(file.substr(offset, kParamsMarkerLength), marker);
  EXPECT_EQ(file.substr(file.size() - kParamsMarkerLength),
            std::string(marker.rbegin(), marker.rend()));
}

TEST_F(TailWriter, RewritesTheParamsInPlaceOrRefusesAndLeavesTheFileAlone) {
  std::string error;
  ASSERT_TRUE(Write({{"a", "1"}}, &error)) << error;
  const std::string before = testsupport::ReadFile(exe_);

  // A value this long makes the rewrite cover far more of the region than the single short pair
  // before it, yet the file size must not move.
  std::vector<ParamPair> more = {{"jre_name", "jre"}, {"splash_image", std::string(150000, 'Q')}};
  ASSERT_TRUE(RewriteParams(exe_, more, &error)) << error;
  EXPECT_EQ(testsupport::ReadFile(exe_).size(), before.size());
  std::vector<ParamPair> read;
  ASSERT_TRUE(ReadParams(exe_, &read, &error)) << error;
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].value, more[1].value);

  const std::string rewritten = testsupport::ReadFile(exe_);
  // Each case breaks one rule. In the first, both values are below 199999 bytes, but their 210000
  // bytes together exceed the 204800-byte region. The value and the name over their maximum are
  // one byte too long, because the NUL counts.
  struct Case {
    const char* name;
    std::vector<ParamPair> params;
  } refused[] = {
      {"too large for the region",
       {{"a", std::string(150000, 'x')}, {"b", std::string(60000, 'y')}}},
      {"value over its maximum", {{"a", std::string(200000, 'x')}}},
      {"name over its maximum", {{std::string(1024, 'n'), "v"}}},
      {"name with a control character", {{"bad\x01name", "v"}}},
      {"value with a NUL", {{"a", "before\0after"s}}},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(RewriteParams(exe_, c.params, &error)) << c.name;
    // Compares the whole file, so a partial write would show as well.
    EXPECT_EQ(testsupport::ReadFile(exe_), rewritten) << c.name;
  }
  // The reason given is the real one.
  EXPECT_FALSE(RewriteParams(exe_, {{"a", "before\0after"s}}, &error));
  EXPECT_EQ(error, "param value of \"a\" holds a NUL byte, which would end the value early for "
                   "the launcher");
}

TEST_F(TailWriter, RefusesEveryTailFileThatHoldsAMarkerAndWritesNothing) {
  struct Case {
    const char* path;
    std::string data;
    const char* message;
  };
  // Each message starts with the parenthesis that closes the data file's path in the piece name.
  // Byte 3 is counted from the entry's first data byte, behind PNG, and not from the start of the
  // output.
  const std::vector<Case> cases = {
      {"nativesplash.png", "PNG" + ParamsMarkerBytes(), ") holds the Params marker (at byte 3)"},
      {"cacerts", TailMarkerBytes(), ") holds the tail marker"},
      {"Tessarin-Tessarin-version.txt", "1" + ParamsMarkerBytes(), ") holds the Params marker"},
      // Right in front of the Params marker, its start would hide it from a byte-wise scan.
      {"Tessarin-jre-8-archive.p2.l2", "lzma" + ParamsMarkerBytes().substr(0, 3),
       ") ends in the first 3 bytes of the Params marker"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // An unmarked entry comes first, so the test also shows that the error names the entry at
    // fault.
    TailEntry plain;
    plain.path = "plain";
    plain.data = "plain bytes";
    TailEntry marked;
    marked.path = c.path;
    marked.data_file = dir_ / "data";
    ASSERT_TRUE(testsupport::WriteFile(marked.data_file, c.data));
    std::string error;
    EXPECT_FALSE(WriteWrappedExecutable(image_, {}, {plain, marked}, {}, exe_, &error));
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(error.rfind(std::string("the tail entry ") + c.path + " (" + marked.data_file, 0), 0u)
        << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // The refusal comes after the output was created, so this checks that the partial file was
    // removed.
    EXPECT_FALSE(testsupport::PathExists(exe_));
  }
}

TEST_F(TailWriter, RefusesFieldsOverTheirMaximumAndFilesWithoutAParamsBlock) {
  StaticFieldValues long_skip;
  // Two characters and the NUL make 3 bytes, over the maximum of 2. Likewise 5000 characters are
  // one too many for the update URL, and 4999 just fit.
  long_skip.skip_system_jre = "11";
  StaticFieldValues long_url;
  long_url.update_url = std::string(5000, 'u');
  StaticFieldValues longest_url;
  longest_url.update_url = std::string(4999, 'u');
  std::string error;
  EXPECT_FALSE(CheckStaticFields(long_skip, &error));
  EXPECT_NE(error.find("Skip System JRE"), std::string::npos);
  EXPECT_FALSE(CheckStaticFields(long_url, &error));
  EXPECT_TRUE(CheckStaticFields(longest_url, &error));

  uint64_t offset;
  // The image is shorter than a Params block, so it is turned down by its size, before any marker
  // is compared.
  EXPECT_FALSE(LocateParamsBlock(image_, &offset, &error));
  EXPECT_FALSE(RewriteParams(image_, {}, &error));
  EXPECT_EQ(testsupport::ReadFile(image_), "IMAGE");
}

}  // namespace
