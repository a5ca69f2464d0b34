// LaunchList: one of the bounded lists a launch builds (JVM options, application arguments), each
// with room for 1000 entries. Owns copies of its strings. Main thread only.
#pragma once

#include <string>
#include <vector>

constexpr int kLaunchListCapacity = 1000;

class LaunchList {
 public:
  // what names the list in the error logged when an entry is refused.
  explicit LaunchList(const char* what) : what_(what) {}
  // Appends a copy of entry; false (with a logged error, nothing added) when the list is full.
  bool Add(const char* entry);
  int count() const { return static_cast<int>(entries_.size()); }
  const char* at(int index) const { return entries_[static_cast<size_t>(index)].c_str(); }

 private:
  const char* what_;
  std::vector<std::string> entries_;
};
