// Fixtures for the online installer tests: a stand-in system JRE reached through links the way a
// distribution's alternatives set it up, a downloadable JRE folder, and the files of an update
// server (version files and signed archives under the names the launcher asks for). Test code
// only; any thread.
#pragma once

#include <string>

#include "signing.h"

namespace onlinetest {

// The stand-in system JRE's bin/java answers "-version" with a Java 17 version line on standard
// error and appends "version" to the file named by this variable (when set); any other command
// line (the compatibility class, or the updater once copied) appends "$0" and its arguments on
// one line and exits with the given status.
constexpr char kSystemRecordVariable[] = "TESSARIN_TEST_SYSTEM_RECORD";

// A stand-in system JRE in folder: bin/java as above, lib/modules, a nested data file, and
// bin/unpack200 when with_unpack200.
bool MakeFakeSystemJre(const std::string& folder, int compatibility_status, bool with_unpack200);

// link_root/path/java -> link_root/alternatives/java -> java_path. *path_dir is the folder to put
// first on PATH.
bool LinkJavaTwice(const std::string& link_root, const std::string& java_path,
                   std::string* path_dir);

// A JRE folder for download: the offline stand-in JRE (bin/java records how it was started and
// answers "-Xshare:dump") with random_bytes of incompressible data in bin/aaa-random.dat, so that
// its archive is large enough to be cut in the middle.
bool MakeDownloadJre(const std::string& folder, size_t random_bytes);

// "Tessarin-<name>-version.txt" and "Tessarin-<name>-<version>-archive.p2.l2", as the update
// server names them.
std::string ServerVersionFile(const std::string& jre_name);
std::string ServerArchiveFile(const std::string& jre_name, const std::string& version);

// Writes the version file holding content into server_root.
bool WriteServerVersionFile(const std::string& server_root, const std::string& jre_name,
                            const std::string& content);
// Packs jre_folder into a signed compressed archive under the server's name for that version.
bool WriteServerArchive(const std::string& server_root, const std::string& jre_name,
                        const std::string& version, const std::string& jre_folder,
                        const SigningKey& key, std::string* error);

// Every regular file under source has an identical file at the same place under copy; the first
// difference as text, "" when there is none.
std::string FirstDifference(const std::string& source, const std::string& copy);

}  // namespace onlinetest
