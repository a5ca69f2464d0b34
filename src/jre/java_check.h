// Asks a Java runtime for its version ("java -version") and compares its major version with the
// one the application requires. Runs the java program as a child without a shell and waits for
// it; run-flow (main) thread only.
#pragma once

#include <string>

// The major version of the runtime at java_path as decimal text ("8" for "1.8.0_45", "11" for
// "11.0.2", "17", "21" for "21-ea"), or "0" when it cannot be found out.
std::string JavaCheck(const char* java_path);

// The major version read from the first quoted text of a "java -version" output, by the same
// rule; "0" without one. Logs what it finds.
std::string MajorJavaVersion(const std::string& version_output);

// True when JavaCheck's major version is at least the required one (both read as decimal
// numbers from their leading digits; text without leading digits counts as 0).
bool isJavaVersionSufficient(const char* java_path, const char* required_version);
