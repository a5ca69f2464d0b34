/*
 * Builds an ELF image front to back in one string: room for the header, then the string table, the
 * dynamic entries, the version needs records and the section header table. Dynamic entries and
 * version records are first gathered in side buffers, because every name must be in the string
 * table before that table is written. The ELF header goes in last, over the reserved bytes, once
 * the section count and table offset are known. One template serves both the 32-bit and the 64-bit
 * class.
 */
#include "support/elf_test_image.h"

#include <elf.h>

#include <cstring>
#include <map>
#include <vector>

namespace {

// Copies the value in the host's byte order, which agrees with the ELFDATA2LSB mark in the header
// on a little-endian host.
template <typename T>
void Append(std::string* bytes, const T& value) {
  bytes->append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Pads with NULs up to the next multiple: with alignment 8, a size of 61 grows to 64 and 64 stays.
void Align(std::string* bytes, size_t alignment) {
  bytes->resize((bytes->size() + alignment - 1) / alignment * alignment, '\0');
}

// The string table: a leading NUL (offset 0 is the empty name), each name once.
class Strings {
 public:
  uint32_t Add(const std::string& name) {
    // emplace leaves an existing entry alone, so a repeated name gets its first offset. The first
    // name lands at 1; if that is "libc.so.6", its 9 characters and NUL put the next one at 11.
    auto [it, added] = offsets_.emplace(name, static_cast<uint32_t>(table_.size()));
    if (added) table_ += name + '\0';
    return it->second;
  }
  const std::string& table() const { return table_; }

 private:
  std::string table_{'\0'};
  std::map<std::string, uint32_t> offsets_;
};

template <typename Ehdr, typename Shdr, typename Dyn>
ElfTestImage Build(const ElfNeeds& needs, unsigned char elf_class, uint16_t machine) {
  ElfTestImage image;
  std::string& out = image.bytes;
  out.resize(sizeof(Ehdr), '\0');
  // Index 0 is the null section that ELF requires, so the string table becomes section 1.
  std::vector<Shdr> sections(1, Shdr{});

  if (needs.dynamic) {
    Strings strings;
    std::vector<Dyn> entries;
    for (const std::string& name : needs.needed) {
      Dyn entry{};
      entry.d_tag = DT_NEEDED;
      entry.d_un.d_val = strings.Add(name);
      entries.push_back(entry);
    }
    entries.push_back(Dyn{});  // DT_NULL

    // The version needs records: each library's Verneed followed by its Vernaux records.
    std::string records;
    uint16_t next_index = 2;  // 0 and 1 are the local and global versions
    for (size_t i = 0; i < needs.version_needs.size(); ++i) {
      const ElfLibraryVersions& library = needs.version_needs[i];
      // The Elf64 version records also serve 32-bit images, since both classes define them with
      // the same layout.
      Elf64_Verneed need{};
      need.vn_version = VER_NEED_CURRENT;
      need.vn_cnt = static_cast<uint16_t>(library.versions.size());
      need.vn_file = strings.Add(library.file);
      need.vn_aux = sizeof(Elf64_Verneed);
      bool last_library = i + 1 == needs.version_needs.size();
      // vn_next is the distance in bytes from this record to the next Verneed: with two versions,
      // 16 + 2 * 16 = 48. A 0 ends the chain, as it does for vna_next.
      need.vn_next = last_library
                         ? 0
                         : static_cast<uint32_t>(sizeof(Elf64_Verneed) +
                                                 library.versions.size() * sizeof(Elf64_Vernaux));
      Append(&records, need);
      for (size_t j = 0; j < library.versions.size(); ++j) {
        Elf64_Vernaux version{};
        version.vna_flags = library.versions[j].weak ? VER_FLG_WEAK : 0;
        version.vna_other = next_index++;
        version.vna_name = strings.Add(library.versions[j].name);
        version.vna_next = j + 1 == library.versions.size() ? 0 : sizeof(Elf64_Vernaux);
        Append(&records, version);
      }
    }

    Shdr string_section{};
    string_section.sh_type = SHT_STRTAB;
    string_section.sh_flags = SHF_ALLOC;
    string_section.sh_offset = image.dynamic_strings = out.size();
    string_section.sh_size = strings.table().size();
    string_section.sh_addralign = 1;
    out += strings.table();
    // The push order fixes the section indexes, which must match the kElfTest constants in the
    // header. The later sh_link values point here.
    sections.push_back(string_section);

    Align(&out, alignof(Dyn));
    Shdr dynamic_section{};
    dynamic_section.sh_type = SHT_DYNAMIC;
    dynamic_section.sh_flags = SHF_ALLOC | SHF_WRITE;
    dynamic_section.sh_offset = image.dynamic = out.size();
    // The size includes the closing DT_NULL entry.
    dynamic_section.sh_size = entries.size() * sizeof(Dyn);
    dynamic_section.sh_link = kElfTestStringsSection;
    dynamic_section.sh_addralign = alignof(Dyn);
    dynamic_section.sh_entsize = sizeof(Dyn);
    for (const Dyn& entry : entries) Append(&out, entry);
    sections.push_back(dynamic_section);

    if (!needs.version_needs.empty()) {
      Align(&out, 4);
      Shdr version_section{};
      version_section.sh_type = SHT_GNU_verneed;
      version_section.sh_flags = SHF_ALLOC;
      version_section.sh_offset = image.version_needs = out.size();
      version_section.sh_size = records.size();
      version_section.sh_link = kElfTestStringsSection;
      // For this section type sh_info holds the number of Verneed records, not of single versions.
      version_section.sh_info = static_cast<uint32_t>(needs.version_needs.size());
      version_section.sh_addralign = 4;
      out += records;
      sections.push_back(version_section);
    }
  }

  Align(&out, alignof(Shdr));
  image.section_headers = out.size();
  for (const Shdr& section : sections) Append(&out, section);

  // Fields left at zero say that the image has no program headers and no section name table.
  Ehdr header{};
  memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = elf_class;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_DYN;
  header.e_machine = machine;
  header.e_version = EV_CURRENT;
  header.e_shoff = image.section_headers;
  header.e_ehsize = sizeof(Ehdr);
  header.e_shentsize = sizeof(Shdr);
  header.e_shnum = static_cast<uint16_t>(sections.size());
  memcpy(out.data(), &header, sizeof header);
  return image;
}

}  // namespace

ElfTestImage BuildElfTestImage(const ElfNeeds& needs) {
  if (needs.machine == ElfMachine::kI386) {
    return Build<Elf32_Ehdr, Elf32_Shdr, Elf32_Dyn>(needs, ELFCLASS32, EM_386);
  }
  // Any machine other than kI386 is built as x86-64.
  return Build<Elf64_Ehdr, Elf64_Shdr, Elf64_Dyn>(needs, ELFCLASS64, EM_X86_64);
}
