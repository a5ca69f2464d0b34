// Starting a JVM on a main class named by the newest updater folder's launch file: the updater on
// a private JRE (left running) or the JRE compatibility class on a candidate system JRE (waited
// for). Main thread only; splash threads may keep painting meanwhile.
#pragma once

#include "tail/property_block.h"

// The exit status of a compatibility class that accepts the JRE.
constexpr int kJreCompatibleStatus = 72;

// launchclass 0: the updater on the newest private JRE named jre; 0 when the JVM was started, -1
// when not. launchclass 1: the compatibility class on the candidate java path jre; the child's
// exit status, or -1 when it was not started. args are the launcher's arguments without the
// program name; dynamic_update_url may be nullptr. Ends the process with status 1 when the
// launch file cannot be used or (launchclass 0) no private JRE exists, and with 99 when the
// launch properties file cannot be written.
int LaunchJava(const char* master_folder, const PropertyBlock* block, int arg_count, char** args,
               const char* launched_folder, const char* update_url_field,
               const char* dynamic_update_url, const char* jre, int launchclass,
               const char* launcher_path);

// LaunchJava with launchclass 0.
int LaunchUpdater(const char* master_folder, const PropertyBlock* block, int arg_count,
                  char** args, const char* launched_folder, const char* update_url_field,
                  const char* dynamic_update_url, const char* jre_name, const char* launcher_path);

// LaunchJava with launchclass 1 on java_path; true exactly when the class exited with 72.
bool TestJRECompatibility(const char* master_folder, const PropertyBlock* block, int arg_count,
                          char** args, const char* launched_folder, const char* update_url_field,
                          const char* dynamic_update_url, const char* java_path,
                          const char* launcher_path);
