/*
 * Appends copies of strings until the list holds 1000, then logs and refuses further ones.
 */
#include "launch/launch_list.h"

#include "support/log.h"

bool LaunchList::Add(const char* entry) {
  if (count() >= kLaunchListCapacity) {
    LogError("[Extractor] Too many %s (at most %d), dropping %s\n", what_, kLaunchListCapacity,
             entry);
    return false;
  }
  entries_.emplace_back(entry);
  return true;
}
