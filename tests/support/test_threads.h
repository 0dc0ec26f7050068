// What unload tests watch: the process's threads, and a condition that
// another thread makes true.
#pragma once

#include <dirent.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace csptest {

inline int ThreadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

// Polls for up to ten seconds.
template <typename Pred>
bool WaitFor(Pred pred) {
  for (int i = 0; i < 1000 && !pred(); ++i) usleep(10 * 1000);
  return pred();
}

// Runs call; one that has not returned after the given time is a hang, and
// the whole test process ends with a failure.
template <typename Call>
void WithWatchdog(int seconds, Call call, const char* what = "call") {
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < seconds * 100 && !done; ++i) usleep(10 * 1000);
    if (!done) {
      fprintf(stderr, "watchdog: the %s has not returned after %d s\n", what, seconds);
      fflush(stderr);
      _exit(3);
    }
  });
  call();
  done = true;
  watchdog.join();
}

}  // namespace csptest
