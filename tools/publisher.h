// Publishes the components of a build configuration onto an update-server folder: the updater,
// and the JRE and the application when the configuration carries them, packed exactly as "build"
// packs them into the tail (descriptors included), then put in place by PublishReleases (every
// archive first, version files last, each by rename). Library code of "tessarin-pack publish";
// any thread, no shared state.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "server_layout.h"
#include "wrapper_builder.h"

// Validates the components (ValidateComponents), surveys their folders (description.warn is told
// each warning, description.strict refuses), packs them in a private folder inside server_dir
// (made when missing) and publishes them with options. A component whose archive on the server
// was made from the same files with the same key and compression is not compressed again
// (archive_reuse.h); tell (when set) gets one line per component saying which archive is reused
// or why it is compressed, before the compression starts. Nothing is published when any step
// fails.
[[nodiscard]] bool PublishComponents(const WrapperDescription& description,
                                     const std::string& server_dir, const PublishOptions& options,
                                     std::vector<PublishedRelease>* published, std::string* error,
                                     const std::function<void(const std::string&)>& tell = nullptr);
