#include "elf_needs.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

// The ELF structures below are copied out of the image byte for byte, which gives their fields the
// image's byte order; only little-endian images are read, so the host must be little-endian too
// (the packing kit runs on x86 only).
static_assert(std::endian::native == std::endian::little,
              "the ELF reader copies little-endian structures as they are");

namespace {

// A version needs entry (Verneed) and each of its versions (Vernaux) have the same size in both
// classes; the loader walks both chains by their next links until a link of 0.
static_assert(sizeof(Elf32_Verneed) == 16 && sizeof(Elf64_Verneed) == 16);
static_assert(sizeof(Elf32_Vernaux) == 16 && sizeof(Elf64_Vernaux) == 16);
constexpr uint64_t kVersionRecordSize = 16;

// The longest library or version name taken (PATH_MAX: a DT_NEEDED may be a path), and the most
// name bytes taken in all. Real programs stay far below both; without a cap, a crafted image whose
// many entries all point at one long string would make the reader copy it again for each.
constexpr size_t kMaxNameLength = 4096;
constexpr size_t kMaxNameBytes = 4 << 20;

template <typename T>
T Load(std::span<const uint8_t> bytes, uint64_t offset) {
  T value;
  memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// True when count bytes from offset lie inside a region of size bytes (without overflowing).
bool Fits(uint64_t offset, uint64_t count, uint64_t size) {
  return offset <= size && count <= size - offset;
}

struct Elf64Layout {
  using Ehdr = Elf64_Ehdr;
  using Shdr = Elf64_Shdr;
  using Dyn = Elf64_Dyn;
  static constexpr uint16_t kMachine = EM_X86_64;
};

struct Elf32Layout {
  using Ehdr = Elf32_Ehdr;
  using Shdr = Elf32_Shdr;
  using Dyn = Elf32_Dyn;
  static constexpr uint16_t kMachine = EM_386;
};

// One image of one class: its section headers and the names taken from its string tables.
template <typename Layout>
class Reader {
 public:
  using Shdr = typename Layout::Shdr;

  Reader(std::span<const uint8_t> image, std::string* error) : image_(image), error_(error) {}

  bool Read(ElfNeeds* needs) {
    if (!ReadHeader()) return false;
    uint64_t dynamic = 0, verneed = 0;  // section indexes; 0 (the null section): none
    for (uint64_t i = 1; i < section_count_; ++i) {
      uint32_t type = Section(i).sh_type;
      uint64_t* slot = type == SHT_DYNAMIC       ? &dynamic
                       : type == SHT_GNU_verneed ? &verneed
                                                 : nullptr;
      if (slot == nullptr) continue;
      if (*slot != 0) {
        return Fail(std::string("the image has two ") +
                    (type == SHT_DYNAMIC ? "dynamic sections" : "version needs sections"));
      }
      *slot = i;
    }
    needs->dynamic = dynamic != 0;
    if (dynamic != 0 && !ReadDynamic(dynamic, &needs->needed)) return false;
    if (verneed != 0 && !ReadVersionNeeds(verneed, &needs->version_needs)) return false;
    return true;
  }

 private:
  bool Fail(const std::string& message) {
    *error_ = message;
    return false;
  }

  bool ReadHeader() {
    using Ehdr = typename Layout::Ehdr;
    if (image_.size() < sizeof(Ehdr)) return Fail("the image is shorter than an ELF header");
    Ehdr header = Load<Ehdr>(image_, 0);
    if (header.e_type != ET_EXEC && header.e_type != ET_DYN) {
      return Fail("the image is not an executable or shared object (ELF type " +
                  std::to_string(header.e_type) + ")");
    }
    if (header.e_machine != Layout::kMachine) {
      return Fail(
          "the image is for ELF machine " + std::to_string(header.e_machine) + ", not " +
          ElfMachineName(Layout::kMachine == EM_X86_64 ? ElfMachine::kX86_64 : ElfMachine::kI386));
    }
    if (header.e_version != EV_CURRENT) return Fail("unknown ELF version");
    if (header.e_shoff == 0) return Fail("the image has no section headers");
    if (header.e_shentsize != sizeof(Shdr)) {
      return Fail("section header size " + std::to_string(header.e_shentsize) + ", expected " +
                  std::to_string(sizeof(Shdr)));
    }
    section_offset_ = header.e_shoff;
    if (!Fits(section_offset_, sizeof(Shdr), image_.size())) {
      return Fail("the section headers lie outside the image");
    }
    // With 0xff00 sections or more, e_shnum is 0 and the first section header holds the count.
    section_count_ =
        header.e_shnum != 0 ? header.e_shnum : Load<Shdr>(image_, section_offset_).sh_size;
    if (section_count_ == 0) return Fail("the image has no section headers");
    if (section_count_ > (image_.size() - section_offset_) / sizeof(Shdr)) {
      return Fail("the section headers run past the end of the image");
    }
    return true;
  }

  Shdr Section(uint64_t index) const {
    return Load<Shdr>(image_, section_offset_ + index * sizeof(Shdr));
  }

  // The bytes of a section that has them in the image.
  bool SectionBytes(uint64_t index, const std::string& what, std::span<const uint8_t>* bytes) {
    Shdr section = Section(index);
    if (section.sh_type == SHT_NOBITS || !Fits(section.sh_offset, section.sh_size, image_.size())) {
      return Fail(what + " lies outside the image");
    }
    *bytes = image_.subspan(section.sh_offset, section.sh_size);
    return true;
  }

  // The string table that section index links to.
  bool LinkedStrings(uint64_t index, const char* what, std::span<const uint8_t>* strings) {
    uint64_t link = Section(index).sh_link;
    if (link == 0 || link >= section_count_ || Section(link).sh_type != SHT_STRTAB) {
      return Fail(std::string(what) + " links to no string table");
    }
    return SectionBytes(link, "the string table of the " + std::string(what), strings);
  }

  // A non-empty NUL-terminated name at offset of a string table.
  bool Name(std::span<const uint8_t> strings, uint64_t offset, const char* what,
            std::string* name) {
    if (offset >= strings.size()) return Fail(std::string(what) + " lies outside its string table");
    const uint8_t* start = strings.data() + offset;
    size_t room = strings.size() - static_cast<size_t>(offset);
    const void* end = memchr(start, '\0', std::min(room, kMaxNameLength + 1));
    if (end == nullptr) {
      return Fail(std::string(what) +
                  (room > kMaxNameLength ? " is too long" : " runs past its string table"));
    }
    size_t length = static_cast<size_t>(static_cast<const uint8_t*>(end) - start);
    if (length == 0) return Fail(std::string(what) + " is empty");
    if (length > kMaxNameBytes - name_bytes_) return Fail("the image names too much");
    name_bytes_ += length;
    name->assign(reinterpret_cast<const char*>(start), length);
    return true;
  }

  bool ReadDynamic(uint64_t index, std::vector<std::string>* needed) {
    using Dyn = typename Layout::Dyn;
    std::span<const uint8_t> entries, strings;
    if (!SectionBytes(index, "the dynamic section", &entries) ||
        !LinkedStrings(index, "the dynamic section", &strings)) {
      return false;
    }
    uint64_t entry_size = Section(index).sh_entsize;
    if ((entry_size != 0 && entry_size != sizeof(Dyn)) || entries.size() % sizeof(Dyn) != 0) {
      return Fail("the dynamic section's entries are not " + std::to_string(sizeof(Dyn)) +
                  " bytes each");
    }
    // The loader reads entries up to DT_NULL; the rest of the section is padding.
    for (uint64_t offset = 0; offset < entries.size(); offset += sizeof(Dyn)) {
      Dyn entry = Load<Dyn>(entries, offset);
      if (entry.d_tag == DT_NULL) return true;
      if (entry.d_tag != DT_NEEDED) continue;
      std::string name;
      if (!Name(strings, entry.d_un.d_val, "a needed library's name", &name)) return false;
      needed->push_back(std::move(name));
    }
    return Fail("the dynamic section has no end entry");
  }

  // The Verneed chain, each with its Vernaux chain. Links are unsigned offsets forward from the
  // record that holds them, so a chain cannot cycle; a link of 1 can still make records overlap,
  // so no more records are read than the section could hold side by side. The section's record
  // count (sh_info) and each library's version count must agree with the chains, which is how
  // the loader finds its end (a link of 0).
  bool ReadVersionNeeds(uint64_t index, std::vector<ElfLibraryVersions>* libraries) {
    std::span<const uint8_t> records, strings;
    if (!SectionBytes(index, "the version needs section", &records) ||
        !LinkedStrings(index, "the version needs section", &strings)) {
      return false;
    }
    const uint64_t library_count = Section(index).sh_info;
    uint64_t budget = records.size() / kVersionRecordSize;
    uint64_t offset = 0;
    for (uint64_t i = 0; i < library_count; ++i) {
      if (!Fits(offset, kVersionRecordSize, records.size()) || budget-- == 0) {
        return Fail("a version need lies outside its section");
      }
      Elf64_Verneed need = Load<Elf64_Verneed>(records, offset);
      if (need.vn_version != VER_NEED_CURRENT) {
        return Fail("version need record version " + std::to_string(need.vn_version));
      }
      ElfLibraryVersions library;
      if (!Name(strings, need.vn_file, "a version need's library name", &library.file)) {
        return false;
      }
      uint64_t aux = offset + need.vn_aux;
      for (uint32_t j = 0; j < need.vn_cnt; ++j) {
        if (!Fits(aux, kVersionRecordSize, records.size()) || budget-- == 0) {
          return Fail("a version of " + library.file + " lies outside its section");
        }
        Elf64_Vernaux version = Load<Elf64_Vernaux>(records, aux);
        ElfVersionNeed entry;
        entry.weak = (version.vna_flags & VER_FLG_WEAK) != 0;
        if (!Name(strings, version.vna_name, "a version name", &entry.name)) return false;
        library.versions.push_back(std::move(entry));
        if ((version.vna_next == 0) != (j + 1 == need.vn_cnt)) {
          return Fail("the versions of " + library.file + " do not number " +
                      std::to_string(need.vn_cnt));
        }
        aux += version.vna_next;
      }
      if (need.vn_cnt == 0) return Fail(library.file + " is listed with no version");
      libraries->push_back(std::move(library));
      if ((need.vn_next == 0) != (i + 1 == library_count)) {
        return Fail("the version needs do not number " + std::to_string(library_count));
      }
      offset += need.vn_next;
    }
    if (library_count == 0) return Fail("the version needs section lists no library");
    return true;
  }

  std::span<const uint8_t> image_;
  std::string* error_;
  uint64_t section_offset_ = 0;
  uint64_t section_count_ = 0;
  size_t name_bytes_ = 0;
};

// A read-only mapping of the start of a file, unmapped when it goes away.
class Mapping {
 public:
  Mapping() = default;
  ~Mapping() {
    if (address_ != MAP_FAILED) munmap(address_, length_);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  bool Map(int fd, size_t length) {
    address_ = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    length_ = address_ == MAP_FAILED ? 0 : length;
    return address_ != MAP_FAILED;
  }
  // Empty while nothing is mapped.
  std::span<const uint8_t> bytes() const {
    if (address_ == MAP_FAILED) return {};
    return {static_cast<const uint8_t*>(address_), length_};
  }

 private:
  void* address_ = MAP_FAILED;
  size_t length_ = 0;
};

bool HasPrefix(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A needed library may be named by a path; the loader's search and these checks go by its name.
std::string_view BaseName(std::string_view library) {
  size_t slash = library.rfind('/');
  return slash == std::string_view::npos ? library : library.substr(slash + 1);
}

}  // namespace

const char* ElfMachineName(ElfMachine machine) {
  return machine == ElfMachine::kX86_64 ? "x86-64" : "i386";
}

bool ReadElfNeeds(std::span<const uint8_t> image, ElfNeeds* needs, std::string* error) {
  *needs = ElfNeeds();
  if (image.size() < EI_NIDENT || memcmp(image.data(), ELFMAG, SELFMAG) != 0) {
    *error = "not an ELF image";
    return false;
  }
  if (image[EI_DATA] != ELFDATA2LSB) {
    *error = "not a little-endian ELF image: only x86-64 and i386 programs are read";
    return false;
  }
  if (image[EI_VERSION] != EV_CURRENT) {
    *error = "unknown ELF version";
    return false;
  }
  if (image[EI_CLASS] == ELFCLASS64) {
    needs->machine = ElfMachine::kX86_64;
    if (Reader<Elf64Layout>(image, error).Read(needs)) return true;
  } else if (image[EI_CLASS] == ELFCLASS32) {
    needs->machine = ElfMachine::kI386;
    if (Reader<Elf32Layout>(image, error).Read(needs)) return true;
  } else {
    *error = "ELF class " + std::to_string(image[EI_CLASS]) + " is neither 32- nor 64-bit";
  }
  *needs = ElfNeeds();
  return false;
}

bool ReadElfNeedsOfFile(const std::string& path, uint64_t length, ElfNeeds* needs,
                        std::string* error) {
  *needs = ElfNeeds();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  Mapping mapping;
  if (fstat(fd, &st) != 0 || length > static_cast<uint64_t>(st.st_size) || length > SIZE_MAX) {
    *error = path + " is shorter than the image";
  } else if (length == 0) {
    *error = "the image is empty";
  } else if (!mapping.Map(fd, static_cast<size_t>(length))) {
    *error = "cannot map " + path + ": " + strerror(errno);
  }
  close(fd);  // a mapping stays valid without its descriptor
  if (mapping.bytes().empty()) return false;
  return ReadElfNeeds(mapping.bytes(), needs, error);
}

bool ParseVersionName(std::string_view name, std::string_view prefix,
                      std::vector<uint32_t>* parts) {
  parts->clear();
  if (!HasPrefix(name, prefix) || name.size() == prefix.size()) return false;
  uint64_t number = 0;
  bool digits = false;
  for (char c : name.substr(prefix.size())) {
    if (c == '.' && digits) {
      parts->push_back(static_cast<uint32_t>(number));
      number = 0;
      digits = false;
    } else if (c >= '0' && c <= '9') {
      number = number * 10 + static_cast<uint64_t>(c - '0');
      if (number > UINT32_MAX) return false;
      digits = true;
    } else {
      return false;
    }
  }
  if (!digits) return false;
  parts->push_back(static_cast<uint32_t>(number));
  return true;
}

int CompareVersions(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    uint32_t x = i < a.size() ? a[i] : 0;
    uint32_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

GlibcFloor FindGlibcFloor(const ElfNeeds& needs) {
  // Versions that mark a loader feature rather than a release, by the release that brought them.
  static const struct {
    const char* version;
    std::vector<uint32_t> release;
  } kFeatureVersions[] = {{"GLIBC_ABI_DT_RELR", {2, 36}}};
  GlibcFloor floor;
  std::vector<uint32_t> release;
  for (const ElfLibraryVersions& library : needs.version_needs) {
    for (const ElfVersionNeed& version : library.versions) {
      if (version.weak || !HasPrefix(version.name, "GLIBC_")) continue;
      bool numbered = ParseVersionName(version.name, "GLIBC_", &release);
      if (!numbered) {
        release.clear();
        for (const auto& feature : kFeatureVersions) {
          if (version.name == feature.version) release = feature.release;
        }
        if (release.empty()) {
          floor.unknown.push_back(version.name + " of " + library.file);
          continue;
        }
      }
      // On a tie the numbered version names the release more plainly.
      int order = floor.release.empty() ? 1 : CompareVersions(release, floor.release);
      if (order > 0 || (order == 0 && numbered)) {
        floor.release = release;
        floor.version = version.name;
      }
    }
  }
  return floor;
}

std::string FormatRelease(const std::vector<uint32_t>& release) {
  std::string text;
  for (uint32_t part : release) {
    if (!text.empty()) text += '.';
    text += std::to_string(part);
  }
  return text;
}

std::vector<ElfLibraryVersions> CompilerRuntimeNeeds(const ElfNeeds& needs) {
  static const char* const kFamilies[] = {"GLIBCXX_", "CXXABI_", "GCC_"};
  std::vector<ElfLibraryVersions> found;
  auto entry_for = [&found](const std::string& file) -> ElfLibraryVersions& {
    for (ElfLibraryVersions& library : found) {
      if (library.file == file) return library;
    }
    found.push_back({file, {}});
    return found.back();
  };
  for (const std::string& library : needs.needed) {
    std::string_view name = BaseName(library);
    if (HasPrefix(name, "libstdc++.so") || HasPrefix(name, "libgcc_s.so")) entry_for(library);
  }
  for (const ElfLibraryVersions& library : needs.version_needs) {
    for (const ElfVersionNeed& version : library.versions) {
      for (const char* family : kFamilies) {
        if (!HasPrefix(version.name, family)) continue;
        std::vector<ElfVersionNeed>& kept = entry_for(library.file).versions;
        // A numbered version replaces a lower one of its family; a name without numbers is kept
        // beside them.
        std::vector<uint32_t> parts, kept_parts;
        ElfVersionNeed* previous = nullptr;
        if (ParseVersionName(version.name, family, &parts)) {
          for (ElfVersionNeed& other : kept) {
            if (ParseVersionName(other.name, family, &kept_parts)) {
              previous = &other;
              break;
            }
          }
        }
        if (previous == nullptr) {
          kept.push_back(version);
        } else if (CompareVersions(parts, kept_parts) > 0) {
          *previous = version;
        }
      }
    }
  }
  return found;
}
