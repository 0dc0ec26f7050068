// Security descriptors: absolute ones built by the caller, and self-relative
// ones converted from descriptor strings. Nothing on Linux enforces them;
// they are kept in the Windows binary form so that callers see real data.
#include <stdlib.h>

#include <string>
#include <vector>

#include <sddl.h>
#include <windows.h>

namespace {

#pragma pack(push, 1)
struct RelativeDescriptor {
  BYTE Revision;
  BYTE Sbz1;
  SECURITY_DESCRIPTOR_CONTROL Control;
  DWORD Owner;
  DWORD Group;
  DWORD Sacl;
  DWORD Dacl;
};
#pragma pack(pop)
static_assert(sizeof(RelativeDescriptor) == 20, "self-relative descriptor header");

const WORD kDaclProtected = 0x1000, kSaclProtected = 0x2000;
const WORD kDaclAutoInherited = 0x0400, kSaclAutoInherited = 0x0800;
const WORD kDaclAutoInheritReq = 0x0100, kSaclAutoInheritReq = 0x0200;

using Bytes = std::vector<BYTE>;

void PutDword(Bytes& out, DWORD v) {
  for (int i = 0; i < 4; ++i) out.push_back((BYTE)(v >> (8 * i)));
}

void PutWordAt(Bytes& out, size_t at, WORD v) {
  out[at] = (BYTE)v;
  out[at + 1] = (BYTE)(v >> 8);
}

// "S-1-16-4096" or a two-letter alias -> the binary SID.
bool ParseSid(const std::string& text, Bytes* sid) {
  static const struct {
    const char* alias;
    const char* sid;
  } kAliases[] = {
      {"LW", "S-1-16-4096"},  {"ME", "S-1-16-8192"},   {"HI", "S-1-16-12288"}, {"SI", "S-1-16-16384"},
      {"WD", "S-1-1-0"},      {"CO", "S-1-3-0"},       {"AU", "S-1-5-11"},     {"SY", "S-1-5-18"},
      {"LS", "S-1-5-19"},     {"NS", "S-1-5-20"},      {"BA", "S-1-5-32-544"}, {"BU", "S-1-5-32-545"},
  };
  std::string s = text;
  for (const auto& a : kAliases) {
    if (s == a.alias) s = a.sid;
  }
  if (s.size() < 4 || s.compare(0, 4, "S-1-") != 0) return false;
  std::vector<unsigned long long> parts;
  size_t pos = 4;
  while (pos <= s.size()) {
    size_t dash = s.find('-', pos);
    std::string part = s.substr(pos, dash == std::string::npos ? std::string::npos : dash - pos);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) return false;
    parts.push_back(strtoull(part.c_str(), nullptr, 10));
    if (dash == std::string::npos) break;
    pos = dash + 1;
  }
  if (parts.empty() || parts.size() > 16 || parts[0] > 0xFFFFFFFFFFFFULL) return false;
  sid->clear();
  sid->push_back(1);
  sid->push_back((BYTE)(parts.size() - 1));
  for (int i = 5; i >= 0; --i) sid->push_back((BYTE)(parts[0] >> (8 * i)));
  for (size_t i = 1; i < parts.size(); ++i) {
    if (parts[i] > 0xFFFFFFFFULL) return false;
    PutDword(*sid, (DWORD)parts[i]);
  }
  return true;
}

bool ParseRights(const std::string& text, DWORD* mask) {
  static const struct {
    const char* name;
    DWORD bits;
  } kRights[] = {
      {"GA", 0x10000000}, {"GX", 0x20000000}, {"GW", 0x40000000}, {"GR", 0x80000000}, {"SD", 0x00010000},
      {"RC", 0x00020000}, {"WD", 0x00040000}, {"WO", 0x00080000}, {"FA", 0x001F01FF}, {"FR", 0x00120089},
      {"FW", 0x00120116}, {"FX", 0x001200A0}, {"KA", 0x000F003F}, {"KR", 0x00020019}, {"KW", 0x00020006},
      {"NW", SYSTEM_MANDATORY_LABEL_NO_WRITE_UP}, {"NR", SYSTEM_MANDATORY_LABEL_NO_READ_UP},
      {"NX", SYSTEM_MANDATORY_LABEL_NO_EXECUTE_UP},
  };
  *mask = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    char* end = nullptr;
    *mask = (DWORD)strtoul(text.c_str(), &end, 16);
    return *end == '\0';
  }
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    std::string pair = text.substr(i, 2);
    bool known = false;
    for (const auto& r : kRights) {
      if (pair == r.name) {
        *mask |= r.bits;
        known = true;
      }
    }
    if (!known) return false;
  }
  return true;
}

bool ParseAceFlags(const std::string& text, BYTE* flags) {
  static const struct {
    const char* name;
    BYTE bits;
  } kFlags[] = {{"OI", 0x01}, {"CI", 0x02}, {"NP", 0x04}, {"IO", 0x08}, {"ID", 0x10}, {"SA", 0x40}, {"FA", 0x80}};
  *flags = 0;
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    bool known = false;
    for (const auto& f : kFlags) {
      if (text.compare(i, 2, f.name) == 0) {
        *flags |= f.bits;
        known = true;
      }
    }
    if (!known) return false;
  }
  return true;
}

// "(ML;;NW;;;LW)" without its parentheses -> one ACE.
bool ParseAce(const std::string& text, bool systemList, Bytes* ace) {
  std::vector<std::string> fields;
  size_t pos = 0;
  for (;;) {
    size_t semi = text.find(';', pos);
    fields.push_back(text.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos));
    if (semi == std::string::npos) break;
    pos = semi + 1;
  }
  if (fields.size() != 6 || !fields[3].empty() || !fields[4].empty()) return false;
  BYTE type;
  if (fields[0] == "A" && !systemList) type = 0x00;
  else if (fields[0] == "D" && !systemList) type = 0x01;
  else if (fields[0] == "AU" && systemList) type = 0x02;
  else if (fields[0] == "ML" && systemList) type = SYSTEM_MANDATORY_LABEL_ACE_TYPE;
  else return false;
  BYTE flags;
  DWORD mask;
  Bytes sid;
  if (!ParseAceFlags(fields[1], &flags) || !ParseRights(fields[2], &mask) || !ParseSid(fields[5], &sid)) {
    return false;
  }
  ace->clear();
  ace->push_back(type);
  ace->push_back(flags);
  ace->push_back(0);
  ace->push_back(0);
  PutDword(*ace, mask);
  ace->insert(ace->end(), sid.begin(), sid.end());
  PutWordAt(*ace, 2, (WORD)ace->size());
  return true;
}

struct Parsed {
  WORD control = SE_SELF_RELATIVE;
  Bytes owner, group;
  bool hasSacl = false, hasDacl = false;
  Bytes sacl, dacl;
};

bool ParseList(const std::string& text, size_t* pos, bool systemList, WORD* control, Bytes* acl) {
  // Flags of the list, then the ACEs.
  while (*pos < text.size() && text[*pos] != '(') {
    if (text.compare(*pos, 2, "AI") == 0) {
      *control |= systemList ? kSaclAutoInherited : kDaclAutoInherited;
      *pos += 2;
    } else if (text.compare(*pos, 2, "AR") == 0) {
      *control |= systemList ? kSaclAutoInheritReq : kDaclAutoInheritReq;
      *pos += 2;
    } else if (text[*pos] == 'P') {
      *control |= systemList ? kSaclProtected : kDaclProtected;
      *pos += 1;
    } else {
      break;
    }
  }
  Bytes aces;
  WORD count = 0;
  while (*pos < text.size() && text[*pos] == '(') {
    size_t close = text.find(')', *pos);
    if (close == std::string::npos) return false;
    Bytes ace;
    if (!ParseAce(text.substr(*pos + 1, close - *pos - 1), systemList, &ace)) return false;
    aces.insert(aces.end(), ace.begin(), ace.end());
    ++count;
    *pos = close + 1;
  }
  acl->clear();
  acl->push_back(ACL_REVISION);
  acl->push_back(0);
  acl->push_back(0);
  acl->push_back(0);
  acl->push_back((BYTE)count);
  acl->push_back((BYTE)(count >> 8));
  acl->push_back(0);
  acl->push_back(0);
  acl->insert(acl->end(), aces.begin(), aces.end());
  PutWordAt(*acl, 2, (WORD)acl->size());
  return true;
}

bool ParseDescriptor(const std::string& text, Parsed* out) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (pos + 1 >= text.size() || text[pos + 1] != ':') return false;
    char section = text[pos];
    pos += 2;
    if (section == 'O' || section == 'G') {
      size_t end = pos;
      while (end < text.size() && !(end + 1 < text.size() && text[end + 1] == ':')) ++end;
      Bytes sid;
      if (!ParseSid(text.substr(pos, end - pos), &sid)) return false;
      (section == 'O' ? out->owner : out->group) = sid;
      pos = end;
    } else if (section == 'D' || section == 'S') {
      bool system = section == 'S';
      if (!ParseList(text, &pos, system, &out->control, system ? &out->sacl : &out->dacl)) return false;
      (system ? out->hasSacl : out->hasDacl) = true;
      out->control |= system ? SE_SACL_PRESENT : SE_DACL_PRESENT;
    } else {
      return false;
    }
  }
  return true;
}

// The descriptor's parts, whichever form it is in.
bool Parts(PSECURITY_DESCRIPTOR descriptor, WORD* control, PACL* sacl, PACL* dacl) {
  const BYTE* raw = static_cast<const BYTE*>(descriptor);
  if (raw == nullptr || raw[0] != SECURITY_DESCRIPTOR_REVISION) return false;
  const SECURITY_DESCRIPTOR* absolute = static_cast<const SECURITY_DESCRIPTOR*>(descriptor);
  *control = absolute->Control;
  if (*control & SE_SELF_RELATIVE) {
    const RelativeDescriptor* relative = static_cast<const RelativeDescriptor*>(descriptor);
    *sacl = relative->Sacl ? (PACL)(raw + relative->Sacl) : nullptr;
    *dacl = relative->Dacl ? (PACL)(raw + relative->Dacl) : nullptr;
  } else {
    *sacl = absolute->Sacl;
    *dacl = absolute->Dacl;
  }
  return true;
}

BOOL GetList(PSECURITY_DESCRIPTOR descriptor, bool system, LPBOOL present, PACL* list, LPBOOL defaulted) {
  WORD control;
  PACL sacl, dacl;
  if (present == nullptr || list == nullptr || defaulted == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!Parts(descriptor, &control, &sacl, &dacl)) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return FALSE;
  }
  *present = (control & (system ? SE_SACL_PRESENT : SE_DACL_PRESENT)) ? TRUE : FALSE;
  *list = *present ? (system ? sacl : dacl) : nullptr;
  *defaulted = (control & (system ? SE_SACL_DEFAULTED : SE_DACL_DEFAULTED)) ? TRUE : FALSE;
  return TRUE;
}

BOOL SetList(PSECURITY_DESCRIPTOR descriptor, bool system, BOOL present, PACL list, BOOL defaulted) {
  SECURITY_DESCRIPTOR* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
  if (sd == nullptr || sd->Revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return FALSE;
  }
  if (sd->Control & SE_SELF_RELATIVE) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  WORD presentBit = system ? SE_SACL_PRESENT : SE_DACL_PRESENT;
  WORD defaultedBit = system ? SE_SACL_DEFAULTED : SE_DACL_DEFAULTED;
  sd->Control &= (WORD)~(presentBit | defaultedBit);
  PACL& slot = system ? sd->Sacl : sd->Dacl;
  if (present) {
    sd->Control |= presentBit;
    if (defaulted) sd->Control |= defaultedBit;
    slot = list;
  } else {
    slot = nullptr;
  }
  return TRUE;
}

}  // namespace

WINADVAPI BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision) {
  if (dwRevision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return FALSE;
  }
  if (pSecurityDescriptor == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  memset(pSecurityDescriptor, 0, sizeof(SECURITY_DESCRIPTOR));
  static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor)->Revision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
}

WINADVAPI BOOL WINAPI IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor) {
  WORD control;
  PACL sacl, dacl;
  return Parts(pSecurityDescriptor, &control, &sacl, &dacl) ? TRUE : FALSE;
}

WINADVAPI BOOL WINAPI GetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, LPBOOL lpbSaclPresent,
                                                PACL* pSacl, LPBOOL lpbSaclDefaulted) {
  return GetList(pSecurityDescriptor, true, lpbSaclPresent, pSacl, lpbSaclDefaulted);
}

WINADVAPI BOOL WINAPI SetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bSaclPresent,
                                                PACL pSacl, BOOL bSaclDefaulted) {
  return SetList(pSecurityDescriptor, true, bSaclPresent, pSacl, bSaclDefaulted);
}

WINADVAPI BOOL WINAPI GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, LPBOOL lpbDaclPresent,
                                                PACL* pDacl, LPBOOL lpbDaclDefaulted) {
  return GetList(pSecurityDescriptor, false, lpbDaclPresent, pDacl, lpbDaclDefaulted);
}

WINADVAPI BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent,
                                                PACL pDacl, BOOL bDaclDefaulted) {
  return SetList(pSecurityDescriptor, false, bDaclPresent, pDacl, bDaclDefaulted);
}

WINADVAPI BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorA(LPCSTR StringSecurityDescriptor,
                                                                          DWORD StringSDRevision,
                                                                          PSECURITY_DESCRIPTOR* SecurityDescriptor,
                                                                          PULONG SecurityDescriptorSize) {
  if (StringSDRevision != SDDL_REVISION_1) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return FALSE;
  }
  if (StringSecurityDescriptor == nullptr || SecurityDescriptor == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  try {
    std::string text;
    for (const char* p = StringSecurityDescriptor; *p != '\0'; ++p) {
      if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') text += *p;
    }
    Parsed parsed;
    if (!ParseDescriptor(text, &parsed)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    Bytes out(sizeof(RelativeDescriptor), 0);
    RelativeDescriptor header = {};
    header.Revision = SECURITY_DESCRIPTOR_REVISION;
    header.Control = parsed.control;
    auto append = [&](const Bytes& part) {
      DWORD offset = (DWORD)out.size();
      out.insert(out.end(), part.begin(), part.end());
      return offset;
    };
    if (parsed.hasSacl) header.Sacl = append(parsed.sacl);
    if (parsed.hasDacl) header.Dacl = append(parsed.dacl);
    if (!parsed.owner.empty()) header.Owner = append(parsed.owner);
    if (!parsed.group.empty()) header.Group = append(parsed.group);
    memcpy(out.data(), &header, sizeof(header));
    void* block = LocalAlloc(LMEM_FIXED, out.size());
    if (block == nullptr) return FALSE;
    memcpy(block, out.data(), out.size());
    *SecurityDescriptor = block;
    if (SecurityDescriptorSize != nullptr) *SecurityDescriptorSize = (ULONG)out.size();
    return TRUE;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}
