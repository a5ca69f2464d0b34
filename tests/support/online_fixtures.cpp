/*
 * Builds on disk what the online installer tests need: a shell script posing as a system java, the
 * links that lead to it, a JRE folder to download and the files of an update server.
 * ServerVersionFile and ServerArchiveFile alone form the server's file names, and the functions
 * that write those files call them, so both sides of a test agree on a name. A function that
 * writes stops at its first failing step and leaves behind what it had made.
 */
#include "support/online_fixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include "archive_writer.h"
#include "support/archive_fixtures.h"
#include "support/offline_fixtures.h"
#include "support/test_support.h"

namespace onlinetest {

using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Only a run with "-version" ignores compatibility_status and exits 0; with a status of 3 the
// script's last line is "exit 3". The -n tests skip the recording when the variable is unset or
// empty.
std::string SystemJavaScript(int compatibility_status) {
  return std::string(
             "#!/bin/sh\n"
             "if [ \"$1\" = \"-version\" ]; then\n"
             "  [ -n \"$TESSARIN_TEST_SYSTEM_RECORD\" ] && echo version >> "
             "\"$TESSARIN_TEST_SYSTEM_RECORD\"\n"
             "  echo 'openjdk version \"17.0.2\" 2022-01-18' >&2\n"
             "  exit 0\n"
             "fi\n"
             "[ -n \"$TESSARIN_TEST_SYSTEM_RECORD\" ] && echo \"$0 $*\" >> "
             "\"$TESSARIN_TEST_SYSTEM_RECORD\"\n"
             "exit ") +
         std::to_string(compatibility_status) + "\n";
}

bool WriteRandomFile(const std::string& path, size_t bytes) {
  int in = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::string data(bytes, '\0');
  size_t have = 0;
  // One read may return fewer bytes than asked for, so the next goes on where it ended.
  while (have < bytes) {
    ssize_t got = read(in, &data[have], bytes - have);
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  close(in);
  return have == bytes && WriteFile(path, data);
}

}  // namespace

bool MakeFakeSystemJre(const std::string& folder, int compatibility_status, bool with_unpack200) {
  return MakeDirs(folder + "/bin") && MakeDirs(folder + "/lib/security") &&
         WriteFile(folder + "/bin/java", SystemJavaScript(compatibility_status), 0755) &&
         WriteFile(folder + "/lib/modules", "system module image") &&
         WriteFile(folder + "/lib/security/java.security", "system security settings\n") &&
         (!with_unpack200 || WriteFile(folder + "/bin/unpack200", "#!/bin/sh\nexit 0\n", 0755));
}

// java_path is stored in the link as given, so a relative one would be read from the alternatives
// folder. symlink fails when the name is already taken, so link_root must be fresh.
bool LinkJavaTwice(const std::string& link_root, const std::string& java_path,
                   std::string* path_dir) {
  *path_dir = link_root + "/path";
  const std::string alternatives = link_root + "/alternatives";
  return MakeDirs(*path_dir) && MakeDirs(alternatives) &&
         symlink(java_path.c_str(), (alternatives + "/java").c_str()) == 0 &&
         // Relative, as alternatives links often are: it must be read from the link's folder.
         symlink("../alternatives/java", (*path_dir + "/java").c_str()) == 0;
}

bool MakeDownloadJre(const std::string& folder, size_t random_bytes) {
  return offlinetest::MakeStandInJre(folder) &&
         WriteRandomFile(folder + "/bin/aaa-random.dat", random_bytes);
}

std::string ServerVersionFile(const std::string& jre_name) {
  return "Tessarin-" + jre_name + "-version.txt";
}

// For "jre" and "8" this gives "Tessarin-jre-8-archive.p2.l2".
std::string ServerArchiveFile(const std::string& jre_name, const std::string& version) {
  return "Tessarin-" + jre_name + "-" + version + "-archive.p2.l2";
}

bool WriteServerVersionFile(const std::string& server_root, const std::string& jre_name,
                            const std::string& content) {
  return WriteFile(server_root + "/" + ServerVersionFile(jre_name), content);
}

bool WriteServerArchive(const std::string& server_root, const std::string& jre_name,
                        const std::string& version, const std::string& jre_folder,
                        const SigningKey& key, std::string* error) {
  return PackFolderToCompressedArchive(
      jre_folder, &key, server_root + "/" + ServerArchiveFile(jre_name, version), error, 1);
}

// The comparison goes one way and by content: files that only copy has go unnoticed, and so do
// file modes. Lines ending in '/' are skipped, so a folder absent from copy is no difference by
// itself.
std::string FirstDifference(const std::string& source, const std::string& copy) {
  for (const std::string& line : testsupport::SplitLines(testsupport::ListTree(source))) {
    if (line.empty() || line.back() == '/') continue;
    if (!testsupport::PathExists(copy + "/" + line)) return "missing " + line;
    if (ReadFile(source + "/" + line) != ReadFile(copy + "/" + line)) return "differs " + line;
  }
  return "";
}

}  // namespace onlinetest
