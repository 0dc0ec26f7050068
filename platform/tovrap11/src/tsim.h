// Internal model of the simulated token library.
#pragma once

#include <stdint.h>
#include <string.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pkcs11.h"
#include "store_os.h"

#ifdef _WIN32
#define TSIM_EXPORT extern "C" __declspec(dllexport)
#else
#define TSIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace tsim {

using Bytes = std::vector<uint8_t>;

// Reads and writes a pointer member of a packed structure without forming
// a misaligned pointer to it.
template <typename T>
inline void* PtrAt(const T* s, size_t offset) {
  void* p;
  memcpy(&p, reinterpret_cast<const char*>(s) + offset, sizeof p);
  return p;
}
inline void* AttrValue(const CK_ATTRIBUTE* a) { return PtrAt(a, offsetof(CK_ATTRIBUTE, pValue)); }
inline void* MechParam(const CK_MECHANISM* m) { return PtrAt(m, offsetof(CK_MECHANISM, pParameter)); }

struct Object {
  std::map<CK_ATTRIBUTE_TYPE, Bytes> attrs;
  const Bytes* Get(CK_ATTRIBUTE_TYPE t) const {
    auto it = attrs.find(t);
    return it == attrs.end() ? nullptr : &it->second;
  }
  bool Bool(CK_ATTRIBUTE_TYPE t, bool dflt = false) const {
    const Bytes* v = Get(t);
    return v && v->size() == 1 ? (*v)[0] != 0 : dflt;
  }
  CK_ULONG Ulong(CK_ATTRIBUTE_TYPE t, CK_ULONG dflt = 0xFFFFFFFFu) const {
    const Bytes* v = Get(t);
    if (!v || v->size() != 4) return dflt;
    CK_ULONG x;
    memcpy(&x, v->data(), 4);
    return x;
  }
};

struct PinRecord {
  Bytes salt;
  Bytes hash;
  CK_ULONG tries = 10;
  CK_ULONG maxTries = 10;
};

struct Token {
  Bytes label, manufacturer, model, serial;  // blank-padded, fixed widths
  CK_FLAGS flags = 0;
  PinRecord user, so;
  CK_FLAGS pinFlagsOverride = 0xFFFFFFFFu;
  std::map<CK_ULONG, Bytes> properties;
  Bytes setting;
  std::vector<std::string> containers;
  std::map<CK_OBJECT_HANDLE, Object> objects;
};

struct Slot {
  Bytes description, manufacturer;
  CK_FLAGS flags = 0;
  bool present = false;
  std::optional<Token> token;
};

struct StoreData {
  CK_OBJECT_HANDLE nextHandle = 1;
  std::map<CK_SLOT_ID, Slot> slots;
};

// Serialisation (store.cpp).
Bytes Serialize(const StoreData& d);
bool Deserialize(const Bytes& file, StoreData* d);
StoreData DefaultStore();
Token FactoryToken(CK_SLOT_ID slot);
Slot EmptySlot(CK_SLOT_ID slot);
Bytes Padded(const void* p, size_t n, size_t width);
void SetPin(PinRecord* r, const uint8_t* pin, size_t len);
bool CheckPin(const PinRecord& r, const uint8_t* pin, size_t len);
CK_FLAGS UserPinFlags(const Token& t);

// The store file with its cross-process lock; callers hold Lib().mu.
class Store {
 public:
  // Locks, brings the data up to date with the file (creating the default
  // layout when there is none). False when the file is corrupt.
  bool Begin();
  // Writes the data if it changed and releases the lock; false on failure
  // (the data is then reloaded at the next Begin).
  bool Commit();
  void Abort();  // releases the lock, drops unsaved changes
  StoreData& Data() { return data_; }
  bool Corrupt() const { return corrupt_; }
  long crashAfter = -1;
  bool crashAfterReplace = false;

 private:
  bool Open();
  bool Load();
  bool Write();
  // Once per process, with the lock held: the temporary copies that killed
  // writers left behind.
  void RemoveDeadWritersFiles();
  bool swept_ = false;
  std::string dir_, path_;
  os::LockFile lock_;
  bool locked_ = false;
  bool loaded_ = false;
  bool corrupt_ = false;
  bool dirty_ = false;
  uint64_t gen_ = 0, ino_ = 0, size_ = 0, mtime_ = 0;
  uint64_t reportedIno_ = 0, reportedSize_ = 0, reportedMtime_ = 0;
  StoreData data_;

 public:
  void MarkDirty() { dirty_ = true; }
};

// Crypto (crypto.cpp).
struct CipherParams {
  CK_MECHANISM_TYPE mech = 0;
  CK_KEY_TYPE keyType = 0;
  Bytes key;
  Bytes iv;
  CK_ULONG rc2Bits = 0;
};
class BlockCipher {
 public:
  virtual ~BlockCipher() = default;
  // CBC (or stream) transformation of n bytes, n a multiple of the block.
  virtual bool Run(const uint8_t* in, size_t n, uint8_t* out) = 0;
};
// Block length (1 for RC4), whether the mechanism pads, the key type it
// needs and its IV length; false for a mechanism that is not a cipher here.
bool CipherMechanism(CK_MECHANISM_TYPE m, size_t* block, bool* pad, CK_KEY_TYPE* kt);
std::unique_ptr<BlockCipher> MakeCipher(const CipherParams& p, bool encrypt, CK_RV* rv);
bool ValidSecretLength(CK_KEY_TYPE kt, size_t len);
bool SecretKeyGen(CK_MECHANISM_TYPE m, CK_KEY_TYPE* kt, size_t* fixedLen);
void SetDesParity(Bytes* key);
bool RandomBytes(uint8_t* p, size_t n);
// RSA: key material from object attributes.
CK_RV RsaGenerate(CK_ULONG bits, const Bytes& exponent, Object* pub, Object* priv);
CK_RV RsaOp(const Object& key, bool priv, bool encryptOrSign, bool sign, const Bytes& in, Bytes* out);
CK_RV RsaVerify(const Object& key, const Bytes& data, const Bytes& sig);
size_t RsaModulusLen(const Object& key);
bool Sha256(const uint8_t* p, size_t n, uint8_t out[32]);
// Frees what OpenSSL keeps for the calling thread (before a thread of ours ends).
void ReleaseThreadCrypto();
void PrepareCrypto();
bool Pbkdf2(const uint8_t* pin, size_t len, const Bytes& salt, uint8_t out[32]);

// Events (events.cpp).
void PostEvent(CK_SLOT_ID slot, CK_ULONG code);
CK_RV WaitEventsDelivered(CK_ULONG timeoutMs);
void SetCallback(AUX_EVENT_CALLBACK cb);

// The library's process-wide state, guarded by mu.
struct Operation {
  bool active = false;
  CK_MECHANISM_TYPE mech = 0;
  bool rsa = false;
  // symmetric
  CipherParams params;
  size_t block = 1;
  bool pad = false;
  std::unique_ptr<BlockCipher> cipher;
  Bytes pending;
  bool finalReady = false;
  Bytes finalOut;
  bool updated = false;
  // rsa
  Object key;
  // single-part results kept for a length query followed by the real call
  bool cached = false;
  Bytes cachedIn, cachedOut;
  void Reset() { *this = Operation(); }
};

struct Session {
  CK_SLOT_ID slot = 0;
  CK_FLAGS flags = 0;
  bool findActive = false;
  std::vector<CK_OBJECT_HANDLE> found;
  size_t foundPos = 0;
  Operation enc, dec, sign, verify;
};

struct SessionObject {
  CK_SESSION_HANDLE owner = 0;
  CK_SLOT_ID slot = 0;
  Object obj;
};

struct Fault {
  CK_RV rv = 0;
  CK_ULONG skip = 0;
  CK_ULONG times = 0;
};

struct Library {
  std::mutex mu;
  bool initialized = false;
  Store store;
  std::map<CK_SESSION_HANDLE, Session> sessions;
  CK_SESSION_HANDLE nextSession = 1;
  std::map<CK_SLOT_ID, CK_ULONG> login;  // CKU_USER or CKU_SO
  std::map<CK_OBJECT_HANDLE, SessionObject> sessionObjects;
  CK_OBJECT_HANDLE nextSessionObject = 0x80000001u;
  std::optional<CK_OBJECT_HANDLE> forcedHandle;
  std::map<std::string, Fault> faults;
  std::deque<CK_SLOT_ID> slotEvents;
  std::condition_variable slotEventCv;
  uint64_t finalizeCount = 0;
  CK_ULONG insertedCode = 11, removedCode = 2;
  // An Init while an operation of its kind is active answers
  // CKR_OPERATION_ACTIVE, as some tokens do, instead of replacing it.
  bool refuseInitWhileActive = false;
};

Library& Lib();
// The fault armed for a function, or CKR_OK; callers hold Lib().mu.
CK_RV TakeFault(const char* function);
// Ends every session of a slot and the process's login on it.
void DropSlotSessions(CK_SLOT_ID slot);
void QueueSlotEvent(CK_SLOT_ID slot);

}  // namespace tsim
