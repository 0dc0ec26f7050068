// What unload tests watch: the process's threads, and a condition that
// another thread makes true.
#pragma once

#include <dirent.h>
#include <unistd.h>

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

}  // namespace csptest
