// The token store: one file holding every slot and token, rewritten whole
// (new file, fsync, rename) under an advisory lock, so that several
// processes can share it and a crash leaves the old or the new contents.
#include <stdio.h>
#include <stdlib.h>

#include <openssl/crypto.h>

#include "store_os.h"
#include "tsim.h"

namespace tsim {
namespace {

const char kMagic[16] = {'T', 'O', 'V', 'R', 'A', 'P', '1', '1', '-', 'S', 'T', 'O', 'R', 'E', 0, 1};

struct Writer {
  Bytes out;
  void U8(uint8_t v) { out.push_back(v); }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void B(const Bytes& b) {
    U32(static_cast<uint32_t>(b.size()));
    out.insert(out.end(), b.begin(), b.end());
  }
  void S(const std::string& s) { B(Bytes(s.begin(), s.end())); }
};

struct Reader {
  const uint8_t* p;
  size_t n;
  bool ok = true;
  bool Need(size_t k) {
    if (!ok || n < k) ok = false;
    return ok;
  }
  uint8_t U8() {
    if (!Need(1)) return 0;
    uint8_t v = *p++;
    --n;
    return v;
  }
  uint32_t U32() {
    if (!Need(4)) return 0;
    uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    p += 4;
    n -= 4;
    return v;
  }
  Bytes B() {
    uint32_t len = U32();
    if (!Need(len)) return {};
    Bytes b(p, p + len);
    p += len;
    n -= len;
    return b;
  }
  std::string S() {
    Bytes b = B();
    return std::string(b.begin(), b.end());
  }
  // A count of items each at least `min` bytes long must fit what is left.
  uint32_t Count(size_t min) {
    uint32_t c = U32();
    if (ok && static_cast<uint64_t>(c) * min > n) ok = false;
    return ok ? c : 0;
  }
};

void PutPin(Writer& w, const PinRecord& r) {
  w.B(r.salt);
  w.B(r.hash);
  w.U32(r.tries);
  w.U32(r.maxTries);
}
PinRecord GetPin(Reader& r) {
  PinRecord p;
  p.salt = r.B();
  p.hash = r.B();
  p.tries = r.U32();
  p.maxTries = r.U32();
  return p;
}

std::string StoreDir() {
  if (const char* d = getenv("TOVRAP11_STORE_DIR"); d && *d) return d;
  return os::DefaultStoreDir();
}

const char kTemporaryPrefix[] = "token.store.tmp.";

}  // namespace

Bytes Padded(const void* p, size_t n, size_t width) {
  Bytes b(width, ' ');
  memcpy(b.data(), p, n < width ? n : width);
  return b;
}

void SetPin(PinRecord* r, const uint8_t* pin, size_t len) {
  r->salt.assign(16, 0);
  RandomBytes(r->salt.data(), r->salt.size());
  r->hash.assign(32, 0);
  Pbkdf2(pin, len, r->salt, r->hash.data());
}

bool CheckPin(const PinRecord& r, const uint8_t* pin, size_t len) {
  uint8_t h[32];
  if (r.hash.size() != 32 || !Pbkdf2(pin, len, r.salt, h)) return false;
  bool same = CRYPTO_memcmp(h, r.hash.data(), 32) == 0;
  OPENSSL_cleanse(h, sizeof h);
  return same;
}

CK_FLAGS UserPinFlags(const Token& t) {
  if (t.pinFlagsOverride != 0xFFFFFFFFu) return t.pinFlagsOverride;
  CK_FLAGS f = 0;
  if (t.user.tries == 0) return CKF_USER_PIN_LOCKED;
  if (t.user.tries < t.user.maxTries) f |= CKF_USER_PIN_COUNT_LOW;
  if (t.user.tries == 1) f |= CKF_USER_PIN_FINAL_TRY;
  return f;
}

Token FactoryToken(CK_SLOT_ID slot) {
  Token t;
  std::string label = "Simulated Token " + std::to_string(slot);
  t.label = Padded(label.data(), label.size(), 32);
  t.manufacturer = Padded("TOVRA", 5, 32);
  t.model = Padded("Orvik2200TZ", 11, 16);
  uint8_t rnd[8];
  RandomBytes(rnd, sizeof rnd);
  char serial[17];
  for (int i = 0; i < 8; ++i) snprintf(serial + 2 * i, 3, "%02X", rnd[i]);
  t.serial = Bytes(serial, serial + 16);
  t.flags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;
  SetPin(&t.user, reinterpret_cast<const uint8_t*>("12345678"), 8);
  SetPin(&t.so, reinterpret_cast<const uint8_t*>("87654321"), 8);
  t.properties[AUX_TOKEN_PROPERTY_SERIAL_KEYED_CACHE] = Bytes{1};
  const char setting[11] = "0000000000";
  t.setting = Bytes(setting, setting + 11);
  return t;
}

Slot EmptySlot(CK_SLOT_ID slot) {
  Slot s;
  std::string d = "TOVRA Virtual Reader " + std::to_string(slot);
  s.description = Padded(d.data(), d.size(), 64);
  s.manufacturer = Padded("TOVRA", 5, 32);
  s.flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
  return s;
}

StoreData DefaultStore() {
  StoreData d;
  d.slots[1] = EmptySlot(1);
  d.slots[1].token = FactoryToken(1);
  d.slots[1].present = true;
  d.slots[2] = EmptySlot(2);
  return d;
}

Bytes Serialize(const StoreData& d) {
  Writer w;
  w.U32(d.nextHandle);
  w.U32(static_cast<uint32_t>(d.slots.size()));
  for (const auto& [id, s] : d.slots) {
    w.U32(id);
    w.B(s.description);
    w.B(s.manufacturer);
    w.U32(s.flags);
    w.U8(s.present ? 1 : 0);
    w.U8(s.token ? 1 : 0);
    if (!s.token) continue;
    const Token& t = *s.token;
    w.B(t.label);
    w.B(t.manufacturer);
    w.B(t.model);
    w.B(t.serial);
    w.U32(t.flags);
    PutPin(w, t.user);
    PutPin(w, t.so);
    w.U32(t.pinFlagsOverride);
    w.U32(static_cast<uint32_t>(t.properties.size()));
    for (const auto& [pid, v] : t.properties) {
      w.U32(pid);
      w.B(v);
    }
    w.B(t.setting);
    w.U32(static_cast<uint32_t>(t.containers.size()));
    for (const auto& c : t.containers) w.S(c);
    w.U32(static_cast<uint32_t>(t.objects.size()));
    for (const auto& [h, o] : t.objects) {
      w.U32(h);
      w.U32(static_cast<uint32_t>(o.attrs.size()));
      for (const auto& [type, v] : o.attrs) {
        w.U32(type);
        w.B(v);
      }
    }
  }
  Bytes file(16 + w.out.size());
  memcpy(file.data(), kMagic, 16);
  if (!w.out.empty()) memcpy(file.data() + 16, w.out.data(), w.out.size());
  uint8_t digest[32];
  Sha256(w.out.data(), w.out.size(), digest);
  file.insert(file.end(), digest, digest + 32);
  return file;
}

bool Deserialize(const Bytes& file, StoreData* out) {
  if (file.size() < 48 || memcmp(file.data(), kMagic, 16) != 0) return false;
  const uint8_t* body = file.data() + 16;
  size_t n = file.size() - 48;
  uint8_t digest[32];
  if (!Sha256(body, n, digest) || memcmp(digest, body + n, 32) != 0) return false;
  Reader r{body, n};
  StoreData d;
  d.nextHandle = r.U32();
  uint32_t slots = r.Count(14);
  for (uint32_t i = 0; i < slots && r.ok; ++i) {
    CK_SLOT_ID id = r.U32();
    Slot s;
    s.description = r.B();
    s.manufacturer = r.B();
    s.flags = r.U32();
    s.present = r.U8() != 0;
    bool hasToken = r.U8() != 0;
    if (hasToken) {
      Token t;
      t.label = r.B();
      t.manufacturer = r.B();
      t.model = r.B();
      t.serial = r.B();
      t.flags = r.U32();
      t.user = GetPin(r);
      t.so = GetPin(r);
      t.pinFlagsOverride = r.U32();
      uint32_t props = r.Count(8);
      for (uint32_t k = 0; k < props && r.ok; ++k) {
        CK_ULONG pid = r.U32();
        t.properties[pid] = r.B();
      }
      t.setting = r.B();
      uint32_t ctn = r.Count(4);
      for (uint32_t k = 0; k < ctn && r.ok; ++k) t.containers.push_back(r.S());
      uint32_t objs = r.Count(8);
      for (uint32_t k = 0; k < objs && r.ok; ++k) {
        CK_OBJECT_HANDLE h = r.U32();
        Object o;
        uint32_t na = r.Count(8);
        for (uint32_t a = 0; a < na && r.ok; ++a) {
          CK_ATTRIBUTE_TYPE type = r.U32();
          o.attrs[type] = r.B();
        }
        t.objects[h] = std::move(o);
      }
      s.token = std::move(t);
    }
    if (s.description.size() != 64 || s.manufacturer.size() != 32) r.ok = false;
    if (s.token && (s.token->label.size() != 32 || s.token->manufacturer.size() != 32 ||
                    s.token->model.size() != 16 || s.token->serial.size() != 16))
      r.ok = false;
    d.slots[id] = std::move(s);
  }
  if (!r.ok || r.n != 0) return false;
  *out = std::move(d);
  return true;
}

bool Store::Open() {
  if (lock_.IsOpen()) return true;
  dir_ = StoreDir();
  path_ = dir_ + "/token.store";
  if (!os::MakeDirs(dir_)) {
    fprintf(stderr, "tovrap11: cannot create the token store folder %s\n", dir_.c_str());
    return false;
  }
  if (!lock_.Open(dir_ + "/token.lock")) {
    fprintf(stderr, "tovrap11: cannot open the token store lock in %s\n", dir_.c_str());
    return false;
  }
  return true;
}

bool Store::Load() {
  // Every writer raises the generation under the lock before it replaces
  // the file: an unchanged count means the file is the one read last,
  // without a look at it.
  uint64_t gen = lock_.ReadGeneration();
  if (loaded_ && !corrupt_ && gen == gen_) return true;
  os::FileStamp st;
  int found = os::Stat(path_, &st);
  if (found < 0) return false;
  if (found == 0) {
    // An empty store: the slots and token the simulated device ships with.
    data_ = DefaultStore();
    corrupt_ = false;
    loaded_ = true;
    dirty_ = true;
    return Write();
  }
  // File times are coarse and file ids get reused: the writers' generation
  // count in the lock file tells a change the file's identity may hide.
  if (loaded_ && !corrupt_ && gen == gen_ && st.id == ino_ && st.size == size_ && st.mtime == mtime_) return true;
  if (corrupt_ && st.id == reportedIno_ && st.size == reportedSize_ && st.mtime == reportedMtime_) return false;
  Bytes file;
  bool read = os::ReadWhole(path_, &file);
  StoreData d;
  if (!read || !Deserialize(file, &d)) {
    corrupt_ = true;
    loaded_ = false;
    reportedIno_ = st.id;
    reportedSize_ = st.size;
    reportedMtime_ = st.mtime;
    fprintf(stderr, "tovrap11: the token store %s is corrupt; it is left as it is and the token is unavailable\n",
            path_.c_str());
    return false;
  }
  data_ = std::move(d);
  corrupt_ = false;
  loaded_ = true;
  gen_ = gen;
  ino_ = st.id;
  size_ = st.size;
  mtime_ = st.mtime;
  return true;
}

bool Store::Write() {
  Bytes file = Serialize(data_);
  std::string tmp = dir_ + "/" + kTemporaryPrefix + os::ProcessTag();
  // The generation moves before the file does: a writer killed between
  // the two costs the others a needless read, never a change they miss.
  uint64_t gen = lock_.ReadGeneration() + 1;
  if (!os::WriteDurably(tmp, file, crashAfter) || !lock_.WriteGeneration(gen) || !os::Replace(tmp, path_, dir_)) {
    os::Remove(tmp);
    loaded_ = false;
    return false;
  }
  if (crashAfterReplace) os::CrashNow();
  gen_ = gen;
  os::FileStamp st;
  if (os::Stat(path_, &st) == 1) {
    ino_ = st.id;
    size_ = st.size;
    mtime_ = st.mtime;
  } else {
    loaded_ = false;
  }
  dirty_ = false;
  return true;
}

// A writer holds the lock from creating its temporary copy until it renames
// it, so a copy found under the lock is a dead writer's; the process in its
// name must be gone too (or be this one, which is not writing now).
void Store::RemoveDeadWritersFiles() { os::RemoveDeadWritersFiles(dir_, kTemporaryPrefix); }

bool Store::Begin() {
  if (!Open()) return false;
  if (!lock_.Lock()) return false;
  locked_ = true;
  if (!swept_) {
    RemoveDeadWritersFiles();
    swept_ = true;
  }
  dirty_ = false;
  if (!Load()) {
    Abort();
    return false;
  }
  return true;
}

bool Store::Commit() {
  bool ok = true;
  if (dirty_) ok = Write();
  if (locked_) lock_.Unlock();
  locked_ = false;
  return ok;
}

void Store::Abort() {
  if (dirty_) loaded_ = false;  // reread the file rather than keep unsaved changes
  dirty_ = false;
  if (locked_) lock_.Unlock();
  locked_ = false;
}

}  // namespace tsim
