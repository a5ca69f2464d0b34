// "params": what a download server does per copy. Rewrites go to a temporary copy in the same
// folder which then replaces the original, so a failure never leaves a half-written executable.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "pack/commands.h"
#include "tail_writer.h"

namespace {

const char kHelp[] =
    "usage: tessarin-pack params show EXE\n"
    "       tessarin-pack params set EXE NAME VALUE [NAME VALUE ...]\n"
    "       tessarin-pack params set-file EXE NAME FILE   (value read from FILE)\n"
    "       tessarin-pack params remove EXE NAME [NAME ...]\n"
    "Shows or rewrites the Params block (dynamic properties) of a wrapped executable in place.\n"
    "A set replaces every pair of that name; the file keeps its size, and a block that does\n"
    "not fit its region is refused with the file left unchanged.\n";

// Inserting no characters sets the stream's failbit, so an empty source counts as a failed copy.
bool CopyWhole(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  // Pushes buffered bytes out first, so that a full disk shows in the state tested below.
  out.flush();
  return in.good() || in.eof() ? out.good() : false;
}

// Replaces the pairs in exe by params, the complete new list and not a change to the old one.
int Rewrite(const std::string& exe, const std::vector<ParamPair>& params) {
  std::string error;
  uint64_t offset;
  if (!LocateParamsBlock(exe, &offset, &error)) return Fail(error);
  std::string region;
  // Encoded here to learn whether the pairs fit before any file is created; RewriteParams gets the
  // pairs themselves later.
  if (!EncodeParamsRegion(params, &region, &error)) return Fail(error + "; file left unchanged");
  // Beside the original, because rename cannot cross file systems.
  std::string temp = exe + ".params-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return Fail("cannot create a temporary file beside " + exe);
  close(fd);
  struct stat st;
  // The order matters: RewriteParams edits only a finished copy. mkstemp creates the file with
  // mode 0600, so the original's permission bits are carried over; the mask drops the file type,
  // and 0100755 becomes 0755.
  bool ok = stat(exe.c_str(), &st) == 0 && CopyWhole(exe, temp) &&
            chmod(temp.c_str(), st.st_mode & 07777) == 0 && RewriteParams(temp, params, &error);
  if (ok) {
    // Durable before it replaces the original.
    FILE* f = fopen(temp.c_str(), "rbe");
    ok = f != nullptr && fsync(fileno(f)) == 0;
    if (f) fclose(f);
  }
  if (!ok || rename(temp.c_str(), exe.c_str()) != 0) {
    unlink(temp.c_str());
    // A failed stat, copy, chmod or fsync leaves error empty, hence the general message.
    return Fail(error.empty() ? "cannot rewrite " + exe : error);
  }
  return 0;
}

}  // namespace

int ParamsCommand(const Args& args) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    return args.empty() ? Usage(kHelp) : (printf("%s", kHelp), 0);
  }
  const std::string& verb = args[0];
  if (args.size() < 2) return Usage(kHelp);
  const std::string& exe = args[1];
  std::vector<ParamPair> params;
  std::string error;
  // Each verb starts from the pairs now in the file, since a rewrite stores the whole list.
  if (!ReadParams(exe, &params, &error)) return Fail(error);

  if (verb == "show") {
    if (args.size() != 2) return Usage(kHelp);
    for (const ParamPair& p : params) printf("%s=%s\n", p.name.c_str(), p.value.c_str());
    return 0;
  }
  // Drops all pairs of that name and keeps the others in order; an unknown name changes nothing.
  auto remove_name = [&](const std::string& name) {
    std::vector<ParamPair> kept;
    for (ParamPair& p : params) {
      if (p.name != name) kept.push_back(std::move(p));
    }
    params.swap(kept);
  };
  if (verb == "set") {
    // With the verb and EXE taken off, names and values must pair up: 4 or 6 arguments pass, 5 do
    // not.
    if (args.size() < 4 || (args.size() - 2) % 2 != 0) return Usage(kHelp);
    for (size_t i = 2; i + 1 < args.size(); i += 2) {
      // Removing first moves a replaced name to the end, and when a name is given twice the later
      // value wins.
      remove_name(args[i]);
      params.push_back({args[i], args[i + 1]});
    }
    return Rewrite(exe, params);
  }
  if (verb == "set-file") {
    if (args.size() != 4) return Usage(kHelp);
    std::ifstream in(args[3], std::ios::binary);
    if (!in) return Fail("cannot read " + args[3]);
    // Takes the bytes as they are, a final newline included. The extra parentheses keep this from
    // being parsed as a function declaration.
    std::string value((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    remove_name(args[2]);
    params.push_back({args[2], value});
    return Rewrite(exe, params);
  }
  if (verb == "remove") {
    if (args.size() < 3) return Usage(kHelp);
    for (size_t i = 2; i < args.size(); ++i) remove_name(args[i]);
    return Rewrite(exe, params);
  }
  return Usage(kHelp);
}
