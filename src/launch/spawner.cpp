/*
 * Collects a program path and its arguments in a fixed array of slots and passes that array to
 * posix_spawn as argv. The path must be set before the arguments: entries take the first free
 * slot, and slot 0 is both the program to run and its argv[0]. Both run functions start the child
 * through Start, and only runSpawnerAndWait then waits for it.
 */
#include "launch/spawner.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/log.h"
#include "support/sigpipe.h"

extern char** environ;

namespace {

// The scan stops short of the last slot, so slots[499] stays null and ends argv. An entry that
// finds no room is logged and dropped.
void Append(Spawner* spawner, const char* argument) {
  for (int i = 0; i < kSpawnerSlots - 1; ++i) {
    if (spawner->slots[i] == nullptr) {
      spawner->slots[i] = const_cast<char*>(argument);
      return;
    }
  }
  LogLine("[Spawner] WARNING: couldn't append argument %s\n", argument);
}

int Start(Spawner* spawner, pid_t* pid) {
  if (spawner->slots[0] == nullptr) {
    LogLine("[Spawner] Error - ret:%d\n", EINVAL);
    return -1;
  }
  // The JVM starts with the signal mask the launcher was started with, not the logger's block.
  ChildSpawnAttributes attributes;
  int rc = posix_spawn(pid, spawner->slots[0], nullptr, attributes.get(), spawner->slots, environ);
  if (rc != 0) {
    LogLine("[Spawner] Error - ret:%d\n", rc);
    return -1;
  }
  LogLine("[Spawner] Success - pid:%d\n", static_cast<int>(*pid));
  return 0;
}

}  // namespace

Spawner* createSpawner() {
  LogLine("[Spawner] Creating spawner\n");
  Spawner* spawner = new Spawner;
  memset(spawner->slots, 0, sizeof spawner->slots);
  return spawner;
}

void setSpawnerExe(Spawner* spawner, const char* path) {
  LogLine("[Spawner] Setting spawner exe to %s\n", path);
  fflush(stdout);
  Append(spawner, path);
}

void appendSpawnerArgument(Spawner* spawner, const char* argument) {
  LogLine("[Spawner] Appended argument %s\n", argument);
  Append(spawner, argument);
}

int runSpawnerAndWait(Spawner* spawner) {
  pid_t pid;
  if (Start(spawner, &pid) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  LogLine("[Spawner] Spawn call done pid:%d status:%d.\n", static_cast<int>(pid), status);
  // The low seven bits hold the ending signal: SIGKILL gives 9, while exit 72 gives 72 << 8, where
  // they are clear.
  if ((status & 0x7f) != 0) {
    LogLine("[Spawner] runSpawnerAndWait returned %d\n", 0);
    return 0;
  }
  return WEXITSTATUS(status);
}

int runSpawner(Spawner* spawner) {
  pid_t pid;
  return Start(spawner, &pid);
}

void freeSpawner(Spawner* spawner) { delete spawner; }
