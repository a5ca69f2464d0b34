// PropertyBlock: the run's key and value entries ("tsstat_" or "tsdyna_" plus a name, then the
// value), NUL-separated and ended by two NULs, written out whole as the launch properties file.
// Owned by the run flow; main thread only.
#pragma once

#include <cstddef>

constexpr size_t kPropertyBlockSize = 200000;
constexpr char kEmptyValueMark = '\x04';

struct PropertyBlock {
  size_t capacity = kPropertyBlockSize;
  char* bytes = nullptr;  // capacity bytes, zero-filled
  // Set by the first property that did not fit: from then on nothing more is added, so the block
  // holds a prefix of what the run meant to add rather than a selection of the smaller entries.
  bool full = false;
  bool mapped = false;  // bytes is a mapping of its own (see CreatePropertyBlock)
};

// A large block is mostly room that is never written: it is mapped, so that its zero-filled pages
// cost nothing until a property is written into them, where clearing it on the heap would touch
// all of them on every start. Destroy blocks with DestroyPropertyBlock.
PropertyBlock* CreatePropertyBlock(size_t capacity = kPropertyBlockSize);
void DestroyPropertyBlock(PropertyBlock* block);
// A copy with extra bytes of room beyond the source's length (the launch extends it).
PropertyBlock* CopyPropertyBlock(const PropertyBlock* source, size_t extra_room);
size_t BlockLength(const PropertyBlock* block);

// Append key and value; false when they would not fit (the first such property is logged as an
// error and marks the block full; nothing is appended to a full block).
bool AddStaticProperty(PropertyBlock* block, const char* name, const char* value);
bool AddDynamicProperty(PropertyBlock* block, const char* name, const char* value);
