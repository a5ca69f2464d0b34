// Reaching files below a folder without following a symbolic link at any level, for the installers
// that change modes in a freshly extracted folder: whatever an archive put there (a link to
// /etc/shadow named like a program, a link in place of a folder), no mode changes outside it.
// Plain functions without state; any thread.
#pragma once

#include <string>
#include <vector>

// Gives mode 0755 to folder/relative when it is a regular file reached without following a link
// (relative is a plain relative path, see IsPlainRelativePath). False when it is missing, is no
// regular file, lies behind a link, or the mode cannot be set.
[[nodiscard]] bool MakeExecutableNoFollow(const char* folder, const std::string& relative);

// The names of the entries of the open folder folder_fd ("." and ".." left out), in listing order;
// empty when it cannot be listed. folder_fd stays open and unmoved.
std::vector<std::string> ListFolderAt(int folder_fd);

// The names of the regular files directly inside folder/relative (relative "" for folder itself),
// reached without following a link; empty when that folder is missing or behind a link.
std::vector<std::string> RegularFilesNoFollow(const char* folder, const std::string& relative);
