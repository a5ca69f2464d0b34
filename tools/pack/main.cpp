// tessarin-pack: builds wrapped executables and the files around them (keys, signed archives,
// update-server folders) and rewrites the Params block of existing ones.
#include <cstdio>
#include <cstring>
#include <string>

#include "kit_files.h"
#include "pack/commands.h"

namespace {

// One subcommand. Both the dispatch in main and the list in PrintHelp read these entries, so a new
// command needs only a row in kCommands.
struct Command {
  const char* name;
  // Gets the arguments after the command name; its result becomes the exit status of the process.
  int (*run)(const Args&);
  const char* summary;
};

const Command kCommands[] = {
    {"keygen", KeygenCommand, "make an RSA-4096 signing key pair"},
    {"archive", ArchiveCommand, "pack a folder into a signed .p2.l2 archive"},
    {"build", BuildCommand, "write a wrapped executable from a configuration file"},
    {"params", ParamsCommand, "show or rewrite the Params block of a wrapped executable"},
    {"inspect", InspectCommand, "list (and --verify) a wrapped executable's contents"},
    {"server", ServerCommand, "lay out an update-server folder"},
    {"publish", PublishCommand, "publish a configuration's components to an update-server folder"},
    {"rotate-key", RotateKeyCommand, "replace the key that signs an update server's files"},
};

void PrintHelp() {
  printf("usage: tessarin-pack <command> [arguments]\n"
         "       tessarin-pack --version\n\ncommands:\n");
  // The name column is 10 wide, just enough for "rotate-key"; a longer name would push its summary
  // out of line.
  for (const Command& c : kCommands) printf("  %-10s %s\n", c.name, c.summary);
  printf("\n'tessarin-pack <command> --help' describes a command; tessarin-pack(1) all of them.\n"
         "Exit status: 0 success, 1 failure, 2 usage error.\n");
}

}  // namespace

int main(int argc, char** argv) {
  // argc is tested first, so argv[1] is not touched when no command was given.
  if (argc < 2 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
    PrintHelp();
    // Asking for help succeeds, while a missing command is a usage error even though both print
    // the same text.
    return argc < 2 ? 2 : 0;
  }
  if (strcmp(argv[1], "--version") == 0) {
    // The kit's version and the launcher architecture that build and publish use by default.
    printf("tessarin-pack %s %s\n", TESSARIN_VERSION, ToolArchitecture().c_str());
    return 0;
  }
  // Skips the program and command names, so args[0] is the command's own first argument.
  Args args(argv + 2, argv + argc);
  for (const Command& c : kCommands) {
    if (strcmp(argv[1], c.name) == 0) return c.run(args);
  }
  fprintf(stderr, "tessarin-pack: unknown command '%s'\n", argv[1]);
  PrintHelp();
  return 2;
}
