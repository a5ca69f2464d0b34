// Fuzz target: what a resumed download reads from outside. A server's Content-Range value, the
// validator an If-Range would carry, the judgement of a ranged answer, and the side record of a
// kept partial download. Aborts when an accepted range is one that cannot be (its last byte before
// its first or beyond the total), when a range written back from what was read reads differently,
// when a validator could end a header line, when an answer is appended that does not start at the
// byte asked for, or when a record read back from its own writing differs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "net/range_answer.h"
#include "updater/archive_download.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& input) {
  fprintf(stderr, "%s: %s\n", what, input.c_str());
  abort();
}

std::string Written(const ContentRange& r) {
  std::string text = "bytes ";
  text += r.unsatisfied ? "*" : std::to_string(r.first) + "-" + std::to_string(r.last);
  text += "/" + (r.total_known ? std::to_string(r.total) : std::string("*"));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  ContentRange range;
  if (ParseContentRange(input, &range)) {
    if (!range.unsatisfied && range.last < range.first) Fail("last before first", input);
    if (!range.unsatisfied && range.total_known && range.last >= range.total) {
      Fail("last beyond the total", input);
    }
    if (range.unsatisfied && !range.total_known) Fail("unsatisfied without a total", input);
    ContentRange again;
    if (!ParseContentRange(Written(range), &again) || again.unsatisfied != range.unsatisfied ||
        again.first != range.first || again.last != range.last ||
        again.total_known != range.total_known || again.total != range.total) {
      Fail("range reads back otherwise", input);
    }
    const uint64_t have = range.first;
    for (long status : {200L, 206L, 416L, 404L}) {
      for (uint64_t known : {uint64_t{0}, range.total}) {
        const RangeVerdict verdict = JudgeRangeAnswer(status, &range, have, known);
        if (verdict == RangeVerdict::kAppend && (status != 206 || range.first != have)) {
          Fail("appended an answer that does not continue the bytes held", input);
        }
      }
    }
  }

  // The input split in two as an ETag and a Last-Modified value.
  const size_t half = input.size() / 2;
  const std::string validator = IfRangeValidator(input.substr(0, half), input.substr(half));
  if (validator.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    Fail("a validator that ends its header line", input);
  }

  PartialRecord record;
  std::string error;
  if (ParsePartialRecord(input, &record, &error)) {
    PartialRecord again;
    if (!ParsePartialRecord(FormatPartialRecord(record), &again, &error) ||
        again.url != record.url || again.validator != record.validator ||
        again.size != record.size || again.sha256 != record.sha256) {
      Fail("record reads back otherwise", input);
    }
    std::string why;
    PlanPartial(&record, record.size / 2, record.url, {record.size, record.sha256}, &why);
  } else if (error.empty()) {
    Fail("record refused without a reason", input);
  }
  return 0;
}
