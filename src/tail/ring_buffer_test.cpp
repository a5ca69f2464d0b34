/*
 * Drives the blocking byte queue from a single thread where the outcome is immediate, and adds a
 * second thread where a write or a read has to wait. Capacities of a few bytes make the data wrap
 * or fill the buffer after one or two writes, so the indexes can be worked out by hand. Some tests
 * read the struct's fields without its lock, which is sound only while no other thread uses the
 * buffer. Threads capture locals by reference and are joined before their test returns.
 */
#include "tail/ring_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Keep max within the 64 bytes of out unless the buffer is known to hold less: the read copies up
// to max bytes and cannot see the array's size.
std::string Read(RingBuffer* b, int max) {
  char out[64];
  int got = RingBuffer_read(b, out, max);
  return got < 0 ? "<eos>" : std::string(out, got);
}

TEST(RingBuffer, ReadReturnsWhatIsThereAndResetsWhenEmpty) {
  RingBuffer* b = RingBuffer_create(1, 4);
  ASSERT_EQ(RingBuffer_write(b, "ab", 2), 2);
  EXPECT_EQ(Read(b, 10), "ab");
  // Draining must put end back to -1, because start equal to end means a full buffer, not an empty
  // one.
  EXPECT_EQ(b->start, 0);
  EXPECT_EQ(b->end, -1);
}

TEST(RingBuffer, WrapsAround) {
  RingBuffer* b = RingBuffer_create(1, 4);
  ASSERT_EQ(RingBuffer_write(b, "abc", 3), 3);
  EXPECT_EQ(Read(b, 2), "ab");
  // With start 2 and end 3, 'd' takes index 3 and 'e' goes to index 0, leaving end at 1. The next
  // read joins two bytes from index 2 with one from index 0.
  ASSERT_EQ(RingBuffer_write(b, "de", 2), 2);
  EXPECT_EQ(b->storage[0], 'e');
  EXPECT_EQ(Read(b, 10), "cde");
}

TEST(RingBuffer, ZeroOrNegativeWriteDoesNothingEvenWhenClosed) {
  RingBuffer* b = RingBuffer_create(1, 4);
  RingBuffer_close(b);
  EXPECT_EQ(RingBuffer_write(b, "x", 0), 0);
  EXPECT_EQ(RingBuffer_write(b, "x", -3), 0);
}

TEST(RingBuffer, WriteLongerThanCapacityFailsInsteadOfWaitingForever) {
  RingBuffer* b = RingBuffer_create(1, 4);
  EXPECT_EQ(RingBuffer_write(b, "abcde", 5), -1);
}

TEST(RingBuffer, FullBufferBlocksWriterUntilARead) {
  RingBuffer* b = RingBuffer_create(1, 4);
  ASSERT_EQ(RingBuffer_write(b, "abcd", 4), 4);
  EXPECT_EQ(b->start, 0);
  // Four bytes bring end round to (0 + 4) % 4 = 0, so it meets start.
  EXPECT_EQ(b->end, 0);
  std::atomic<bool> written{false};
  std::thread writer([&] {
    EXPECT_EQ(RingBuffer_write(b, "e", 1), 1);
    written = true;
  });
  // The pause gives the writer time to block; if it starts late, written is still false and the
  // check holds all the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(written);
  EXPECT_EQ(Read(b, 1), "a");
  writer.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(Read(b, 10), "bcde");
}

TEST(RingBuffer, CloseReleasesABlockedWriterAndLeavesTheBufferReadable) {
  RingBuffer* b = RingBuffer_create(1, 4);
  ASSERT_EQ(RingBuffer_write(b, "abcd", 4), 4);
  std::thread writer([&] { EXPECT_EQ(RingBuffer_write(b, "e", 1), -1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  RingBuffer_close(b);
  writer.join();
  // Closing is looked at only once the buffer is empty, so the four stored bytes come out before
  // the end of stream.
  EXPECT_EQ(Read(b, 10), "abcd");
  EXPECT_EQ(Read(b, 10), "<eos>");
}

TEST(RingBuffer, ClosedBufferDrainsThenEnds) {
  RingBuffer* b = RingBuffer_create(1, 8);
  RingBuffer_write(b, "xyz", 3);
  RingBuffer_close(b);
  RingBuffer_close(b);  // harmless
  char out[8];
  // No delimiter among the bytes: end of stream at once, bytes stay.
  EXPECT_EQ(RingBuffer_readUntil(b, out, sizeof out, 0), -1);
  EXPECT_EQ(Read(b, 10), "xyz");
  EXPECT_EQ(Read(b, 10), "<eos>");
}

TEST(RingBuffer, ReadUntilSplitsFieldsAtTheDelimiter) {
  RingBuffer* b = RingBuffer_create(1, 16);
  RingBuffer_write(b, "ab\0cd\0", 6);
  char out[8];
  // The result counts the delimiter: two letters and the NUL make 3.
  ASSERT_EQ(RingBuffer_readUntil(b, out, sizeof out, 0), 3);
  EXPECT_STREQ(out, "ab");
  ASSERT_EQ(RingBuffer_readUntil(b, out, sizeof out, 0), 3);
  EXPECT_STREQ(out, "cd");
}

TEST(RingBuffer, ReadUntilWaitsForTheDelimiterAcrossAWrap) {
  RingBuffer* b = RingBuffer_create(1, 6);
  RingBuffer_write(b, "zzzz", 4);
  EXPECT_EQ(Read(b, 4), "zzzz");  // empty again, start reset
  RingBuffer_write(b, "qqqq", 4);
  EXPECT_EQ(Read(b, 3), "qqq");  // start = 3, one byte left
  RingBuffer_write(b, "ab", 2);  // wraps past index 5
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // These bytes land at indexes 0 and 1, so the field runs from index 3 through 5 and on to 1:
    // five bytes.
    RingBuffer_write(b, "c\0", 2);
  });
  char out[16] = {};
  EXPECT_EQ(RingBuffer_readUntil(b, out, sizeof out, 0), 5);
  EXPECT_EQ(std::string(out, 5), std::string("qabc\0", 5));
  writer.join();
}

TEST(RingBuffer, ReadUntilNeverWritesPastTheDestination) {
  // A field longer than the destination is refused, never copied in part and never waited for.
  RingBuffer* b = RingBuffer_create(1, 64);
  RingBuffer_write(b, "abcdefgh\0", 9);
  char out[6] = {'#', '#', '#', '#', '#', '#'};
  char guard = '!';
  // The size passed is 4 although out has 6 bytes, so an overrun would show in out[4] while
  // staying inside the array.
  EXPECT_EQ(RingBuffer_readUntil(b, out, 4, 0), kRingBufferFieldTooLong);
  EXPECT_EQ(out[4], '#');
  EXPECT_EQ(guard, '!');
  // Nothing was consumed.
  char all[16];
  EXPECT_EQ(RingBuffer_readUntil(b, all, sizeof all, 0), 9);
}

TEST(RingBuffer, ReadUntilOnAFullBufferWithoutDelimiterFails) {
  RingBuffer* b = RingBuffer_create(1, 4);
  RingBuffer_write(b, "abcd", 4);
  char out[64];
  // The destination has room to spare; what fails the call is the full buffer, where waiting could
  // never bring a delimiter.
  EXPECT_EQ(RingBuffer_readUntil(b, out, sizeof out, 0), kRingBufferFieldTooLong);
}

// A consumer's buffer hands its storage on only once the producer has declared its last write: a
// write into a closed buffer with room to spare still stores its bytes, so storage handed on any
// earlier could be overwritten under the next buffer's reader.
TEST(RingBuffer, RecycledStorageGoesOnlyFromAFinishedProducerToTheSameCapacity) {
  constexpr int32_t kCapacity = 4099;  // no other test uses it: the recycled slot is shared
  RingBuffer* still_written = RingBuffer_create(3, kCapacity);
  ASSERT_EQ(RingBuffer_write(still_written, "ab", 2), 2);
  RingBuffer_closeAndRecycle(still_written);
  ASSERT_NE(still_written->storage, nullptr);
  EXPECT_EQ(RingBuffer_write(still_written, "c", 1), 1);  // the late write lands in its own storage

  RingBuffer* finished = RingBuffer_create(3, kCapacity);
  ASSERT_EQ(RingBuffer_write(finished, "xyz", 3), 3);
  RingBuffer_finishWriting(finished);
  EXPECT_EQ(Read(finished, 1), "x");
  // Taken before the hand-over, which moves the pointer out of the buffer.
  const uint8_t* handed_on = finished->storage.get();
  RingBuffer_closeAndRecycle(finished);
  EXPECT_EQ(finished->storage, nullptr);

  RingBuffer* other_size = RingBuffer_create(3, kCapacity + 1);
  EXPECT_NE(other_size->storage.get(), handed_on);
  RingBuffer* next = RingBuffer_create(3, kCapacity);
  EXPECT_EQ(next->storage.get(), handed_on);
  RingBuffer* after = RingBuffer_create(3, kCapacity);
  // The slot holds one storage and next has taken it, so this buffer gets fresh memory.
  EXPECT_NE(after->storage.get(), handed_on);

  // The reused storage behaves like fresh storage: the new buffer starts empty.
  ASSERT_EQ(RingBuffer_write(next, "new", 3), 3);
  EXPECT_EQ(Read(next, 10), "new");
}

TEST(RingBuffer, ProducerAndConsumerMoveEveryByteInOrder) {
  RingBuffer* b = RingBuffer_create(2, 1000);
  const int kTotal = 2'000'000;
  std::thread producer([&] {
    // Chunks of 733, reads of up to 977 and a capacity of 1000 do not divide each other, so the
    // wrap falls at changing places within them.
    std::vector<uint8_t> chunk(733);
    int next = 0;
    while (next < kTotal) {
      int n = std::min<int>(chunk.size(), kTotal - next);
      for (int i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>((next + i) * 7);
      ASSERT_EQ(RingBuffer_write(b, chunk.data(), n), n);
      next += n;
    }
    // The reading loop ends only on -1, so without this close it would wait for ever after the
    // last byte.
    RingBuffer_close(b);
  });
  uint8_t out[977];
  int seen = 0;
  bool in_order = true;
  for (;;) {
    int got = RingBuffer_read(b, out, sizeof out);
    if (got < 0) break;
    for (int i = 0; i < got; ++i) in_order &= out[i] == static_cast<uint8_t>((seen + i) * 7);
    seen += got;
  }
  producer.join();
  EXPECT_EQ(seen, kTotal);
  EXPECT_TRUE(in_order);
}

}  // namespace
