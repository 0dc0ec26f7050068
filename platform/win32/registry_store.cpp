/*
 * Keeps each hive as a text file in one folder, with a parsed copy in memory that is reused until
 * the file on disk changes. Reads pass through Refresh, which compares the file's stat data with
 * the cached copy and parses again when they differ. Modify takes a lock file, refreshes, edits a
 * copy, writes it to a second file and renames that over the first, so readers, which take no file
 * lock, see the old text or the new one, never a mixture. Nothing here locks between threads:
 * callers must serialise their calls and their use of returned pointers.
 */
#include "registry_store.h"

#include <winerror.h>

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace winsub::registry {
namespace {

// Indexed by HiveId, so the order must follow its values. These names also form the file names and
// begin the key lines inside the files, so changing one would cut off existing hives.
const char* const kHiveNames[kHiveCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                            "HKEY_USERS"};
const char* const kHiveShortNames[kHiveCount] = {"HKCR", "HKCU", "HKLM", "HKU"};

std::string DefaultDirectory() {
  std::string home;
  // An empty HOME counts as unset, and the user's password entry is asked instead.
  if (const char* h = getenv("HOME"); h != nullptr && *h != '\0') {
    home = h;
  } else {
    std::vector<char> buf(16384);
    passwd pw;
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) home = found->pw_dir;
  }
  return home + "/.local/share/winsub/registry";
}

// Whole nanoseconds let Refresh notice two changes of equal size within the same second.
long long MtimeNs(const struct stat& st) {
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

LONG IoError(int err) {
  if (err == EACCES || err == EPERM || err == EROFS) return ERROR_ACCESS_DENIED;
  return ERROR_REGISTRY_IO_FAILED;
}

// write may take fewer bytes than it was given, so the loop goes on from where it stopped; a
// signal only causes a retry.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, std::string* text) {
  text->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    text->append(buf, static_cast<size_t>(n));
  }
}

// Holds the store's advisory lock for one hive. The lock file is opened for
// each change, so a forked child never shares the parent's lock.
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    // Fails with ENOENT when the folder is missing, which Modify uses as its cue to create it.
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    // Waits until no other holder is left; an interrupting signal only restarts the wait.
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        error_ = errno;
        close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);  // releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool ok() const { return fd_ >= 0; }
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace

const char* HiveName(HiveId hive) { return kHiveNames[hive]; }

Store::Store() = default;

void Store::Init() {
  // The environment is read once, on first use. A later change to WINSUB_REGISTRY_DIR is noticed
  // only by SetDirectory with a null argument.
  if (initialised_) return;
  initialised_ = true;
  if (!explicitDirectory_) {
    const char* dir = getenv("WINSUB_REGISTRY_DIR");
    directory_ = (dir != nullptr && *dir != '\0') ? std::string(dir) : DefaultDirectory();
  }
  if (const char* list = getenv("WINSUB_REGISTRY_READONLY")) {
    std::string all = list;
    size_t start = 0;
    while (start <= all.size()) {
      size_t end = all.find(',', start);
      if (end == std::string::npos) end = all.size();
      std::string item = Fold(all.substr(start, end - start));
      // Empty items pass silently, so "HKLM,,hkcu," is accepted. Blanks are not trimmed: " hkcu"
      // is reported as unknown.
      bool known = item.empty();
      for (int h = 0; h < kHiveCount; ++h) {
        if (item == Fold(kHiveNames[h]) || item == Fold(kHiveShortNames[h])) {
          hives_[h].readOnly = true;
          known = true;
        }
      }
      if (!known) fprintf(stderr, "winsub registry: WINSUB_REGISTRY_READONLY: unknown hive \"%s\"\n", item.c_str());
      start = end + 1;
    }
  }
}

// Drops the cached file and its data but keeps the read-only flag, which belongs to the hive and
// not to one version of its file.
void Store::Forget(Hive& hive) {
  if (hive.fd >= 0) close(hive.fd);
  hive.fd = -1;
  hive.valid = false;
  hive.absent = false;
  hive.data = HiveData();
}

void Store::SetDirectory(const char* directory) {
  Init();
  // The cached copies describe files of the old folder.
  for (Hive& h : hives_) Forget(h);
  if (directory != nullptr) {
    explicitDirectory_ = true;
    directory_ = directory;
  } else {
    explicitDirectory_ = false;
    const char* dir = getenv("WINSUB_REGISTRY_DIR");
    directory_ = (dir != nullptr && *dir != '\0') ? std::string(dir) : DefaultDirectory();
  }
}

const std::string& Store::Directory() {
  Init();
  return directory_;
}

// Directory() runs Init, so this works as the very first call.
std::string Store::HivePath(HiveId hive) { return Directory() + "/" + kHiveNames[hive] + ".reg"; }

void Store::SetReadOnly(HiveId hive, bool readOnly) {
  Init();
  hives_[hive].readOnly = readOnly;
}

bool Store::IsReadOnly(HiveId hive) {
  Init();
  return hives_[hive].readOnly;
}

LONG Store::Refresh(HiveId id) {
  Hive& hive = hives_[id];
  const std::string path = HivePath(id);
  // A file may vanish between stat and open while another process replaces or removes it, so the
  // lookup is repeated a few times before giving up.
  for (int attempt = 0; attempt < 4; ++attempt) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return IoError(errno);
      // A missing file is an empty hive, not an error, and reading does not create it. An already
      // cached absence is kept as it is.
      if (!(hive.valid && hive.absent)) {
        Forget(hive);
        hive.valid = true;
        hive.absent = true;
        hive.status = ERROR_SUCCESS;
      }
      return ERROR_SUCCESS;
    }
    // Files are only ever replaced, and the cached one is held open, so an
    // equal inode means the very same file.
    if (hive.valid && !hive.absent && st.st_dev == hive.dev && st.st_ino == hive.ino && st.st_size == hive.size &&
        MtimeNs(st) == hive.mtimeNs)
      return hive.status;

    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;  // replaced or removed between the two calls
      return IoError(errno);
    }
    struct stat fst;
    std::string text;
    // Takes the identity from the open descriptor, not from the stat above, so it belongs to the
    // text actually read even if the path was replaced in between.
    if (fstat(fd, &fst) != 0 || !ReadAll(fd, &text)) {
      // Saved first because close may overwrite errno.
      int err = errno;
      close(fd);
      return IoError(err);
    }
    // The old copy is dropped only after the new text has been read completely.
    Forget(hive);
    hive.fd = fd;
    hive.valid = true;
    hive.dev = fst.st_dev;
    hive.ino = fst.st_ino;
    hive.size = fst.st_size;
    hive.mtimeNs = MtimeNs(fst);
    ParseError error;
    if (ParseHive(text, kHiveNames[id], &hive.data, &error)) {
      hive.status = ERROR_SUCCESS;
    } else {
      // Discards the keys read before the fault. The entry stays valid with its error status, so
      // later calls fail from the cache until the file changes.
      hive.data = HiveData();
      hive.status = ERROR_REGISTRY_CORRUPT;
      // Reported once for each version of the file; it is never rewritten.
      fprintf(stderr, "winsub registry: %s:%u: %s (the file is left as it is; calls on %s fail until it is repaired)\n",
              path.c_str(), error.line, error.message.c_str(), kHiveNames[id]);
    }
    return hive.status;
  }
  return ERROR_REGISTRY_IO_FAILED;
}

// Returns null with the reason in *status. The pointer holds until the next Read, Modify or
// SetDirectory, any of which may replace the data.
HiveData* Store::Read(HiveId hive, LONG* status) {
  *status = Refresh(hive);
  return *status == ERROR_SUCCESS ? &hives_[hive].data : nullptr;
}

LONG Store::EnsureDirectory() {
  const std::string& dir = Directory();
  std::string partial;
  size_t start = 0;
  while (start <= dir.size()) {
    size_t end = dir.find('/', start);
    if (end == std::string::npos) end = dir.size();
    partial = dir.substr(0, end);
    // For "/a/b" this makes "/a" and then "/a/b"; the empty part before the first slash is
    // skipped, and folders that already exist are fine.
    if (!partial.empty() && mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return IoError(errno);
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

LONG Store::Modify(HiveId id, const Change& change) {
  Init();
  Hive& hive = hives_[id];
  // Checked on each change because the flag may have been set after a handle was opened for
  // writing.
  if (hive.readOnly) return ERROR_ACCESS_DENIED;
  const std::string path = HivePath(id);
  // The lock has a file of its own because the hive file is replaced by each rename, and a lock on
  // it would stay with the old inode. It is held until this function returns.
  std::optional<FileLock> lock(std::in_place, path + ".lock");
  if (!lock->ok() && lock->error() == ENOENT) {
    // The first write into a new store folder.
    if (LONG st = EnsureDirectory(); st != ERROR_SUCCESS) return st;
    lock.emplace(path + ".lock");
  }
  if (!lock->ok()) return IoError(lock->error());

  // Another process may have changed the hive since it was last read.
  if (LONG st = Refresh(id); st != ERROR_SUCCESS) return st;
  // The change works on a copy, so if it or the writing fails, the cached data still matches the
  // file.
  HiveData next = hive.data;
  bool changed = false;
  if (LONG st = change(&next, &changed); st != ERROR_SUCCESS || !changed) return st;

  const std::string text = SerializeHive(next, kHiveNames[id]);
  // One fixed name is enough, since the lock admits a single writer. O_TRUNC clears whatever an
  // interrupted write left behind.
  const std::string temp = path + ".new";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return IoError(errno);
  struct stat old;
  // Carries the old file's permissions over to its replacement; a first file keeps the 0600 given
  // to open.
  if (hive.fd >= 0 && fstat(hive.fd, &old) == 0) fchmod(fd, old.st_mode & 07777);
  // The order matters: flushing before the rename keeps a crash from leaving the hive's name on
  // incomplete data.
  bool ok = WriteAll(fd, text) && fsync(fd) == 0 && rename(temp.c_str(), path.c_str()) == 0;
  // Kept before close and unlink can change errno.
  int err = errno;
  if (!ok) {
    close(fd);
    unlink(temp.c_str());
    return IoError(err);
  }
  // The rename is durable once the folder is flushed.
  int dirFd = open(Directory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }

  struct stat st;
  // The descriptor still names the renamed file, so caching its stat data and the new contents
  // lets the next Refresh skip reading back what was just written.
  Forget(hive);
  if (fstat(fd, &st) == 0) {
    hive.fd = fd;
    hive.valid = true;
    hive.dev = st.st_dev;
    hive.ino = st.st_ino;
    hive.size = st.st_size;
    hive.mtimeNs = MtimeNs(st);
    hive.status = ERROR_SUCCESS;
    hive.data = std::move(next);
  } else {
    close(fd);  // read again next time
  }
  return ERROR_SUCCESS;
}

}  // namespace winsub::registry
