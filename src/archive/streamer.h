// The Streamer: stage threads joined by RingBuffers that move bytes from a file, the wrapper tail
// or an HTTP transfer through LZMA decompression and the Unarchiver onto disk, never holding a
// whole archive in memory. Each composition owns the buffers and threads it creates.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "tail/ring_buffer.h"

struct HttpRequestOptions;
struct HttpResponse;

// Shared by the UnLZMAer and the UnArchiver of one composition.
struct ExtractJob {
  RingBuffer* input = nullptr;   // compressed bytes, read by the UnLZMAer
  RingBuffer* middle = nullptr;  // decompressed bytes, UnLZMAer to UnArchiver
  const char* destination = nullptr;
};

// Stage bodies, each run on a thread of its own. The UnLZMAer returns 0, or 1 after an error (a
// corrupt or truncated stream included); it closes the middle buffer on every exit path, and
// stops early once the UnArchiver has closed it. The UnArchiver closes the middle buffer when its
// archive is done, so that the UnLZMAer never waits for room that will not come.
int RunUnLZMAer(ExtractJob* job);
void RunUnArchiver(ExtractJob* job);

// The threads of one Streamer_extractStream and what they use. Delete it only after joining both
// threads; that frees the job and the middle buffer.
struct StreamThreads {
  std::thread unarchiver;
  std::thread unlzmaer;
  std::string destination;
  std::unique_ptr<RingBuffer> middle;
  std::unique_ptr<ExtractJob> job;
};

// Starts an UnLZMAer (input into a new 102400-byte buffer) and an UnArchiver (that buffer into
// destination) and returns at once; the caller feeds input and joins the threads. When the
// UnLZMAer ends it closes input as well, so that a feeder's later writes fail at once instead of
// waiting for a reader that is gone.
StreamThreads* Streamer_extractStream(RingBuffer* input, const char* destination);

// Download compositions: true when the download succeeded.
bool Streamer_downloadToFile(const char* url, const char* path);
bool Streamer_downloadAndExtract(const char* url, const char* destination);
// The same with the updater's request options (status codes, retries, no progress bar); *response
// tells what the server answered. A failed download is logged (with options.log_failures) before
// the extraction sees the end of its stream.
bool Streamer_downloadAndExtractWith(const char* url, const char* destination,
                                     const HttpRequestOptions& options, HttpResponse* response);
