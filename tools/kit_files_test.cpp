/*
 * Runs the file lookups against small directory trees made in a temporary folder: a build folder,
 * an installed kit and, in one test, an empty tool folder. The fixture creates bare folders, and
 * each test adds just the files its case needs, so that whatever it leaves out is truly absent.
 * Programs are short synthetic ELF headers chosen relative to ToolArchitecture(), which lets the
 * same expectations hold for an i386 and an x86_64 build. Refusals are checked by fragments of the
 * error text, since the message must tell the user which place or file was at fault.
 */
#include "kit_files.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/test_support.h"

namespace {

using testsupport::MakeDirs;
using testsupport::WriteFile;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The start of an ELF program header: class, byte order, version, then e_type and e_machine.
std::string ElfHeader(unsigned char elf_class, unsigned char machine) {
  // The literal is split because E is a hex digit: written in one piece, "\x7fE" would be read as
  // a single escape.
  std::string header = "\x7f" "ELF";
  header += static_cast<char>(elf_class);
  header += '\x01';  // little-endian
  header += '\x01';
  // These nine bytes fill the 16-byte identification block (4 + 1 + 1 + 1 + 9), which puts e_type
  // at offset 16 and e_machine at offset 18.
  header += std::string(9, '\0');
  // The explicit length keeps the zero byte. Without it the string would stop after "\x02" and
  // e_machine would move down to offset 17.
  header += std::string("\x02\x00", 2);  // an executable
  header += static_cast<char>(machine);
  header += '\0';
  // Padding to 60 bytes in all, well past the end of e_machine at offset 20.
  return header + std::string(40, '\0');
}
// Class 1 is 32-bit and machine 3 is EM_386; below, class 2 is 64-bit and machine 62 is EM_X86_64.
const std::string kI386Program = ElfHeader(1, 3);
const std::string kX86_64Program = ElfHeader(2, 62);
const std::string& OwnArchProgram() {
  return ToolArchitecture() == kArchI386 ? kI386Program : kX86_64Program;
}
// The architecture the tool was not built for: "x86_64" for an i386 tool, "i386" otherwise.
const std::string kOtherArch = ToolArchitecture() == kArchI386 ? kArchX86_64 : kArchI386;
const std::string& OtherArchProgram() {
  return ToolArchitecture() == kArchI386 ? kX86_64Program : kI386Program;
}

// A build folder (the tool with its files beside it) and an installed kit (bin/, lib/tessarin/
// and share/tessarin/).
class KitFiles : public testing::Test {
 protected:
  // Makes the two folders that stand for the tool's location, with nothing in them.
  void SetUp() override {
    ASSERT_TRUE(MakeDirs(build_));
    ASSERT_TRUE(MakeDirs(bin_));
  }
  // Both programs carry the tool's own architecture, as in a real build folder. The jar is just
  // the text "jar": these tests look at its path, not its content.
  void MakeBuildFolder() {
    ASSERT_TRUE(WriteFile(build_ + "/tessarin-launcher", OwnArchProgram(), 0755));
    ASSERT_TRUE(MakeDirs(build_ + "/reference-updater"));
    ASSERT_TRUE(WriteFile(build_ + "/reference-updater/tessarin-updater.jar", "jar"));
    ASSERT_TRUE(WriteFile(build_ + "/reference-updater/tessarin-updater", OwnArchProgram(), 0755));
  }
  // The folder name and the program bytes are separate arguments so that a test can put a program
  // of one architecture into the other's folder.
  void InstallArch(const std::string& arch, const std::string& program) {
    ASSERT_TRUE(MakeDirs(kit_ + "/lib/tessarin/" + arch));
    ASSERT_TRUE(WriteFile(kit_ + "/lib/tessarin/" + arch + "/tessarin-launcher", program, 0755));
    ASSERT_TRUE(WriteFile(kit_ + "/lib/tessarin/" + arch + "/tessarin-updater", program, 0755));
  }
  void InstallJar() {
    ASSERT_TRUE(MakeDirs(kit_ + "/share/tessarin"));
    ASSERT_TRUE(WriteFile(kit_ + "/share/tessarin/tessarin-updater.jar", "jar"));
  }
  // Members are initialized in the order they are declared: dir_ must come before build_ and kit_,
  // and kit_ before bin_, because each path is built from an earlier member.
  testsupport::TempDir dir_;
  const std::string build_ = dir_ / "build";
  const std::string kit_ = dir_ / "kit";
  const std::string bin_ = kit_ + "/bin";
};

TEST_F(KitFiles, TellsProgramArchitecturesByTheirHeader) {
  const std::string path = dir_ / "program";
  // The 19-byte case ends halfway through e_machine, which takes offsets 18 and 19, so a reader
  // that settled for fewer than 20 bytes would fail here.
  const std::pair<std::string, std::string> cases[] = {
      {kI386Program, "i386"},
      {kX86_64Program, "x86_64"},
      {ElfHeader(2, 183), ""},  // aarch64
      {ElfHeader(1, 62), ""},   // a 32-bit class with the x86-64 machine: not a real program
      {kX86_64Program.substr(0, 19), ""},
      {"#!/bin/sh\necho hello\n", ""},
      {"", ""},
  };
  for (const auto& [bytes, arch] : cases) {
    ASSERT_TRUE(WriteFile(path, bytes, 0755));
    EXPECT_EQ(ProgramArchitecture(path), arch) << bytes.size() << " bytes";
  }
  // A file that cannot be opened gives the same "" as one that is not a known program.
  EXPECT_EQ(ProgramArchitecture(dir_ / "missing"), "");
  // A real launcher, to tie the synthetic headers above to what the toolchain produces.
  EXPECT_EQ(ProgramArchitecture(testsupport::LauncherPath()), ToolArchitecture());
}

// Both layouts are complete here but lie side by side: build_/../lib is dir_/lib, not kit_/lib.
// Each tool folder therefore reaches its own layout and not the other one.
TEST_F(KitFiles, FindsTheFilesBesideTheToolThenInTheInstalledKit) {
  MakeBuildFolder();
  InstallArch(ToolArchitecture(), OwnArchProgram());
  InstallArch(kOtherArch, OtherArchProgram());
  InstallJar();

  std::string found, error;
  ReferenceUpdaterFiles files;
  ASSERT_TRUE(FindKitLauncher(build_, ToolArchitecture(), &found, &error)) << error;
  EXPECT_EQ(found, build_ + "/tessarin-launcher");
  ASSERT_TRUE(FindReferenceUpdater(build_, ToolArchitecture(), &files, &error)) << error;
  EXPECT_EQ(files.jar, build_ + "/reference-updater/tessarin-updater.jar");
  EXPECT_EQ(files.program, build_ + "/reference-updater/tessarin-updater");

  // Nothing lies beside the tool in bin_, so both lookups must go on to the installed kit, for the
  // foreign architecture as well as the tool's own.
  for (const std::string& arch : {ToolArchitecture(), kOtherArch}) {
    ASSERT_TRUE(FindKitLauncher(bin_, arch, &found, &error)) << error;
    // The expected path keeps its "/../": candidates are joined to the tool folder as text and
    // returned without being normalized.
    EXPECT_EQ(found, bin_ + "/../lib/tessarin/" + arch + "/tessarin-launcher");
    ASSERT_TRUE(FindReferenceUpdater(bin_, arch, &files, &error)) << error;
    EXPECT_EQ(files.jar, bin_ + "/../share/tessarin/tessarin-updater.jar");
    EXPECT_EQ(files.program, bin_ + "/../lib/tessarin/" + arch + "/tessarin-updater");
  }
}

TEST_F(KitFiles, RefusesAnArchitectureTheKitDoesNotHold) {
  MakeBuildFolder();
  std::string found, error;
  ReferenceUpdaterFiles files;
  // A build folder holds its own architecture only.
  EXPECT_FALSE(FindKitLauncher(build_, kOtherArch, &found, &error));
  // For a foreign architecture the build folder's launcher is not listed among the places where
  // none was found; the next check expects it to be mentioned separately, with the architecture it
  // has.
  EXPECT_TRUE(Contains(error, "no " + kOtherArch + " launcher to wrap: none at " + build_ +
                              "/../lib/tessarin/" + kOtherArch + "/tessarin-launcher"))
      << error;
  EXPECT_TRUE(Contains(error, build_ + "/tessarin-launcher is for " + ToolArchitecture()))
      << error;
  EXPECT_FALSE(FindReferenceUpdater(build_, kOtherArch, &files, &error));
  EXPECT_TRUE(Contains(error, "reference updater for " + kOtherArch)) << error;

  // An installed kit without the other architecture says how kits come to hold it.
  InstallArch(ToolArchitecture(), OwnArchProgram());
  // With the jar in place, the other architecture's program is all that is lacking, so the error
  // has to name that path.
  InstallJar();
  EXPECT_FALSE(FindKitLauncher(bin_, kOtherArch, &found, &error));
  EXPECT_TRUE(Contains(error, "packaged without its " + kOtherArch + " build")) << error;
  EXPECT_FALSE(FindReferenceUpdater(bin_, kOtherArch, &files, &error));
  EXPECT_TRUE(Contains(error, "lacks " + bin_ + "/../lib/tessarin/" + kOtherArch +
                              "/tessarin-updater"))
      << error;
}

TEST_F(KitFiles, RefusesFilesOfTheWrongArchitectureOrAHalfKit) {
  // A launcher in the other architecture's folder is a broken kit, not a usable launcher.
  InstallArch(kOtherArch, OwnArchProgram());
  // The jar is present so that the refusals below come from the program's architecture and not
  // from a gap in the kit.
  InstallJar();
  std::string found, error;
  ReferenceUpdaterFiles files;
  EXPECT_FALSE(FindKitLauncher(bin_, kOtherArch, &found, &error));
  EXPECT_TRUE(Contains(error, "is an " + ToolArchitecture() + " program, not an " + kOtherArch))
      << error;
  // InstallArch wrote the same bytes as launcher and updater, so the native updater is of the
  // wrong architecture too.
  EXPECT_FALSE(FindReferenceUpdater(bin_, kOtherArch, &files, &error));
  EXPECT_TRUE(Contains(error, "the native updater")) << error;

  // Nothing at all: every place looked at is named.
  const std::string tool = dir_ / "tool";
  ASSERT_TRUE(MakeDirs(tool));
  EXPECT_FALSE(FindKitLauncher(tool, ToolArchitecture(), &found, &error));
  // Matching both paths as one string also fixes their order: the build folder first, then the
  // kit.
  EXPECT_TRUE(Contains(error, tool + "/tessarin-launcher, " + tool + "/../lib/tessarin/" +
                              ToolArchitecture() + "/tessarin-launcher"))
      << error;
  EXPECT_FALSE(FindReferenceUpdater(tool, ToolArchitecture(), &files, &error));
  EXPECT_TRUE(Contains(error, tool + "/reference-updater/")) << error;
  EXPECT_TRUE(Contains(error, "updater_folder")) << error;

  // A half-built folder beside the tool is an error, not a reason to take the installed kit's
  // files.
  ASSERT_TRUE(MakeDirs(tool + "/reference-updater"));
  // The jar without its native updater makes the folder half complete.
  ASSERT_TRUE(WriteFile(tool + "/reference-updater/tessarin-updater.jar", "jar"));
  EXPECT_FALSE(FindReferenceUpdater(tool, ToolArchitecture(), &files, &error));
  EXPECT_TRUE(Contains(error, "lacks tessarin-updater")) << error;
  // So is an installed kit without its jar.
  ASSERT_EQ(unlink((kit_ + "/share/tessarin/tessarin-updater.jar").c_str()), 0);
  // Until now the kit held just the other architecture's folder. Adding this one leaves the
  // removed jar as the single gap.
  InstallArch(ToolArchitecture(), OwnArchProgram());
  EXPECT_FALSE(FindReferenceUpdater(bin_, ToolArchitecture(), &files, &error));
  EXPECT_TRUE(Contains(error, "lacks " + bin_ + "/../share/tessarin/tessarin-updater.jar"))
      << error;
}

}  // namespace
