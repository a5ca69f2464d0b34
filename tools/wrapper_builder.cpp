/*
 * Turns a wrapper description into one executable file. BuildWrappedExecutable makes a private
 * work folder and calls PrepareWrapper, which validates the description, plans the components,
 * packs each into a signed archive in that folder and lists the tail entries;
 * WriteWrappedExecutable then joins launcher, fields, entries and params, and a rename puts the
 * result in place. Entries made from files carry only a path, so the work folder has to outlive
 * the writing of the tail. A step that fails returns false with its reason in *error, and the
 * later steps are skipped.
 */
#include "wrapper_builder.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "archive_writer.h"
#include "component_plan.h"
#include "compress_progress.h"
#include "descriptor_writer.h"
#include "lzma_encoder.h"
#include "marker_guard.h"
#include "net/remote_files.h"
#include "support/errno_text.h"
#include "trust/trust_key.h"

namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t kMaxLzmaPreset = 9;

// stat follows symbolic links, so a link to a folder passes as a folder here; Exists below looks
// at the link itself instead.
bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The launcher compares versions as signed 32-bit numbers, and a version is part of folder and
// file names: only plain digits that fit.
bool CheckVersion(const char* label, const std::string& version, std::string* error) {
  // The order of these tests matters: std::stoll throws on text that is not a number or does not
  // fit, and it is reached only for one to ten digits, at most 9999999999, which fits a long long.
  // "2147483648" passes the first two tests and fails the third by one. Leading zeros are accepted
  // and kept, since the text itself goes into the names.
  if (version.empty() || version.size() > 10 ||
      version.find_first_not_of("0123456789") != std::string::npos ||
      std::stoll(version) > INT32_MAX) {
    *error = std::string(label) + " \"" + version +
             "\" is not a decimal version number (digits only, at most 2147483647)";
    return false;
  }
  return true;
}

// A name that becomes part of a versioned folder's name "Tessarin-<name>-<version>-complete":
// a "/" would put the folder elsewhere, and a "-" would make the launcher's folder search
// (which takes the text between the first two "-") never find it again.
bool CheckComponentName(const char* label, const std::string& name, std::string* error) {
  // An absent property arrives here as "" from ParamValue, so this test is also what refuses a JRE
  // without a name.
  if (name.empty()) {
    *error = std::string(label) + " is empty";
    return false;
  }
  if (name.find_first_of("/-") != std::string::npos) {
    *error = std::string(label) + " \"" + name + "\" must not contain \"/\" or \"-\"";
    return false;
  }
  return true;
}

bool CheckPng(const std::string& what, const std::string& path, std::string* error) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "rbe"), fclose);
  unsigned char head[sizeof kPngSignature] = {};
  if (!file) {
    *error = Errno("cannot open the " + what + " " + path);
    return false;
  }
  // A file shorter than the eight signature bytes fails on the count before any comparison. Only
  // the signature is looked at, so a damaged image behind a good signature still passes.
  if (fread(head, 1, sizeof head, file.get()) != sizeof head ||
      memcmp(head, kPngSignature, sizeof head) != 0) {
    *error = "the " + what + " " + path + " is not a PNG file";
    return false;
  }
  return true;
}

bool HasLaunchFile(const std::string& updater_folder) {
  return IsRegularFile(updater_folder + "/" + kLaunchFileName);
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The tail's Length field is a signed 32-bit byte count.
bool CheckEntrySize(const std::string& path, std::string* error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *error = Errno("cannot examine " + path);
    return false;
  }
  // The cast makes both sides of the comparison unsigned; st_size is a signed type.
  if (static_cast<uint64_t>(st.st_size) > kMaxEntryDataBytes) {
    *error = path + " is larger than a tail entry can hold (2147483647 bytes)";
    return false;
  }
  return true;
}

// Records where the data lies without reading it: the source has to exist already, because its
// size is checked now, and it has to stay in place until the tail or archive has been written from
// the entry.
bool AddFileEntry(const std::string& name, const std::string& source,
                  std::vector<TailEntry>* entries, std::string* error) {
  if (!CheckEntryPath(name, error) || !CheckEntrySize(source, error)) return false;
  TailEntry entry;
  entry.path = name;
  entry.data_file = source;
  entries->push_back(entry);
  return true;
}

// The text is held in the entry and data_file stays empty, which is how WritePlainArchive tells an
// entry in memory from one on disk. Empty text is allowed and gives an entry of length 0.
bool AddTextEntry(const std::string& name, const std::string& text, std::vector<TailEntry>* entries,
                  std::string* error) {
  if (!CheckEntryPath(name, error)) return false;
  TailEntry entry;
  entry.path = name;
  entry.data = text;
  entries->push_back(entry);
  return true;
}

// The description's progress report for one component's compression, if it wants reports.
ProgressFn Progress(const WrapperDescription& d, const std::string& what) {
  // Without a callback the result is an empty function, so whoever receives it has to test it
  // before calling.
  if (!d.progress) return nullptr;
  // The description is captured by reference and the label by value, so the returned function must
  // not be used after the description is gone.
  return [&d, what](uint64_t done, uint64_t total) { d.progress(what, done, total); };
}

}  // namespace

// Deletes depth first, since rmdir only removes an empty folder. Failures are ignored: a folder
// that cannot be opened is skipped, and whatever cannot be unlinked stays behind together with the
// folders above it.
void RemoveWorkFolder(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(path.c_str()), closedir);
  if (dir) {
    while (struct dirent* entry = readdir(dir.get())) {
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
      const std::string inner = path + "/" + entry->d_name;
      struct stat st;
      // Links (the staged reference updater) are removed, never followed.
      if (lstat(inner.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        RemoveWorkFolder(inner);
      } else {
        unlink(inner.c_str());
      }
    }
  }
  rmdir(path.c_str());
}

std::string ArchiveEntryName(const std::string& component, const std::string& version) {
  return "Tessarin-" + component + "-" + version + "-archive.p2.l2";
}

std::string VersionEntryName(const std::string& component) {
  return "Tessarin-" + component + "-version.txt";
}

std::string VersionFileText(const std::string& version) { return version + "\n"; }

// With duplicate names the first pair wins. An absent property and one set to an empty value look
// the same to the caller.
std::string ParamValue(const std::vector<ParamPair>& params, const std::string& name) {
  for (const ParamPair& pair : params) {
    if (pair.name == name) return pair.value;
  }
  return "";
}

// Writes the signed but uncompressed archive to a new temporary file whose name starts with
// beside. The caller owns that file and removes it whenever *plain_path is not empty, after a
// failure too. contents may be null; it is filled only on success.
bool WritePlainArchive(const std::string& folder, const std::vector<TailEntry>& extra_files,
                       const std::set<std::string>& packed_paths, const SigningKey& key,
                       const WalkRules& rules, const std::string& beside,
                       std::string* plain_path, ArchiveContents* contents, std::string* error) {
  *plain_path = beside + ".plain-XXXXXX";
  // mkostemp replaces the six X characters inside the string itself, so from here on *plain_path
  // is the real file name.
  int fd = mkostemp(plain_path->data(), O_CLOEXEC);
  if (fd < 0) {
    *error = Errno("cannot create a temporary file beside " + beside);
    // No file was made, and an empty path tells the caller that there is nothing to unlink.
    plain_path->clear();
    return false;
  }
  FILE* out = fdopen(fd, "wb");
  if (out == nullptr) {
    close(fd);
    *error = Errno("cannot create " + *plain_path);
    return false;
  }
  // The digest is taken of the very bytes written, so that it describes the file that will be
  // compressed even when the folder changes meanwhile.
  hash_state sha;
  sha256_init(&sha);
  uint64_t size = 0;
  bool ok;
  {
    // Every block the writer emits passes through here once: it is hashed, counted and written in
    // that order. A short fwrite returns false to the writer, and size and digest are then not
    // handed out.
    ArchiveWriter writer([out, &sha, &size](const uint8_t* bytes, size_t count) {
      sha256_process(&sha, bytes, static_cast<unsigned long>(count));
      size += count;
      return fwrite(bytes, 1, count, out) == count;
    });
    writer.SetPackedPaths(packed_paths);
    writer.SetWalkRules(rules);
    ok = writer.AddTree(folder, "", error);
    // A packed path that matched no file in the tree would otherwise go unnoticed, so the first
    // one left over fails the build. The test has to follow AddTree, which is what meets the
    // paths.
    if (ok && !writer.unmet_packed_paths().empty()) {
      *error = "no file " + *writer.unmet_packed_paths().begin() + " to store as packed";
      ok = false;
    }
    for (const TailEntry& extra : extra_files) {
      // Extra files go behind the folder's own tree, so a file of the same name in the folder
      // would put two entries with one path into the archive.
      if (ok && Exists(folder + "/" + extra.path)) {
        *error = folder + " holds its own " + extra.path + ", which the packing tool writes";
        ok = false;
      }
      if (ok) {
        ok = extra.data_file.empty() ? writer.AddFile(extra.path, extra.data, error)
                                     : writer.AddFileFromDisk(extra.path, extra.data_file, error);
      }
    }
    // Signing comes last, once the tree and all extra files are in.
    if (ok) ok = writer.FinishSigned(key, error);
  }
  // fclose flushes what stdio still buffers, so a full disk may show only here. It runs after a
  // failure too, to release the file, but then the earlier message is kept.
  if (fclose(out) != 0 && ok) {
    *error = Errno("cannot write " + *plain_path);
    ok = false;
  }
  unsigned char digest[32];
  sha256_done(&sha, digest);
  if (ok && contents != nullptr) {
    contents->size = size;
    contents->sha256 = EncodeHexLower(digest, sizeof digest);
  }
  return ok;
}

bool PackFolderArchive(const std::string& folder, const std::vector<TailEntry>& extra_files,
                       const std::set<std::string>& packed_paths, const SigningKey& key,
                       const std::string& output_path, uint32_t preset,
                       const ProgressFn& progress, std::string* error, const WalkRules& rules) {
  // The plain archive goes to a file first, since the compressed stream's header states the
  // exact uncompressed size.
  std::string plain;
  bool ok = WritePlainArchive(folder, extra_files, packed_paths, key, rules, output_path, &plain,
                              nullptr, error);
  if (ok) ok = CompressFileWithProgress(plain, output_path, preset, progress, error);
  // Runs whether packing succeeded or not; the plain archive is only an intermediate step, and its
  // path is empty only when no file was created.
  if (!plain.empty()) unlink(plain.c_str());
  if (!ok) *error = "packing " + folder + ": " + *error;
  return ok;
}

// Checks what the components need, apart from the launcher, install type, splash image,
// certificate store and static field encoding, which ValidateWrapperDescription adds. It stops at
// the first problem.
bool ValidateComponents(const WrapperDescription& d, std::string* error) {
  const StaticFieldValues& f = d.fields;
  if (f.app_name.empty() || f.app_name.find('/') != std::string::npos) {
    *error = "the application name \"" + f.app_name + "\" must be set and must not contain \"/\"";
    return false;
  }
  if (!CheckVersion("GU version", f.gu_version, error)) return false;
  if (d.lzma_preset > kMaxLzmaPreset) {
    *error = "the LZMA preset must be 0 to 9";
    return false;
  }

  // An empty updater folder selects the reference updater, and then both of its files are
  // required; a folder that is given is used instead of them.
  if (d.updater_folder.empty()) {
    for (const std::string* file : {&d.reference_updater_jar, &d.reference_updater_program}) {
      if (!IsRegularFile(*file)) {
        *error = "no updater folder is given and the reference updater's file \"" + *file +
                 "\" is not a file";
        return false;
      }
    }
  } else {
    if (!IsFolder(d.updater_folder)) {
      *error = "the updater folder " + d.updater_folder + " is not a folder";
      return false;
    }
    if (!HasLaunchFile(d.updater_folder) && !d.launch_settings) {
      *error = "the updater folder has no " + std::string(kLaunchFileName) +
               " and no launch settings were given to make one";
      return false;
    }
  }
  if (!d.icon.empty() && !CheckPng("menu icon", d.icon, error)) return false;
  ComponentDescriptor menu;
  menu.menu_name = d.menu_name;
  menu.menu_categories = d.menu_details.categories;
  menu.menu_comment = d.menu_details.comment;
  menu.menu_keywords = d.menu_details.keywords;
  menu.menu_mime_types = d.menu_details.mime_types;
  menu.menu_wm_class = d.menu_details.wm_class;
  std::string text;
  // Encoded only for the encoder's own checks, so that a menu text it refuses fails before any
  // packing. The resulting text is thrown away.
  if (!EncodeComponentDescriptor(menu, &text, error)) return false;

  // True when exactly one of the two is set: both empty means no JRE is carried, both set means it
  // is.
  if (d.jre_folder.empty() != f.jre_version.empty()) {
    *error = "a JRE folder and a JRE version go together";
    return false;
  }
  if (!d.jre_folder.empty()) {
    if (!IsFolder(d.jre_folder)) {
      *error = "the JRE folder " + d.jre_folder + " is not a folder";
      return false;
    }
    if (!CheckVersion("JRE version", f.jre_version, error) ||
        !CheckComponentName("the \"jre_name\" dynamic property (the JRE's name)",
                            ParamValue(d.params, kJreNameProperty), error)) {
      return false;
    }
  }
  if (d.app_folder.empty() != f.app_version.empty()) {
    *error = "an application folder and an application version go together";
    return false;
  }
  if (!d.app_folder.empty()) {
    if (!IsFolder(d.app_folder)) {
      *error = "the application folder " + d.app_folder + " is not a folder";
      return false;
    }
    // The "-" is refused only for an application that is carried, because only then does the name
    // become part of a versioned folder's name. "My-App" is accepted without an application
    // folder.
    if (!CheckVersion("application version", f.app_version, error) ||
        !CheckComponentName("the application name", f.app_name, error)) {
      return false;
    }
  }
  if (d.app_settings) {
    ComponentDescriptor app;
    app.main_class = d.app_settings->main_class;
    app.class_path = d.app_settings->class_path;
    app.jvm_options = d.app_settings->jvm_options;
    app.wm_class = d.menu_details.wm_class;
    if (!EncodeComponentDescriptor(app, &text, error)) return false;
    // A misspelt class path entry would only show when the application fails to start.
    for (const std::string& entry : app.class_path) {
      if (!d.app_folder.empty() && !Exists(d.app_folder + "/" + entry)) {
        *error = "the class path entry " + entry + " is not in the application folder " +
                 d.app_folder;
        return false;
      }
    }
  }
  // Callers dereference signing_key once this function has succeeded, so the null test has to stay
  // in here.
  if (d.signing_key == nullptr || !d.signing_key->is_private()) {
    *error = "a private signing key is required";
    return false;
  }
  return true;
}

bool ValidateWrapperDescription(const WrapperDescription& d, std::string* error) {
  const StaticFieldValues& f = d.fields;
  if (!IsRegularFile(d.launcher_path)) {
    *error = "the launcher " + d.launcher_path + " is not a file";
    return false;
  }
  if (!IsKnownInstallType(f.install_type)) {
    *error = "unknown install type \"" + f.install_type + "\" (perm_all, perm_user or temporary)";
    return false;
  }
  // Has to come before the key export below, which dereferences the signing key that this call has
  // checked for null.
  if (!ValidateComponents(d, error)) return false;
  if (!CheckPng("splash image", d.splash_png, error)) return false;
  if (!d.cacerts.empty() && !IsRegularFile(d.cacerts)) {
    *error = "the certificate store " + d.cacerts + " is not a file";
    return false;
  }
  // The files written into the tail as they are: checked here, before minutes of compression,
  // though the tail writer refuses them too.
  if (!CheckLauncherImage(d.launcher_path, error) ||
      !CheckPayloadFile("the splash image " + d.splash_png, d.splash_png, error) ||
      (!d.cacerts.empty() &&
       !CheckPayloadFile("the certificate store " + d.cacerts, d.cacerts, error))) {
    return false;
  }

  std::string public_hex;
  if (!ExportPublicKeyHex(*d.signing_key, &public_hex, error)) return false;
  // Hex digits may be given in either case, hence the comparison without regard to case.
  if (!f.public_key.empty() && strcasecmp(f.public_key.c_str(), public_hex.c_str()) != 0) {
    *error = "the public key given does not belong to the signing key";
    return false;
  }
  // The fields are checked in the form in which they will be written, with key and URL filled in.
  // PrepareWrapper fills in the same two values, so the two places have to change together.
  StaticFieldValues filled = f;
  filled.public_key = public_hex;
  if (filled.update_url.empty()) filled.update_url = kSentinelUpdateUrl;
  if (!CheckStaticFields(filled, error)) return false;
  std::string region;
  return EncodeParamsRegion(d.params, &region, error);
}

// On success the archive entries point at files inside work_dir, so the caller may remove that
// folder only after the tail has been written. After a failure *fields and *entries may be partly
// filled.
bool PrepareWrapper(const WrapperDescription& d, const std::string& work_dir,
                    StaticFieldValues* fields, std::vector<TailEntry>* entries,
                    std::string* error) {
  if (!ValidateWrapperDescription(d, error)) return false;
  std::vector<PlannedComponent> plan;
  std::vector<std::string> warnings;
  if (!PlanComponents(d, work_dir, &plan, &warnings, error) ||
      !ReportSurveyWarnings(d, warnings, error)) {
    return false;
  }
  *fields = d.fields;
  if (!ExportPublicKeyHex(*d.signing_key, &fields->public_key, error)) return false;
  if (fields->update_url.empty()) fields->update_url = kSentinelUpdateUrl;
  entries->clear();

  // The updater's four entries always come first, in this order.
  if (!AddFileEntry(kSplashEntryName, d.splash_png, entries, error)) return false;
  // Without a certificate store the entry is still added, with length 0, so that the entries
  // behind it keep their positions.
  if (d.cacerts.empty()) {
    if (!AddTextEntry(kCacertsEntryName, "", entries, error)) return false;
  } else if (!AddFileEntry(kCacertsEntryName, d.cacerts, entries, error)) {
    return false;
  }
  // Then the JRE's one entry and the application's two, when carried (the plan's order).
  for (const PlannedComponent& c : plan) {
    const std::string archive = work_dir + "/" + c.label + ".p2.l2";
    // The order within the condition matters: AddFileEntry examines the archive's size, so the
    // archive has to be packed first. The file on disk is named after the label, for example
    // "JRE.p2.l2", while the tail entry takes name and version, as in
    // "Tessarin-jre-17-archive.p2.l2".
    if (!PackComponent(c, *d.signing_key, archive, d.lzma_preset, Progress(d, c.label), error) ||
        !AddFileEntry(ArchiveEntryName(c.name, c.version), archive, entries, error)) {
      return false;
    }
    // The launcher reads no version file for the JRE from the tail.
    if (c.role != PlannedComponent::kJre &&
        !AddTextEntry(VersionEntryName(c.name), VersionFileText(c.version), entries, error)) {
      return false;
    }
  }
  return true;
}

// An executable already at output_path stays untouched until the final rename, which replaces it
// in one step.
bool BuildWrappedExecutable(const WrapperDescription& d, const std::string& output_path,
                            std::string* error) {
  std::string work = output_path + ".parts-XXXXXX";
  if (mkdtemp(work.data()) == nullptr) {
    *error = Errno("cannot make a work folder beside " + output_path);
    return false;
  }
  StaticFieldValues fields;
  std::vector<TailEntry> entries;
  // The work folder lies beside the output and so normally on the same file system, which rename
  // needs.
  const std::string staged = work + "/wrapper";
  bool ok = PrepareWrapper(d, work, &fields, &entries, error) &&
            WriteWrappedExecutable(d.launcher_path, fields, entries, d.params, staged, error);
  if (ok && rename(staged.c_str(), output_path.c_str()) != 0) {
    *error = Errno("cannot move the built executable to " + output_path);
    ok = false;
  }
  // There is no early return between mkdtemp and this line, so the folder is removed on success
  // and on failure alike. After a successful rename the executable is no longer in it.
  RemoveWorkFolder(work);
  return ok;
}
