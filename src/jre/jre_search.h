// The search for a usable Java runtime already on the system: the java on the search path is
// followed back through its links to the runtime's home, checked, run with the compatibility
// class and copied into a temporary folder under the master folder. Run-flow (main) thread only.
#pragma once

#include <cstddef>
#include <string>

#include "tail/property_block.h"

// The version under which a copied system JRE is installed (it is not asked for its own).
constexpr char kCopiedJreVersion[] = "00000000000";
// What the search pretends to have found when the "wrapper_autotest" property is set.
constexpr char kAutoTestJavaPath[] = "/opt/JRE_TSAutoTest/bin/java";
// Links followed from the search path's java before giving up (a loop must not hold the run).
constexpr int kMaxJavaLinks = 40;

// Follows path while it is a symbolic link, logging each step. A relative target is taken from
// the link's own folder. "" when a link cannot be read, leads too deep or grows too long.
std::string FollowJavaLinks(const std::string& path);

// The runtime home of a java path: cut at the last "bin" and without a final "/". Logs each step;
// "" when there is no home.
std::string TrimToJreHome(const std::string& java_path);

// Tries the system JRE. When one is usable and passes the compatibility test, it is copied into a
// new temporary folder under master_folder: jre_version then holds kCopiedJreVersion and
// temp_folder the copy's path; otherwise both are left as they were (the caller empties the
// version before). args are the launcher's arguments without the program name;
// dynamic_update_url may be nullptr. Ends the process with status 1 when the master folder holds
// no updater folder to run the compatibility test from.
void JRESearch(char* jre_version, size_t version_capacity, bool autotest,
               const char* required_java_version, const char* master_folder, char* temp_folder,
               size_t temp_capacity, const PropertyBlock* block, int arg_count, char** args,
               const char* update_url_field, const char* dynamic_update_url,
               const char* launcher_path);
