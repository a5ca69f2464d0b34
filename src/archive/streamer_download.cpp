// The two download compositions of the Streamer: an HTTP transfer into a file, and an HTTP
// transfer through the UnLZMAer and the UnArchiver into a folder. Each call owns its buffers,
// job records and stage threads, and joins every thread before it returns.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "archive/streamer.h"
#include "net/http_downloader.h"
#include "support/log.h"
#include "tail/ring_buffer.h"

namespace {

constexpr int32_t kDownloadToLzmaId = 1;
constexpr int32_t kLzmaToArchiveId = 2;
constexpr int32_t kDownloadToFileId = 4;
constexpr int32_t kStageBufferCapacity = 102400;
constexpr int32_t kSaveChunk = 1000;

struct DownloadJob {
  const char* url = nullptr;
  RingBuffer* output = nullptr;
  int failed = 0;  // written by the Downloader, read by the composition after joining it
  // The updater's request and what came back; nullptr for the launcher's own downloads.
  const HttpRequestOptions* options = nullptr;
  HttpResponse* response = nullptr;  // written by the Downloader, read after joining it
};

struct SaveJob {
  FILE* file = nullptr;  // owned by the FileSaver, which closes it; nullptr when it could not open
  RingBuffer* input = nullptr;
  int failed = 0;  // written by the FileSaver, read by the composition after joining it
};

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

void RunDownloader(DownloadJob* job) {
  LogLine("[Streamer] [Downloader] Starting...\n");
  int result = job->options != nullptr
                   ? DownloadIntoBufferWith(job->url, job->output, *job->options, job->response)
                   : downloadIntoBuffer(job->url, job->output);
  job->failed = result != 0 ? 1 : 0;
  LogLine("[Streamer] [Downloader] Done (%d).\n", job->failed);
}

void RunFileSaver(SaveJob* job) {
  LogLine("[Streamer] [FileSaver] Starting...\n");
  std::unique_ptr<FILE, FileCloser> file(job->file);
  job->file = nullptr;
  if (!file) {
    // Nowhere to write: closing the input makes the Downloader's writes fail at once instead of
    // waiting for a reader that never comes.
    RingBuffer_close(job->input);
    job->failed = 1;
    LogLine("[Streamer] [FileSaver] Done.\n");
    return;
  }
  char chunk[kSaveChunk];
  int32_t got;
  while ((got = RingBuffer_read(job->input, chunk, sizeof chunk)) != -1) {
    if (fwrite(chunk, 1, static_cast<size_t>(got), file.get()) != static_cast<size_t>(got)) {
      LogLine("[Streamer] [FileSaver] Write failed [%d]\n", errno);
      job->failed = 1;
      // The file is incomplete whatever comes next: closing the input ends the transfer at once
      // instead of reading the rest of the body for nobody (a full disk stays full).
      RingBuffer_close(job->input);
      break;
    }
  }
  if (fclose(file.release()) != 0 && !job->failed) {
    LogLine("[Streamer] [FileSaver] Write failed [%d]\n", errno);
    job->failed = 1;
  }
  LogLine("[Streamer] [FileSaver] Done.\n");
}

// Starts a stage thread; false (with a log line) when the system refuses one.
template <typename Body, typename Job>
bool StartStage(std::thread* thread, Body body, Job* job) {
  try {
    *thread = std::thread(body, job);
    return true;
  } catch (const std::system_error& e) {
    LogLine("[Streamer] Unable to start a stage thread: %s\n", e.what());
    return false;
  }
}

}  // namespace

bool Streamer_downloadToFile(const char* url, const char* path) {
  std::unique_ptr<RingBuffer> buffer(RingBuffer_create(kDownloadToFileId, kStageBufferCapacity));
  LogLine("[Streamer] Downloading from %s into %s\n", url, path);
  SaveJob save;
  save.input = buffer.get();
  // A link planted under the name must not redirect the write (the diagnostic download runs in
  // whatever folder it is started from, possibly as root).
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  save.file = fd >= 0 ? fdopen(fd, "wbe") : nullptr;
  if (save.file == nullptr && fd >= 0) close(fd);
  if (save.file == nullptr) {
    LogError("[Streamer] Unable to open %s for writing [%d]\n", path, errno);
  }
  DownloadJob download;
  download.url = url;
  download.output = buffer.get();

  std::thread downloader;
  std::thread saver;
  if (!StartStage(&downloader, RunDownloader, &download)) {
    if (save.file != nullptr) fclose(save.file);
    return false;
  }
  if (!StartStage(&saver, RunFileSaver, &save)) {
    if (save.file != nullptr) fclose(save.file);
    save.failed = 1;
    RingBuffer_close(buffer.get());  // lets the Downloader finish without a reader
  }
  downloader.join();
  if (saver.joinable()) saver.join();
  return download.failed == 0 && save.failed == 0;
}

namespace {

bool DownloadAndExtract(const char* url, const char* destination,
                        const HttpRequestOptions* options, HttpResponse* response) {
  std::unique_ptr<RingBuffer> compressed(
      RingBuffer_create(kDownloadToLzmaId, kStageBufferCapacity));
  std::unique_ptr<RingBuffer> decoded(RingBuffer_create(kLzmaToArchiveId, kStageBufferCapacity));
  // With the updater's options the extraction starts only once the server's answer is known to
  // be the archive: an error answer would otherwise reach the extraction as an empty stream and
  // be rejected as an unsigned archive, which ends the process.
  std::promise<bool> answered;
  std::future<bool> answer = answered.get_future();
  HttpRequestOptions waiting;
  if (options != nullptr) {
    waiting = *options;
    waiting.on_first_answer = [&answered](bool accepted) { answered.set_value(accepted); };
  }
  DownloadJob download;
  download.url = url;
  download.output = compressed.get();
  download.options = options != nullptr ? &waiting : nullptr;
  download.response = response;
  ExtractJob extract;
  extract.input = compressed.get();
  extract.middle = decoded.get();
  extract.destination = destination;

  std::thread downloader;
  std::thread unlzmaer;
  std::thread unarchiver;
  bool started = StartStage(&downloader, RunDownloader, &download);
  if (started && options != nullptr && !answer.get()) started = false;
  started = started && StartStage(&unlzmaer, RunUnLZMAer, &extract) &&
            StartStage(&unarchiver, RunUnArchiver, &extract);
  if (unarchiver.joinable()) unarchiver.join();
  // The UnArchiver stops at the signature block without telling its producers: closing both
  // buffers releases a producer blocked on a full buffer and makes later writes fail at once,
  // so the UnLZMAer ends and the transfer runs to its end without a reader.
  RingBuffer_close(compressed.get());
  RingBuffer_close(decoded.get());
  if (downloader.joinable()) downloader.join();
  if (unlzmaer.joinable()) unlzmaer.join();
  return started && download.failed == 0;
}

}  // namespace

bool Streamer_downloadAndExtract(const char* url, const char* destination) {
  return DownloadAndExtract(url, destination, nullptr, nullptr);
}

bool Streamer_downloadAndExtractWith(const char* url, const char* destination,
                                     const HttpRequestOptions& options, HttpResponse* response) {
  return DownloadAndExtract(url, destination, &options, response);
}
