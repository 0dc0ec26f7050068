// The file system calls of the token store, for POSIX and for Windows.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace tsim {
namespace os {

// A file's identity and version as the store compares them.
struct FileStamp {
  uint64_t id = 0;  // inode or file index
  uint64_t size = 0;
  uint64_t mtime = 0;  // nanoseconds, or 100-nanosecond ticks
};

// The per-user default folder when TOVRAP11_STORE_DIR is not set.
std::string DefaultStoreDir();
bool MakeDirs(const std::string& dir);
// 1 when it exists (stamp filled), 0 when it does not, -1 on another error.
int Stat(const std::string& path, FileStamp* stamp);
bool ReadWhole(const std::string& path, std::vector<uint8_t>* data);
// Writes path anew and flushes it to the disk. With crashAfter >= 0 it
// writes that many bytes and ends the process at once, as a crash would.
bool WriteDurably(const std::string& path, const std::vector<uint8_t>& data, long crashAfter);
// Puts from in place of to in one step, and makes the change durable.
bool Replace(const std::string& from, const std::string& to, const std::string& dir);
void Remove(const std::string& path);
// Ends the process at once, as a crash would.
void CrashNow();
// The process id, as the name of a writer's temporary copy carries it.
std::string ProcessTag();
// Removes the files in dir named prefix + the process tag of a process that
// has ended, or of this one.
void RemoveDeadWritersFiles(const std::string& dir, const char* prefix);

// The lock file: held exclusively across processes; its first 8 bytes hold
// the writers' generation count.
class LockFile {
 public:
  ~LockFile();
  bool Open(const std::string& path);
  bool IsOpen() const;
  bool Lock();
  void Unlock();
  uint64_t ReadGeneration();
  bool WriteGeneration(uint64_t gen);

 private:
  intptr_t handle_ = -1;
  // The generation as a shared mapping of the lock file, where there is
  // one: read on every locked call, so without a read of its own.
  void* genMap_ = nullptr;
};

}  // namespace os
}  // namespace tsim
