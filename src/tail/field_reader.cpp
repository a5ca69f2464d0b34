/*
 * Reads NUL-terminated fields into zero-filled heap buffers and converts the decimal ones. The
 * stream number readers go through ReadField, the file one through ReadFileString. A buffer put on
 * a pending list belongs to that list until ClearPendingFields frees it, so the number readers
 * free their text just when no list was given.
 */
#include "tail/field_reader.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "support/log.h"
#include "tail/ring_buffer.h"

namespace {

// Field buffers are small and short-lived; running out of memory for one leaves nothing sensible
// to do but stop the run.
char* NewFieldBuffer(int32_t maximum_size, const char* label) {
  // A maximum of zero or less still gets one byte, so the result is a valid empty string.
  size_t size = static_cast<size_t>(maximum_size > 0 ? maximum_size : 1);
  char* buffer = static_cast<char*>(calloc(size, 1));
  if (buffer == nullptr) {
    LogError("[Extractor] Out of memory reading the field '%s' (%d bytes)\n", label, maximum_size);
    exit(1);
  }
  return buffer;
}

}  // namespace

// Pointers that ReadField returned for fields on this list dangle afterwards.
void ClearPendingFields(PendingFields* fields) {
  for (PendingField& f : *fields) free(f.bytes);
  fields->clear();
}

char* ReadField(RingBuffer* stream, const char* label, int32_t maximum_size,
                PendingFields* pending, FieldStatus* status) {
  char* buffer = NewFieldBuffer(maximum_size, label);
  int32_t got = RingBuffer_readUntil(stream, buffer, maximum_size, 0);
  if (got < 0) {
    free(buffer);
    if (got == kRingBufferFieldTooLong) {
      LogLine("[Extractor] ERROR - field '%s' is longer than its maximum of %d bytes\n", label,
              maximum_size);
      if (status) *status = FieldStatus::kTooLong;
    } else if (status) {
      *status = FieldStatus::kEndOfStream;
    }
    return nullptr;
  }
  if (status) *status = FieldStatus::kOk;
  // The list and the caller now share one buffer, so the caller must not free it.
  if (pending) pending->push_back({buffer, got});
  return buffer;
}

long ParseDecimalLong(const char* text) {
  // strtol leaves errno alone on success, so ERANGE after this call means that this text
  // overflowed.
  errno = 0;
  long value = strtol(text, nullptr, 10);  // saturates at LONG_MIN/LONG_MAX on overflow
  return value;
}

int32_t ParseDecimal32(const char* text) {
  // Converted in at least 64 bits and then clamped, so "3000000000" gives 2147483647 instead of
  // wrapping.
  long long value = strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

long ReadNumberField(RingBuffer* stream, const char* label, PendingFields* pending,
                     FieldStatus* status) {
  char* field = ReadField(stream, label, 40, pending, status);
  // A field holding "-1" returns the same value; status tells the two apart.
  if (field == nullptr) return -1;
  long value = ParseDecimalLong(field);
  if (pending == nullptr) free(field);
  return value;
}

int64_t ReadLengthField(RingBuffer* stream, const char* label, PendingFields* pending,
                        FieldStatus* status) {
  char* field = ReadField(stream, label, 40, pending, status);
  if (field == nullptr) return -1;
  long long value = strtoll(field, nullptr, 10);  // saturates far beyond any 32-bit count
  if (pending == nullptr) free(field);
  return value;
}

char* ReadFileString(FILE* file, const char* label, int32_t maximum_size) {
  char* buffer = NewFieldBuffer(maximum_size, label);
  int32_t count = 0;
  // With a maximum of 1 the limit below would be 0, which count has already passed when it is
  // compared, so the loop would write beyond the buffer.
  if (maximum_size < 2) return buffer;  // no room for a byte and its NUL
  for (;;) {
    int c = fgetc(file);
    if (c == EOF || c == 0) return buffer;
    buffer[count++] = static_cast<char>(c);
    // Checked right after storing, so a text of exactly maximum_size - 1 bytes is cut too: with
    // 40, the 39th byte ends the read and its NUL becomes an empty next field.
    if (count == maximum_size - 1) {
      printf("***WARNING - STRING TOO LONG FOR ALLOC %d>%d! (READSTRING) [%s]\n", count,
             maximum_size, buffer);
      return buffer;
    }
  }
}

long ReadFileNumber(FILE* file, const char* label) {
  // At the end of the file the text is empty, so the result is 0, not -1 as for streams.
  char* text = ReadFileString(file, label, 40);
  long value = ParseDecimalLong(text);
  free(text);
  return value;
}
