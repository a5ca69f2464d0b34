#include "tail/tail_stream.h"

#include <elf.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "support/failure_reason.h"
#include "support/log.h"
#include "tail/markers.h"
#include "tail/ring_buffer.h"

namespace {

// Every start scans for the tail marker behind the executable image, so the scan reads in blocks
// and lets memmem search them instead of comparing byte by byte. One block is reused for the
// whole scan: touching fresh memory for every megabyte costs more than the extra reads.
constexpr size_t kScanChunk = 64 << 10;
// In a wrapper the tail marker sits right behind the image, so the first read is a single page:
// reading the full block would touch sixteen fresh pages of the window on every start for nothing.
constexpr size_t kFirstScanRead = 4 << 10;

bool ReadExactlyAt(int fd, uint8_t* out, size_t count, off_t offset) {
  while (count > 0) {
    ssize_t got = pread(fd, out, count, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    count -= static_cast<size_t>(got);
    offset += got;
  }
  return true;
}

// The offset behind the marker when it sits where a well-formed file has it, otherwise -1.
int64_t MarkerBehindFixedPosition(FILE* file, const uint8_t* marker, size_t length,
                                  const MarkerAtEnd& at_end) {
  struct stat st;
  int fd = fileno(file);
  if (fstat(fd, &st) != 0 || at_end.distance_from_end < static_cast<int64_t>(length) ||
      st.st_size < at_end.distance_from_end) {
    return -1;
  }
  int64_t start = st.st_size - at_end.distance_from_end;
  std::unique_ptr<uint8_t[]> found(new uint8_t[length]);
  std::unique_ptr<uint8_t[]> trailer(new uint8_t[length]);
  if (!ReadExactlyAt(fd, found.get(), length, start) ||
      !ReadExactlyAt(fd, trailer.get(), length, st.st_size - static_cast<off_t>(length))) {
    return -1;
  }
  if (memcmp(found.get(), marker, length) != 0) return -1;
  for (size_t i = 0; i < length; ++i) {
    if (trailer[i] != marker[length - 1 - i]) return -1;
  }
  return start + static_cast<int64_t>(length);
}

// Where the launcher's own ELF image ends: the largest end of its program headers, segments,
// section headers and sections. A wrapper's tail is appended behind the image, so the scan can skip
// the image (megabytes that every start would otherwise read and search). 0 when the file is not an
// ELF image of this machine's class or its headers do not add up, so the whole file is scanned.
template <typename Ehdr, typename Phdr, typename Shdr>
int64_t ImageEnd(int fd, int64_t file_size) {
  Ehdr header;
  if (!ReadExactlyAt(fd, reinterpret_cast<uint8_t*>(&header), sizeof header, 0)) return 0;
  if (header.e_phentsize != sizeof(Phdr) ||
      (header.e_shnum > 0 && header.e_shentsize != sizeof(Shdr))) {
    return 0;
  }
  uint64_t end = std::max<uint64_t>(
      header.e_phoff + uint64_t{header.e_phnum} * sizeof(Phdr),
      header.e_shoff + uint64_t{header.e_shnum} * sizeof(Shdr));
  if (end > static_cast<uint64_t>(file_size)) return 0;
  // Each table is read whole (e_phnum and e_shnum are 16-bit counts, so at most a few MB): one
  // read per table instead of one per entry, on every start.
  std::vector<Phdr> programs(header.e_phnum);
  std::vector<Shdr> sections(header.e_shnum);
  if (!ReadExactlyAt(fd, reinterpret_cast<uint8_t*>(programs.data()),
                     programs.size() * sizeof(Phdr), static_cast<off_t>(header.e_phoff)) ||
      !ReadExactlyAt(fd, reinterpret_cast<uint8_t*>(sections.data()),
                     sections.size() * sizeof(Shdr), static_cast<off_t>(header.e_shoff))) {
    return 0;
  }
  for (const Phdr& program : programs) {
    end = std::max<uint64_t>(end, uint64_t{program.p_offset} + program.p_filesz);
  }
  for (const Shdr& section : sections) {
    if (section.sh_type != SHT_NOBITS) {
      end = std::max<uint64_t>(end, uint64_t{section.sh_offset} + section.sh_size);
    }
  }
  return end <= static_cast<uint64_t>(file_size) ? static_cast<int64_t>(end) : 0;
}

int64_t ExecutableImageEnd(FILE* file) {
  int fd = fileno(file);
  struct stat st;
  unsigned char ident[EI_NIDENT];
  if (fstat(fd, &st) != 0 || !ReadExactlyAt(fd, ident, sizeof ident, 0) ||
      memcmp(ident, ELFMAG, SELFMAG) != 0) {
    return 0;
  }
  if (ident[EI_CLASS] == ELFCLASS64) {
    return ImageEnd<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr>(fd, st.st_size);
  }
  if (ident[EI_CLASS] == ELFCLASS32) {
    return ImageEnd<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr>(fd, st.st_size);
  }
  return 0;
}

// The first occurrence behind the executable image (from the start of a file that is not one).
// Each block keeps the last length - 1 bytes of the one before, so a marker that straddles two
// reads is still seen whole, and no byte is ever dropped from the comparison (a marker behind a
// partial copy of itself is found too).
int64_t ScanForMarker(FILE* file, const uint8_t* marker, size_t length) {
  int64_t window_offset = ExecutableImageEnd(file);  // file offset of window[0]
  if (fseeko(file, window_offset, SEEK_SET) != 0) return -1;
  std::unique_ptr<uint8_t[]> window(new uint8_t[kScanChunk + length]);
  size_t kept = 0;
  for (size_t want = kFirstScanRead;; want = kScanChunk) {
    size_t got = fread(window.get() + kept, 1, want, file);
    if (got == 0) return -1;
    size_t filled = kept + got;
    const void* hit = memmem(window.get(), filled, marker, length);
    if (hit != nullptr) {
      return window_offset + (static_cast<const uint8_t*>(hit) - window.get()) +
             static_cast<int64_t>(length);
    }
    size_t keep = std::min(filled, length - 1);
    memmove(window.get(), window.get() + filled - keep, keep);
    window_offset += static_cast<int64_t>(filled - keep);
    kept = keep;
  }
}

struct FileReaderJob {
  FILE* file;
  RingBuffer* output;
  int64_t limit;  // bytes still to deliver; -1: to the end of the file
};

void* FileReader(void* argument) {
  std::unique_ptr<FileReaderJob> job(static_cast<FileReaderJob*>(argument));
  LogLine("[Streamer] [FileReader] Starting...\n");
  std::unique_ptr<char[]> chunk(new char[kFileReaderChunk]);
  // The closed flag is read without the buffer's lock: a stale value costs one more chunk, and a
  // write into a buffer closed meanwhile returns -1 at once.
  while (!RingBuffer_isClosed(job->output) && job->limit != 0) {
    size_t want = kFileReaderChunk;
    if (job->limit > 0) want = static_cast<size_t>(std::min<int64_t>(job->limit, want));
    size_t got = fread(chunk.get(), 1, want, job->file);
    if (got == 0) {
      if (ferror(job->file)) {
        LogLine("[Streamer] [FileReader] ERROR - reading failed: %s\n", strerror(errno));
      }
      break;
    }
    fflush(stdout);
    if (RingBuffer_write(job->output, chunk.get(), static_cast<int32_t>(got)) < 0) break;
    if (job->limit > 0) job->limit -= static_cast<int64_t>(got);
    if (feof(job->file)) break;
  }
  RingBuffer_finishWriting(job->output);
  fclose(job->file);
  LogLine("[Streamer] [FileReader] Done.\n");
  // Nothing more will come: closing lets a consumer that expects more fields than the file holds
  // see the end of the stream instead of waiting for ever. A close by the consumer is harmless.
  RingBuffer_close(job->output);
  return nullptr;
}

// found_message: logged once the marker is found, before the FileReader starts (or nullptr).
// *behind (when given) receives the offset just behind the marker. The stream carries at most
// limit bytes (limit >= 0), or those up to end (end >= 0), or the rest of the file.
RingBuffer* OpenStream(const char* program_path, const char* open_failure, const uint8_t* marker,
                       size_t length, const char* name, const MarkerAtEnd* at_end,
                       const char* found_message, int64_t limit, int64_t end,
                       int64_t* behind = nullptr) {
  FILE* file = fopen(program_path, "rbe");
  if (file == nullptr) {
    SetFailureReason("This program could not read its own file (%s).", program_path);
    LogLine(open_failure, program_path);
    exit(1);
  }
  int64_t found = FindMarker(file, marker, length, name, at_end);
  if (found < 0) {
    SetFailureReason(kDamagedExecutableReason);
    exit(1);
  }
  if (behind != nullptr) *behind = found;
  if (limit < 0 && end >= found) limit = end - found;
  if (found_message != nullptr) LogLine("%s", found_message);
  return Streamer_readFile(file, limit);
}

}  // namespace

int64_t FindMarker(FILE* file, const uint8_t* marker, size_t length, const char* name,
                   const MarkerAtEnd* at_end) {
  int64_t behind = -1;
  if (at_end != nullptr) behind = MarkerBehindFixedPosition(file, marker, length, *at_end);
  if (behind < 0) behind = ScanForMarker(file, marker, length);
  if (behind < 0 || fseeko(file, behind, SEEK_SET) != 0) {
    if (name != nullptr) LogLine("Could not find marker: %s\n", name);
    return -1;
  }
  return behind;
}

RingBuffer* OpenParamsStream(const char* program_path, int64_t* block_start) {
  uint8_t marker[kParamsMarkerLength];
  AssembleParamsMarker(marker);
  const MarkerAtEnd at_end{static_cast<int64_t>(kParamsBlockSize)};
  // Only the region is delivered: the padding behind the pairs ends there, and a block that
  // claims more pairs than it holds meets the end of the stream instead of the trailer.
  int64_t behind = -1;
  RingBuffer* stream = OpenStream(program_path,
                                  "[Extractor] *********************** Failed to extract wrapper "
                                  "params - couldn't open file %s\n",
                                  marker, kParamsMarkerLength, "Params", &at_end, nullptr,
                                  static_cast<int64_t>(kParamsRegionSize), -1, &behind);
  if (block_start != nullptr) *block_start = behind - static_cast<int64_t>(kParamsMarkerLength);
  return stream;
}

RingBuffer* OpenTailStream(const char* program_path, int64_t tail_end, int64_t* tail_start) {
  std::unique_ptr<uint8_t[]> marker(new uint8_t[kTailMarkerLength]);
  AssembleTailMarker(marker.get());
  return OpenStream(program_path,
                    "[Extractor] ************************* Failed to extract wrapper tail - "
                    "couldn't open file %s\n",
                    marker.get(), kTailMarkerLength, "Tail", nullptr,
                    "[Extractor] Found tail marker\n", -1, tail_end, tail_start);
}

RingBuffer* Streamer_readFile(FILE* file, int64_t limit) {
  RingBuffer* output = RingBuffer_create(kFileStreamId, kFileStreamCapacity);
  FileReaderJob* job = new FileReaderJob{file, output, limit};
  pthread_t thread;
  int error = pthread_create(&thread, nullptr, FileReader, job);
  if (error != 0) {
    LogError("[Streamer] Could not start the file reader: %s\n", strerror(error));
    exit(1);
  }
  pthread_detach(thread);
  return output;
}
