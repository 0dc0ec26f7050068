// The hive files of the substitute registry: one REGEDIT4 file per hive in
// the store folder, shared by every process that uses the folder.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "registry_format.h"

namespace winsub::registry {

enum HiveId { kClassesRoot, kCurrentUser, kLocalMachine, kUsers, kHiveCount };

const char* HiveName(HiveId hive);

// A change to a hive: edits the data and says whether anything changed;
// anything but ERROR_SUCCESS leaves the file alone.
using Change = std::function<LONG(HiveData* data, bool* changed)>;

// Callers hold the registry's process-wide lock around every call.
class Store {
 public:
  Store();

  void SetDirectory(const char* directory);
  const std::string& Directory();
  std::string HivePath(HiveId hive);

  void SetReadOnly(HiveId hive, bool readOnly);
  bool IsReadOnly(HiveId hive);

  // The hive as the file holds it now (re-read when another process
  // replaced it); null with the error in *status when it cannot be read.
  HiveData* Read(HiveId hive, LONG* status);

  // Re-reads the hive under the store's file lock, applies the change and
  // replaces the file atomically.
  LONG Modify(HiveId hive, const Change& change);

 private:
  struct Hive {
    int fd = -1;  // the file the cache was read from, kept open so its inode stays ours
    bool valid = false;
    bool absent = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtimeNs = 0;
    LONG status = 0;
    HiveData data;
    bool readOnly = false;
  };

  void Init();
  void Forget(Hive& hive);
  LONG Refresh(HiveId id);
  LONG EnsureDirectory();

  bool initialised_ = false;
  bool explicitDirectory_ = false;
  std::string directory_;
  Hive hives_[kHiveCount];
};

}  // namespace winsub::registry
