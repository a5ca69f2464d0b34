// The JRE phase of the extraction: keeps an intact private JRE, or unpacks the tail's JRE (or
// takes the online branch's copy or download), prepares it, moves it onto its versioned name and
// settles the process-wide unpack200 path. Run-flow (main) thread only.
#pragma once

#include <string>

#include "core/run_state.h"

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

// The JRE phase. Reads the tail's JRE entry when the tail carries a JRE: it is unpacked when no
// intact JRE is installed, and read past without being written when one is, so that the
// application's entries come next either way. Fills state.jre_folder (and, for a new JRE,
// state.jre_temp and state.jre_version) and sets unpack200Path. Ends the process when no JRE can
// be had.
void RunJrePhase(RunState& state);
