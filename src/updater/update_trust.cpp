/*
 * Keeps the trusted key and the number of the last rotation statement as a small text record, and
 * moves both along the chain of statements. LoadTrustState gives the starting state, from the
 * record or the wrapper's key. FollowKeyRotations then changes that state in memory only; when it
 * returns true, the caller has to write FormatTrustRecord's text back. The last accepted metadata
 * of each component is read separately.
 */
#include "updater/update_trust.h"

#include "support/log.h"
#include "support/small_file.h"

namespace {

constexpr size_t kMaxTrustRecordBytes = 64 * 1024;

}  // namespace

// The final newline is needed: ParseTrustRecord refuses a text whose last line does not end.
std::string FormatTrustRecord(const TrustState& state) {
  return "format=1\nkey=" + state.key.hex() + "\nrotation=" + std::to_string(state.rotation) +
         "\n";
}

// Lines may come in any order, unknown keys are passed over, and of a repeated key or rotation the
// last one counts. *state is written only once everything has been accepted.
bool ParseTrustRecord(const std::string& text, TrustState* state, std::string* error) {
  bool format = false;
  std::string key_hex;
  int64_t rotation = -1;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A record cut short must not pass for a whole one: "rotation=12" without its last digit would
    // otherwise read as 1.
    if (end == std::string::npos) {
      *error = "the last line does not end";
      return false;
    }
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      *error = "a line without \"=\"";
      return false;
    }
    const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    if (key == "format") {
      if (value != "1") {
        *error = "an unknown format " + value;
        return false;
      }
      format = true;
    } else if (key == "key") {
      key_hex = value;
    } else if (key == "rotation") {
      // The upper bound of 2^40 leaves ample room for the rotation + 1 in FollowKeyRotations.
      if (!ParseDecimalField(value, 0, int64_t{1} << 40, &rotation)) {
        *error = "rotation is not a number";
        return false;
      }
    }
  }
  // rotation starts at -1 so that a missing line differs from 0, which is a valid number.
  if (!format || key_hex.empty() || rotation < 0) {
    *error = "format, key or rotation is missing";
    return false;
  }
  TrustState read;
  if (!TrustKey::FromHex(key_hex, &read.key, error)) return false;
  read.rotation = rotation;
  *state = std::move(read);
  return true;
}

bool LoadTrustState(const std::string& record_folder, const std::string& wrapper_key_hex,
                    TrustState* state, std::string* error) {
  const std::string path = record_folder + "/" + kTrustedKeyFile;
  std::string bytes;
  switch (ReadSmallFile(path, kMaxTrustRecordBytes, &bytes, error)) {
    case SmallFileRead::kOk:
      if (!ParseTrustRecord(bytes, state, error)) {
        *error = path + ": " + *error;
        return false;
      }
      return true;
    case SmallFileRead::kMissing:
      break;
    case SmallFileRead::kFailed:
      return false;
  }
  // This writes to *state before the key is parsed, so after a false return the state must not be
  // used.
  state->rotation = 0;
  if (!TrustKey::FromHex(wrapper_key_hex, &state->key, error)) {
    *error = "the wrapper's public key: " + *error;
    return false;
  }
  return true;
}

bool FollowKeyRotations(const StatementFetcher& fetch, TrustState* state) {
  bool changed = false;
  // The statement read next; the record moves only over statements that concern the key.
  int64_t n = state->rotation + 1;
  // n advances over each statement read, while state->rotation moves only to those that concern
  // the key. From 0, if statement 1 is not ours and 2 replaces the key, the record goes straight
  // to 2. The limit bounds the requests of one run, however many statements the server offers.
  for (int read = 0; read < kMaxRotationsPerRun; ++read, ++n) {
    std::string bytes, failure;
    switch (fetch(n, &bytes, &failure)) {
      case StatementFetch::kMissing:
        // The usual end of the walk. As at the other stops, steps already taken are kept and
        // reported.
        return changed;
      case StatementFetch::kFailed:
        LogLine("[Updater] Unable to read key rotation statement %lld: %s; keeping key %s\n",
                static_cast<long long>(n), failure.c_str(), state->key.Fingerprint().c_str());
        return changed;
      case StatementFetch::kFound:
        break;
    }
    VerifiedRotation rotation;
    std::string error;
    // Passing n ties the content to the number asked for, so an older statement served under a
    // later name is refused.
    if (!ReadRotationStatement(bytes, n, &rotation, &error)) {
      LogLine("[Updater] Refused key rotation statement %lld (key rotation check): %s; keeping "
              "key %s\n",
              static_cast<long long>(n), error.c_str(), state->key.Fingerprint().c_str());
      return changed;
    }
    switch (EffectOn(rotation, state->key)) {
      case RotationEffect::kReplacesTrustedKey:
        // Logged before the assignment below, which overwrites the old key and moves out the new
        // one.
        LogLine("[Updater] Key rotation statement %lld: key %s replaces key %s\n",
                static_cast<long long>(n), rotation.new_key.Fingerprint().c_str(),
                state->key.Fingerprint().c_str());
        state->key = std::move(rotation.new_key);
        state->rotation = n;
        changed = true;
        break;
      case RotationEffect::kNamesTrustedKey:
        // This install started from a wrapper built with the statement's new key: it is past it.
        state->rotation = n;
        changed = true;
        break;
      case RotationEffect::kNotOurs:
        // An earlier link of a chain this install joined later, or another chain altogether:
        // passed over, and not recorded, since anyone can sign a statement between two keys of
        // their own.
        LogLine("[Updater] Key rotation statement %lld does not concern key %s\n",
                static_cast<long long>(n), state->key.Fingerprint().c_str());
        break;
    }
  }
  return changed;
}

std::string AcceptedMetadataPath(const std::string& record_folder, const std::string& component) {
  return record_folder + "/Tessarin-" + component + "-accepted-metadata.txt";
}

bool LoadAcceptedMetadata(const std::string& record_folder, const std::string& component,
                          std::string* bytes, UpdateMetadata* metadata, std::string* error) {
  // Must be empty here: further down, an empty error is what tells another component's metadata
  // from a text that did not parse.
  error->clear();
  const std::string path = AcceptedMetadataPath(record_folder, component);
  if (ReadSmallFile(path, kMaxSignedTextBytes, bytes, error) != SmallFileRead::kOk) return false;
  SignedText text;
  // On a mismatch *bytes and *metadata are already filled, so callers must go by the return value.
  if (!ParseUpdateMetadata(*bytes, metadata, &text, error) || metadata->component != component) {
    *error = path + ": " + (error->empty() ? "another component's" : *error);
    return false;
  }
  return true;
}
