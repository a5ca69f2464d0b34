/*
 * Collects the versions with a "good" line in the application's record: ReadGoodVersions loads the
 * text and GoodVersions parses it. A failed read gives the same empty set as a record without good
 * versions.
 */
#include "updater/version_marks.h"

#include "support/small_file.h"

std::set<int32_t> GoodVersions(const std::string& record) {
  std::set<int32_t> good;
  size_t start = 0;
  for (;;) {
    size_t end = record.find('\n', start);
    if (end == std::string::npos) break;
    std::string line = record.substr(start, end - start);
    // Moves on before the checks below, whose continue would otherwise repeat the same line.
    start = end + 1;
    // "good <version> <ms> <note>": the version as the decimal a folder name's field reads as.
    if (line.compare(0, 5, "good ") != 0) continue;
    size_t digits_end = line.find(' ', 5);
    std::string number =
        line.substr(5, digits_end == std::string::npos ? std::string::npos : digits_end - 5);
    // INT32_MAX has ten digits, so stoll cannot overflow here and the comparison below settles the
    // range.
    if (number.empty() || number.size() > 10 ||
        number.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    long long value = std::stoll(number);
    if (value > INT32_MAX) continue;
    good.insert(static_cast<int32_t>(value));
  }
  return good;
}

std::set<int32_t> ReadGoodVersions(const std::string& master_folder) {
  std::string record, error;
  if (ReadSmallFile(master_folder + "/" + kVersionMarksFile, kMaxVersionMarksBytes, &record,
                    &error) != SmallFileRead::kOk) {
    return {};
  }
  return GoodVersions(record);
}
