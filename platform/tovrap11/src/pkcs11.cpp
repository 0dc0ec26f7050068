// The PKCS#11 functions and the maker's extension list.
#include <openssl/crypto.h>

#include <algorithm>

#include "tsim.h"

namespace tsim {

Library& Lib() {
  static Library* l = new Library;  // never destroyed: the event thread and exit handlers may use it late
  return *l;
}

CK_RV TakeFault(const char* function) {
  Library& L = Lib();
  auto it = L.faults.find(function);
  if (it == L.faults.end()) return CKR_OK;
  Fault& f = it->second;
  if (f.skip > 0) {
    --f.skip;
    return CKR_OK;
  }
  CK_RV rv = f.rv;
  if (--f.times == 0) L.faults.erase(it);
  return rv;
}

void QueueSlotEvent(CK_SLOT_ID slot) {
  Library& L = Lib();
  // One pending event per slot, as a device keeps one event flag per slot.
  if (std::find(L.slotEvents.begin(), L.slotEvents.end(), slot) == L.slotEvents.end()) L.slotEvents.push_back(slot);
  L.slotEventCv.notify_all();
}

void DropSlotSessions(CK_SLOT_ID slot) {
  Library& L = Lib();
  for (auto it = L.sessions.begin(); it != L.sessions.end();) {
    if (it->second.slot == slot)
      it = L.sessions.erase(it);
    else
      ++it;
  }
  for (auto it = L.sessionObjects.begin(); it != L.sessionObjects.end();) {
    if (it->second.slot == slot)
      it = L.sessionObjects.erase(it);
    else
      ++it;
  }
  L.login.erase(slot);
}

namespace {

// One call's hold on the library: its lock, and the store when needed.
struct Call {
  std::unique_lock<std::mutex> lk;
  Library& L;
  bool storeOpen = false;
  Call() : lk(Lib().mu), L(Lib()) {}
  ~Call() {
    if (storeOpen) L.store.Abort();
  }
  CK_RV Open() {
    if (storeOpen) return CKR_OK;
    if (!L.store.Begin()) return CKR_DEVICE_ERROR;
    storeOpen = true;
    return CKR_OK;
  }
  CK_RV Commit() {
    if (!storeOpen) return CKR_OK;
    storeOpen = false;
    return L.store.Commit() ? CKR_OK : CKR_DEVICE_ERROR;
  }
  StoreData& D() { return L.store.Data(); }
  void Dirty() { L.store.MarkDirty(); }
};

#define ENTER(name)                                  \
  Call c;                                            \
  if (CK_RV fault_ = TakeFault(name)) return fault_; \
  if (!c.L.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED

bool IsUserLoggedIn(Library& L, CK_SLOT_ID slot) {
  auto it = L.login.find(slot);
  return it != L.login.end() && it->second == CKU_USER;
}

CK_RV SlotOf(Call& c, CK_SLOT_ID id, Slot** slot) {
  if (CK_RV rv = c.Open()) return rv;
  auto it = c.D().slots.find(id);
  if (it == c.D().slots.end()) return CKR_SLOT_ID_INVALID;
  *slot = &it->second;
  return CKR_OK;
}

CK_RV TokenOf(Call& c, CK_SLOT_ID id, Token** token) {
  Slot* s;
  if (CK_RV rv = SlotOf(c, id, &s)) return rv;
  if (!s->present || !s->token) return CKR_TOKEN_NOT_PRESENT;
  *token = &*s->token;
  return CKR_OK;
}

// A session whose token is still there (another process may have taken it
// out; its sessions then end).
CK_RV SessionOf(Call& c, CK_SESSION_HANDLE h, Session** s, Token** token = nullptr) {
  auto it = c.L.sessions.find(h);
  if (it == c.L.sessions.end()) return CKR_SESSION_HANDLE_INVALID;
  Token* t;
  CK_RV rv = TokenOf(c, it->second.slot, &t);
  if (rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_SLOT_ID_INVALID) {
    DropSlotSessions(it->second.slot);
    return CKR_SESSION_HANDLE_INVALID;
  }
  if (rv) return rv;
  *s = &it->second;
  if (token) *token = t;
  return CKR_OK;
}

// A session for continuing an operation, without reading the store.
CK_RV SessionOnly(Call& c, CK_SESSION_HANDLE h, Session** s) {
  auto it = c.L.sessions.find(h);
  if (it == c.L.sessions.end()) return CKR_SESSION_HANDLE_INVALID;
  *s = &it->second;
  return CKR_OK;
}

// ---- Attributes and templates ----

enum class Kind { Bool, Ulong, Bytes };

bool AttrKind(CK_ATTRIBUTE_TYPE t, Kind* k) {
  switch (t) {
    case CKA_TOKEN: case CKA_PRIVATE: case CKA_SENSITIVE: case CKA_ENCRYPT: case CKA_DECRYPT: case CKA_WRAP:
    case CKA_UNWRAP: case CKA_SIGN: case CKA_SIGN_RECOVER: case CKA_VERIFY: case CKA_VERIFY_RECOVER:
    case CKA_DERIVE: case CKA_EXTRACTABLE: case CKA_LOCAL: case CKA_NEVER_EXTRACTABLE: case CKA_ALWAYS_SENSITIVE:
    case CKA_MODIFIABLE:
      *k = Kind::Bool;
      return true;
    case CKA_CLASS: case CKA_KEY_TYPE: case CKA_CERTIFICATE_TYPE: case CKA_MODULUS_BITS: case CKA_VALUE_LEN:
    case CKA_VALUE_BITS:
      *k = Kind::Ulong;
      return true;
    case CKA_LABEL: case CKA_APPLICATION: case CKA_VALUE: case CKA_OBJECT_ID: case CKA_ISSUER:
    case CKA_SERIAL_NUMBER: case CKA_SUBJECT: case CKA_ID: case CKA_START_DATE: case CKA_END_DATE:
    case CKA_MODULUS: case CKA_PUBLIC_EXPONENT: case CKA_PRIVATE_EXPONENT: case CKA_PRIME_1: case CKA_PRIME_2:
    case CKA_EXPONENT_1: case CKA_EXPONENT_2: case CKA_COEFFICIENT: case CKA_VENDOR_CONTAINER:
      *k = Kind::Bytes;
      return true;
    default:
      return false;
  }
}

Bytes U32Bytes(CK_ULONG v) {
  Bytes b(4);
  memcpy(b.data(), &v, 4);
  return b;
}
Bytes BoolBytes(bool v) { return Bytes{static_cast<uint8_t>(v ? 1 : 0)}; }

// The creation form of the container attribute is filed under the name
// that follows its 36-character marker.
Bytes ContainerNameForm(const Bytes& v) {
  if (v.size() >= CKA_VENDOR_CONTAINER_PREFIX_LEN &&
      memcmp(v.data(), CKA_VENDOR_CONTAINER_PREFIX, CKA_VENDOR_CONTAINER_PREFIX_LEN) == 0) {
    Bytes name(v.begin() + CKA_VENDOR_CONTAINER_PREFIX_LEN, v.end());
    if (name.empty() || name.back() != 0) name.push_back(0);
    return name;
  }
  return v;
}

std::string ContainerName(const Bytes& nameForm) {
  auto end = std::find(nameForm.begin(), nameForm.end(), 0);
  return std::string(nameForm.begin(), end);
}

using Attrs = std::map<CK_ATTRIBUTE_TYPE, Bytes>;

CK_RV ParseTemplate(const CK_ATTRIBUTE* t, CK_ULONG n, Attrs* out) {
  out->clear();
  if (n > 0 && t == nullptr) return CKR_ARGUMENTS_BAD;
  for (CK_ULONG i = 0; i < n; ++i) {
    CK_ATTRIBUTE_TYPE type = t[i].type;
    CK_ULONG len = t[i].ulValueLen;
    const uint8_t* v = static_cast<const uint8_t*>(AttrValue(&t[i]));
    if (v == nullptr && len > 0) return CKR_ARGUMENTS_BAD;
    Kind k;
    if (!AttrKind(type, &k)) return CKR_ATTRIBUTE_TYPE_INVALID;
    if ((k == Kind::Bool && len != 1) || (k == Kind::Ulong && len != 4)) return CKR_ATTRIBUTE_VALUE_INVALID;
    Bytes value(v, v + len);
    if (type == CKA_VENDOR_CONTAINER) value = ContainerNameForm(value);
    auto [it, fresh] = out->emplace(type, value);
    if (!fresh && it->second != value) return CKR_TEMPLATE_INCONSISTENT;
  }
  return CKR_OK;
}

CK_ULONG Ul(const Attrs& a, CK_ATTRIBUTE_TYPE t, CK_ULONG dflt) {
  auto it = a.find(t);
  if (it == a.end()) return dflt;
  CK_ULONG v;
  memcpy(&v, it->second.data(), 4);
  return v;
}

bool IsSecretType(CK_KEY_TYPE kt) {
  switch (kt) {
    case CKK_GENERIC_SECRET: case CKK_RC2: case CKK_RC4: case CKK_DES: case CKK_DES2: case CKK_DES3:
    case CKK_IDEA: case CKK_AES: case CKK_SSF33:
      return true;
    default:
      return false;
  }
}

void Default(Attrs& a, CK_ATTRIBUTE_TYPE t, Bytes v) { a.emplace(t, std::move(v)); }

// Checks a template for a new object and fills in the defaults.
CK_RV BuildObject(Attrs a, bool generated, Object* o) {
  if (!a.count(CKA_CLASS)) return CKR_TEMPLATE_INCOMPLETE;
  CK_OBJECT_CLASS cls = Ul(a, CKA_CLASS, 0);
  Default(a, CKA_TOKEN, BoolBytes(false));
  Default(a, CKA_MODIFIABLE, BoolBytes(true));
  Default(a, CKA_LABEL, {});
  static const CK_ATTRIBUTE_TYPE kPrivateParts[] = {CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2,
                                                    CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT};
  switch (cls) {
    case CKO_DATA:
      Default(a, CKA_PRIVATE, BoolBytes(false));
      Default(a, CKA_APPLICATION, {});
      Default(a, CKA_VALUE, {});
      break;
    case CKO_CERTIFICATE:
      if (Ul(a, CKA_CERTIFICATE_TYPE, CKC_X_509) != CKC_X_509) return CKR_ATTRIBUTE_VALUE_INVALID;
      if (!a.count(CKA_VALUE)) return CKR_TEMPLATE_INCOMPLETE;
      Default(a, CKA_CERTIFICATE_TYPE, U32Bytes(CKC_X_509));
      Default(a, CKA_PRIVATE, BoolBytes(false));
      Default(a, CKA_ID, {});
      Default(a, CKA_SUBJECT, {});
      Default(a, CKA_ISSUER, {});
      Default(a, CKA_SERIAL_NUMBER, {});
      break;
    case CKO_PUBLIC_KEY:
    case CKO_PRIVATE_KEY: {
      if (!a.count(CKA_KEY_TYPE)) return CKR_TEMPLATE_INCOMPLETE;
      CK_KEY_TYPE kt = Ul(a, CKA_KEY_TYPE, 0);
      if (kt != CKK_RSA) return IsSecretType(kt) ? CKR_TEMPLATE_INCONSISTENT : CKR_ATTRIBUTE_VALUE_INVALID;
      if (a.count(CKA_VALUE) || a.count(CKA_VALUE_LEN)) return CKR_TEMPLATE_INCONSISTENT;
      bool pub = cls == CKO_PUBLIC_KEY;
      if (pub) {
        for (CK_ATTRIBUTE_TYPE t : kPrivateParts)
          if (a.count(t)) return CKR_TEMPLATE_INCONSISTENT;
      }
      if (!generated) {
        if (!a.count(CKA_MODULUS) || a[CKA_MODULUS].empty()) return CKR_TEMPLATE_INCOMPLETE;
        if (!pub && !a.count(CKA_PRIVATE_EXPONENT)) return CKR_TEMPLATE_INCOMPLETE;
      }
      // A key made from a certificate's modulus alone has the exponent of
      // every key made here.
      Default(a, CKA_PUBLIC_EXPONENT, Bytes{0x01, 0x00, 0x01});
      Default(a, CKA_PRIVATE, BoolBytes(!pub));
      Default(a, CKA_SENSITIVE, BoolBytes(!pub));
      Default(a, CKA_EXTRACTABLE, BoolBytes(true));
      Default(a, CKA_ID, {});
      Default(a, CKA_LOCAL, BoolBytes(generated));
      Default(a, CKA_DERIVE, BoolBytes(false));
      Default(a, CKA_SUBJECT, {});
      if (pub) {
        Default(a, CKA_ENCRYPT, BoolBytes(true));
        Default(a, CKA_VERIFY, BoolBytes(true));
        Default(a, CKA_VERIFY_RECOVER, BoolBytes(true));
        Default(a, CKA_WRAP, BoolBytes(true));
      } else {
        Default(a, CKA_DECRYPT, BoolBytes(true));
        Default(a, CKA_SIGN, BoolBytes(true));
        Default(a, CKA_SIGN_RECOVER, BoolBytes(true));
        Default(a, CKA_UNWRAP, BoolBytes(true));
      }
      if (a.count(CKA_MODULUS)) {
        Object tmp;
        tmp.attrs[CKA_MODULUS] = a[CKA_MODULUS];
        a[CKA_MODULUS_BITS] = U32Bytes(static_cast<CK_ULONG>(RsaModulusLen(tmp) * 8));
      }
      break;
    }
    case CKO_SECRET_KEY: {
      if (!a.count(CKA_KEY_TYPE)) return CKR_TEMPLATE_INCOMPLETE;
      CK_KEY_TYPE kt = Ul(a, CKA_KEY_TYPE, 0);
      if (!IsSecretType(kt)) return kt == CKK_RSA ? CKR_TEMPLATE_INCONSISTENT : CKR_ATTRIBUTE_VALUE_INVALID;
      if (!a.count(CKA_VALUE)) return CKR_TEMPLATE_INCOMPLETE;
      size_t len = a[CKA_VALUE].size();
      if (!ValidSecretLength(kt, len)) return CKR_ATTRIBUTE_VALUE_INVALID;
      if (a.count(CKA_VALUE_LEN) && Ul(a, CKA_VALUE_LEN, 0) != len) return CKR_TEMPLATE_INCONSISTENT;
      a[CKA_VALUE_LEN] = U32Bytes(static_cast<CK_ULONG>(len));
      Default(a, CKA_PRIVATE, BoolBytes(false));
      Default(a, CKA_SENSITIVE, BoolBytes(false));
      Default(a, CKA_EXTRACTABLE, BoolBytes(true));
      Default(a, CKA_ID, {});
      Default(a, CKA_LOCAL, BoolBytes(generated));
      Default(a, CKA_DERIVE, BoolBytes(false));
      Default(a, CKA_ENCRYPT, BoolBytes(true));
      Default(a, CKA_DECRYPT, BoolBytes(true));
      Default(a, CKA_WRAP, BoolBytes(true));
      Default(a, CKA_UNWRAP, BoolBytes(true));
      Default(a, CKA_SIGN, BoolBytes(false));
      Default(a, CKA_VERIFY, BoolBytes(false));
      break;
    }
    default:
      return CKR_ATTRIBUTE_VALUE_INVALID;
  }
  o->attrs = std::move(a);
  return CKR_OK;
}

bool IsSensitive(const Object& o, CK_ATTRIBUTE_TYPE t) {
  CK_ULONG cls = o.Ulong(CKA_CLASS, 0);
  bool guarded = o.Bool(CKA_SENSITIVE) || !o.Bool(CKA_EXTRACTABLE, true);
  if (!guarded) return false;
  if (cls == CKO_SECRET_KEY) return t == CKA_VALUE;
  if (cls == CKO_PRIVATE_KEY)
    return t == CKA_PRIVATE_EXPONENT || t == CKA_PRIME_1 || t == CKA_PRIME_2 || t == CKA_EXPONENT_1 ||
           t == CKA_EXPONENT_2 || t == CKA_COEFFICIENT;
  return false;
}

bool Visible(Library& L, CK_SLOT_ID slot, const Object& o) {
  return !o.Bool(CKA_PRIVATE) || IsUserLoggedIn(L, slot);
}

// The object behind a handle as the session sees it.
Object* FindObject(Call& c, Session& s, Token& t, CK_OBJECT_HANDLE h, bool* isToken = nullptr) {
  auto ti = t.objects.find(h);
  if (ti != t.objects.end()) {
    if (!Visible(c.L, s.slot, ti->second)) return nullptr;
    if (isToken) *isToken = true;
    return &ti->second;
  }
  auto si = c.L.sessionObjects.find(h);
  if (si != c.L.sessionObjects.end() && si->second.slot == s.slot) {
    if (!Visible(c.L, s.slot, si->second.obj)) return nullptr;
    if (isToken) *isToken = false;
    return &si->second.obj;
  }
  return nullptr;
}

bool HandleInUse(Call& c, CK_OBJECT_HANDLE h) {
  if (c.L.sessionObjects.count(h)) return true;
  for (auto& [id, slot] : c.D().slots)
    if (slot.token && slot.token->objects.count(h)) return true;
  return false;
}

bool Forbidden(CK_OBJECT_HANDLE h) { return h == 0 || h == 0xFFFF0F1Au || h == 0xFFFF0E1Bu; }

// Token objects take their handles from the store (unique across processes),
// session objects from the upper half of the handle range.
CK_OBJECT_HANDLE AllocHandle(Call& c, bool token) {
  if (c.L.forcedHandle) {
    CK_OBJECT_HANDLE h = *c.L.forcedHandle;
    c.L.forcedHandle.reset();
    c.L.sessionObjects.erase(h);
    for (auto& [id, slot] : c.D().slots)
      if (slot.token && slot.token->objects.erase(h)) c.Dirty();
    return h;
  }
  for (;;) {
    CK_OBJECT_HANDLE h;
    if (token) {
      h = c.D().nextHandle++;
      if (c.D().nextHandle >= 0x80000000u) c.D().nextHandle = 1;
      c.Dirty();
    } else {
      h = c.L.nextSessionObject++;
      if (c.L.nextSessionObject == 0) c.L.nextSessionObject = 0x80000001u;
    }
    if (!Forbidden(h) && !HandleInUse(c, h)) return h;
  }
}

// Permission checks for creating an object in a session.
CK_RV MayCreate(Call& c, const Session& s, const Object& o) {
  if (o.Bool(CKA_TOKEN) && !(s.flags & CKF_RW_SESSION)) return CKR_SESSION_READ_ONLY;
  if (o.Bool(CKA_PRIVATE) && !IsUserLoggedIn(c.L, s.slot)) return CKR_USER_NOT_LOGGED_IN;
  return CKR_OK;
}

CK_OBJECT_HANDLE AddObject(Call& c, CK_SESSION_HANDLE hs, Session& s, Token& t, Object o) {
  bool token = o.Bool(CKA_TOKEN);
  CK_OBJECT_HANDLE h = AllocHandle(c, token);
  if (token) {
    if (const Bytes* v = o.Get(CKA_VENDOR_CONTAINER)) {
      std::string name = ContainerName(*v);
      if (!name.empty() && std::find(t.containers.begin(), t.containers.end(), name) == t.containers.end())
        t.containers.push_back(name);
    }
    t.objects[h] = std::move(o);
    c.Dirty();
  } else {
    SessionObject so;
    so.owner = hs;
    so.slot = s.slot;
    so.obj = std::move(o);
    c.L.sessionObjects[h] = std::move(so);
  }
  return h;
}

CK_RV Deliver(const Bytes& out, CK_BYTE_PTR buf, CK_ULONG_PTR len, bool* done) {
  *done = false;
  if (buf == nullptr) {
    *len = static_cast<CK_ULONG>(out.size());
    return CKR_OK;
  }
  if (*len < out.size()) {
    *len = static_cast<CK_ULONG>(out.size());
    return CKR_BUFFER_TOO_SMALL;
  }
  if (!out.empty()) memmove(buf, out.data(), out.size());
  *len = static_cast<CK_ULONG>(out.size());
  *done = true;
  return CKR_OK;
}

// ---- Cipher operations ----

CK_RV InitCipher(Call& c, Session& s, Token& t, Operation& op, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE hKey,
                 bool encrypt) {
  if (op.active && Lib().refuseInitWhileActive) return CKR_OPERATION_ACTIVE;
  op.Reset();  // an Init replaces whatever operation was in progress
  if (m == nullptr) return CKR_ARGUMENTS_BAD;
  CK_MECHANISM_TYPE mech = m->mechanism;
  const uint8_t* param = static_cast<const uint8_t*>(MechParam(m));
  CK_ULONG plen = m->ulParameterLen;
  size_t block;
  bool pad;
  CK_KEY_TYPE kt;
  bool rsa = mech == CKM_RSA_PKCS;
  if (!rsa && !CipherMechanism(mech, &block, &pad, &kt)) return CKR_MECHANISM_INVALID;
  Object* key = FindObject(c, s, t, hKey);
  if (!key) return CKR_KEY_HANDLE_INVALID;
  CK_ULONG cls = key->Ulong(CKA_CLASS, 0), keyType = key->Ulong(CKA_KEY_TYPE, 0xFFFFFFFFu);
  if (rsa) {
    if (keyType != CKK_RSA || cls != (encrypt ? CKO_PUBLIC_KEY : CKO_PRIVATE_KEY)) return CKR_KEY_TYPE_INCONSISTENT;
    op.rsa = true;
    op.key = *key;
    op.mech = mech;
    op.active = true;
    return CKR_OK;
  }
  bool typeOk = cls == CKO_SECRET_KEY && (keyType == kt || (kt == CKK_DES3 && keyType == CKK_DES2));
  if (!typeOk) return CKR_KEY_TYPE_INCONSISTENT;
  const Bytes* value = key->Get(CKA_VALUE);
  if (!value || !ValidSecretLength(keyType, value->size())) return CKR_KEY_SIZE_RANGE;
  op.params.mech = mech;
  op.params.keyType = keyType;
  op.params.key = *value;
  if (kt == CKK_RC2) {
    if (param == nullptr || plen != sizeof(CK_RC2_CBC_PARAMS)) return CKR_MECHANISM_PARAM_INVALID;
    CK_RC2_CBC_PARAMS p;
    memcpy(&p, param, sizeof p);
    // Effective bits 0: the key's own length.
    CK_ULONG bits = p.ulEffectiveBits ? p.ulEffectiveBits : static_cast<CK_ULONG>(value->size() * 8);
    if (bits > 1024) return CKR_MECHANISM_PARAM_INVALID;
    op.params.rc2Bits = bits;
    op.params.iv.assign(p.iv, p.iv + 8);
  } else if (kt != CKK_RC4) {
    if (param == nullptr || plen != block) return CKR_MECHANISM_PARAM_INVALID;
    op.params.iv.assign(param, param + plen);
  }
  CK_RV rv;
  op.cipher = MakeCipher(op.params, encrypt, &rv);
  if (!op.cipher) {
    op.Reset();
    return rv;
  }
  op.mech = mech;
  op.block = block;
  op.pad = pad;
  op.active = true;
  return CKR_OK;
}

bool Unpad(Bytes* b, size_t block) {
  if (b->empty() || b->size() % block) return false;
  uint8_t p = b->back();
  if (p == 0 || p > block) return false;
  for (size_t i = b->size() - p; i < b->size(); ++i)
    if ((*b)[i] != p) return false;
  b->resize(b->size() - p);
  return true;
}

// Whole-message transformation of a symmetric operation, on a cipher of its
// own so a length query does not move the operation on.
CK_RV SinglePart(Operation& op, bool encrypt, const Bytes& in, Bytes* out) {
  if (op.rsa) return RsaOp(op.key, !encrypt, encrypt, false, in, out);
  Bytes data = in;
  if (encrypt && op.pad) {
    size_t p = op.block - data.size() % op.block;
    data.insert(data.end(), p, static_cast<uint8_t>(p));
  }
  if (data.size() % op.block) return encrypt ? CKR_DATA_LEN_RANGE : CKR_ENCRYPTED_DATA_LEN_RANGE;
  CK_RV rv;
  auto cipher = MakeCipher(op.params, encrypt, &rv);
  if (!cipher) return rv;
  out->assign(data.size(), 0);
  if (!cipher->Run(data.data(), data.size(), out->data())) return CKR_FUNCTION_FAILED;
  if (!encrypt && op.pad && !Unpad(out, op.block)) return CKR_ENCRYPTED_DATA_INVALID;
  return CKR_OK;
}

CK_RV DoSingle(Operation& op, bool encrypt, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
  if (!op.active) return CKR_OPERATION_NOT_INITIALIZED;
  if (outLen == nullptr || (in == nullptr && inLen > 0)) {
    op.Reset();
    return CKR_ARGUMENTS_BAD;
  }
  // Bulk data straight into a buffer that is large enough, no copies.
  if (!op.rsa && !op.cached && out != nullptr && !(op.pad && !encrypt)) {
    size_t full = inLen / op.block * op.block;
    size_t need = encrypt && op.pad ? full + op.block : inLen;
    if (full != inLen && !(encrypt && op.pad)) {
      op.Reset();
      return encrypt ? CKR_DATA_LEN_RANGE : CKR_ENCRYPTED_DATA_LEN_RANGE;
    }
    if (*outLen >= need) {
      bool ok = op.cipher->Run(in, full, out);
      if (ok && encrypt && op.pad) {
        uint8_t last[16];
        size_t rest = inLen - full, p = op.block - rest;
        memcpy(last, in + full, rest);
        memset(last + rest, static_cast<int>(p), p);
        ok = op.cipher->Run(last, op.block, out + full);
      }
      op.Reset();
      if (!ok) return CKR_FUNCTION_FAILED;
      *outLen = static_cast<CK_ULONG>(need);
      return CKR_OK;
    }
  }
  Bytes input(in, in + inLen);  // copied first: the output may be the same buffer
  if (!op.cached || op.cachedIn != input) {
    Bytes result;
    if (CK_RV rv = SinglePart(op, encrypt, input, &result)) {
      op.Reset();
      return rv;
    }
    op.cached = true;
    op.cachedIn = std::move(input);
    op.cachedOut = std::move(result);
  }
  bool done;
  CK_RV rv = Deliver(op.cachedOut, out, outLen, &done);
  if (done) {
    if (!encrypt) OPENSSL_cleanse(op.cachedOut.data(), op.cachedOut.size());
    op.Reset();
  }
  return rv;
}

CK_RV DoUpdate(Operation& op, bool encrypt, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
  if (!op.active) return CKR_OPERATION_NOT_INITIALIZED;
  if (op.rsa) {
    op.Reset();
    return CKR_MECHANISM_INVALID;
  }
  if (outLen == nullptr || (in == nullptr && inLen > 0)) {
    op.Reset();
    return CKR_ARGUMENTS_BAD;
  }
  size_t total = op.pending.size() + inLen;
  size_t emit = total / op.block * op.block;
  // Decryption with padding keeps the last whole block back for Final.
  if (!encrypt && op.pad && emit == total && emit > 0) emit -= op.block;
  if (out == nullptr) {
    *outLen = static_cast<CK_ULONG>(emit);
    return CKR_OK;
  }
  if (*outLen < emit) {
    *outLen = static_cast<CK_ULONG>(emit);
    return CKR_BUFFER_TOO_SMALL;
  }
  Bytes data = op.pending;
  data.insert(data.end(), in, in + inLen);
  if (!op.cipher->Run(data.data(), emit, out)) {
    op.Reset();
    return CKR_FUNCTION_FAILED;
  }
  op.pending.assign(data.begin() + emit, data.end());
  *outLen = static_cast<CK_ULONG>(emit);
  return CKR_OK;
}

CK_RV DoFinal(Operation& op, bool encrypt, CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
  if (!op.active) return CKR_OPERATION_NOT_INITIALIZED;
  // No length pointer is a bad argument, and a Final that fails other than
  // for a short buffer ends the operation.
  if (outLen == nullptr) {
    op.Reset();
    return CKR_ARGUMENTS_BAD;
  }
  if (op.rsa) {
    op.Reset();
    return CKR_MECHANISM_INVALID;
  }
  if (!op.finalReady) {
    Bytes data = op.pending;
    if (encrypt && op.pad) {
      size_t p = op.block - data.size() % op.block;
      data.insert(data.end(), p, static_cast<uint8_t>(p));
    }
    if (data.size() % op.block || (!encrypt && op.pad && data.size() != op.block)) {
      op.Reset();
      return encrypt ? CKR_DATA_LEN_RANGE : CKR_ENCRYPTED_DATA_LEN_RANGE;
    }
    op.finalOut.assign(data.size(), 0);
    if (!op.cipher->Run(data.data(), data.size(), op.finalOut.data())) {
      op.Reset();
      return CKR_FUNCTION_FAILED;
    }
    if (!encrypt && op.pad && !Unpad(&op.finalOut, op.block)) {
      op.Reset();
      return CKR_ENCRYPTED_DATA_INVALID;
    }
    op.pending.clear();
    op.finalReady = true;
  }
  bool done;
  CK_RV rv = Deliver(op.finalOut, out, outLen, &done);
  if (done) op.Reset();
  return rv;
}

const CK_MECHANISM_TYPE kMechanisms[] = {
    CKM_RSA_PKCS_KEY_PAIR_GEN, CKM_RSA_PKCS,     CKM_RC2_KEY_GEN,  CKM_RC2_CBC,      CKM_RC2_CBC_PAD,
    CKM_RC4_KEY_GEN,           CKM_RC4,          CKM_DES_KEY_GEN,  CKM_DES_CBC,      CKM_DES_CBC_PAD,
    CKM_DES3_KEY_GEN,          CKM_DES3_CBC,     CKM_DES3_CBC_PAD, CKM_IDEA_KEY_GEN, CKM_IDEA_CBC,
    CKM_IDEA_CBC_PAD,          CKM_AES_KEY_GEN,  CKM_AES_CBC,      CKM_AES_CBC_PAD,  CKM_SSF33_KEY_GEN,
    CKM_SSF33_CBC,             CKM_SSF33_CBC_PAD,
};

void Blank(CK_UTF8CHAR* dst, size_t width, const char* text) {
  memset(dst, ' ', width);
  memcpy(dst, text, std::min(width, strlen(text)));
}

}  // namespace
}  // namespace tsim

using namespace tsim;

// ---- General ----

extern "C" {

TSIM_EXPORT CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
  Call c;
  if (CK_RV f = TakeFault("C_Initialize")) return f;
  if (pInitArgs) {
    CK_C_INITIALIZE_ARGS args;
    memcpy(&args, pInitArgs, sizeof args);
    if (args.pReserved) return CKR_ARGUMENTS_BAD;
  }
  if (c.L.initialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
  c.L.initialized = true;
  return CKR_OK;
}

TSIM_EXPORT CK_RV C_Finalize(CK_VOID_PTR pReserved) {
  ENTER("C_Finalize");
  if (pReserved) return CKR_ARGUMENTS_BAD;
  c.L.sessions.clear();
  c.L.sessionObjects.clear();
  c.L.login.clear();
  c.L.slotEvents.clear();
  c.L.initialized = false;
  ++c.L.finalizeCount;
  c.L.slotEventCv.notify_all();
  return CKR_OK;
}

TSIM_EXPORT CK_RV C_GetInfo(CK_INFO_PTR pInfo) {
  ENTER("C_GetInfo");
  if (!pInfo) return CKR_ARGUMENTS_BAD;
  CK_INFO info;
  info.cryptokiVersion = {2, 20};
  Blank(info.manufacturerID, 32, "TOVRA");
  info.flags = 0;
  Blank(info.libraryDescription, 32, "TOVRA simulated token library");
  info.libraryVersion = {1, 0};
  memcpy(pInfo, &info, sizeof info);
  return CKR_OK;
}

TSIM_EXPORT CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
  ENTER("C_GetSlotList");
  if (!pulCount) return CKR_ARGUMENTS_BAD;
  if (CK_RV rv = c.Open()) return rv;
  std::vector<CK_SLOT_ID> ids;
  for (auto& [id, s] : c.D().slots)
    if (!tokenPresent || s.present) ids.push_back(id);
  if (!pSlotList) {
    *pulCount = static_cast<CK_ULONG>(ids.size());
    return CKR_OK;
  }
  if (*pulCount < ids.size()) {
    *pulCount = static_cast<CK_ULONG>(ids.size());
    return CKR_BUFFER_TOO_SMALL;
  }
  if (!ids.empty()) memcpy(pSlotList, ids.data(), ids.size() * sizeof(CK_SLOT_ID));
  *pulCount = static_cast<CK_ULONG>(ids.size());
  return CKR_OK;
}

TSIM_EXPORT CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
  ENTER("C_GetSlotInfo");
  if (!pInfo) return CKR_ARGUMENTS_BAD;
  Slot* s;
  if (CK_RV rv = SlotOf(c, slotID, &s)) return rv;
  CK_SLOT_INFO info;
  memcpy(info.slotDescription, s->description.data(), 64);
  memcpy(info.manufacturerID, s->manufacturer.data(), 32);
  info.flags = (s->flags & ~CKF_TOKEN_PRESENT) | (s->present ? CKF_TOKEN_PRESENT : 0);
  info.hardwareVersion = {1, 0};
  info.firmwareVersion = {1, 0};
  memcpy(pInfo, &info, sizeof info);
  return CKR_OK;
}

TSIM_EXPORT CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
  ENTER("C_GetTokenInfo");
  if (!pInfo) return CKR_ARGUMENTS_BAD;
  Token* t;
  if (CK_RV rv = TokenOf(c, slotID, &t)) return rv;
  CK_TOKEN_INFO info;
  memcpy(info.label, t->label.data(), 32);
  memcpy(info.manufacturerID, t->manufacturer.data(), 32);
  memcpy(info.model, t->model.data(), 16);
  memcpy(info.serialNumber, t->serial.data(), 16);
  info.flags = t->flags | UserPinFlags(*t);
  CK_ULONG sessions = 0, rw = 0;
  for (auto& [h, s] : c.L.sessions) {
    if (s.slot != slotID) continue;
    ++sessions;
    if (s.flags & CKF_RW_SESSION) ++rw;
  }
  info.ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
  info.ulSessionCount = sessions;
  info.ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
  info.ulRwSessionCount = rw;
  info.ulMaxPinLen = 64;
  info.ulMinPinLen = 1;
  info.ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
  info.ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
  info.ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
  info.ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
  info.hardwareVersion = {1, 0};
  info.firmwareVersion = {1, 0};
  memset(info.utcTime, ' ', 16);
  memcpy(pInfo, &info, sizeof info);
  return CKR_OK;
}

TSIM_EXPORT CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pList, CK_ULONG_PTR pulCount) {
  ENTER("C_GetMechanismList");
  if (!pulCount) return CKR_ARGUMENTS_BAD;
  Slot* s;
  if (CK_RV rv = SlotOf(c, slotID, &s)) return rv;
  CK_ULONG n = sizeof kMechanisms / sizeof kMechanisms[0];
  if (!pList) {
    *pulCount = n;
    return CKR_OK;
  }
  if (*pulCount < n) {
    *pulCount = n;
    return CKR_BUFFER_TOO_SMALL;
  }
  memcpy(pList, kMechanisms, sizeof kMechanisms);
  *pulCount = n;
  return CKR_OK;
}

TSIM_EXPORT CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
  ENTER("C_GetMechanismInfo");
  if (!pInfo) return CKR_ARGUMENTS_BAD;
  Slot* s;
  if (CK_RV rv = SlotOf(c, slotID, &s)) return rv;
  CK_MECHANISM_INFO info{0, 0, 0};
  size_t block, fixed;
  bool pad;
  CK_KEY_TYPE kt;
  if (type == CKM_RSA_PKCS_KEY_PAIR_GEN) {
    info = {512, 4096, CKF_GENERATE_KEY_PAIR};
  } else if (type == CKM_RSA_PKCS) {
    info = {512, 4096, CKF_ENCRYPT | CKF_DECRYPT | CKF_SIGN | CKF_VERIFY};
  } else if (CipherMechanism(type, &block, &pad, &kt)) {
    info.flags = CKF_ENCRYPT | CKF_DECRYPT;
  } else if (SecretKeyGen(type, &kt, &fixed)) {
    info.flags = CKF_GENERATE;
  } else {
    return CKR_MECHANISM_INVALID;
  }
  if (type != CKM_RSA_PKCS_KEY_PAIR_GEN && type != CKM_RSA_PKCS) {
    if (!CipherMechanism(type, &block, &pad, &kt)) SecretKeyGen(type, &kt, &fixed);
    switch (kt) {
      case CKK_RC2: info.ulMinKeySize = 1; info.ulMaxKeySize = 128; break;
      case CKK_RC4: info.ulMinKeySize = 1; info.ulMaxKeySize = 256; break;
      case CKK_AES: info.ulMinKeySize = 16; info.ulMaxKeySize = 32; break;
      case CKK_DES: info.ulMinKeySize = info.ulMaxKeySize = 8; break;
      case CKK_DES3: info.ulMinKeySize = info.ulMaxKeySize = 24; break;
      default: info.ulMinKeySize = info.ulMaxKeySize = 16; break;
    }
  }
  memcpy(pInfo, &info, sizeof info);
  return CKR_OK;
}

TSIM_EXPORT CK_RV C_InitToken(CK_SLOT_ID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
TSIM_EXPORT CK_RV C_InitPIN(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG) { return CKR_FUNCTION_NOT_SUPPORTED; }
TSIM_EXPORT CK_RV C_SetPIN(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR, CK_ULONG) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

// ---- Sessions ----

TSIM_EXPORT CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR phSession) {
  ENTER("C_OpenSession");
  if (!phSession) return CKR_ARGUMENTS_BAD;
  if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
  Token* t;
  if (CK_RV rv = TokenOf(c, slotID, &t)) return rv;
  auto li = c.L.login.find(slotID);
  if (li != c.L.login.end() && li->second == CKU_SO && !(flags & CKF_RW_SESSION))
    return CKR_SESSION_READ_WRITE_SO_EXISTS;
  CK_SESSION_HANDLE h;
  do {
    h = c.L.nextSession++;
  } while (h == 0 || c.L.sessions.count(h));
  Session s;
  s.slot = slotID;
  s.flags = flags & (CKF_SERIAL_SESSION | CKF_RW_SESSION);
  c.L.sessions[h] = std::move(s);
  *phSession = h;
  return CKR_OK;
}

static void CloseOne(Library& L, CK_SESSION_HANDLE h) {
  auto it = L.sessions.find(h);
  if (it == L.sessions.end()) return;
  CK_SLOT_ID slot = it->second.slot;
  L.sessions.erase(it);
  for (auto oi = L.sessionObjects.begin(); oi != L.sessionObjects.end();) {
    if (oi->second.owner == h)
      oi = L.sessionObjects.erase(oi);
    else
      ++oi;
  }
  // The login ends with the token's last session.
  bool more = std::any_of(L.sessions.begin(), L.sessions.end(), [&](auto& e) { return e.second.slot == slot; });
  if (!more) L.login.erase(slot);
}

#ifdef TSIM_CLOSE_SESSION_SETS_LAST_ERROR
// A test variant: a Windows library doing device I/O may leave the thread's
// last error set by a call that succeeds.
extern "C" void TsimSetThreadLastError();
#endif

TSIM_EXPORT CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
#ifdef TSIM_CLOSE_SESSION_SETS_LAST_ERROR
  TsimSetThreadLastError();
#endif
  ENTER("C_CloseSession");
  if (!c.L.sessions.count(hSession)) return CKR_SESSION_HANDLE_INVALID;
  CloseOne(c.L, hSession);
  return CKR_OK;
}

TSIM_EXPORT CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
  ENTER("C_CloseAllSessions");
  Slot* s;
  if (CK_RV rv = SlotOf(c, slotID, &s)) return rv;
  DropSlotSessions(slotID);
  return CKR_OK;
}

TSIM_EXPORT CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
  ENTER("C_GetSessionInfo");
  Session* s;
  if (CK_RV rv = SessionOf(c, hSession, &s)) return rv;
  if (!pInfo) return CKR_ARGUMENTS_BAD;
  bool rw = s->flags & CKF_RW_SESSION;
  auto li = c.L.login.find(s->slot);
  CK_STATE state = rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
  if (li != c.L.login.end())
    state = li->second == CKU_SO ? CKS_RW_SO_FUNCTIONS : rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
  CK_SESSION_INFO info{s->slot, state, s->flags, 0};
  memcpy(pInfo, &info, sizeof info);
  return CKR_OK;
}

TSIM_EXPORT CK_RV C_GetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
TSIM_EXPORT CK_RV C_SetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

TSIM_EXPORT CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
  ENTER("C_Login");
  Session* s;
  Token* t;
  if (CK_RV rv = SessionOf(c, hSession, &s, &t)) return rv;
  if (userType != CKU_USER && userType != CKU_SO) return CKR_USER_TYPE_INVALID;
  auto li = c.L.login.find(s->slot);
  if (li != c.L.login.end())
    return li->second == userType ? CKR_USER_ALREADY_LOGGED_IN : CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
  if (!pPin) return CKR_ARGUMENTS_BAD;
  if (ulPinLen > 64) return CKR_PIN_LEN_RANGE;
  if (userType == CKU_SO) {
    for (auto& [h, other] : c.L.sessions)
      if (other.slot == s->slot && !(other.flags & CKF_RW_SESSION)) return CKR_SESSION_READ_ONLY_EXISTS;
  }
  PinRecord& pin = userType == CKU_USER ? t->user : t->so;
  if (pin.tries == 0) return CKR_PIN_LOCKED;
  if (!CheckPin(pin, pPin, ulPinLen)) {
    --pin.tries;
    c.Dirty();
    if (CK_RV rv = c.Commit()) return rv;
    return CKR_PIN_INCORRECT;
  }
  if (pin.tries != pin.maxTries) {
    pin.tries = pin.maxTries;
    c.Dirty();
    if (CK_RV rv = c.Commit()) return rv;
  }
  c.L.login[s->slot] = userType;
  return CKR_OK;
}

TSIM_EXPORT CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
  ENTER("C_Logout");
  Session* s;
  if (CK_RV rv = SessionOf(c, hSession, &s)) return rv;
  if (!c.L.login.erase(s->slot)) return CKR_USER_NOT_LOGGED_IN;
  return CKR_OK;
}

// ---- Objects ----

TSIM_EXPORT CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                 CK_OBJECT_HANDLE_PTR phObject) {
  ENTER("C_CreateObject");
  Session* s;
  Token* t;
  if (CK_RV rv = SessionOf(c, hSession, &s, &t)) return rv;
  if (!phObject) return CKR_ARGUMENTS_BAD;
  Attrs a;
  if (CK_RV rv = ParseTemplate(pTemplate, ulCount, &a)) return rv;
  Object o;
  if (CK_RV rv = BuildObject(std::move(a), false, &o)) return rv;
  if (CK_RV rv = MayCreate(c, *s, o)) return rv;
  CK_OBJECT_HANDLE h = AddObject(c, hSession, *s, *t, std::move(o));
  if (CK_RV rv = c.Commit()) return rv;
  *phObject = h;
  return CKR_OK;
}

TSIM_EXPORT CK_RV C_CopyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

TSIM_EXPORT CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
  ENTER("C_DestroyObject");
  Session* s;
  Token* t;
  if (CK_RV rv = SessionOf(c, hSession, &s, &t)) return rv;
  bool isToken = false;
  if (!FindObject(c, *s, *t, hObject, &isToken)) return CKR_OBJECT_HANDLE_INVALID;
  if (isToken) {
    if (!(s->flags & CKF_RW_SESSION)) return CKR_SESSION_READ_ONLY;
    t->objects.erase(hObject);
    c.Dirty();
    return c.Commit();
  }
  c.L.sessionObjects.erase(hObject);
  return CKR_OK;
}

TSIM_EXPORT CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize) {
  ENTER("C_GetObjectSize");
  Session* s;
  Token* t;
  if (CK_RV rv = SessionOf(c, hSession, &s, &t)) return rv;
  Object* o = FindObject(c, *s, *t, hObject);
  if (!o) return CKR_OBJECT_HANDLE_INVALID;
  if (!pulSize) return CKR_ARGUMENTS_BAD;
  size_t n = 0;
  for (auto& [type, v] : o->attrs) n += 8 + v.size();
  *pulSize = static_cast<CK_ULONG>(n);
  return CKR_OK;
}

TSIM_EXPORT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                      CK_ULONG ulCount) {
  ENTER("C_GetAttributeValue");
  Session* s;
  Token* t;
  if (CK_RV rv = SessionOf(c, hSession, &s, &t)) return rv;
  Object* o = FindObject(c, *s, *t, hObject);
  if (!o) return CKR_OBJECT_HANDLE_INVALID;
  if (ulCount > 0 && !pTemplate) return CKR_ARGUMENTS_BAD;
  CK_RV result = CKR_OK;
  for (CK_ULONG i = 0; i < ulCount; ++i) {
    CK_ATTRIBUTE_TYPE type = pTemplate[i].type;
    void* dst = AttrValue(&pTemplate[i]);
    const Bytes* v = o->Get(type);
    CK_RV rv = CKR_OK;
    if (!v) {
      pTemplate[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
      rv = CKR_ATTRIBUTE_TYPE_INVALID;
    } else if (IsSensitive(*o, type)) {
      pTemplate[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
      rv = CKR_ATTRIBUTE_SENSITIVE;
    } else if (dst == nullptr) {
      pTemplate[i].ulValueLen = static_cast<CK_ULONG>(v->size());
    } else if (pTemplate[i].ulValueLen < v->size()) {
      // The needed length, so the caller can size its buffer in one step.
      pTemplate[i].ulValueLen = static_cast<CK_ULONG>(v->size());
      rv = CKR_BUFFER_TOO_SMALL;
    } else {
      if (!v->empty()) memcpy(dst, v->data(), v->size());
      pTemplate[i].ulValueLen = static_cast<CK_ULONG>(v->size());
    }
    if (rv && !result) result = rv;
  }
  return result;
}

TSIM_EXPORT CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                      CK_ULONG ulCount) {
  ENTER("C_SetAttributeValue");
  Session* s;
  Token* t;
  if (CK_RV rv = SessionOf(c, hSession, &s, &t)) return rv;
  bool isToken = false;
  Object* o = FindObject(c, *s, *t, hObject, &isToken);
  if (!o) return CKR_OBJECT_HANDLE_INVALID;
  Attrs a;
  if (CK_RV rv = ParseTemplate(pTemplate, ulCount, &a)) return rv;
  if (isToken && !(s->flags & CKF_RW_SESSION)) return CKR_SESSION_READ_ONLY;
  if (!o->Bool(CKA_MODIFIABLE, true)) return CKR_ATTRIBUTE_READ_ONLY;
  Object updated = *o;
  for (auto& [type, v] : a) {
    const Bytes* cur = o->Get(type);
    bool fixed = type == CKA_CLASS || type == CKA_KEY_TYPE || type == CKA_TOKEN || type == CKA_PRIVATE ||
                 type == CKA_MODULUS_BITS || type == CKA_LOCAL || type == CKA_VALUE_LEN;
    if (fixed) {
      if (!cur || *cur != v) return CKR_ATTRIBUTE_READ_ONLY;
      continue;
    }
    updated.attrs[type] = v;
  }
  if (updated.Ulong(CKA_CLASS, 0) == CKO_SECRET_KEY && a.count(CKA_VALUE)) {
    if (!ValidSecretLength(updated.Ulong(CKA_KEY_TYPE, 0), a[CKA_VALUE].size())) return CKR_ATTRIBUTE_VALUE_INVALID;
    updated.attrs[CKA_VALUE_LEN] = U32Bytes(static_cast<CK_ULONG>(a[CKA_VALUE].size()));
  }
  if (isToken && a.count(CKA_VENDOR_CONTAINER)) {
    std::string name = ContainerName(a[CKA_VENDOR_CONTAINER]);
    if (!name.empty() && std::find(t->containers.begin(), t->containers.end(), name) == t->containers.end())
      t->containers.push_back(name);
  }
  *o = std::move(updated);
  if (isToken) {
    c.Dirty();
    return c.Commit();
  }
  return CKR_OK;
}

TSIM_EXPORT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
  ENTER("C_FindObjectsInit");
  Session* s;
  Token* t;
  if (CK_RV rv = SessionOf(c, hSession, &s, &t)) return rv;
  s->findActive = false;  // an Init replaces a search in progress
  s->found.clear();
  s->foundPos = 0;
  Attrs a;
  if (CK_RV rv = ParseTemplate(pTemplate, ulCount, &a)) return rv;
  auto matches = [&](const Object& o) {
    if (!Visible(c.L, s->slot, o)) return false;
    for (auto& [type, v] : a) {
      const Bytes* have = o.Get(type);
      if (!have || *have != v) return false;
    }
    return true;
  };
  for (auto& [h, o] : t->objects)
    if (matches(o)) s->found.push_back(h);
  for (auto& [h, so] : c.L.sessionObjects)
    if (so.slot == s->slot && matches(so.obj)) s->found.push_back(h);
  s->findActive = true;
  return CKR_OK;
}

TSIM_EXPORT CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                                CK_ULONG_PTR pulObjectCount) {
  ENTER("C_FindObjects");
  Session* s;
  if (CK_RV rv = SessionOnly(c, hSession, &s)) return rv;
  if (!s->findActive) return CKR_OPERATION_NOT_INITIALIZED;
  if (!pulObjectCount || (!phObject && ulMaxObjectCount > 0)) return CKR_ARGUMENTS_BAD;
  CK_ULONG n = 0;
  while (n < ulMaxObjectCount && s->foundPos < s->found.size()) phObject[n++] = s->found[s->foundPos++];
  *pulObjectCount = n;
  return CKR_OK;
}

TSIM_EXPORT CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
  ENTER("C_FindObjectsFinal");
  Session* s;
  if (CK_RV rv = SessionOnly(c, hSession, &s)) return rv;
  if (!s->findActive) return CKR_OPERATION_NOT_INITIALIZED;
  s->findActive = false;
  s->found.clear();
  return CKR_OK;
}

// ---- Encryption and decryption ----

TSIM_EXPORT CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  ENTER("C_EncryptInit");
  Session* s;
  Token* t;
  if (CK_RV rv = SessionOf(c, hSession, &s, &t)) return rv;
  return InitCipher(c, *s, *t, s->enc, pMechanism, hKey, true);
}

TSIM_EXPORT CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,
                            CK_ULONG_PTR pulEncryptedDataLen) {
  ENTER("C_Encrypt");
  Session* s;
  if (CK_RV rv = SessionOnly(c, hSession, &s)) return rv;
  return DoSingle(s->enc, true, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen);
}

TSIM_EXPORT CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                  CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
  ENTER("C_EncryptUpdate");
  Session* s;
  if (CK_RV rv = SessionOnly(c, hSession, &s)) return rv;
  return DoUpdate(s->enc, true, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
}

TSIM_EXPORT CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,
                                 CK_ULONG_PTR pulLastEncryptedPartLen) {
  ENTER("C_EncryptFinal");
  Session* s;
  if (CK_RV rv = SessionOnly(c, hSession, &s)) return rv;
  return DoFinal(s->enc, true, pLastEncryptedPart, pulLastEncryptedPartLen);
}

TSIM_EXPORT CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  ENTER("C_DecryptInit");
  Session* s;
  Token* t;
  if (CK_RV rv = SessionOf(c, hSession, &s, &t)) return rv;
  return InitCipher(c, *s, *t, s->dec, pMechanism, hKey, false);
}

TSIM_EXPORT CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                            CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
  ENTER("C_Decrypt");
  Session* s;
  if (CK_RV rv = SessionOnly(c, hSession, &s)) return rv;
  return DoSingle(s->dec, false, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen);
}

TSIM_EXPORT CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                                  CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen) {
  ENTER("C_DecryptUpdate");
  Session* s;
  if (CK_RV rv = SessionOnly(c, hSession, &s)) return rv;
  return DoUpdate(s->dec, false, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
}

TSIM_EXPORT CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen) {
  ENTER("C_DecryptFinal");
  Session* s;
  if (CK_RV rv = SessionOnly(c, hSession, &s)) return rv;
  return DoFinal(s->dec, false, pLastPart, pulLastPartLen);
}

// ---- Digests: not offered by this token ----

TSIM_EXPORT CK_RV C_DigestInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
TSIM_EXPORT CK_RV C_Digest(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
TSIM_EXPORT CK_RV C_DigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return CKR_FUNCTION_NOT_SUPPORTED; }
TSIM_EXPORT CK_RV C_DigestKey(CK_SESSION_HANDLE, CK_OBJECT_HANDLE) { return CKR_FUNCTION_NOT_SUPPORTED; }
TSIM_EXPORT CK_RV C_DigestFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }

// ---- Signing and verification (CKM_RSA_PKCS, single part) ----

static CK_RV InitRsaKeyOp(Call& c, CK_SESSION_HANDLE hSession, bool sign, CK_MECHANISM_PTR pMechanism,
                          CK_OBJECT_HANDLE hKey) {
  Session* s;
  Token* t;
  if (CK_RV rv = SessionOf(c, hSession, &s, &t)) return rv;
  Operation& op = sign ? s->sign : s->verify;
  if (op.active && Lib().refuseInitWhileActive) return CKR_OPERATION_ACTIVE;
  op.Reset();
  if (!pMechanism) return CKR_ARGUMENTS_BAD;
  if (pMechanism->mechanism != CKM_RSA_PKCS) return CKR_MECHANISM_INVALID;
  Object* key = FindObject(c, *s, *t, hKey);
  if (!key) return CKR_KEY_HANDLE_INVALID;
  if (key->Ulong(CKA_KEY_TYPE, 0xFFFFFFFFu) != CKK_RSA ||
      key->Ulong(CKA_CLASS, 0) != (sign ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY))
    return CKR_KEY_TYPE_INCONSISTENT;
  op.rsa = true;
  op.key = *key;
  op.mech = CKM_RSA_PKCS;
  op.active = true;
  return CKR_OK;
}

TSIM_EXPORT CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  ENTER("C_SignInit");
  return InitRsaKeyOp(c, hSession, true, pMechanism, hKey);
}

TSIM_EXPORT CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                         CK_ULONG_PTR pulSignatureLen) {
  ENTER("C_Sign");
  Session* s;
  if (CK_RV rv = SessionOnly(c, hSession, &s)) return rv;
  Operation& op = s->sign;
  if (!op.active) return CKR_OPERATION_NOT_INITIALIZED;
  if (!pulSignatureLen || (!pData && ulDataLen > 0)) {
    op.Reset();
    return CKR_ARGUMENTS_BAD;
  }
  size_t k = RsaModulusLen(op.key);
  if (!pSignature) {
    *pulSignatureLen = static_cast<CK_ULONG>(k);
    return CKR_OK;
  }
  if (*pulSignatureLen < k) {
    *pulSignatureLen = static_cast<CK_ULONG>(k);
    return CKR_BUFFER_TOO_SMALL;
  }
  Bytes in(pData, pData + ulDataLen), sig;
  CK_RV rv = RsaOp(op.key, true, true, true, in, &sig);
  op.Reset();
  if (rv) return rv;
  memcpy(pSignature, sig.data(), sig.size());
  *pulSignatureLen = static_cast<CK_ULONG>(sig.size());
  return CKR_OK;
}

TSIM_EXPORT CK_RV C_SignUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return CKR_FUNCTION_NOT_SUPPORTED; }
TSIM_EXPORT CK_RV C_SignFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
TSIM_EXPORT CK_RV C_SignRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
TSIM_EXPORT CK_RV C_SignRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

TSIM_EXPORT CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  ENTER("C_VerifyInit");
  return InitRsaKeyOp(c, hSession, false, pMechanism, hKey);
}

TSIM_EXPORT CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                           CK_ULONG ulSignatureLen) {
  ENTER("C_Verify");
  Session* s;
  if (CK_RV rv = SessionOnly(c, hSession, &s)) return rv;
  Operation& op = s->verify;
  if (!op.active) return CKR_OPERATION_NOT_INITIALIZED;
  if ((!pData && ulDataLen > 0) || (!pSignature && ulSignatureLen > 0)) {
    op.Reset();
    return CKR_ARGUMENTS_BAD;
  }
  Bytes data(pData, pData + ulDataLen), sig(pSignature, pSignature + ulSignatureLen);
  CK_RV rv = RsaVerify(op.key, data, sig);
  op.Reset();
  return rv;
}

TSIM_EXPORT CK_RV C_VerifyUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return CKR_FUNCTION_NOT_SUPPORTED; }
TSIM_EXPORT CK_RV C_VerifyFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return CKR_FUNCTION_NOT_SUPPORTED; }
TSIM_EXPORT CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
TSIM_EXPORT CK_RV C_VerifyRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
TSIM_EXPORT CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
TSIM_EXPORT CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
TSIM_EXPORT CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
TSIM_EXPORT CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

// ---- Key generation ----

TSIM_EXPORT CK_RV C_GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate,
                                CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey) {
  ENTER("C_GenerateKey");
  Session* s;
  Token* t;
  if (CK_RV rv = SessionOf(c, hSession, &s, &t)) return rv;
  if (!pMechanism || !phKey) return CKR_ARGUMENTS_BAD;
  CK_KEY_TYPE kt;
  size_t fixed;
  if (!SecretKeyGen(pMechanism->mechanism, &kt, &fixed)) return CKR_MECHANISM_INVALID;
  Attrs a;
  if (CK_RV rv = ParseTemplate(pTemplate, ulCount, &a)) return rv;
  if (Ul(a, CKA_CLASS, CKO_SECRET_KEY) != CKO_SECRET_KEY || Ul(a, CKA_KEY_TYPE, kt) != kt || a.count(CKA_VALUE))
    return CKR_TEMPLATE_INCONSISTENT;
  // Key generation takes no parameter; a length given as the parameter
  // length (with no parameter) stands in for CKA_VALUE_LEN.
  size_t len = fixed;
  if (a.count(CKA_VALUE_LEN)) {
    CK_ULONG want = Ul(a, CKA_VALUE_LEN, 0);
    if (fixed && want != fixed) return CKR_TEMPLATE_INCONSISTENT;
    len = want;
  } else if (!fixed) {
    len = pMechanism->ulParameterLen;
  }
  if (len == 0) return CKR_TEMPLATE_INCOMPLETE;
  if (!ValidSecretLength(kt, len)) return CKR_KEY_SIZE_RANGE;
  Bytes value(len);
  if (!RandomBytes(value.data(), len)) return CKR_DEVICE_ERROR;
  if (kt == CKK_DES || kt == CKK_DES3) SetDesParity(&value);
  a[CKA_CLASS] = U32Bytes(CKO_SECRET_KEY);
  a[CKA_KEY_TYPE] = U32Bytes(kt);
  a[CKA_VALUE] = value;
  a[CKA_VALUE_LEN] = U32Bytes(static_cast<CK_ULONG>(len));
  OPENSSL_cleanse(value.data(), value.size());
  Object o;
  if (CK_RV rv = BuildObject(std::move(a), true, &o)) return rv;
  if (CK_RV rv = MayCreate(c, *s, o)) return rv;
  CK_OBJECT_HANDLE h = AddObject(c, hSession, *s, *t, std::move(o));
  if (CK_RV rv = c.Commit()) return rv;
  *phKey = h;
  return CKR_OK;
}

TSIM_EXPORT CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                    CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                                    CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                                    CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey) {
  Attrs pa, va;
  CK_ULONG bits = 0;
  Bytes exponent{0x01, 0x00, 0x01};
  {
    ENTER("C_GenerateKeyPair");
    Session* s;
    if (CK_RV rv = SessionOf(c, hSession, &s)) return rv;
    if (!pMechanism || !phPublicKey || !phPrivateKey) return CKR_ARGUMENTS_BAD;
    if (pMechanism->mechanism != CKM_RSA_PKCS_KEY_PAIR_GEN) return CKR_MECHANISM_INVALID;
    if (CK_RV rv = ParseTemplate(pPublicKeyTemplate, ulPublicKeyAttributeCount, &pa)) return rv;
    if (CK_RV rv = ParseTemplate(pPrivateKeyTemplate, ulPrivateKeyAttributeCount, &va)) return rv;
    if (!pa.count(CKA_MODULUS_BITS)) return CKR_TEMPLATE_INCOMPLETE;
    bits = Ul(pa, CKA_MODULUS_BITS, 0);
    if (pa.count(CKA_PUBLIC_EXPONENT)) exponent = pa[CKA_PUBLIC_EXPONENT];
    if (Ul(pa, CKA_CLASS, CKO_PUBLIC_KEY) != CKO_PUBLIC_KEY || Ul(va, CKA_CLASS, CKO_PRIVATE_KEY) != CKO_PRIVATE_KEY ||
        Ul(pa, CKA_KEY_TYPE, CKK_RSA) != CKK_RSA || Ul(va, CKA_KEY_TYPE, CKK_RSA) != CKK_RSA ||
        pa.count(CKA_MODULUS) || va.count(CKA_MODULUS))
      return CKR_TEMPLATE_INCONSISTENT;
  }
  // The key is made outside the library's lock: other threads go on meanwhile.
  Object pubKey, privKey;
  if (CK_RV rv = RsaGenerate(bits, exponent, &pubKey, &privKey)) return rv;
  Call c;
  if (!c.L.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  Session* s;
  Token* t;
  if (CK_RV rv = SessionOf(c, hSession, &s, &t)) return rv;
  pa[CKA_CLASS] = U32Bytes(CKO_PUBLIC_KEY);
  va[CKA_CLASS] = U32Bytes(CKO_PRIVATE_KEY);
  pa[CKA_KEY_TYPE] = va[CKA_KEY_TYPE] = U32Bytes(CKK_RSA);
  for (auto& [type, v] : pubKey.attrs) pa[type] = v;
  for (auto& [type, v] : privKey.attrs) va[type] = v;
  pa[CKA_LOCAL] = va[CKA_LOCAL] = BoolBytes(true);
  Object pub, priv;
  if (CK_RV rv = BuildObject(std::move(pa), true, &pub)) return rv;
  if (CK_RV rv = BuildObject(std::move(va), true, &priv)) return rv;
  if (CK_RV rv = MayCreate(c, *s, pub)) return rv;
  if (CK_RV rv = MayCreate(c, *s, priv)) return rv;
  CK_OBJECT_HANDLE hp = AddObject(c, hSession, *s, *t, std::move(pub));
  CK_OBJECT_HANDLE hv = AddObject(c, hSession, *s, *t, std::move(priv));
  if (CK_RV rv = c.Commit()) return rv;
  *phPublicKey = hp;
  *phPrivateKey = hv;
  return CKR_OK;
}

TSIM_EXPORT CK_RV C_WrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE_PTR,
                            CK_ULONG_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
TSIM_EXPORT CK_RV C_UnwrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG,
                              CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
TSIM_EXPORT CK_RV C_DeriveKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,
                              CK_OBJECT_HANDLE_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

// ---- Random numbers ----

TSIM_EXPORT CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG) {
  ENTER("C_SeedRandom");
  Session* s;
  if (CK_RV rv = SessionOf(c, hSession, &s)) return rv;
  return CKR_RANDOM_SEED_NOT_SUPPORTED;
}

TSIM_EXPORT CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen) {
  ENTER("C_GenerateRandom");
  Session* s;
  if (CK_RV rv = SessionOf(c, hSession, &s)) return rv;
  if (!RandomData && ulRandomLen > 0) return CKR_ARGUMENTS_BAD;
  return RandomBytes(RandomData, ulRandomLen) ? CKR_OK : CKR_DEVICE_ERROR;
}

TSIM_EXPORT CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE) { return CKR_FUNCTION_NOT_PARALLEL; }
TSIM_EXPORT CK_RV C_CancelFunction(CK_SESSION_HANDLE) { return CKR_FUNCTION_NOT_PARALLEL; }

TSIM_EXPORT CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved) {
  ENTER("C_WaitForSlotEvent");
  if (!pSlot || pReserved) return CKR_ARGUMENTS_BAD;
  if (c.L.slotEvents.empty()) {
    if (flags & CKF_DONT_BLOCK) return CKR_NO_EVENT;
    uint64_t gen = c.L.finalizeCount;
    c.L.slotEventCv.wait(c.lk, [&] { return !c.L.slotEvents.empty() || c.L.finalizeCount != gen; });
    if (c.L.finalizeCount != gen) return CKR_CRYPTOKI_NOT_INITIALIZED;
  }
  *pSlot = c.L.slotEvents.front();
  c.L.slotEvents.pop_front();
  return CKR_OK;
}

// ---- The maker's extension list ----

static CK_RV E_GetTokenProperty(CK_SLOT_ID slotID, CK_ULONG ulPropertyId, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR pValue,
                                CK_ULONG_PTR pulValueLen) {
  ENTER("E_GetTokenProperty");
  if (!pulValueLen) return CKR_ARGUMENTS_BAD;
  Token* t;
  if (CK_RV rv = TokenOf(c, slotID, &t)) return rv;
  auto it = t->properties.find(ulPropertyId);
  if (it == t->properties.end()) return CKR_ATTRIBUTE_TYPE_INVALID;
  bool done;
  return Deliver(it->second, pValue, pulValueLen, &done);
}

static CK_RV E_EnumContainers(CK_SLOT_ID slotID, char* pNames, CK_ULONG_PTR pulNamesLen) {
  ENTER("E_EnumContainers");
  if (!pulNamesLen) return CKR_ARGUMENTS_BAD;
  Token* t;
  if (CK_RV rv = TokenOf(c, slotID, &t)) return rv;
  Bytes list;
  for (const auto& name : t->containers) {
    list.insert(list.end(), name.begin(), name.end());
    list.push_back(0);
  }
  if (!list.empty()) list.push_back(0);  // the empty name that ends the list
  bool done;
  return Deliver(list, reinterpret_cast<CK_BYTE_PTR>(pNames), pulNamesLen, &done);
}

static CK_RV CheckContainerName(const char* pName) {
  if (!pName) return CKR_ARGUMENTS_BAD;
  size_t n = strnlen(pName, 257);
  return n == 0 || n > 256 ? CKR_ARGUMENTS_BAD : CKR_OK;
}

static CK_RV E_CreateContainer(CK_SLOT_ID slotID, const char* pName) {
  ENTER("E_CreateContainer");
  if (CK_RV rv = CheckContainerName(pName)) return rv;
  Token* t;
  if (CK_RV rv = TokenOf(c, slotID, &t)) return rv;
  if (std::find(t->containers.begin(), t->containers.end(), pName) == t->containers.end()) {
    t->containers.push_back(pName);
    c.Dirty();
  }
  return c.Commit();
}

static CK_RV E_DeleteContainer(CK_SLOT_ID slotID, const char* pName) {
  ENTER("E_DeleteContainer");
  if (CK_RV rv = CheckContainerName(pName)) return rv;
  Token* t;
  if (CK_RV rv = TokenOf(c, slotID, &t)) return rv;
  auto& names = t->containers;
  auto end = std::remove(names.begin(), names.end(), std::string(pName));
  if (end == names.end()) return AUXR_CONTAINER_NOT_FOUND;
  names.erase(end, names.end());
  // The container's token objects go with it.
  Bytes nameForm(pName, pName + strlen(pName) + 1);
  for (auto it = t->objects.begin(); it != t->objects.end();) {
    const Bytes* v = it->second.Get(CKA_VENDOR_CONTAINER);
    if (v && *v == nameForm)
      it = t->objects.erase(it);
    else
      ++it;
  }
  c.Dirty();
  return c.Commit();
}

static CK_RV E_GetPinInfo(CK_SLOT_ID slotID, AUX_PIN_INFO_PTR pInfo) {
  ENTER("E_GetPinInfo");
  if (!pInfo) return CKR_ARGUMENTS_BAD;
  Token* t;
  if (CK_RV rv = TokenOf(c, slotID, &t)) return rv;
  AUX_PIN_INFO info;
  memset(&info, 0, sizeof info);
  info.bUserPinTriesLeft = static_cast<CK_BYTE>(std::min<CK_ULONG>(t->user.tries, 255));
  info.flags = UserPinFlags(*t);
  memcpy(pInfo, &info, sizeof info);
  return CKR_OK;
}

static CK_RV E_SetEventCallback(AUX_EVENT_CALLBACK pCallback) {
  {
    Call c;
    if (CK_RV f = TakeFault("E_SetEventCallback")) return f;
  }
  SetCallback(pCallback);
  return CKR_OK;
}

static CK_RV E_GetTokenSetting(CK_SLOT_ID slotID, char* pSetting, CK_ULONG_PTR pulSettingLen) {
  ENTER("E_GetTokenSetting");
  if (!pulSettingLen) return CKR_ARGUMENTS_BAD;
  Token* t;
  if (CK_RV rv = TokenOf(c, slotID, &t)) return rv;
  bool done;
  return Deliver(t->setting, reinterpret_cast<CK_BYTE_PTR>(pSetting), pulSettingLen, &done);
}

static CK_RV AuxReserved() { return CKR_FUNCTION_NOT_SUPPORTED; }

static AUX_FUNCTION_LIST g_auxList = {
    AuxReserved,       AuxReserved,       E_GetTokenProperty, AuxReserved,  AuxReserved,
    E_EnumContainers,  E_CreateContainer, E_DeleteContainer,  E_GetPinInfo, AuxReserved,
    E_SetEventCallback, E_GetTokenSetting,
};

TSIM_EXPORT CK_RV E_GetAuxFunctionList(AUX_FUNCTION_LIST_PTR_PTR ppAuxFunctionList) {
  {
    Call c;
    if (CK_RV f = TakeFault("E_GetAuxFunctionList")) return f;
  }
  if (!ppAuxFunctionList) return CKR_ARGUMENTS_BAD;
  AUX_FUNCTION_LIST* p = &g_auxList;
  memcpy(ppAuxFunctionList, &p, sizeof p);
  return CKR_OK;
}

TSIM_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList);

static CK_FUNCTION_LIST g_list = {
    {2, 20},
    C_Initialize,
    C_Finalize,
    C_GetInfo,
    C_GetFunctionList,
    E_GetAuxFunctionList,
    C_GetSlotList,
    C_GetSlotInfo,
    C_GetTokenInfo,
    C_GetMechanismList,
    C_GetMechanismInfo,
    C_InitToken,
    C_InitPIN,
    C_SetPIN,
    C_OpenSession,
    C_CloseSession,
    C_CloseAllSessions,
    C_GetSessionInfo,
    C_GetOperationState,
    C_SetOperationState,
    C_Login,
    C_Logout,
    C_CreateObject,
    C_CopyObject,
    C_DestroyObject,
    C_GetObjectSize,
    C_GetAttributeValue,
    C_SetAttributeValue,
    C_FindObjectsInit,
    C_FindObjects,
    C_FindObjectsFinal,
    C_EncryptInit,
    C_Encrypt,
    C_EncryptUpdate,
    C_EncryptFinal,
    C_DecryptInit,
    C_Decrypt,
    C_DecryptUpdate,
    C_DecryptFinal,
    C_DigestInit,
    C_Digest,
    C_DigestUpdate,
    C_DigestKey,
    C_DigestFinal,
    C_SignInit,
    C_Sign,
    C_SignUpdate,
    C_SignFinal,
    C_SignRecoverInit,
    C_SignRecover,
    C_VerifyInit,
    C_Verify,
    C_VerifyUpdate,
    C_VerifyFinal,
    C_VerifyRecoverInit,
    C_VerifyRecover,
    C_DigestEncryptUpdate,
    C_DecryptDigestUpdate,
    C_SignEncryptUpdate,
    C_DecryptVerifyUpdate,
    C_GenerateKey,
    C_GenerateKeyPair,
    C_WrapKey,
    C_UnwrapKey,
    C_DeriveKey,
    C_SeedRandom,
    C_GenerateRandom,
    C_GetFunctionStatus,
    C_CancelFunction,
    C_WaitForSlotEvent,
};

TSIM_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
  {
    Call c;
    if (CK_RV f = TakeFault("C_GetFunctionList")) return f;
  }
  if (!ppFunctionList) return CKR_ARGUMENTS_BAD;
  CK_FUNCTION_LIST* p = &g_list;
  memcpy(ppFunctionList, &p, sizeof p);
  return CKR_OK;
}

}  // extern "C"
