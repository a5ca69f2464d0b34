// Readers of NUL-terminated fields with a fixed maximum size each (the maximum includes the NUL):
// from a RingBuffer (the wrapper tail, the Params block, archives) or from a plain file (launch
// file, LSO file, JRE override file). Called by the one consumer thread of each stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

struct RingBuffer;

// Fields read for the current archive entry but not yet fed to the archive hash.
struct PendingField {
  char* bytes;     // owned; freed when the list is emptied
  int32_t length;  // NUL included
};
using PendingFields = std::vector<PendingField>;
void ClearPendingFields(PendingFields* fields);

// Why a stream field read returned none.
enum class FieldStatus { kOk, kEndOfStream, kTooLong };

// A new zero-filled buffer of maximum_size bytes (free with free()) holding the field and its NUL;
// nullptr at end of stream or when the field is longer than maximum_size (status says which; a
// too-long field is logged and left unread). With a list, the buffer is also appended to it.
char* ReadField(RingBuffer* stream, const char* label, int32_t maximum_size,
                PendingFields* pending = nullptr, FieldStatus* status = nullptr);
// ReadField with maximum size 40, converted as a decimal long (leading blanks and a sign allowed,
// stops at the first non-digit, no digits gives 0, saturating); -1 when the field is absent.
long ReadNumberField(RingBuffer* stream, const char* label, PendingFields* pending = nullptr,
                     FieldStatus* status = nullptr);
// The same for the format's signed 32-bit byte counts, converted to 64 bits: a value beyond the
// 32-bit range stays beyond it on every build, where a 32-bit long would saturate it at the
// largest valid count.
int64_t ReadLengthField(RingBuffer* stream, const char* label, PendingFields* pending = nullptr,
                        FieldStatus* status = nullptr);

// Plain files: a zero-filled heap buffer (free with free()), never nullptr. A field of
// maximum_size - 1 bytes or more is cut with the READSTRING warning; the rest stays unread.
char* ReadFileString(FILE* file, const char* label, int32_t maximum_size);
long ReadFileNumber(FILE* file, const char* label);

// Decimal conversion shared by every number field: leading blanks, optional sign, digits up to
// the first other character; saturates at the limits of long.
long ParseDecimalLong(const char* text);
// The same, saturating at the limits of a signed 32-bit integer (versions).
int32_t ParseDecimal32(const char* text);
