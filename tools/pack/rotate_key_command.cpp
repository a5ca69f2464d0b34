// "rotate-key": replaces the key that signs an update server's files, telling installed clients
// through a statement that both keys sign.
#include <cstdio>
#include <ctime>

#include "pack/commands.h"
#include "signing.h"
#include "update_files.h"
#include "update_publishing.h"

namespace {

const char kHelp[] =
    "usage: tessarin-pack rotate-key OLD NEW SERVER_DIR\n"
    "Replaces the private key OLD, which signs SERVER_DIR's metadata now, by NEW (make it with\n"
    "'keygen'). Publishes Tessarin-key-rotation-<n>.txt, which names both public keys and is\n"
    "signed by both, then re-signs every metadata file of SERVER_DIR with NEW (valid for 30\n"
    "days). Installed clients that trust OLD take the statement, trust NEW from then on and\n"
    "refuse OLD. Archives stay as they are. Afterwards sign with NEW: set signing_key to it,\n"
    "so that publish and build use it (wrappers built from then on carry NEW).\n";

}  // namespace

// Loads both keys, lets RotateServerKey do the whole change, then reports it. An error before or
// in that call exits with a failure.
int RotateKeyCommand(const Args& args) {
  if (WantsHelp(args)) return printf("%s", kHelp), 0;
  if (args.size() != 3) return Usage(kHelp);
  for (const std::string& a : args) {
    // The command has no options besides help, so an argument starting with "-" is taken for a
    // mistake and not for a path.
    if (a.empty() || a[0] == '-') return Usage(kHelp);
  }
  SigningKey old_key, new_key;
  std::string error;
  // Both private keys are needed because the statement is signed by both; a key that cannot be
  // loaded stops here, before the folder is touched.
  if (!LoadPrivateKey(args[0], &old_key, &error) || !LoadPrivateKey(args[1], &new_key, &error)) {
    return Fail(error + "; the key was not rotated");
  }
  int64_t sequence = 0;
  std::vector<MetadataOutcome> refreshed;
  // Fills sequence with the number of the rotation and refreshed with the metadata files that now
  // carry the new signature.
  if (!RotateServerKey(args[2], old_key, new_key, static_cast<int64_t>(time(nullptr)),
                       kDefaultMetadataLifetimeSeconds, &sequence, &refreshed, &error)) {
    return Fail(error + "; the key was not rotated");
  }
  TrustKey old_trust, new_trust;
  // The rotation is complete by now, so failing to derive a public key only drops this line and
  // does not change the exit status.
  if (PublicTrustKey(old_key, &old_trust, &error) && PublicTrustKey(new_key, &new_trust, &error)) {
    printf("key rotation %lld: %s replaced by %s\n", static_cast<long long>(sequence),
           old_trust.Fingerprint().c_str(), new_trust.Fingerprint().c_str());
  }
  for (const MetadataOutcome& m : refreshed) {
    printf("%s %s: metadata re-signed with the new key\n", m.component.c_str(), m.version.c_str());
  }
  return 0;
}
