// The launcher's own file as two streams: the Params block and the wrapper tail, each found behind
// its marker and delivered through a RingBuffer (id 3) that a FileReader thread fills. The scan and
// the opening run on the consumer's thread (the main thread); the FileReader thread is the buffer's
// one producer, and it closes the buffer when the file (or the Params region) ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct RingBuffer;

constexpr int32_t kFileStreamId = 3;
constexpr int32_t kFileStreamCapacity = 204800;
constexpr size_t kFileReaderChunk = 51200;

// Where a marker sits when the file is well formed: it starts distance_from_end bytes before the
// end of the file, and the file's last bytes are the marker reversed.
struct MarkerAtEnd {
  int64_t distance_from_end;
};

// The file offset just behind the first occurrence of the marker, with the file positioned there;
// -1 (and "Could not find marker: <name>" logged, unless name is nullptr) when the file holds
// none. In an ELF file the search starts behind the executable image, where anything appended to
// it begins. With at_end, that position is checked first and the file is scanned only when the
// check fails; for a well-formed file both give the same offset.
int64_t FindMarker(FILE* file, const uint8_t* marker, size_t length, const char* name,
                   const MarkerAtEnd* at_end = nullptr);

// The Params region (behind the Params marker) and the wrapper tail (behind the tail marker) of
// the file at program_path, each as a new stream. Both end the process with status 1 when the
// file cannot be opened or the marker is missing. *block_start (when given) receives the offset
// of the Params block (its marker). The tail ends at tail_end when that lies behind the tail
// marker (the Params block's offset: a tail that ends early must meet the end of its stream, not
// read the Params block as entries), and otherwise at the end of the file; *tail_start (when
// given) receives the offset just behind the tail marker, where the stream begins.
RingBuffer* OpenParamsStream(const char* program_path, int64_t* block_start = nullptr);
RingBuffer* OpenTailStream(const char* program_path, int64_t tail_end = -1,
                           int64_t* tail_start = nullptr);

// A new stream fed by a FileReader thread with the rest of the open file (at most limit bytes
// when limit >= 0), which the thread owns and closes. Returns at once; the thread is never
// waited for. It stops early when the consumer closes the buffer.
RingBuffer* Streamer_readFile(FILE* file, int64_t limit = -1);
