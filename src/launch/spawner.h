// Spawner: an argument list and a child process started with posix_spawn, waited for or left
// running. It stores the caller's pointers and copies no strings, so every string must outlive
// the run call. Main thread only.
#pragma once

constexpr int kSpawnerSlots = 500;  // one slot always stays empty: at most 499 entries

struct Spawner {
  char* slots[kSpawnerSlots];
};

Spawner* createSpawner();
void setSpawnerExe(Spawner* spawner, const char* path);
void appendSpawnerArgument(Spawner* spawner, const char* argument);
// The child's exit status (0 for a child ended by a signal), or -1 when it was not started.
int runSpawnerAndWait(Spawner* spawner);
// 0 when the child was started, -1 when not; the child is never waited for.
int runSpawner(Spawner* spawner);
void freeSpawner(Spawner* spawner);
