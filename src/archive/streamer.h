// The Streamer: stage threads joined by RingBuffers that move bytes from a file, the wrapper tail
// or an HTTP transfer through LZMA decompression and the Unarchiver onto disk, never holding a
// whole archive in memory. Each composition owns the buffers and threads it creates.
#pragma once

#include <thread>

struct RingBuffer;

// Shared by the UnLZMAer and the UnArchiver of one composition.
struct ExtractJob {
  RingBuffer* input = nullptr;   // compressed bytes, read by the UnLZMAer
  RingBuffer* middle = nullptr;  // decompressed bytes, UnLZMAer to UnArchiver
  const char* destination = nullptr;
};

// Stage bodies, each run on a thread of its own. The UnLZMAer returns 0, or 1 after an error; it
// closes the middle buffer on every exit path.
int RunUnLZMAer(ExtractJob* job);
void RunUnArchiver(ExtractJob* job);

struct StreamThreads {
  std::thread unarchiver;
  std::thread unlzmaer;
};

// Starts an UnLZMAer (input into a new 102400-byte buffer) and an UnArchiver (that buffer into
// destination) and returns at once; the caller feeds input and joins the threads.
StreamThreads* Streamer_extractStream(RingBuffer* input, const char* destination);

// Download compositions: true when the download succeeded.
bool Streamer_downloadToFile(const char* url, const char* path);
bool Streamer_downloadAndExtract(const char* url, const char* destination);
