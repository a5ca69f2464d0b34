// Builds a complete wrapped executable from a description: the updater folder (with a launch file
// generated from launch settings when it has none), an optional JRE and an optional application,
// each packed into a signed ".p2.l2" archive, plus the splash image, the certificate store, the
// version files and the initial Params block, written as tail entries in the order in which the
// launcher consumes them. Library code for the packing tool's "build" command and the tests; any
// thread, no shared state. Errors come back as text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "compress_progress.h"
#include "launch_file_writer.h"
#include "signing.h"
#include "tail_writer.h"

// Install types the launcher knows by name; any other value also means a temporary install, but
// a build names it "temporary" so that a typing error is caught here.
constexpr const char* kKnownInstallTypes[] = {"perm_all", "perm_user", "temporary"};

constexpr char kLaunchFileName[] = "TessarinLaunch";
constexpr char kSplashEntryName[] = "nativesplash.png";
constexpr char kCacertsEntryName[] = "cacerts";
constexpr char kUpdaterComponentName[] = "Tessarin";
// The dynamic property that names the JRE (and so the JRE's archive and versioned folder).
constexpr char kJreNameProperty[] = "jre_name";

struct WrapperDescription {
  std::string launcher_path;  // the launcher executable that the tail is appended to

  // The fourteen static fields. gu_version is required; jre_version and app_version go with
  // jre_folder and app_folder. public_key may stay empty: it is filled from signing_key (a value
  // given here must match it). An empty update_url becomes the sentinel "no update server" URL.
  StaticFieldValues fields;

  std::string updater_folder;                     // required
  std::optional<LaunchFileSpec> launch_settings;  // for an updater folder without a launch file
  std::string jre_folder;                         // optional
  std::string app_folder;                         // optional
  std::string splash_png;                         // required: the splash image, a PNG file
  std::string cacerts;                            // optional certificate store file

  const SigningKey* signing_key = nullptr;  // the private key that signs every archive
  std::vector<ParamPair> params;            // initial dynamic properties; "jre_name" with a JRE
  uint32_t lzma_preset = 6;                 // xz/LZMA preset 0 to 9 for the archives

  // When set, told how far the compression of each component ("updater", "JRE", "application")
  // has come, on the building thread.
  std::function<void(const std::string& what, uint64_t done, uint64_t total)> progress;
};

// One folder (plus extra_files, held in memory, behind it) as a signed archive compressed into
// output_path, entries in sorted order so that equal folders give equal bytes. packed_paths are
// stored as Packed entries (ArchiveWriter::SetPackedPaths); each must name a file in the folder.
[[nodiscard]] bool PackFolderArchive(const std::string& folder,
                                     const std::vector<TailEntry>& extra_files,
                                     const std::set<std::string>& packed_paths,
                                     const SigningKey& key, const std::string& output_path,
                                     uint32_t preset, const ProgressFn& progress,
                                     std::string* error);

// Tail entry names of a component: "Tessarin-<name>-<version>-archive.p2.l2" and
// "Tessarin-<name>-version.txt" (the names the update server uses for the same files).
std::string ArchiveEntryName(const std::string& component, const std::string& version);
std::string VersionEntryName(const std::string& component);

// The value of a dynamic property in the description's params, or "" when absent.
std::string ParamValue(const std::vector<ParamPair>& params, const std::string& name);

// Checks the description without writing anything: versions are decimal numbers that fit a signed
// 32-bit value, the install type is known, the names that make up folder names hold no "/" (and
// no "-" where the launcher could then never find the installed folder), the files and folders
// exist, the key is a private key and any given public key is its own.
[[nodiscard]] bool ValidateWrapperDescription(const WrapperDescription& description,
                                              std::string* error);

// The static fields as they go into the tail (public key and update URL filled in), and the tail
// entries, with each folder packed into a signed compressed archive inside work_dir (an existing
// folder that the caller removes). Validates first.
[[nodiscard]] bool PrepareWrapper(const WrapperDescription& description,
                                  const std::string& work_dir, StaticFieldValues* fields,
                                  std::vector<TailEntry>* entries, std::string* error);

// The whole build: the parts are made in a private folder beside output_path, the executable is
// written there and renamed onto output_path (mode 0755), so a failed build leaves no output.
[[nodiscard]] bool BuildWrappedExecutable(const WrapperDescription& description,
                                          const std::string& output_path, std::string* error);
