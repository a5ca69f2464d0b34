// Stand-ins for the graphical elevation utilities (gksudo, kdesudo, beesu, pkexec): small shell
// scripts in a bin folder that a test puts first on PATH. Each records the argument vector it was
// given, then runs the command as root (through a set-user-ID copy of setpriv), as the calling
// user, or not at all, ending with a chosen status. Test code only; needs root to set up; one
// thread per object.
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

namespace elevatetest {

enum class Behaviour {
  kAsRoot,      // runs the command with root rights, its status passed back
  kAsSameUser,  // runs the command as whoever started the stand-in (a utility that gives no rights)
  kExit,        // runs nothing and exits with `status` (a refused or failed authentication)
  kUnstartable  // a script whose interpreter does not exist, so that it cannot be started at all
};

struct StandIn {
  std::string name;  // "gksudo", "kdesudo", "beesu" or "pkexec"
  Behaviour behaviour = Behaviour::kAsRoot;
  int status = 0;  // for kExit
};

// One recorded start of a stand-in.
struct Invocation {
  std::vector<std::string> given;  // $0 and the arguments as the launcher passed them
  // The command as the utility would run it: for gksudo, kdesudo and beesu the arguments after
  // the option joined into one text and split again the way a shell splits it (these utilities
  // take a command text); for pkexec the arguments as they are. Empty for kExit.
  std::vector<std::string> ran;
};

class StandInUtilities {
 public:
  // Writes the stand-ins (and, when one runs as root, the root helper) into a fresh folder that
  // any user can read and run from.
  explicit StandInUtilities(const std::vector<StandIn>& stand_ins);
  StandInUtilities(const StandInUtilities&) = delete;
  StandInUtilities& operator=(const StandInUtilities&) = delete;

  bool ok() const { return ok_; }
  const std::string& bin() const { return bin_; }
  // "PATH=<bin>:/usr/sbin:/usr/bin:/sbin:/bin", for RunOptions::env.
  std::string PathEnv() const;
  // Every start of the named stand-in so far, in order.
  std::vector<Invocation> Invocations(const std::string& name) const;

 private:
  testsupport::TempDir dir_;
  std::string bin_;
  std::string records_;
  bool ok_ = false;
};

}  // namespace elevatetest
