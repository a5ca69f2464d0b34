#include "core/own_install_type.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "tail/markers.h"

namespace {

std::string TailMarker() {
  std::string marker(kTailMarkerLength, '\0');
  AssembleTailMarker(reinterpret_cast<uint8_t*>(marker.data()));
  return marker;
}

std::string ParamsBlock() {
  std::string marker(kParamsMarkerLength, '\0');
  AssembleParamsMarker(reinterpret_cast<uint8_t*>(marker.data()));
  // A region of NULs: a tail that runs into it would read them as empty fields.
  return marker + std::string(kParamsRegionSize, '\0') +
         std::string(marker.rbegin(), marker.rend());
}

// The first fields of a tail, each followed by its NUL.
std::string Fields(const std::vector<std::string>& fields) {
  std::string out;
  for (const std::string& field : fields) out += field + '\0';
  return out;
}

std::vector<std::string> FieldsWithType(const std::string& install_type) {
  return {"App", "3", "8", "5", "", "abcd", "", install_type, "-silent"};
}

TEST(ReadTailInstallType, ReadsTheFieldAsTheRunWouldOrNothing) {
  testsupport::TempDir dir;
  const std::string image = "an executable image\n";
  struct Case {
    const char* name;
    std::string file;
    bool known;
    std::string install_type;
  };
  const std::string key_at_limit(8191, 'k');
  const std::vector<Case> cases = {
      {"for all users", image + TailMarker() + Fields(FieldsWithType("perm_all")) + ParamsBlock(),
       true, "perm_all"},
      {"per user", image + TailMarker() + Fields(FieldsWithType("perm_user")) + ParamsBlock(), true,
       "perm_user"},
      {"empty type", image + TailMarker() + Fields(FieldsWithType("")) + ParamsBlock(), true, ""},
      {"a field at its maximum",
       image + TailMarker() + Fields({"App", "", "", "5", "", key_at_limit, "", "perm_all"}) +
           ParamsBlock(),
       true, "perm_all"},
      // The rest: the run refuses these files too, so they never ask for root.
      {"a field one byte beyond its maximum",
       image + TailMarker() + Fields({"App", "", "", "5", "", key_at_limit + "k", "", "perm_all"}) +
           ParamsBlock(),
       false, ""},
      // The tail ends at the Params block: its NULs are not read as the missing fields.
      {"tail cut before the type", image + TailMarker() + Fields({"App", "3", "8"}) + ParamsBlock(),
       false, ""},
      {"no Params block", image + TailMarker() + Fields(FieldsWithType("perm_all")), false, ""},
      {"no tail marker", image + Fields(FieldsWithType("perm_all")) + ParamsBlock(), false, ""},
      {"plain launcher", image, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "wrapper";
    ASSERT_TRUE(testsupport::WriteFile(path, c.file, 0755));
    std::string install_type = "stale";
    EXPECT_EQ(ReadTailInstallType(path.c_str(), &install_type), c.known);
    EXPECT_EQ(install_type, c.install_type);
  }
  std::string install_type;
  EXPECT_FALSE(ReadTailInstallType((dir / "missing").c_str(), &install_type));
}

}  // namespace
