/*
 * Compresses data with liblzma's raw LZMA1 encoder and puts a hand-written 13-byte header in front
 * of it. The order is Start, any number of Write calls, then Finish; Start sends the header to the
 * sink, and the later calls send compressed bytes as the library releases them. The size goes out
 * before any data, so it must be known beforehand, and the running count is held against it in
 * both Write and Finish. The memory and file functions drive one encoder through this sequence
 * with a sink of their own.
 */
#include "lzma_encoder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

LzmaAloneEncoder::~LzmaAloneEncoder() { lzma_end(&stream_); }

bool LzmaAloneEncoder::Start(uint64_t uncompressed_size, ByteSink sink, std::string* error,
                             uint32_t preset) {
  lzma_options_lzma options;
  // This liblzma call returns true on failure, unlike the functions here.
  if (lzma_lzma_preset(&options, preset)) {
    *error = "unsupported LZMA preset";
    return false;
  }
  // The preset picks the effort; the stream's shape is fixed whatever it is.
  options.dict_size = kLzmaAloneDictionaryBytes;
  // These three must agree with the properties byte in the header: (pb * 5 + lp) * 9 + lc = (2 * 5
  // + 0) * 9 + 3 = 93 = 0x5D.
  options.lc = 3;
  options.lp = 0;
  options.pb = 2;
  // Without LZMA_LZMA1EXT_ALLOW_EOPM the raw encoder writes no end marker: the size in our header
  // is what ends the stream.
  options.ext_flags = 0;
  lzma_set_ext_size(options, uncompressed_size);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_ret rc = lzma_raw_encoder(&stream_, filters);
  if (rc != LZMA_OK) {
    *error = "cannot set up the LZMA encoder (" + std::to_string(rc) + ")";
    return false;
  }
  // The sink is kept for later calls, so whatever it captures must live until Finish has returned.
  sink_ = std::move(sink);
  declared_ = uncompressed_size;
  written_ = 0;
  started_ = true;

  uint8_t header[kLzmaAloneHeaderBytes];
  header[0] = kLzmaAlonePropertiesByte;
  for (int i = 0; i < 4; ++i)
    header[1 + i] = static_cast<uint8_t>(kLzmaAloneDictionaryBytes >> (8 * i));
  // Low byte first: a size of 300 gives 2C 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) header[5 + i] = static_cast<uint8_t>(uncompressed_size >> (8 * i));
  if (!sink_(header, sizeof header)) {
    *error = "cannot write the compressed stream";
    return false;
  }
  return true;
}

// Hands the library an empty output buffer on each pass and drains it into the sink, until the
// action is complete.
bool LzmaAloneEncoder::Run(lzma_action action, std::string* error) {
  for (;;) {
    stream_.next_out = out_;
    stream_.avail_out = sizeof out_;
    lzma_ret rc = lzma_code(&stream_, action);
    size_t produced = sizeof out_ - stream_.avail_out;
    // Output is passed on before rc is looked at, because the call that reports the end of the
    // stream may also deliver its last bytes.
    if (produced > 0 && !sink_(out_, produced)) {
      *error = "cannot write the compressed stream";
      return false;
    }
    if (rc == LZMA_STREAM_END) return true;
    if (rc != LZMA_OK) {
      *error = "LZMA encoder failed (" + std::to_string(rc) + ")";
      return false;
    }
    // LZMA_RUN is done once the input is consumed, even if the library still holds data back;
    // LZMA_FINISH goes on until the end of the stream.
    if (action == LZMA_RUN && stream_.avail_in == 0) return true;
  }
}

bool LzmaAloneEncoder::Write(const void* bytes, size_t count, std::string* error) {
  if (!started_) {
    *error = "encoder not started";
    return false;
  }
  // Compared by subtraction so that a huge count cannot overflow the sum. written_ stays at or
  // below declared_, so the difference does not wrap: with 3 declared and 2 written, a count of 2
  // is refused.
  if (count > declared_ - written_) {
    *error = "more bytes than the declared uncompressed size";
    return false;
  }
  written_ += count;
  stream_.next_in = static_cast<const uint8_t*>(bytes);
  stream_.avail_in = count;
  return Run(LZMA_RUN, error);
}

bool LzmaAloneEncoder::Finish(std::string* error) {
  if (!started_) {
    *error = "encoder not started";
    return false;
  }
  // This refusal leaves the encoder started, so the lacking bytes can still be written and Finish
  // called again.
  if (written_ != declared_) {
    *error =
        "wrote " + std::to_string(written_) + " bytes of a declared " + std::to_string(declared_);
    return false;
  }
  stream_.next_in = nullptr;
  stream_.avail_in = 0;
  bool ok = Run(LZMA_FINISH, error);
  // Cleared on failure as well: after this, Write and Finish are refused until another Start.
  started_ = false;
  return ok;
}

bool LzmaAloneEncodeMemory(const std::string& input, std::string* output, std::string* error,
                           uint32_t preset) {
  // input and output must be different strings, or this would empty the input.
  output->clear();
  LzmaAloneEncoder encoder;
  ByteSink sink = [output](const uint8_t* bytes, size_t count) {
    output->append(reinterpret_cast<const char*>(bytes), count);
    return true;
  };
  return encoder.Start(input.size(), sink, error, preset) &&
         encoder.Write(input.data(), input.size(), error) && encoder.Finish(error);
}

bool LzmaAloneEncodeFile(const std::string& input_path, const std::string& output_path,
                         std::string* error, uint32_t preset) {
  File in(fopen(input_path.c_str(), "rbe"));
  if (!in) {
    *error = "cannot open " + input_path + ": " + strerror(errno);
    return false;
  }
  if (fseeko(in.get(), 0, SEEK_END) != 0) {
    *error = "cannot size " + input_path;
    return false;
  }
  off_t size = ftello(in.get());
  rewind(in.get());
  File out(fopen(output_path.c_str(), "wbe"));
  if (!out || size < 0) {
    *error = "cannot create " + output_path + ": " + strerror(errno);
    return false;
  }
  FILE* raw_out = out.get();
  ByteSink sink = [raw_out](const uint8_t* bytes, size_t count) {
    return fwrite(bytes, 1, count, raw_out) == count;
  };
  LzmaAloneEncoder encoder;
  if (!encoder.Start(static_cast<uint64_t>(size), sink, error, preset)) return false;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[1 << 20]);
  for (;;) {
    size_t got = fread(buffer.get(), 1, 1 << 20, in.get());
    if (got > 0 && !encoder.Write(buffer.get(), got, error)) return false;
    // A short read means the end of the file or an error, told apart below. A file of exactly 1
    // MiB takes a second read that returns 0.
    if (got < (1 << 20)) break;
  }
  // Checked before Finish, which would otherwise report a read error as a wrong byte count.
  if (ferror(in.get())) {
    *error = "cannot read " + input_path;
    return false;
  }
  if (!encoder.Finish(error)) return false;
  // release() gives up ownership first, so that the deleter does not close the file twice.
  if (fclose(out.release()) != 0) {
    *error = "cannot write " + output_path + ": " + strerror(errno);
    return false;
  }
  return true;
}
