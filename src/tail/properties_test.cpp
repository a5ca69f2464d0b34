/*
 * Checks switch matching and the closing slash of the update URL with tables of cases. The URL
 * cases build by hand the pointers the property phases leave in a RunState: the effective URL
 * shares either the static or the dynamic buffer. Both buffers get their full size, because the
 * slash is written in place and the room for it is what is tested.
 */
#include "tail/properties.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(MatchSwitch, MatchesWholeArgumentsIgnoringCase) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool expected;
  } cases[] = {
      {"/S", {"-s", "/s"}, true},
      {"/S", {"/Silent"}, false},
      {"--Repair", {"--REPAIR"}, true},
      {"/S", {"x/S", "/S "}, false},
      {"", {""}, false},  // an empty switch never matches, not even an empty argument
      {nullptr, {"/S"}, false},
      {"/S", {}, false},
  };
  for (const Case& c : cases) {
    std::vector<char*> args;
    // The pointers borrow from c.args, which outlives the call.
    for (const std::string& a : c.args) args.push_back(const_cast<char*>(a.c_str()));
    EXPECT_EQ(MatchSwitch(c.name, static_cast<int>(args.size()), args.data()), c.expected)
        << (c.name ? c.name : "(none)");
  }
}

// Zero-filled, and the copy stops at size - 1, so a NUL always ends the text; copy itself adds
// none. The caller frees the buffer.
char* FieldBuffer(const std::string& text, size_t size) {
  char* buffer = static_cast<char*>(calloc(size, 1));
  text.copy(buffer, size - 1);
  return buffer;
}

TEST(NormaliseUpdateUrl, AppendsTheSlashInPlaceWhenThereIsRoom) {
  // In the static buffer of 5000 bytes, 4998 characters, the slash and the NUL fit exactly; 4999
  // leave room for the NUL alone.
  struct Case {
    std::string url;
    bool dynamic;
    bool room;
    std::string expected;
  } cases[] = {
      {"http://h/u", false, true, "http://h/u/"},
      {"http://h/u/", false, true, "http://h/u/"},
      {"", false, true, ""},
      {"http://d/u", true, true, "http://d/u/"},
      {std::string(4998, 'u'), false, true, std::string(4998, 'u') + "/"},
      // No room in the static field's buffer: left as it is, never written past its end.
      {std::string(4999, 'u'), false, false, std::string(4999, 'u')},
      {std::string(4999, 'u'), true, true, std::string(4999, 'u') + "/"},
  };
  for (const Case& c : cases) {
    RunState state;
    state.fields.update_url = FieldBuffer(c.dynamic ? "D" : c.url, kStaticUpdateUrlSize);
    state.dynamic_update_url = FieldBuffer(c.dynamic ? c.url : "", kDynamicUpdateUrlSize);
    state.effective_update_url = c.dynamic ? state.dynamic_update_url : state.fields.update_url;
    // Asked before normalising, since a URL that already has its slash counts as having room.
    EXPECT_EQ(UpdateUrlHasRoomForSlash(state), c.room) << c.url.size();
    testing::internal::CaptureStdout();
    NormaliseUpdateUrl(state);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(state.effective_update_url), c.expected) << c.url.size();
    free(state.fields.update_url);
    free(state.dynamic_update_url);
  }
  RunState none;  // "D" without a dynamic URL: nothing to normalise
  testing::internal::CaptureStdout();
  NormaliseUpdateUrl(none);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Update URL is now ''"),
            std::string::npos);
}

}  // namespace
