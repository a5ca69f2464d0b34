#include "tail/property_block.h"

#include <cstdlib>
#include <cstring>

#include "support/log.h"

namespace {

// Bytes an entry of the given length takes behind the current block: separator, entry, two NULs.
bool Fits(const PropertyBlock* block, size_t length, size_t entry_length) {
  size_t start = length == 0 ? 0 : length + 1;
  return start + entry_length + 2 <= block->capacity;
}

void AppendEntry(PropertyBlock* block, const char* entry) {
  size_t length = BlockLength(block);
  size_t start = length == 0 ? 0 : length + 1;
  size_t n = strlen(entry);
  memcpy(block->bytes + start, entry, n);
  block->bytes[start + n] = '\0';
  block->bytes[start + n + 1] = '\0';
}

bool AddProperty(PropertyBlock* block, const char* prefix, const char* name, const char* value) {
  const char empty_mark[2] = {kEmptyValueMark, '\0'};
  if (value == nullptr || value[0] == '\0') value = empty_mark;
  size_t length = BlockLength(block);
  size_t key_length = strlen(prefix) + strlen(name);
  size_t key_end = (length == 0 ? 0 : length + 1) + key_length;
  // The key and the value must both fit, or neither is added.
  if (!Fits(block, length, key_length) || key_end + 1 + strlen(value) + 2 > block->capacity) {
    LogLine("[Extractor] ERROR - property block full, dropping property %s%s\n", prefix, name);
    return false;
  }
  AppendEntry(block, prefix);
  // The name is concatenated to the prefix entry, with no separator.
  size_t prefix_end = BlockLength(block);
  memcpy(block->bytes + prefix_end, name, strlen(name));
  block->bytes[key_end] = '\0';
  block->bytes[key_end + 1] = '\0';
  AppendEntry(block, value);
  return true;
}

}  // namespace

PropertyBlock* CreatePropertyBlock(size_t capacity) {
  PropertyBlock* block = new PropertyBlock;
  block->capacity = capacity;
  block->bytes = static_cast<char*>(calloc(capacity, 1));
  return block;
}

PropertyBlock* CopyPropertyBlock(const PropertyBlock* source, size_t extra_room) {
  size_t length = BlockLength(source);
  PropertyBlock* copy = CreatePropertyBlock(length + 2 + extra_room);
  memcpy(copy->bytes, source->bytes, length);
  return copy;
}

size_t BlockLength(const PropertyBlock* block) {
  for (size_t i = 0; i + 1 < block->capacity; ++i) {
    if (block->bytes[i] == '\0' && block->bytes[i + 1] == '\0') return i;
  }
  return block->capacity;
}

bool AddStaticProperty(PropertyBlock* block, const char* name, const char* value) {
  return AddProperty(block, "tsstat_", name, value);
}

bool AddDynamicProperty(PropertyBlock* block, const char* name, const char* value) {
  return AddProperty(block, "tsdyna_", name, value);
}
