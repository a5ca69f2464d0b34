// The property phases run in this process on a wrapped file, to see what they leave in the
// RunState and the PropertyBlock (the end-to-end tests see only the log).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/phases.h"
#include "support/tail_fixtures.h"
#include "support/test_support.h"
#include "tail/properties.h"
#include "tail/property_block.h"
#include "tail/public_key.h"
#include "tail/field_reader.h"
#include "tail/ring_buffer.h"
#include "tail_writer.h"

namespace {

using namespace std::string_literals;

// The RunState holds raw pointers into the other members: program_path into path_, args into
// argv_, whose entries point into args_. They must therefore live as long as the state. Run calls
// the dynamic phase first, because the static one uses the block start, property block and dynamic
// URL it leaves behind.
class PropertyPhases : public testing::Test {
 protected:
  // Builds a wrapped file around a small stand-in image and runs both phases on it.
  RunState& Run(const StaticFieldValues& fields, const std::vector<ParamPair>& params,
                std::vector<std::string> args = {}) {
    testsupport::WriteFile(dir_ / "image", "stand-in image\n");
    std::string error;
    TailEntry entry;
    entry.path = "nativesplash.png";
    entry.data = "png";
    EXPECT_TRUE(WriteWrappedExecutable(dir_ / "image", fields, {entry}, params, path_, &error))
        << error;
    args_ = std::move(args);
    // Pointers are taken only once the strings sit in the member, as moving a short string can
    // move its text. This appends, so a second Run in one test needs argv_ cleared first.
    for (std::string& a : args_) argv_.push_back(a.data());
    state_.program_path = path_.c_str();
    state_.arg_count = static_cast<int>(argv_.size());
    state_.args = argv_.data();
    // A phase that refuses the file calls exit(1) and would end the whole test program, so Run
    // suits only files that both phases accept.
    testing::internal::CaptureStdout();
    RunDynamicPropertyPhase(state_);
    RunStaticPropertyPhase(state_);
    log_ = testing::internal::GetCapturedStdout();
    return state_;
  }

  // Leaves out the two NULs that end the block; the explicit length keeps the NULs between
  // entries.
  std::string Block() const {
    return std::string(state_.properties->bytes, BlockLength(state_.properties));
  }

  testsupport::TempDir dir_;
  // Built from dir_, so it must be declared after it.
  std::string path_ = dir_ / "wrapper";
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  RunState state_;
  std::string log_;
};

TEST_F(PropertyPhases, DynamicUrlBecomesTheEffectiveUrlAndTheBlockKeepsWhatWasRead) {
  StaticFieldValues fields = tailtest::PlainLauncherFields();
  fields.update_url = "D";
  fields.silent_parameter = "/S";
  fields.skip_system_jre = "1";
  fields.reinstall_parameter = "-anew";
  RunState& s = Run(fields,
                    {{"update_url", "http://d/u"},
                     {"wrapper_autotest", "false"},
                     {"show_no_ui", "true"},
                     {"splash_image", "iVBORw0KGgo="},
                     {"jre_name", "jre-x"},
                     {"custom", ""}});

  ASSERT_NE(s.dynamic_update_url, nullptr);
  EXPECT_EQ(s.effective_update_url, s.dynamic_update_url);  // the same buffer
  EXPECT_TRUE(s.wrapper_autotest);
  EXPECT_TRUE(s.silent);  // from "show_no_ui" alone, no switch given
  EXPECT_FALSE(s.repair);
  // The 12 Base64 characters, one of them padding, decode to 8 bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s.splash_image), s.splash_image_count),
            "\x89PNG\r\n\x1a\n");
  EXPECT_STREQ(s.jre_name, "jre-x");

  const std::string block = Block();
  // Dynamic pairs come first in file order, then the static entries in the order the phase adds
  // them. The escape before a digit is written \000 because an octal escape takes up to three
  // digits: "\01500" would be byte 015 and "00", not a NUL and "1500".
  EXPECT_EQ(block,
            "tsdyna_update_url\0http://d/u\0"
            "tsdyna_wrapper_autotest\0false\0"
            "tsdyna_show_no_ui\0true\0"
            "tsdyna_splash_image\0iVBORw0KGgo=\0"
            "tsdyna_jre_name\0jre-x\0"
            "tsdyna_custom\0\x04\0"
            "tsstat_update_url\0D\0"
            "tsstat_install_type\0perm_user\0"
            "tsstat_min_splash_ms\0001500\0"
            "tsstat_tssig_public_key\0\x04\0"
            "tsstat_can_override_splash\0001\0"
            "tsstat_app_name\0TailTest\0"
            "tsstat_wrapper_app_version\0\x04\0"
            "tsstat_wrapper_gu_version\0\x04\0"
            "tsstat_silent_parameter\0/S\0"
            "tsstat_java_version\0001.8\0"
            "tsstat_skip_system_jre\0001\0"
            "tsstat_show_no_ui\0true\0"
            "tsstat_repair_parameter\0\x04\0"
            "tsstat_reinstall_parameter\0-anew"s);

  // The slash reaches the effective and the dynamic URL, not the entries made before.
  testing::internal::CaptureStdout();
  NormaliseUpdateUrl(s);
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(s.dynamic_update_url, "http://d/u/");
  // The entries are copies, so a slash written into the URL's own buffer cannot reach them.
  EXPECT_EQ(Block(), block);
}

// The next bytes behind the fourteen fields belong to the single entry Run wrote. Reading its type
// and path shows that the phase stopped exactly at the last field's NUL.
TEST_F(PropertyPhases, TailStaysPositionedBehindTheStaticFields) {
  RunState& s = Run(tailtest::PlainLauncherFields(), {});
  char* type = ReadField(s.tail, "Type", 40);
  char* path = ReadField(s.tail, "Path", 1024);
  ASSERT_NE(type, nullptr);
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(type, "0");
  EXPECT_STREQ(path, "nativesplash.png");
  RingBuffer_close(s.tail);
}

// "00ff" decodes to two bytes that are no key, so the import fails; an empty field returns before
// any import.
TEST_F(PropertyPhases, SignatureKeyIsImportedOrLeftNone) {
  struct Case {
    std::string hex;
    bool imported;
  } cases[] = {{tailtest::kTestPublicKeyHex, true}, {"00ff", false}, {"", false}};
  for (const Case& c : cases) {
    StaticFieldValues fields = tailtest::PlainLauncherFields();
    fields.public_key = c.hex;
    // An empty key field leaves the global untouched, so a key from an earlier case would look
    // like a new one.
    archivePublicKey = nullptr;
    // Flags must not carry over: the static phase skips a switch's match when its flag is already
    // set.
    state_ = RunState();
    argv_.clear();
    Run(fields, {});
    EXPECT_EQ(archivePublicKey != nullptr, c.imported) << c.hex.size();
    if (c.imported) {
      EXPECT_NE(log_.find("[Extractor] Processed public key of length 550\n"), std::string::npos);
      // Goes through ltc_mp, which importPublicKey sets, so it works only after an import.
      EXPECT_EQ(ltc_mp.count_bits(archivePublicKey->N), 4096);
    }
  }
  // The key is process-wide; later tests should not find this one.
  archivePublicKey = nullptr;
}

TEST(PropertyPhasesDeathTest, AnExecutableThatCannotBeOpenedEndsTheRun) {
  // This style runs the test program afresh for the child instead of carrying on from a plain
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RunState state;
  state.program_path = "/nonexistent/wrapper";
  // The log goes to standard output; the death test matches standard error.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        RunDynamicPropertyPhase(state);
      },
      testing::ExitedWithCode(1),
      "Failed to extract wrapper params - couldn't open file /nonexistent/wrapper");
}

}  // namespace
