#include "tail/property_block.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "support/log.h"

namespace {

// Blocks from this size on get a mapping of their own; smaller ones come from the heap.
constexpr size_t kMappedBlockMinimum = 32 << 10;

bool AddProperty(PropertyBlock* block, const char* prefix, const char* name, const char* value) {
  if (block->full) return false;
  const char empty_mark[2] = {kEmptyValueMark, '\0'};
  if (value == nullptr || value[0] == '\0') value = empty_mark;
  size_t length = BlockLength(block);
  // The key entry starts behind the separating NUL (at 0 in the empty block); the value entry
  // follows the key's NUL; two NULs end the block.
  size_t key_start = length == 0 ? 0 : length + 1;
  size_t prefix_length = strlen(prefix);
  size_t name_length = strlen(name);
  size_t value_start = key_start + prefix_length + name_length + 1;
  size_t value_length = strlen(value);
  // The key and the value must both fit, or neither is added.
  if (value_start + value_length + 2 > block->capacity) {
    LogLine("[Extractor] ERROR - property block of %zu bytes is full; dropping property %s%s and "
            "every later one\n",
            block->capacity, prefix, name);
    block->full = true;
    return false;
  }
  char* out = block->bytes;
  memcpy(out + key_start, prefix, prefix_length);
  memcpy(out + key_start + prefix_length, name, name_length);
  out[value_start - 1] = '\0';
  memcpy(out + value_start, value, value_length);
  out[value_start + value_length] = '\0';
  out[value_start + value_length + 1] = '\0';
  return true;
}

}  // namespace

PropertyBlock* CreatePropertyBlock(size_t capacity) {
  PropertyBlock* block = new PropertyBlock;
  block->capacity = capacity;
  if (capacity >= kMappedBlockMinimum) {
    void* mapped =
        mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped != MAP_FAILED) {
      block->bytes = static_cast<char*>(mapped);
      block->mapped = true;
      return block;
    }
  }
  block->bytes = static_cast<char*>(calloc(capacity > 0 ? capacity : 1, 1));
  if (block->bytes == nullptr) {
    LogError("[Extractor] Out of memory for a property block of %zu bytes\n", capacity);
    exit(1);
  }
  return block;
}

void DestroyPropertyBlock(PropertyBlock* block) {
  if (block == nullptr) return;
  if (block->mapped) {
    munmap(block->bytes, block->capacity);
  } else {
    free(block->bytes);
  }
  delete block;
}

PropertyBlock* CopyPropertyBlock(const PropertyBlock* source, size_t extra_room) {
  size_t length = BlockLength(source);
  PropertyBlock* copy = CreatePropertyBlock(length + 2 + extra_room);
  memcpy(copy->bytes, source->bytes, length);
  return copy;
}

size_t BlockLength(const PropertyBlock* block) {
  // memmem finds the pair of NULs far faster than a byte loop; a block can hold many thousands of
  // small entries and is measured once per added property.
  static const char kEnd[2] = {'\0', '\0'};
  const void* end = memmem(block->bytes, block->capacity, kEnd, sizeof kEnd);
  if (end == nullptr) return block->capacity;
  return static_cast<size_t>(static_cast<const char*>(end) - block->bytes);
}

bool AddStaticProperty(PropertyBlock* block, const char* name, const char* value) {
  return AddProperty(block, "tsstat_", name, value);
}

bool AddDynamicProperty(PropertyBlock* block, const char* name, const char* value) {
  return AddProperty(block, "tsdyna_", name, value);
}
