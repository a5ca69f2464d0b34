// Small ELF images for the tests and fuzz seeds of the ELF needs reader (elf_needs.h): an
// image holding just what the reader looks at, the way a linker lays it out, with the offsets of
// its parts so that a test can damage one field at a time. Not used by the packing tool itself.
// Any thread; no shared state.
#pragma once

#include <cstdint>
#include <string>

#include "elf_needs.h"

struct ElfTestImage {
  std::string bytes;
  // File offsets of the section header table and of each section's contents (0: not present).
  uint64_t section_headers = 0;
  uint64_t dynamic_strings = 0;
  uint64_t dynamic = 0;
  uint64_t version_needs = 0;
};

// Section indexes in a built image (a static image has only the null section).
constexpr int kElfTestStringsSection = 1;
constexpr int kElfTestDynamicSection = 2;
constexpr int kElfTestVersionNeedsSection = 3;  // present when needs lists version needs

// An ELF shared object of needs.machine's class holding needs: with a dynamic section and its
// string table when needs.dynamic, and a version needs section when it lists any. Names are
// stored once in the string table, however often they are named. Reading it back gives needs.
ElfTestImage BuildElfTestImage(const ElfNeeds& needs);
