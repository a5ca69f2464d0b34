#include "tail/tail_entries.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Field sizes of the entry grammar, terminating NUL included (as the unarchiver reads them).
constexpr size_t kTypeFieldBytes = 1024;
constexpr size_t kPathFieldBytes = 1024;
constexpr size_t kLengthFieldBytes = 40;
constexpr long kFolderKind = 1;

// Reads a NUL-terminated field of at most size bytes (NUL included) that ends before end.
bool ReadField(FILE* file, int64_t end, size_t size, std::string* field) {
  field->clear();
  for (;;) {
    if (ftello(file) >= end) return false;
    int c = fgetc(file);
    if (c == EOF) return false;
    if (c == 0) return true;
    field->push_back(static_cast<char>(c));
    if (field->size() + 1 > size) return false;
  }
}

}  // namespace

int CountWholeTailEntries(const char* path, int64_t start, int64_t end, int wanted) {
  FILE* file = fopen(path, "rbe");
  if (file == nullptr) return -1;
  struct stat st;
  if (fstat(fileno(file), &st) != 0) {
    fclose(file);
    return -1;
  }
  if (end < 0 || end > st.st_size) end = st.st_size;
  int whole = 0;
  if (start < 0 || fseeko(file, start, SEEK_SET) != 0) wanted = 0;
  std::string type, name, length;
  while (whole < wanted) {
    // An empty type field is how the unarchiver sees the end of the entries.
    if (!ReadField(file, end, kTypeFieldBytes, &type) || type.empty()) break;
    if (!ReadField(file, end, kPathFieldBytes, &name)) break;
    if (strtol(type.c_str(), nullptr, 10) != kFolderKind) {
      if (!ReadField(file, end, kLengthFieldBytes, &length)) break;
      char* rest = nullptr;
      long long bytes = strtoll(length.c_str(), &rest, 10);
      if (rest == length.c_str() || bytes < 0 || bytes > end - ftello(file)) break;
      if (fseeko(file, static_cast<off_t>(bytes), SEEK_CUR) != 0) break;
    }
    ++whole;
  }
  fclose(file);
  return whole;
}
