#include "archive/streamer.h"

#include <lzma.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "archive/unarchiver.h"
#include "support/failure_reason.h"
#include "support/log.h"

namespace {

constexpr int32_t kExtractMiddleId = 5;
constexpr int32_t kExtractMiddleBytes = 102400;
constexpr size_t kChunkBytes = 51200;
// Far above what an archive stream needs (its 8 MiB dictionary takes about 9 MiB to decode), yet
// a hostile header asking for gigabytes fails as a corrupt stream before anything is allocated.
constexpr uint64_t kDecoderMemoryLimit = 1ULL << 30;

const char* InitErrorText(lzma_ret rc) {
  switch (rc) {
    case LZMA_MEM_ERROR:
      return "Memory allocation failed";
    case LZMA_OPTIONS_ERROR:
      return "Unsupported decompressor flags";
    default:
      return "Unknown error, possibly a bug";
  }
}

int Decode(ExtractJob* job) {
  lzma_stream stream = LZMA_STREAM_INIT;
  lzma_ret rc = lzma_auto_decoder(&stream, kDecoderMemoryLimit, 0);
  if (rc != LZMA_OK) {
    fprintf(stderr, "Error initializing the decoder: %s (error code %u)\n", InitErrorText(rc),
            static_cast<unsigned>(rc));
    RingBuffer_close(job->middle);
    return 1;
  }
  std::unique_ptr<uint8_t[]> in(new uint8_t[kChunkBytes]);
  std::unique_ptr<uint8_t[]> out(new uint8_t[kChunkBytes]);
  lzma_action action = LZMA_RUN;
  bool output_was_full = false;
  int result = 0;
  for (;;) {
    // More input only once the decoder has given up all it can from what it has: when the output
    // filled up it may still hold decoded bytes (even the end mark), and the input may never come.
    if (action == LZMA_RUN && stream.avail_in == 0 && !output_was_full) {
      int32_t got = RingBuffer_read(job->input, in.get(), static_cast<int32_t>(kChunkBytes));
      if (got < 0) {
        // Input closed and drained: LZMA_FINISH makes the decoder hand over the rest, or tell
        // that the stream was cut short.
        action = LZMA_FINISH;
      } else {
        stream.next_in = in.get();
        stream.avail_in = static_cast<size_t>(got);
      }
    }
    stream.next_out = out.get();
    stream.avail_out = kChunkBytes;
    rc = lzma_code(&stream, action);
    size_t produced = kChunkBytes - stream.avail_out;
    output_was_full = stream.avail_out == 0;
    if (produced > 0) {
      RingBuffer_write(job->middle, out.get(), static_cast<int32_t>(produced));
      // Only the UnArchiver closes the middle buffer before we do: its archive is complete (or
      // it has ended the process), so nothing more needs decoding.
      if (RingBuffer_isClosed(job->middle)) break;
    }
    if (rc == LZMA_STREAM_END) break;
    if (rc != LZMA_OK) {
      fprintf(stderr, "lzma_code failed: %d", static_cast<int>(rc));
      fflush(stderr);
      result = 1;
      break;
    }
  }
  lzma_end(&stream);
  RingBuffer_close(job->middle);
  return result;
}

}  // namespace

int RunUnLZMAer(ExtractJob* job) {
  LogLine("[Streamer] [UnLZMAer] Starting...\n");
  int result = Decode(job);
  LogLine("[Streamer] [UnLZMAer] Done (%d).\n", result);
  return result;
}

void RunUnArchiver(ExtractJob* job) {
  LogLine("[Streamer] [UnArchiver] Starting...\n");
  Unarchiver_extractArchive(job->middle, job->destination);
  // Anything still decoded after the archive's end has no reader.
  RingBuffer_close(job->middle);
  LogLine("[Streamer] [UnArchiver] Done.\n");
}

StreamThreads* Streamer_extractStream(RingBuffer* input, const char* destination) {
  StreamThreads* threads = new StreamThreads;
  threads->destination = destination;
  threads->middle.reset(RingBuffer_create(kExtractMiddleId, kExtractMiddleBytes));
  threads->job = std::make_unique<ExtractJob>();
  ExtractJob* job = threads->job.get();
  job->input = input;
  job->middle = threads->middle.get();
  job->destination = threads->destination.c_str();
  try {
    threads->unlzmaer = std::thread([job] {
      RunUnLZMAer(job);
      RingBuffer_close(job->input);
    });
    threads->unarchiver = std::thread(RunUnArchiver, job);
  } catch (const std::system_error& e) {
    // The caller's stream cannot be extracted at all, and callers have no failure to take back.
    LogError("[Streamer] Unable to start a stage thread: %s\n", e.what());
    fflush(stdout);
    ReportBeforeExit(1);
    _exit(1);
  }
  return threads;
}
