// Test control: states that only hardware makes. Each call changes the
// library's state before it returns; only the event callback comes later.
#include <algorithm>

#include "tovrap11_control.h"
#include "tsim.h"

using namespace tsim;

namespace {

struct Ctl {
  std::unique_lock<std::mutex> lk{Lib().mu};
  Library& L = Lib();
  bool open = false;
  ~Ctl() {
    if (open) L.store.Abort();
  }
  CK_RV Open() {
    if (!L.store.Begin()) return CKR_DEVICE_ERROR;
    open = true;
    return CKR_OK;
  }
  CK_RV Commit() {
    open = false;
    return L.store.Commit() ? CKR_OK : CKR_DEVICE_ERROR;
  }
  CK_RV SlotOf(CK_SLOT_ID id, Slot** s) {
    if (CK_RV rv = Open()) return rv;
    auto it = L.store.Data().slots.find(id);
    if (it == L.store.Data().slots.end()) return CKR_SLOT_ID_INVALID;
    *s = &it->second;
    return CKR_OK;
  }
  // The slot's token, present or not.
  CK_RV TokenOf(CK_SLOT_ID id, Token** t) {
    Slot* s;
    if (CK_RV rv = SlotOf(id, &s)) return rv;
    if (!s->token) return CKR_TOKEN_NOT_PRESENT;
    *t = &*s->token;
    return CKR_OK;
  }
  CK_RV Changed() {
    L.store.MarkDirty();
    return Commit();
  }
};

}  // namespace

extern "C" {

TSIM_EXPORT CK_RV TSIM_AddSlot(CK_SLOT_ID slot) {
  Ctl c;
  if (CK_RV rv = c.Open()) return rv;
  auto& slots = c.L.store.Data().slots;
  if (slots.count(slot)) return CKR_ARGUMENTS_BAD;
  slots[slot] = EmptySlot(slot);
  return c.Changed();
}

TSIM_EXPORT CK_RV TSIM_DeleteSlot(CK_SLOT_ID slot) {
  Ctl c;
  Slot* s;
  if (CK_RV rv = c.SlotOf(slot, &s)) return rv;
  c.L.store.Data().slots.erase(slot);
  DropSlotSessions(slot);
  return c.Changed();
}

TSIM_EXPORT CK_RV TSIM_SetText(CK_SLOT_ID slot, CK_ULONG field, const void* bytes, CK_ULONG len) {
  Ctl c;
  if (!bytes && len > 0) return CKR_ARGUMENTS_BAD;
  Slot* s;
  if (CK_RV rv = c.SlotOf(slot, &s)) return rv;
  Bytes* target = nullptr;
  size_t width = 0;
  Token* t = s->token ? &*s->token : nullptr;
  switch (field) {
    case TSIM_SLOT_DESCRIPTION: target = &s->description; width = 64; break;
    case TSIM_SLOT_MANUFACTURER: target = &s->manufacturer; width = 32; break;
    case TSIM_TOKEN_LABEL: if (t) { target = &t->label; width = 32; } break;
    case TSIM_TOKEN_MANUFACTURER: if (t) { target = &t->manufacturer; width = 32; } break;
    case TSIM_TOKEN_MODEL: if (t) { target = &t->model; width = 16; } break;
    case TSIM_TOKEN_SERIAL: if (t) { target = &t->serial; width = 16; } break;
    default: return CKR_ARGUMENTS_BAD;
  }
  if (!target) return CKR_TOKEN_NOT_PRESENT;
  if (len > width) return CKR_ARGUMENTS_BAD;
  *target = Padded(bytes ? bytes : "", len, width);
  return c.Changed();
}

TSIM_EXPORT CK_RV TSIM_SetSlotFlags(CK_SLOT_ID slot, CK_FLAGS flags) {
  Ctl c;
  Slot* s;
  if (CK_RV rv = c.SlotOf(slot, &s)) return rv;
  s->flags = flags & ~CKF_TOKEN_PRESENT;
  return c.Changed();
}

TSIM_EXPORT CK_RV TSIM_SetTokenFlags(CK_SLOT_ID slot, CK_FLAGS flags) {
  Ctl c;
  Token* t;
  if (CK_RV rv = c.TokenOf(slot, &t)) return rv;
  t->flags = flags;
  return c.Changed();
}

static CK_RV SetPresence(CK_SLOT_ID slot, bool present) {
  CK_ULONG code;
  {
    Ctl c;
    Slot* s;
    if (CK_RV rv = c.SlotOf(slot, &s)) return rv;
    if (s->present == present) return CKR_OK;
    s->present = present;
    if (present && !s->token) s->token = FactoryToken(slot);
    if (CK_RV rv = c.Changed()) return rv;
    if (!present) DropSlotSessions(slot);
    QueueSlotEvent(slot);
    code = present ? c.L.insertedCode : c.L.removedCode;
  }
  if (code) PostEvent(slot, code);
  return CKR_OK;
}

TSIM_EXPORT CK_RV TSIM_InsertToken(CK_SLOT_ID slot) { return SetPresence(slot, true); }
TSIM_EXPORT CK_RV TSIM_RemoveToken(CK_SLOT_ID slot) { return SetPresence(slot, false); }

TSIM_EXPORT CK_RV TSIM_SetPresenceEventCodes(CK_ULONG insertedCode, CK_ULONG removedCode) {
  Ctl c;
  c.L.insertedCode = insertedCode;
  c.L.removedCode = removedCode;
  return CKR_OK;
}

TSIM_EXPORT CK_RV TSIM_FireEvent(CK_SLOT_ID slot, CK_ULONG code) {
  PostEvent(slot, code);
  return CKR_OK;
}

TSIM_EXPORT CK_RV TSIM_WaitEventsDelivered(CK_ULONG timeoutMs) { return WaitEventsDelivered(timeoutMs); }

TSIM_EXPORT CK_RV TSIM_SetPin(CK_SLOT_ID slot, CK_USER_TYPE user, const void* pin, CK_ULONG len) {
  Ctl c;
  if ((user != CKU_USER && user != CKU_SO) || (!pin && len > 0) || len > 64) return CKR_ARGUMENTS_BAD;
  Token* t;
  if (CK_RV rv = c.TokenOf(slot, &t)) return rv;
  PinRecord& r = user == CKU_USER ? t->user : t->so;
  tsim::SetPin(&r, static_cast<const uint8_t*>(pin ? pin : ""), len);
  r.tries = r.maxTries;
  return c.Changed();
}

TSIM_EXPORT CK_RV TSIM_SetPinTries(CK_SLOT_ID slot, CK_USER_TYPE user, CK_ULONG triesLeft, CK_ULONG maxTries) {
  Ctl c;
  if (user != CKU_USER && user != CKU_SO) return CKR_ARGUMENTS_BAD;
  Token* t;
  if (CK_RV rv = c.TokenOf(slot, &t)) return rv;
  PinRecord& r = user == CKU_USER ? t->user : t->so;
  if (maxTries) r.maxTries = maxTries;
  if (triesLeft > r.maxTries) return CKR_ARGUMENTS_BAD;
  r.tries = triesLeft;
  return c.Changed();
}

TSIM_EXPORT CK_RV TSIM_SetPinFlags(CK_SLOT_ID slot, CK_FLAGS flags) {
  Ctl c;
  Token* t;
  if (CK_RV rv = c.TokenOf(slot, &t)) return rv;
  t->pinFlagsOverride = flags;
  return c.Changed();
}

TSIM_EXPORT CK_RV TSIM_SetTokenProperty(CK_SLOT_ID slot, CK_ULONG propertyId, const void* value, CK_ULONG len) {
  Ctl c;
  if (!value && len > 0) return CKR_ARGUMENTS_BAD;
  Token* t;
  if (CK_RV rv = c.TokenOf(slot, &t)) return rv;
  const uint8_t* p = static_cast<const uint8_t*>(value);
  t->properties[propertyId] = Bytes(p, p + len);
  return c.Changed();
}

TSIM_EXPORT CK_RV TSIM_SetTokenSetting(CK_SLOT_ID slot, const void* value, CK_ULONG len) {
  Ctl c;
  if (!value && len > 0) return CKR_ARGUMENTS_BAD;
  Token* t;
  if (CK_RV rv = c.TokenOf(slot, &t)) return rv;
  const uint8_t* p = static_cast<const uint8_t*>(value);
  t->setting = Bytes(p, p + len);
  return c.Changed();
}

TSIM_EXPORT CK_RV TSIM_SetContainerNames(CK_SLOT_ID slot, const char* names, CK_ULONG len) {
  Ctl c;
  if (!names && len > 0) return CKR_ARGUMENTS_BAD;
  Token* t;
  if (CK_RV rv = c.TokenOf(slot, &t)) return rv;
  t->containers.clear();
  size_t i = 0;
  while (i < len) {
    size_t j = i;
    while (j < len && names[j] != 0) ++j;
    if (j > i) t->containers.emplace_back(names + i, j - i);
    i = j + 1;
  }
  return c.Changed();
}

TSIM_EXPORT CK_RV TSIM_FailCall(const char* function, CK_RV rv, CK_ULONG skip, CK_ULONG times) {
  Ctl c;
  if (!function || times == 0) return CKR_ARGUMENTS_BAD;
  c.L.faults[function] = Fault{rv, skip, times};
  return CKR_OK;
}

TSIM_EXPORT CK_RV TSIM_FailNextCall(const char* function, CK_RV rv) { return TSIM_FailCall(function, rv, 0, 1); }

TSIM_EXPORT CK_RV TSIM_ClearFailures(void) {
  Ctl c;
  c.L.faults.clear();
  return CKR_OK;
}

TSIM_EXPORT CK_RV TSIM_ForceNextObjectHandle(CK_OBJECT_HANDLE handle) {
  Ctl c;
  c.L.forcedHandle = handle;
  return CKR_OK;
}

TSIM_EXPORT CK_RV TSIM_RefuseInitWhileActive(CK_BBOOL refuse) {
  Ctl c;
  c.L.refuseInitWhileActive = refuse != CK_FALSE;
  return CKR_OK;
}

TSIM_EXPORT CK_RV TSIM_CrashDuringNextWrite(CK_ULONG bytesWritten) {
  Ctl c;
  c.L.store.crashAfter = static_cast<long>(bytesWritten);
  return CKR_OK;
}

TSIM_EXPORT CK_RV TSIM_CrashAfterNextReplace(void) {
  Ctl c;
  c.L.store.crashAfterReplace = true;
  return CKR_OK;
}

TSIM_EXPORT CK_RV TSIM_GetStoreStatus(void) {
  Ctl c;
  return c.Open();
}

}  // extern "C"
