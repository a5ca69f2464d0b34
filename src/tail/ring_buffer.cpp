#include "tail/ring_buffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Diagnostics of the queue's inner workings; off in every build we ship.
constexpr bool kRingBufferTrace = false;

int32_t UsedBytes(const RingBuffer* b) {
  if (b->end == -1) return 0;
  if (b->end == b->start) return b->capacity;
  if (b->end > b->start) return b->end - b->start;
  return b->capacity - b->start + b->end;
}

// The shared read step; the caller holds the lock.
int32_t ReadStepLocked(RingBuffer* b, std::unique_lock<std::mutex>& held, uint8_t* destination,
                       int32_t m) {
  if (kRingBufferTrace) {
    printf("[RB %d] [Read] PRE Available: %d (start:%d end%d)\n", b->id, UsedBytes(b), b->start,
           b->end);
  }
  if (UsedBytes(b) == 0) {
    for (;;) {
      if (b->closed) return -1;
      b->data_available.wait(held);
      if (UsedBytes(b) > 0) break;
      if (b->closed) {
        if (kRingBufferTrace) printf("[RB %d] [Read] Closing...\n", b->id);
        fflush(stdout);
        return -1;
      }
    }
  }
  int32_t used = UsedBytes(b);
  int32_t k = std::min(m, used);
  int32_t first = std::min(k, b->capacity - b->start);
  memcpy(destination, b->storage.get() + b->start, first);
  if (k > first) memcpy(destination + first, b->storage.get(), k - first);
  if (k == used) {
    b->start = 0;
    b->end = -1;
  } else {
    b->start = (b->start + k) % b->capacity;
  }
  if (kRingBufferTrace) {
    printf("[RB %d] [Read] POST Available: %d (start:%d end%d)\n", b->id, UsedBytes(b), b->start,
           b->end);
  }
  return k;
}

}  // namespace

RingBuffer::RingBuffer(int32_t id_, int32_t capacity_, std::unique_ptr<uint8_t[]> storage_)
    : id(id_), capacity(capacity_), storage(std::move(storage_)) {}

namespace {

// Storage given up by RingBuffer_closeAndRecycle, waiting for a buffer of the same capacity.
struct RecycledStorage {
  std::mutex lock;
  std::unique_ptr<uint8_t[]> bytes;  // guarded by lock
  int32_t capacity = 0;              // guarded by lock
};

RecycledStorage& Recycled() {
  static RecycledStorage* recycled = new RecycledStorage;  // never destroyed: threads outlive main
  return *recycled;
}

}  // namespace

RingBuffer* RingBuffer_create(int32_t id, int32_t capacity) {
  RecycledStorage& recycled = Recycled();
  std::unique_ptr<uint8_t[]> storage;
  {
    std::lock_guard<std::mutex> held(recycled.lock);
    if (recycled.bytes != nullptr && recycled.capacity == capacity) {
      storage = std::move(recycled.bytes);
      recycled.capacity = 0;
    }
  }
  // Fresh storage is left uninitialised: only bytes written are ever read, and zeroing 200 KB up
  // front touched every page of both file streams on each start, before the reader had filled them.
  if (storage == nullptr) storage.reset(new uint8_t[capacity > 0 ? capacity : 1]);
  return new RingBuffer(id, capacity, std::move(storage));
}

int32_t RingBuffer_write(RingBuffer* b, const void* bytes, int32_t n) {
  if (n <= 0) return 0;
  if (n > b->capacity) return -1;
  std::unique_lock<std::mutex> held(b->lock);
  while (b->capacity - UsedBytes(b) < n) {
    if (b->closed) return -1;
    if (kRingBufferTrace) {
      printf(
          "[RB %d] [Write] Waiting as not enough space for data... (length:%d > available:%d, "
          "start:%d, end:%d)\n",
          b->id, n, b->capacity - UsedBytes(b), b->start, b->end);
    }
    b->space_available.wait(held);
  }
  const uint8_t* src = static_cast<const uint8_t*>(bytes);
  if (b->end < b->start) {
    if (b->end == -1) b->end = b->start;
    memcpy(b->storage.get() + b->end, src, n);
  } else {
    int32_t first = std::min(n, b->capacity - b->end);
    memcpy(b->storage.get() + b->end, src, first);
    if (n > first) memcpy(b->storage.get(), src + first, n - first);
  }
  b->end = (b->end + n) % b->capacity;
  if (kRingBufferTrace) printf("[RB %d] [Write] Wrote %d...\n", b->id, n);
  b->data_available.notify_one();
  return n;
}

int32_t RingBuffer_read(RingBuffer* b, void* destination, int32_t maximum) {
  if (maximum <= 0) return 0;
  int32_t result;
  {
    std::unique_lock<std::mutex> held(b->lock);
    result = ReadStepLocked(b, held, static_cast<uint8_t*>(destination), maximum);
    b->space_available.notify_one();
    if (kRingBufferTrace) printf("[RB %d] [Read] RingBuffer_read %d...\n", b->id, result);
  }
  if (kRingBufferTrace) printf("[RB %d] [Read] RingBuffer_read DONE\n", b->id);
  return result;
}

int32_t RingBuffer_readUntil(RingBuffer* b, void* destination, int32_t destination_size,
                             uint8_t delimiter) {
  std::unique_lock<std::mutex> held(b->lock);
  int32_t scanned = 0;
  for (;;) {
    int32_t used = UsedBytes(b);
    while (used == scanned) {
      if (b->closed) return -1;
      if (kRingBufferTrace) printf("[RB %d] [ReadUntil] Waiting as no data (readUntil)...\n", b->id);
      b->data_available.wait(held);
      used = UsedBytes(b);
      if (used == 0 && b->closed) return -1;
    }
    // Only the first destination_size bytes can belong to a field that fits.
    int32_t limit = std::min(used, destination_size);
    for (int32_t i = 0; i < limit; ++i) {
      if (b->storage[(b->start + i) % b->capacity] == delimiter) {
        int32_t got = ReadStepLocked(b, held, static_cast<uint8_t*>(destination), i + 1);
        b->space_available.notify_one();
        return got;
      }
    }
    // No delimiter where one could still fit: the field is longer than the destination, or the
    // buffer is full without one and the writer can never add it.
    if (used >= destination_size || used == b->capacity) return kRingBufferFieldTooLong;
    scanned = used;
  }
}

void RingBuffer_close(RingBuffer* b) {
  std::lock_guard<std::mutex> held(b->lock);
  if (b->closed) return;
  if (kRingBufferTrace) printf("[RB %d] Closing\n", b->id);
  b->closed = true;
  b->data_available.notify_one();
  b->space_available.notify_one();
}

bool RingBuffer_isClosed(const RingBuffer* b) { return b->closed.load(); }

void RingBuffer_finishWriting(RingBuffer* b) {
  std::lock_guard<std::mutex> held(b->lock);
  b->writing_finished = true;
}

void RingBuffer_closeAndRecycle(RingBuffer* b) {
  RingBuffer_close(b);
  std::unique_ptr<uint8_t[]> storage;
  {
    std::lock_guard<std::mutex> held(b->lock);
    // A producer that may still write keeps the storage: a write into a closed buffer with room
    // to spare still stores its bytes.
    if (!b->writing_finished || b->capacity <= 0) return;
    storage = std::move(b->storage);
  }
  RecycledStorage& recycled = Recycled();
  std::lock_guard<std::mutex> held(recycled.lock);
  recycled.bytes = std::move(storage);
  recycled.capacity = b->capacity;
}
