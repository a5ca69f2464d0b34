// Times in the update server's signed files: whole seconds since 1970 (UTC), written as
// "YYYY-MM-DDTHH:MM:SSZ" so that a vendor can read when a file was signed and when it expires.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

// "1970-01-01T00:00:00Z" onwards; years up to 9999.
std::string FormatUtcTime(int64_t seconds);
// Exactly that form, with a real date and time (no leap seconds, no other zone); false otherwise.
[[nodiscard]] bool ParseUtcTime(const std::string& text, int64_t* seconds);
