// HttpDownloader: fetches one URL with libcurl on a transfer thread of its own and pushes the body
// into a RingBuffer as it arrives, with a text progress bar and the splash progress. One download
// at a time in the whole process (the success flag is process-wide); the Downloader stage thread
// calls downloadIntoBuffer, libcurl calls the callbacks on the transfer thread.
#pragma once

#include <cstddef>
#include <string>

struct RingBuffer;

// Set when a transfer attempt of the current download ended without a libcurl error. Written by
// the transfer thread, read by downloadIntoBuffer only after joining it.
extern bool downloadSucceeded;

// Runs the download on a new thread, waits for it and closes output in every case, so that the
// consumer always sees the end of the stream. 0 when an attempt succeeded, 1 otherwise. HTTP error
// statuses are not failures: a 404 page is delivered as the body.
int downloadIntoBuffer(const char* url, RingBuffer* output);

// What the transfer thread works on.
struct DownloadTarget {
  const char* url = nullptr;
  RingBuffer* output = nullptr;
};
// The transfer thread's body: a first attempt with libcurl's proxy handling, and if it fails one
// retry without any proxy that asks only for the bytes the consumer has not had yet.
void HttpDownloader(DownloadTarget* target);

// libcurl's write function; userdata is the transfer's state. Never aborts on the consumer's
// account: bytes the consumer no longer takes are dropped and the transfer runs to its end.
size_t writeCallback(char* bytes, size_t size, size_t count, void* userdata);
// Draws the text bar and moves the splash bar; always 0, so it never aborts the transfer.
int progressCallback(void* client, double download_total, double downloaded, double upload_total,
                     double uploaded);

// The progress line for a fraction of the body (0 to 1): "%3.0f%% [", one "=" per fortieth
// (rounded half away from zero), blanks up to 40 columns, "]\r".
std::string FormatProgressLine(double fraction);

// A transfer whose speed stays below bytes_per_second for seconds is aborted and counts as a
// failed attempt, so that a server that stops sending cannot hold the install for ever.
// Defaults 1 byte/s for 60 s; tests shorten them. Set before a download starts.
void SetDownloadLowSpeedLimit(long bytes_per_second, long seconds);
