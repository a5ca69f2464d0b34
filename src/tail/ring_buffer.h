// RingBuffer: the bounded, blocking byte queue that joins every pair of threads in the launcher
// (file reader, download, decompression, unarchiving). Exactly one producer thread writes and one
// consumer thread reads each buffer; closing marks the end of the stream and is final.
// Buffers are created by the stage that owns them and live until the process ends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

struct RingBuffer {
  RingBuffer(int32_t id, int32_t capacity, std::unique_ptr<uint8_t[]> storage);
  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;

  const int32_t id;        // tag for diagnostics only
  const int32_t capacity;  // bytes of storage

  std::mutex lock;
  std::condition_variable space_available;  // writers wait here; readers and close signal it
  std::condition_variable data_available;   // readers wait here; writers and close signal it
  std::unique_ptr<uint8_t[]> storage;       // guarded by lock
  int32_t start = 0;                        // guarded by lock: oldest unread byte
  int32_t end = -1;                         // guarded by lock: one past newest; -1 when empty
  // Written under lock; atomic so that a producer may peek at it without the lock (a stale value
  // only costs the producer one more chunk).
  std::atomic<bool> closed{false};
  bool writing_finished = false;  // guarded by lock: the producer will write no more
};

// A result of RingBuffer_readUntil: the delimiter is not within the first destination-size bytes
// (or cannot arrive because the buffer is full without it). Nothing is consumed.
constexpr int kRingBufferFieldTooLong = -2;

RingBuffer* RingBuffer_create(int32_t id, int32_t capacity);
// Stores all count bytes or none: count when stored, 0 for count <= 0, -1 when the buffer was
// closed while waiting for space, or when count exceeds the capacity (such a write could never
// complete).
int32_t RingBuffer_write(RingBuffer* buffer, const void* bytes, int32_t count);
// Copies between 1 and maximum bytes, whatever is buffered; -1 at end of stream.
int32_t RingBuffer_read(RingBuffer* buffer, void* destination, int32_t maximum);
// Copies up to and including the first delimiter; -1 at end of stream (an unterminated remainder
// stays in the buffer); kRingBufferFieldTooLong when the field cannot fit the destination. Never
// writes more than destination_size bytes.
int32_t RingBuffer_readUntil(RingBuffer* buffer, void* destination, int32_t destination_size,
                             uint8_t delimiter);
void RingBuffer_close(RingBuffer* buffer);
// Storage hand-over. The producer declares after its last write that it will write no more. The
// consumer that is done reading then closes the buffer with RingBuffer_closeAndRecycle; when the
// producer has finished, the storage goes to the next RingBuffer_create of the same capacity
// instead of fresh memory (the Params stream's 200 KB go to the tail stream: every page of a new
// buffer is a page fault, and on virtual machines a costly one). A buffer given up this way must
// never be read or written again; only closing it stays allowed.
void RingBuffer_finishWriting(RingBuffer* buffer);
void RingBuffer_closeAndRecycle(RingBuffer* buffer);
// True once the buffer was closed; safe to call from either thread without the lock.
bool RingBuffer_isClosed(const RingBuffer* buffer);
