#include "fuzz_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "tail/ring_buffer.h"
#include "tail/tail_stream.h"


// The link step of every target wraps three functions of the library (-Wl,--wrap): the creation
// of file streams and the detaching of their reader threads, so that RunTrapped can end and free
// them after each input (the launcher itself leaves both to the process exit), and the archive
// reader's entry point, so that a reader thread that ends itself can first close its input and let
// the decoder feeding it stop instead of waiting for room that would never come.
extern "C" {
RingBuffer* __real__Z17RingBuffer_createii(int32_t id, int32_t capacity);
int __real_pthread_detach(pthread_t thread);
int __real__Z25Unarchiver_extractArchiveP10RingBufferPKc(RingBuffer* input,
                                                          const char* destination);
}

namespace {

// Set while an input runs: exit and _exit then end the calling thread only.
std::atomic<bool> trapping{false};
// The first status the code under test tried to end the process with during this input.
std::atomic<int> exit_status{-1};
// The archive a reader thread is extracting, closed when that thread ends itself.
thread_local RingBuffer* archive_input = nullptr;

std::mutex streams_lock;
std::vector<RingBuffer*> file_streams;   // guarded by streams_lock
std::vector<pthread_t> file_readers;     // guarded by streams_lock

void* RunBody(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

int RemoveOne(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

bool link_found = false;
int NoteLink(const char*, const struct stat* st, int type, struct FTW*) {
  if (type == FTW_SL || S_ISLNK(st->st_mode)) link_found = true;
  return 0;
}

}  // namespace

extern "C" {

void tessarin_fuzz_trap_exit(int status) {
  if (!trapping.load()) return;
  int none = -1;
  exit_status.compare_exchange_strong(none, status);
  if (archive_input != nullptr) RingBuffer_close(archive_input);
  // Unwinds the thread's stack (destructors run, so descriptors and buffers are released) and
  // ends it; whoever joins it carries on as if the process had ended there.
  pthread_exit(nullptr);
}

RingBuffer* __wrap__Z17RingBuffer_createii(int32_t id, int32_t capacity) {
  RingBuffer* buffer = __real__Z17RingBuffer_createii(id, capacity);
  if (trapping.load() && id == kFileStreamId) {
    std::lock_guard<std::mutex> held(streams_lock);
    file_streams.push_back(buffer);
  }
  return buffer;
}

int __wrap_pthread_detach(pthread_t thread) {
  if (trapping.load()) {
    std::lock_guard<std::mutex> held(streams_lock);
    file_readers.push_back(thread);
    return 0;
  }
  return __real_pthread_detach(thread);
}

int __wrap__Z25Unarchiver_extractArchiveP10RingBufferPKc(RingBuffer* input,
                                                          const char* destination) {
  RingBuffer* outer = archive_input;
  archive_input = input;
  int result = __real__Z25Unarchiver_extractArchiveP10RingBufferPKc(input, destination);
  archive_input = outer;
  return result;
}

}  // extern "C"

namespace fuzz {

int RunTrapped(const std::function<void()>& body) {
  exit_status.store(-1);
  trapping.store(true);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 32u << 20);  // sanitizers make frames larger
  pthread_t thread;
  if (pthread_create(&thread, &attributes, RunBody, const_cast<std::function<void()>*>(&body)) !=
      0) {
    perror("pthread_create");
    abort();
  }
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);

  std::vector<RingBuffer*> streams;
  std::vector<pthread_t> readers;
  {
    std::lock_guard<std::mutex> held(streams_lock);
    streams.swap(file_streams);
    readers.swap(file_readers);
  }
  // A consumer's close stops a file reader at its next chunk.
  for (RingBuffer* stream : streams) RingBuffer_close(stream);
  for (pthread_t reader : readers) pthread_join(reader, nullptr);
  trapping.store(false);
  for (RingBuffer* stream : streams) delete stream;
  return exit_status.load();
}

void SilenceStandardOutput() {
  fflush(stdout);
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0) {
    perror("/dev/null");
    abort();
  }
  close(null_fd);
}

const std::string& WorkFolder() {
  static const std::string folder = [] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
                          "/tessarin-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
      perror("mkdtemp");
      abort();
    }
    return std::string(name.data());
  }();
  return folder;
}

void WriteWholeFile(const std::string& path, const void* bytes, size_t count) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    perror(path.c_str());
    abort();
  }
  const char* p = static_cast<const char*>(bytes);
  while (count > 0) {
    ssize_t n = write(fd, p, count);
    if (n <= 0) {
      perror(path.c_str());
      abort();
    }
    p += n;
    count -= static_cast<size_t>(n);
  }
  close(fd);
}

void RemoveTree(const std::string& path) {
  nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

bool TreeHasLink(const std::string& path) {
  link_found = false;
  nftw(path.c_str(), NoteLink, 16, FTW_PHYS);
  return link_found;
}

}  // namespace fuzz
