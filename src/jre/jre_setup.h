// Setting up a private JRE in its folder, for every installer that makes one (the launcher from
// its tail, a system copy or a download; the native updater from an update): its own programs
// made executable, the class data sharing archive rebuilt for the new place, the certificate
// store replaced, the in-use marker, and the test that a JRE folder is intact. Plain functions
// without run state; main thread only (the dump waits for a child process).
#pragma once

#include <string>

// Gives the JRE folder's bin/java mode 0755 and returns its path ("Error setting java to
// executable!" when the mode cannot be set; the path is returned all the same).
std::string makeJavaExecutable(const char* jre_folder);

// Rebuilds the JVM's class data sharing archive for the JRE's new location ("bin/java
// -Xshare:dump", waited for; its status is not looked at).
void regenerateJsa(const char* jre_folder);

// The JRE folder's bin/unpack200 path, logged; with all_users an existing tool gets mode 0755.
// The path is returned even when the tool does not exist (yet).
std::string locateUnpack200(bool all_users, const char* jre_folder);

// Replaces the JRE folder's lib/security/cacerts with the store at override_path, when that
// store exists.
void overrideCacerts(const char* override_path, const char* jre_folder);

// A JRE folder is intact with bin/java and its class library: rt.jar up to Java 8 (lib/ or the
// nested jre/lib/), or the lib/modules image that replaced it from Java 9 on.
bool IsIntactJre(const char* jre_folder);

// Archives carry no file modes, and a JRE starts programs of its own besides java: Java 12 and
// later start every child process through lib/jspawnhelper. Gives mode 0755 to the regular files
// directly in bin/ and jre/bin/ and to lib/jspawnhelper and lib/jexec where present, never
// following a symbolic link; nothing else changes mode. *count (when given) receives how many
// files were made executable. False (with *error) when a folder or a file could not be handled.
[[nodiscard]] bool MakeJreProgramsExecutable(const char* jre_folder, int* count,
                                             std::string* error);

struct JreSetupOptions {
  // Rebuild the class data sharing archive (a copied system JRE keeps the one it has; the
  // launcher's own branches dump at their own point of the set-up).
  bool dump_class_data = true;
  // The store that replaces lib/security/cacerts; nullptr (or a missing file) keeps the JRE's own.
  const char* cacerts_override = nullptr;
};

// Everything a new JRE needs in its temporary folder before it is moved onto its versioned name:
// the certificate store override, the execute bits on its programs, the class data sharing dump
// (when asked for) and the in-use marker. Logs each step. False (with *error) when the folder
// cannot be made into a version folder (no marker); a failed mode change or dump is logged and the
// set-up goes on, as the JRE may still work.
[[nodiscard]] bool PrepareJreFolder(const char* jre_folder, const JreSetupOptions& options,
                                    std::string* error);
