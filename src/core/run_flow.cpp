#include "core/run_flow.h"

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/failure_report.h"
#include "core/phases.h"
#include "desktop/uninstall.h"
#include "splash/splash.h"
#include "support/log.h"
#include "tail/public_key.h"

bool AbsoluteWrapperPath(const char* program_path, char* out, unsigned long out_size) {
  if (program_path[0] == '/') {
    int n = snprintf(out, out_size, "%s", program_path);
    return n >= 0 && static_cast<unsigned long>(n) < out_size;
  }
  // Without the working folder a relative name cannot be made absolute; a guess such as "/name"
  // would read some other file's tail.
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return false;
  size_t cwd_length = strlen(cwd);
  const char* separator = cwd_length > 0 && cwd[cwd_length - 1] == '/' ? "" : "/";
  int n = snprintf(out, out_size, "%s%s%s", cwd, separator, program_path);
  return n >= 0 && static_cast<unsigned long>(n) < out_size;
}

void RunStartupPhase(RunState& state) {
  archivePublicKey = nullptr;
  splash::init();
  if (!AbsoluteWrapperPath(state.program_path, state.absolute_wrapper_path,
                           sizeof state.absolute_wrapper_path)) {
    LogError("[Extractor] Unable to make the wrapper path absolute "
             "(too long, or the working folder is gone): %s\n",
             state.program_path);
    exit(1);
  }
  LogLine("[Extractor] The absolute wrapper path is %s\n", state.absolute_wrapper_path);
  LogLine("[Extractor] The executable name is %s\n", state.program_path);
}

void PhaseNotAvailable(const char* phase) {
  LogError("[Extractor] The %s phase is not available in this build; stopping.\n", phase);
  exit(1);
}

// The one run of this process. Constant-initialised, it lives in zero-filled memory that costs a
// page only where a phase writes: allocated and cleared on the heap, its sixty kilobytes of text
// buffers touched fifteen fresh pages on every start.
static constinit RunState run_state;

void RunFlow(const char* program_path, int arg_count, char** args, int full_argc,
             char** full_argv, bool prepare_only) {
  // Lives until the process exits, like everything the phases put into it.
  RunState* state = &run_state;
  state->program_path = program_path;
  state->arg_count = arg_count;
  state->args = args;
  state->full_argc = full_argc;
  state->full_argv = full_argv;
  state->prepare_only = prepare_only;

  RunStartupPhase(*state);
  UpdateFailureReport(*state);
  RunDynamicPropertyPhase(*state);
  UpdateFailureReport(*state);
  RunStaticPropertyPhase(*state);
  UpdateFailureReport(*state);
  for (int i = 0; i < arg_count; ++i) {
    if (strcmp(args[i], kUninstallSwitch) == 0) RunUninstallPhase(*state);
  }
  RunDecisionPhase(*state);
  FailureReportInstalling();
  RunExtractionPhase(*state);
}
