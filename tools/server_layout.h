// Lays out an update-server folder: for each component N at version V, the signed compressed
// archive "Tessarin-<N>-<V>-archive.p2.l2" and the version file "Tessarin-<N>-version.txt" that
// names V, under the names the launcher (and the updater) fetch. Any thread; no shared state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "signing.h"

struct ServerComponent {
  std::string name;     // "Tessarin" for the updater, the jre_name for a JRE, the app name
  std::string version;  // decimal
  std::string folder;   // what the archive holds
};

// Writes every component's archive, then its version file, into out_dir (made when missing).
// Each file is written under a temporary name and renamed into place, and a version file only
// after its archive, so a server that is being filled never names an archive it does not have.
// Names and versions are checked before anything is written.
[[nodiscard]] bool LayOutUpdateServer(
    const std::string& out_dir, const std::vector<ServerComponent>& components,
    const SigningKey& key, uint32_t preset,
    const std::function<void(const std::string& what, uint64_t done, uint64_t total)>& progress,
    std::string* error);
