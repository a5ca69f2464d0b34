// The compressed archive stream the launcher reads (".p2.l2"): LZMA_Alone with properties byte 0x5D
// (lc 3, lp 0, pb 2), an 8 MiB dictionary and the exact uncompressed size in its 13-byte header,
// and no end marker, so that the decoder stops right after the archive's last byte. An encoder
// object belongs to one thread; memory stays bounded whatever the input size.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <functional>
#include <string>

constexpr uint8_t kLzmaAlonePropertiesByte = 0x5D;
constexpr uint32_t kLzmaAloneDictionaryBytes = 8u << 20;
constexpr size_t kLzmaAloneHeaderBytes = 13;

// Receives the compressed bytes in order; false stops the encoder.
using ByteSink = std::function<bool(const uint8_t* bytes, size_t count)>;

class LzmaAloneEncoder {
 public:
  LzmaAloneEncoder() = default;
  ~LzmaAloneEncoder();
  LzmaAloneEncoder(const LzmaAloneEncoder&) = delete;
  LzmaAloneEncoder& operator=(const LzmaAloneEncoder&) = delete;

  // Writes the header; exactly uncompressed_size bytes must follow through Write.
  [[nodiscard]] bool Start(uint64_t uncompressed_size, ByteSink sink, std::string* error,
                           uint32_t preset = 6);
  [[nodiscard]] bool Write(const void* bytes, size_t count, std::string* error);
  // Flushes the encoder; fails when the bytes written differ from the declared size.
  [[nodiscard]] bool Finish(std::string* error);

 private:
  [[nodiscard]] bool Run(lzma_action action, std::string* error);

  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool started_ = false;
  ByteSink sink_;
  uint64_t declared_ = 0;
  uint64_t written_ = 0;
  uint8_t out_[64 * 1024];
};

[[nodiscard]] bool LzmaAloneEncodeMemory(const std::string& input, std::string* output,
                                         std::string* error, uint32_t preset = 6);
// Streams a file into a new or truncated output file.
[[nodiscard]] bool LzmaAloneEncodeFile(const std::string& input_path,
                                       const std::string& output_path, std::string* error,
                                       uint32_t preset = 6);
