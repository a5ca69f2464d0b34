/*
 * Checks the walk over key rotation statements and the reading of the trust record. The walk runs
 * against a map of statements in place of the update server, with test keys told apart by small
 * numbers. Each case starts from a key and a recorded number and compares both afterwards, along
 * with the returned flag. The record test writes real files into a temporary folder.
 */
#include "updater/update_trust.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/archive_fixtures.h"
#include "support/trust_fixtures.h"
#include "support/test_support.h"
#include "update_files.h"

namespace {

using trusttest::kNow;
using trusttest::Key;
using trusttest::Statement;
using trusttest::Trust;

// A statement whose new key's signature is made by the old key as well.
std::string OneKeyStatement(int64_t sequence, int from, int to) {
  std::string text = Statement(sequence, from, to);
  // Everything before this field still names the key "to", while the signature comes from a
  // statement for key 3 and so does not fit. "to" must therefore not be 3.
  const size_t at = text.find("new_key_signature=");
  std::string forged = Statement(sequence, from, 3);  // any other signature of the same length
  const size_t forged_at = forged.find("new_key_signature=");
  return text.substr(0, at) + forged.substr(forged_at);
}

// The map is captured by value, so the returned function does not depend on the caller's argument.
// The default failing number 0 matches no request, since the walk starts at 1 or later.
StatementFetcher Server(const std::map<int64_t, std::string>& files, int64_t failing = 0) {
  return [files, failing](int64_t n, std::string* bytes, std::string* failure) {
    if (n == failing) {
      *failure = "connection refused";
      return StatementFetch::kFailed;
    }
    auto it = files.find(n);
    if (it == files.end()) return StatementFetch::kMissing;
    *bytes = it->second;
    return StatementFetch::kFound;
  };
}

TEST(UpdateTrust, RotationWalkFollowsTheChainFromTheTrustedKeyOnly) {
  // Statement 1 hands trust from key 0 to key 1, and statement 2 from key 1 to key 2.
  const std::map<int64_t, std::string> chain = {{1, Statement(1, 0, 1)}, {2, Statement(2, 1, 2)}};
  struct Case {
    const char* what;
    std::map<int64_t, std::string> files;
    int trusted;
    int64_t rotation;
    int64_t failing;
    int want_key;
    int64_t want_rotation;
  } cases[] = {
      {"no statements", {}, 0, 0, 0, 0, 0},
      {"a client that skipped two rotations takes both", chain, 0, 0, 0, 2, 2},
      {"a client past the first takes the second", chain, 1, 1, 0, 2, 2},
      {"a wrapper built after both passes over them", chain, 2, 0, 0, 2, 2},
      {"a wrapper built between them takes the second", chain, 1, 0, 0, 2, 2},
      {"statements between other keys change nothing", chain, 3, 0, 0, 3, 0},
      {"one signature only: refused, the walk stops",
       {{1, OneKeyStatement(1, 0, 1)}, {2, Statement(2, 1, 2)}}, 0, 0, 0, 0, 0},
      {"statement 1 replayed as statement 2", {{1, Statement(1, 0, 1)}, {2, Statement(1, 0, 1)}},
       0, 0, 0, 1, 1},
      {"an unreadable statement stops the walk", chain, 0, 0, 2, 1, 1},
      {"a statement going back to a retired key is taken only from its old key",
       {{1, Statement(1, 0, 1)}, {2, Statement(2, 2, 0)}}, 0, 0, 0, 1, 1},
  };
  // With key 2 trusted at number 0, statement 1 concerns neither of its keys and is passed over,
  // then statement 2 names key 2 as its new key and the number becomes 2. In the last case key 1
  // is trusted after statement 1, so a statement from key 2 to key 0 changes nothing.
  for (const Case& c : cases) {
    TrustState state;
    state.key = Trust(c.trusted);
    state.rotation = c.rotation;
    const bool changed = FollowKeyRotations(Server(c.files, c.failing), &state);
    EXPECT_TRUE(state.key.SameKey(Trust(c.want_key))) << c.what;
    EXPECT_EQ(state.rotation, c.want_rotation) << c.what;
    // A move of the number alone counts as a change too, since the caller must record it.
    EXPECT_EQ(changed, c.want_key != c.trusted || c.want_rotation != c.rotation) << c.what;
  }
}

TEST(UpdateTrust, RecordReadsBackAndRefusesWhatItCannotUse) {
  testsupport::TempDir dir;
  TrustState state;
  std::string error;
  // Without a record: the wrapper's key at statement 0.
  ASSERT_TRUE(LoadTrustState(dir.path(), Trust(0).hex(), &state, &error)) << error;
  EXPECT_TRUE(state.key.SameKey(Trust(0)));
  EXPECT_EQ(state.rotation, 0);
  // Has to come before a record is written, because the wrapper's key is read only without one.
  EXPECT_FALSE(LoadTrustState(dir.path(), "not hex", &state, &error));

  // Key and number both differ from the wrapper's start, so the read below shows which source was
  // used.
  state.key = Trust(1);
  state.rotation = 4;
  ASSERT_TRUE(testsupport::WriteFile(dir / kTrustedKeyFile, FormatTrustRecord(state)));
  TrustState read;
  ASSERT_TRUE(LoadTrustState(dir.path(), Trust(0).hex(), &read, &error)) << error;
  EXPECT_TRUE(read.key.SameKey(Trust(1)));  // the record, not the wrapper's key
  EXPECT_EQ(read.rotation, 4);

  // The wrapper's key passed in is usable each time, so a false result also shows that a bad
  // record is not passed over in its favour.
  for (const char* bad : {"", "format=2\nkey=00\nrotation=1\n", "format=1\nrotation=1\n",
                          "format=1\nkey=00\nrotation=1\n", "format=1\nkey=", "format=1\nkey\n"}) {
    ASSERT_TRUE(testsupport::WriteFile(dir / kTrustedKeyFile, bad));
    EXPECT_FALSE(LoadTrustState(dir.path(), Trust(0).hex(), &read, &error)) << bad;
  }
}

}  // namespace
