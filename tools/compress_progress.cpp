/*
 * Streams one file through the LZMA encoder into another in chunks of up to one mebibyte. The size
 * from fstat goes to the encoder before the first byte, then the loop reads, encodes and reports
 * in turn. The encoder's output reaches the output file through a sink whose result says whether
 * all the bytes were taken.
 */
#include "compress_progress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "lzma_encoder.h"
#include "support/errno_text.h"

namespace {

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

constexpr size_t kChunk = 1 << 20;

}  // namespace

bool CompressFileWithProgress(const std::string& input_path, const std::string& output_path,
                              uint32_t preset, const ProgressFn& progress, std::string* error) {
  File in(fopen(input_path.c_str(), "rbe"));
  struct stat st;
  if (!in || fstat(fileno(in.get()), &st) != 0) {
    *error = Errno("cannot open " + input_path);
    return false;
  }
  const uint64_t total = static_cast<uint64_t>(st.st_size);
  int fd = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = Errno("cannot create " + output_path);
    return false;
  }
  File out(fdopen(fd, "wb"));
  if (!out) {
    close(fd);
    *error = Errno("cannot create " + output_path);
    return false;
  }
  FILE* raw_out = out.get();
  ByteSink sink = [raw_out](const uint8_t* bytes, size_t count) {
    return fwrite(bytes, 1, count, raw_out) == count;
  };
  LzmaAloneEncoder encoder;
  if (!encoder.Start(total, sink, error, preset)) return false;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunk]);
  uint64_t done = 0;
  if (progress) progress(0, total);
  for (;;) {
    size_t got = fread(buffer.get(), 1, kChunk, in.get());
    if (got > 0 && !encoder.Write(buffer.get(), got, error)) return false;
    done += got;
    if (progress && got > 0) progress(done, total);
    // A short read means the end of the input or a read error, which ferror tells apart below. An
    // input of exactly 1 MiB takes a second, empty read that encodes and reports nothing.
    if (got < kChunk) break;
  }
  if (ferror(in.get())) {
    *error = "cannot read " + input_path;
    return false;
  }
  if (!encoder.Finish(error)) return false;
  // fclose flushes the last buffered bytes, so a full disk may show only here. release() gives up
  // ownership first, or the deleter would close the stream twice.
  if (fclose(out.release()) != 0) {
    *error = Errno("cannot write " + output_path);
    return false;
  }
  return true;
}
