// Certificate contexts on OpenSSL's decoder: creation, release, the simple
// display name and the enhanced key usage.
#include "crypt32_internal.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

namespace crypt32 {
namespace {

using Bytes = std::vector<BYTE>;

// Passing a null output pointer makes the i2d function allocate the buffer itself, so the bytes
// are copied out and the buffer goes back through OPENSSL_free. An encoding failure yields an
// empty vector.
template <class T, class I2d>
Bytes Encode(I2d i2d, const T* value) {
  unsigned char* out = nullptr;
  int n = i2d(value, &out);
  if (n <= 0) return {};
  Bytes der(out, out + n);
  OPENSSL_free(out);
  return der;
}

struct Algorithm {
  // Dotted text of the identifier; the parameters beside it keep their own tag and length, and
  // stay empty when the identifier carries none.
  std::string oid;
  Bytes parameters;
};

// An AlgorithmIdentifier's OID text and its parameters' encoding, read back
// from the DER of the whole identifier.
bool SplitAlgorithm(const BYTE* p, size_t n, const ASN1_OBJECT* oid, Algorithm* out) {
  // What follows the OID inside the sequence is the parameters. For 30 0D, an 11-byte OID element
  // and 05 00, seq.length is 13 and id.total is 11, so the parameters become the two bytes 05 00.
  Tlv seq, id;
  if (ReadSequence(p, n, &seq) != 0 || ReadTlv(seq.content, seq.length, &id) != 0) return false;
  out->oid = OidText(oid);
  out->parameters.assign(seq.content + id.total, seq.content + seq.length);
  return true;
}

// Bits without the leading count octet, and how many low bits of the last byte don't count. The
// default, empty with zero unused, stands for an absent optional field.
struct BitString {
  Bytes bits;
  DWORD unused = 0;
};

bool SplitBitString(const Bytes& der, BitString* out) {
  Tlv t;
  // The first content octet of a BIT STRING is its unused-bit count, so an element with no content
  // is malformed. For 03 02 05 A0, unused becomes 5 and bits the single byte A0.
  if (ReadTlv(der.data(), der.size(), &t) != 0 || t.length == 0) return false;
  out->unused = t.content[0] & 7;
  out->bits.assign(t.content + 1, t.content + t.length);
  return true;
}

// Days from 1970-01-01 to a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so a leap day falls at the end of its year. For 1970-01-01, y
  // becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  // Rounds down for negative years too, where plain division would round towards zero and make yoe
  // negative.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool ToFileTime(const ASN1_TIME* time, FILETIME* out) {
  struct tm tm {};
  // The null test has to come first, because ASN1_TIME_to_tm takes a null time to mean the current
  // time.
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return false;
  // The broken-down time is in GMT, so the seconds are worked out directly rather than through
  // mktime, which would apply the local time zone.
  int64_t seconds = DaysFromCivil(tm.tm_year + 1900LL, tm.tm_mon + 1LL, tm.tm_mday) * 86400 + tm.tm_hour * 3600LL +
                    tm.tm_min * 60LL + tm.tm_sec;
  // FILETIME counts 100 ns steps from 1601-01-01; nothing earlier exists.
  int64_t since1601 = std::max<int64_t>(seconds + 11644473600LL, 0);
  // 1970-01-01 gives 11644473600 seconds and so 116444736000000000 ticks. Even the year 9999 stays
  // well inside 64 bits, and a date before 1601 has already become 0.
  uint64_t ticks = (uint64_t)since1601 * 10000000ULL;
  out->dwLowDateTime = (DWORD)ticks;
  out->dwHighDateTime = (DWORD)(ticks >> 32);
  return true;
}

// One certificate extension; value holds what is inside the OCTET STRING, without that string's
// own tag and length.
struct Extension {
  std::string oid;
  BOOL critical;
  Bytes value;
};

// Everything a context holds, gathered before it is laid out in one block.
struct CertParts {
  Bytes encoded;
  DWORD version = 0;
  Bytes serial;  // little-endian
  Algorithm signature;
  Bytes issuer, subject;
  FILETIME notBefore{}, notAfter{};
  Algorithm keyAlgorithm;
  BitString key, issuerUid, subjectUid;
  std::vector<Extension> extensions;
};

// Copies each field out of the decoded certificate, so parts does not depend on x afterwards. On
// false, parts may be half filled and must be discarded. The encoded member is left for the caller
// to set.
bool Gather(X509* x, CertParts* parts) {
  // The number is zero-based: 0 is v1 and 2 is v3, the highest accepted.
  long version = X509_get_version(x);
  if (version < 0 || version > 2) return false;
  parts->version = (DWORD)version;

  // The INTEGER's content octets, least significant first.
  Bytes serial = Encode(i2d_ASN1_INTEGER, X509_get0_serialNumber(x));
  // Working from the DER keeps the sign octet that OpenSSL's integer object leaves out. A serial
  // of 255 is encoded as 02 02 00 FF and ends up as FF 00.
  Tlv t;
  if (ReadTlv(serial.data(), serial.size(), &t) != 0) return false;
  parts->serial.assign(t.content, t.content + t.length);
  std::reverse(parts->serial.begin(), parts->serial.end());

  const X509_ALGOR* sigAlg = X509_get0_tbs_sigalg(x);
  const ASN1_OBJECT* sigOid = nullptr;
  X509_ALGOR_get0(&sigOid, nullptr, nullptr, sigAlg);
  Bytes sigDer = Encode(i2d_X509_ALGOR, sigAlg);
  if (!SplitAlgorithm(sigDer.data(), sigDer.size(), sigOid, &parts->signature)) return false;

  // The returned DER still belongs to the name object, so it is copied at once.
  for (auto [name, out] : {std::pair{X509_get_issuer_name(x), &parts->issuer},
                           std::pair{X509_get_subject_name(x), &parts->subject}}) {
    const unsigned char* der = nullptr;
    size_t length = 0;
    if (X509_NAME_get0_der(name, &der, &length) != 1) return false;
    out->assign(der, der + length);
  }

  if (!ToFileTime(X509_get0_notBefore(x), &parts->notBefore) ||
      !ToFileTime(X509_get0_notAfter(x), &parts->notAfter))
    return false;

  X509_PUBKEY* pub = X509_get_X509_PUBKEY(x);
  ASN1_OBJECT* keyOid = nullptr;
  if (pub == nullptr || X509_PUBKEY_get0_param(&keyOid, nullptr, nullptr, nullptr, pub) != 1) return false;
  // The encoding is a sequence of the algorithm identifier followed by the key's BIT STRING, so
  // algId.total is both the length of the first and the offset of the second.
  Bytes spki = Encode(i2d_X509_PUBKEY, pub);
  Tlv spkiSeq, algId, keyBits;
  if (ReadSequence(spki.data(), spki.size(), &spkiSeq) != 0 ||
      ReadTlv(spkiSeq.content, spkiSeq.length, &algId) != 0 ||
      !SplitAlgorithm(spkiSeq.content, algId.total, keyOid, &parts->keyAlgorithm) ||
      ReadTlv(spkiSeq.content + algId.total, spkiSeq.length - algId.total, &keyBits) != 0)
    return false;
  // The copy includes the tag and length, since SplitBitString parses the element from its header.
  Bytes keyDer(spkiSeq.content + algId.total, spkiSeq.content + algId.total + keyBits.total);
  if (!SplitBitString(keyDer, &parts->key)) return false;

  const ASN1_BIT_STRING* issuerUid = nullptr;
  const ASN1_BIT_STRING* subjectUid = nullptr;
  X509_get0_uids(x, &issuerUid, &subjectUid);
  // A null pointer means the certificate has no such identifier; the matching member then keeps
  // its empty default and that is no failure.
  if ((issuerUid && !SplitBitString(Encode(i2d_ASN1_BIT_STRING, issuerUid), &parts->issuerUid)) ||
      (subjectUid && !SplitBitString(Encode(i2d_ASN1_BIT_STRING, subjectUid), &parts->subjectUid)))
    return false;

  int count = X509_get_ext_count(x);
  for (int i = 0; i < count; ++i) {
    X509_EXTENSION* ext = X509_get_ext(x, i);
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
    const BYTE* value = ASN1_STRING_get0_data(data);
    // Certificate order is kept and repeated OIDs are not merged, so a later search by OID meets
    // the first one.
    parts->extensions.push_back({OidText(X509_EXTENSION_get_object(ext)), X509_EXTENSION_get_critical(ext) ? TRUE : FALSE,
                                 Bytes(value, value + ASN1_STRING_length(data))});
  }
  return true;
}

// The context, its CERT_INFO and everything they point to, in one block.
void LayOut(const CertParts& parts, BlockBuilder& b) {
  // LayOut runs twice on the same parts, once to measure and once to write, so its reservations
  // must not differ between the passes. The context is reserved first because the block's own
  // address is what callers receive as the context pointer.
  size_t contextAt = b.Reserve<CERT_CONTEXT>();
  size_t infoAt = b.Reserve<CERT_INFO>();
  // The array is reserved in one piece before any strings or values are added, so element i lies
  // at extensionsAt + i * sizeof(CERT_EXTENSION).
  size_t extensionsAt = b.Reserve<CERT_EXTENSION>(parts.extensions.size());

  auto blob = [&b](const Bytes& bytes) { return CRYPT_DATA_BLOB{(DWORD)bytes.size(), b.Bytes(bytes.data(), bytes.size())}; };
  auto bits = [&b](const BitString& s) {
    return CRYPT_BIT_BLOB{(DWORD)s.bits.size(), b.Bytes(s.bits.data(), s.bits.size()), s.unused};
  };
  auto algorithm = [&](const Algorithm& a) {
    CRYPT_ALGORITHM_IDENTIFIER id{};
    id.pszObjId = b.String(a.oid);
    id.Parameters = blob(a.parameters);
    return id;
  };

  CERT_INFO info{};
  info.dwVersion = parts.version;
  info.SerialNumber = blob(parts.serial);
  info.SignatureAlgorithm = algorithm(parts.signature);
  info.Issuer = blob(parts.issuer);
  info.NotBefore = parts.notBefore;
  info.NotAfter = parts.notAfter;
  info.Subject = blob(parts.subject);
  info.SubjectPublicKeyInfo.Algorithm = algorithm(parts.keyAlgorithm);
  info.SubjectPublicKeyInfo.PublicKey = bits(parts.key);
  info.IssuerUniqueId = bits(parts.issuerUid);
  info.SubjectUniqueId = bits(parts.subjectUid);
  info.cExtension = (DWORD)parts.extensions.size();
  info.rgExtension = parts.extensions.empty() ? nullptr : b.At<CERT_EXTENSION>(extensionsAt);
  for (size_t i = 0; i < parts.extensions.size(); ++i) {
    CERT_EXTENSION ext{};
    ext.pszObjId = b.String(parts.extensions[i].oid);
    ext.fCritical = parts.extensions[i].critical;
    ext.Value = blob(parts.extensions[i].value);
    // Each structure is built locally and put in its reserved place once its pointers into the
    // block are known.
    b.Put(extensionsAt + i * sizeof(CERT_EXTENSION), ext);
  }
  b.Put(infoAt, info);

  CERT_CONTEXT context{};
  // Fixed, whatever encoding flags the caller passed in.
  context.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  context.pbCertEncoded = b.Bytes(parts.encoded.data(), parts.encoded.size());
  context.cbCertEncoded = (DWORD)parts.encoded.size();
  context.pCertInfo = b.At<CERT_INFO>(infoAt);
  b.Put(contextAt, context);
}

// Contexts handed out and not yet released, so that a release of anything
// else is refused instead of freeing foreign memory.
struct LiveContexts {
  // Guards the set, which is searched by address alone, so an unknown pointer is never
  // dereferenced.
  std::mutex lock;
  std::unordered_set<const void*> contexts;
};
LiveContexts& Live() {
  static LiveContexts* live = new LiveContexts;  // outlives every module's shut-down
  return *live;
}

// Call this only from inside a catch handler: the bare throw rethrows the exception being handled,
// and with none active it would end the process.
void SetErrorFromException() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    SetLastError(E_OUTOFMEMORY);
  } catch (...) {
    SetLastError(CRYPT_E_ASN1_INTERNAL);
  }
}

// The display name's text: the value in UTF-8 up to any embedded NUL, or
// nothing when it does not convert.
std::string EntryText(const X509_NAME_ENTRY* entry) {
  unsigned char* utf8 = nullptr;
  int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
  if (n < 0) return std::string();
  std::string text(reinterpret_cast<char*>(utf8), (size_t)n);
  OPENSSL_free(utf8);
  // A value that starts with a NUL becomes empty, which SimpleDisplayName treats as not found and
  // passes over.
  return text.substr(0, strnlen(text.c_str(), text.size()));
}

// The simple display name of a name: its first non-empty common name, else
// organisational unit, else organisation, else e-mail address, else the
// first attribute of the name, else nothing.
std::string SimpleDisplayName(const CERT_NAME_BLOB& blob) {
  if (blob.pbData == nullptr || blob.cbData == 0) return std::string();
  const unsigned char* p = blob.pbData;
  OpenSslErrorMark mark;
  std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> owner(d2i_X509_NAME(nullptr, &p, (long)blob.cbData),
                                                              X509_NAME_free);
  X509_NAME* name = owner.get();
  if (name == nullptr) return std::string();
  std::string result;
  bool found = false;
  // The order of this list is the order of preference. With an empty common name and an
  // organisation "Example", the first pass finds nothing usable and the third returns "Example".
  for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
    // Starting from -1 includes entry 0, and passing i back in resumes after it, so repeated
    // attributes are tried in turn until one has text.
    for (int i = X509_NAME_get_index_by_NID(name, nid, -1); i >= 0 && !found;
         i = X509_NAME_get_index_by_NID(name, nid, i)) {
      result = EntryText(X509_NAME_get_entry(name, i));
      found = !result.empty();
    }
    if (found) break;
  }
  // A name holding only a country of DE gives "DE". Only entry 0 is tried, so the result can still
  // be empty.
  if (!found && X509_NAME_entry_count(name) > 0) result = EntryText(X509_NAME_get_entry(name, 0));
  return result;
}

}  // namespace
}  // namespace crypt32

using namespace crypt32;

WINCRYPT32API PCCERT_CONTEXT WINAPI CertCreateCertificateContext(DWORD dwCertEncodingType,
                                                                 const BYTE* pbCertEncoded, DWORD cbCertEncoded) {
  // Only the certificate half of the flags is compared, so a message encoding such as
  // PKCS_7_ASN_ENCODING may be combined with it.
  if (GET_CERT_ENCODING_TYPE(dwCertEncodingType) != X509_ASN_ENCODING ||
      (pbCertEncoded == nullptr && cbCertEncoded != 0)) {
    SetLastError(E_INVALIDARG);
    return nullptr;
  }
  Tlv outer;
  // The outer sequence fixes how many bytes belong to the certificate. Anything after outer.total
  // is neither decoded nor kept in the context.
  if (DWORD error = ReadSequence(pbCertEncoded, cbCertEncoded, &outer)) {
    SetLastError(error);
    return nullptr;
  }
  // Declared outside the try so that the handler can free it; while still null, free does nothing.
  BYTE* block = nullptr;
  try {
    CertParts parts;
    // d2i_X509 advances the pointer it is given, so it gets a copy and pbCertEncoded still marks
    // the start for the later assign.
    const unsigned char* p = pbCertEncoded;
    OpenSslErrorMark mark;
    std::unique_ptr<X509, decltype(&X509_free)> x(d2i_X509(nullptr, &p, (long)outer.total), X509_free);
    if (x == nullptr || !Gather(x.get(), &parts)) {
      SetLastError(CRYPT_E_ASN1_CORRUPT);
      return nullptr;
    }
    parts.encoded.assign(pbCertEncoded, pbCertEncoded + outer.total);

    // The first pass writes nowhere and only yields the size; the second repeats the same layout
    // into a block of that size.
    BlockBuilder measure(nullptr);
    LayOut(parts, measure);
    block = static_cast<BYTE*>(std::calloc(1, measure.Size()));
    if (block == nullptr) throw std::bad_alloc();
    BlockBuilder write(block);
    LayOut(parts, write);
    LiveContexts& live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    // Registered last, when the block is complete. If the insert throws, the handler frees a block
    // that no caller has seen.
    live.contexts.insert(block);
    return reinterpret_cast<PCCERT_CONTEXT>(block);
  } catch (...) {
    std::free(block);
    SetErrorFromException();
    return nullptr;
  }
}

WINCRYPT32API BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
  if (pCertContext == nullptr) return TRUE;
  LiveContexts& live = Live();
  {
    std::lock_guard<std::mutex> guard(live.lock);
    // Erasing under the lock decides ownership: of two simultaneous releases of one context, one
    // erases it and goes on to free, the other gets FALSE.
    if (live.contexts.erase(pCertContext) == 0) {
      SetLastError(E_INVALIDARG);
      return FALSE;
    }
  }
  // The strings, values and encoded copy share the context's block, so this single free releases
  // them all, and pointers taken from the context die with it.
  std::free(const_cast<CERT_CONTEXT*>(pCertContext));
  return TRUE;
}

WINCRYPT32API PCERT_EXTENSION WINAPI CertFindExtension(LPCSTR pszObjId, DWORD cExtensions,
                                                       CERT_EXTENSION rgExtensions[]) {
  // Null arguments count as not found. The match is exact text, the first one wins, and the result
  // points into the caller's array rather than to a copy.
  if (pszObjId != nullptr && rgExtensions != nullptr) {
    for (DWORD i = 0; i < cExtensions; ++i)
      if (rgExtensions[i].pszObjId != nullptr && strcmp(rgExtensions[i].pszObjId, pszObjId) == 0)
        return &rgExtensions[i];
  }
  SetLastError(CRYPT_E_NOT_FOUND);
  return nullptr;
}

WINCRYPT32API DWORD WINAPI CertGetNameStringA(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags,
                                              void* pvTypePara, LPSTR pszNameString, DWORD cchNameString) {
  // Like Windows, failure is the empty string: a count of 1.
  std::string name;
  try {
    if (pCertContext != nullptr && pCertContext->pCertInfo != nullptr && dwType == CERT_NAME_SIMPLE_DISPLAY_TYPE)
      name = SimpleDisplayName((dwFlags & CERT_NAME_ISSUER_FLAG) ? pCertContext->pCertInfo->Issuer
                                                                 : pCertContext->pCertInfo->Subject);
  } catch (...) {
    name.clear();
  }
  // The count includes the terminating NUL, and is the whole answer when there is no buffer to
  // fill.
  DWORD need = (DWORD)std::min<size_t>(name.size() + 1, 0xFFFFFFFFu);
  if (pszNameString == nullptr || cchNameString == 0) return need;
  // One byte is held back for the NUL. For "Zoë", four bytes in UTF-8, and a buffer of 4, n starts
  // at 3, where name[3] is the second byte of ë; it steps back to 2, leaving "Zo" and a return of
  // 3.
  size_t n = std::min<size_t>(name.size(), cchNameString - 1);
  // A cut falls between characters, not inside one.
  if (n < name.size())
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  memcpy(pszNameString, name.data(), n);
  pszNameString[n] = 0;
  return (DWORD)(n + 1);
}

WINCRYPT32API BOOL WINAPI CertGetEnhancedKeyUsage(PCCERT_CONTEXT pCertContext, DWORD dwFlags,
                                                  PCERT_ENHKEY_USAGE pUsage, DWORD* pcbUsage) {
  if (pCertContext == nullptr || pCertContext->pCertInfo == nullptr || pcbUsage == nullptr) {
    SetLastError(E_INVALIDARG);
    return FALSE;
  }
  try {
    // A context of ours has no properties, so asking for them alone finds
    // nothing, as an absent extension does.
    const CERT_INFO* info = pCertContext->pCertInfo;
    PCERT_EXTENSION ext = nullptr;
    // The extension is skipped only when the property flag is given alone; with both flags or
    // neither it is searched for.
    if ((dwFlags & CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG) == 0 || (dwFlags & CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG))
      ext = CertFindExtension(szOID_ENHANCED_KEY_USAGE, info->cExtension, info->rgExtension);
    std::vector<std::string> usages;
    if (ext != nullptr) {
      Tlv seq;
      // Checks the outer sequence first, so its own error code reaches the caller, and seq.total
      // then limits what OpenSSL decodes.
      if (DWORD error = ReadSequence(ext->Value.pbData, ext->Value.cbData, &seq)) {
        SetLastError(error);
        return FALSE;
      }
      const unsigned char* p = ext->Value.pbData;
      OpenSslErrorMark mark;
      std::unique_ptr<EXTENDED_KEY_USAGE, decltype(&EXTENDED_KEY_USAGE_free)> eku(
          d2i_EXTENDED_KEY_USAGE(nullptr, &p, (long)seq.total), EXTENDED_KEY_USAGE_free);
      if (eku == nullptr) {
        SetLastError(CRYPT_E_ASN1_CORRUPT);
        return FALSE;
      }
      for (int i = 0; i < sk_ASN1_OBJECT_num(eku.get()); ++i)
        usages.push_back(OidText(sk_ASN1_OBJECT_value(eku.get(), i)));
    }
    // The header comes first because the caller reads the buffer as a CERT_ENHKEY_USAGE. The
    // pointer array follows in one piece, and each string is added as its slot is filled.
    auto fill = [&usages](BlockBuilder& b) {
      size_t headAt = b.Reserve<CERT_ENHKEY_USAGE>();
      size_t listAt = b.Reserve<LPSTR>(usages.size());
      for (size_t i = 0; i < usages.size(); ++i) b.Put(listAt + i * sizeof(LPSTR), b.String(usages[i]));
      b.Put(headAt, CERT_ENHKEY_USAGE{(DWORD)usages.size(), usages.empty() ? nullptr : b.At<LPSTR>(listAt)});
    };
    // The last error is set after this step, so a failure here returns without the codes that
    // explain an empty list.
    if (!EmitToCaller(fill, pUsage, pcbUsage)) return FALSE;
    // An empty list says why: no extension (good for every use) or an
    // extension that names no use (good for none).
    if (ext == nullptr)
      SetLastError(CRYPT_E_NOT_FOUND);
    else if (usages.empty())
      SetLastError(0);
    return TRUE;
  } catch (...) {
    // Handles failures such as running out of memory while collecting the usages, so no C++
    // exception crosses the API boundary.
    SetErrorFromException();
    return FALSE;
  }
}
