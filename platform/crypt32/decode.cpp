// CryptDecodeObject for the structures the provider reads: the alternative
// name extension and a string value (as an other-name's value is).
#include "crypt32_internal.h"

#include <openssl/x509v3.h>

#include <climits>
#include <memory>
#include <new>
#include <vector>

namespace crypt32 {
namespace {

using Bytes = std::vector<BYTE>;

// An IA5String's characters, one byte each.
std::wstring WidenBytes(const BYTE* p, size_t n) { return std::wstring(p, p + n); }

std::wstring WidenIa5(const ASN1_STRING* s) {
  return WidenBytes(ASN1_STRING_get0_data(s), (size_t)ASN1_STRING_length(s));
}

struct AltEntry {
  DWORD choice = 0;
  std::string oid;    // other name: type; registered id
  Bytes bytes;        // other name: value; directory name; IP address
  std::wstring text;  // RFC 822 name, DNS name, URL
};

bool Collect(const GENERAL_NAME* name, AltEntry* out) {
  out->choice = (DWORD)name->type + 1;  // the choices follow the CHOICE's tags
  switch (name->type) {
    case GEN_OTHERNAME: {
      out->oid = OidText(name->d.otherName->type_id);
      unsigned char* der = nullptr;
      int n = i2d_ASN1_TYPE(name->d.otherName->value, &der);
      if (n <= 0) return false;
      out->bytes.assign(der, der + n);
      OPENSSL_free(der);
      return true;
    }
    case GEN_EMAIL:
      out->text = WidenIa5(name->d.rfc822Name);
      return true;
    case GEN_DNS:
      out->text = WidenIa5(name->d.dNSName);
      return true;
    case GEN_URI:
      out->text = WidenIa5(name->d.uniformResourceIdentifier);
      return true;
    case GEN_DIRNAME: {
      const unsigned char* der = nullptr;
      size_t n = 0;
      if (X509_NAME_get0_der(name->d.directoryName, &der, &n) != 1) return false;
      out->bytes.assign(der, der + n);
      return true;
    }
    case GEN_IPADD: {
      const BYTE* p = ASN1_STRING_get0_data(name->d.iPAddress);
      out->bytes.assign(p, p + ASN1_STRING_length(name->d.iPAddress));
      return true;
    }
    case GEN_RID:
      out->oid = OidText(name->d.registeredID);
      return true;
    default:  // X.400 address and EDI party name: the choice alone
      return true;
  }
}

BOOL DecodeAltName(const BYTE* pb, DWORD cb, void* out, DWORD* pcbOut) {
  Tlv seq;
  if (DWORD error = ReadSequence(pb, cb, &seq)) {
    SetLastError(error);
    return FALSE;
  }
  const unsigned char* p = pb;
  OpenSslErrorMark mark;
  std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)> names(
      d2i_GENERAL_NAMES(nullptr, &p, (long)seq.total), GENERAL_NAMES_free);
  if (names == nullptr) {
    SetLastError(CRYPT_E_ASN1_CORRUPT);
    return FALSE;
  }
  std::vector<AltEntry> entries((size_t)sk_GENERAL_NAME_num(names.get()));
  bool collected = true;
  for (size_t i = 0; i < entries.size() && collected; ++i)
    collected = Collect(sk_GENERAL_NAME_value(names.get(), (int)i), &entries[i]);
  names.reset();
  if (!collected) {
    SetLastError(CRYPT_E_ASN1_CORRUPT);
    return FALSE;
  }

  auto fill = [&entries](BlockBuilder& b) {
    size_t infoAt = b.Reserve<CERT_ALT_NAME_INFO>();
    size_t entriesAt = b.Reserve<CERT_ALT_NAME_ENTRY>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const AltEntry& e = entries[i];
      CERT_ALT_NAME_ENTRY entry{};
      entry.dwAltNameChoice = e.choice;
      switch (e.choice) {
        case CERT_ALT_NAME_OTHER_NAME: {
          size_t otherAt = b.Reserve<CERT_OTHER_NAME>();
          CERT_OTHER_NAME other{};
          other.pszObjId = b.String(e.oid);
          other.Value = {(DWORD)e.bytes.size(), b.Bytes(e.bytes.data(), e.bytes.size())};
          b.Put(otherAt, other);
          entry.pOtherName = b.At<CERT_OTHER_NAME>(otherAt);
          break;
        }
        case CERT_ALT_NAME_RFC822_NAME:
        case CERT_ALT_NAME_DNS_NAME:
        case CERT_ALT_NAME_URL:
          entry.pwszRfc822Name = b.Wide(e.text);  // the three share the member's place
          break;
        case CERT_ALT_NAME_DIRECTORY_NAME:
        case CERT_ALT_NAME_IP_ADDRESS:
          entry.DirectoryName = {(DWORD)e.bytes.size(), b.Bytes(e.bytes.data(), e.bytes.size())};
          break;
        case CERT_ALT_NAME_REGISTERED_ID:
          entry.pszRegisteredID = b.String(e.oid);
          break;
        default:
          break;
      }
      b.Put(entriesAt + i * sizeof(CERT_ALT_NAME_ENTRY), entry);
    }
    b.Put(infoAt, CERT_ALT_NAME_INFO{(DWORD)entries.size(),
                                     entries.empty() ? nullptr : b.At<CERT_ALT_NAME_ENTRY>(entriesAt)});
  };
  return EmitToCaller(fill, out, pcbOut);
}

DWORD Big16(const BYTE* p) { return (DWORD)p[0] << 8 | p[1]; }

// The string types and the CERT_RDN_ type each decodes to; an octet string
// keeps its bytes.
BOOL DecodeUnicodeAnyString(const BYTE* pb, DWORD cb, void* out, DWORD* pcbOut) {
  Tlv t;
  if (DWORD error = ReadTlv(pb, cb, &t)) {
    SetLastError(error);
    return FALSE;
  }
  DWORD type = 0;
  std::wstring text;
  switch (t.tag) {
    case 0x04:
      type = CERT_RDN_OCTET_STRING;
      break;
    case 0x12:  // NumericString
    case 0x13:  // PrintableString
    case 0x14:  // TeletexString, read as Latin-1
    case 0x15:  // VideotexString
    case 0x16:  // IA5String
    case 0x19:  // GraphicString
    case 0x1A:  // VisibleString
    case 0x1B:  // GeneralString
      type = t.tag == 0x12   ? CERT_RDN_NUMERIC_STRING
             : t.tag == 0x13 ? CERT_RDN_PRINTABLE_STRING
             : t.tag == 0x14 ? CERT_RDN_TELETEX_STRING
             : t.tag == 0x15 ? CERT_RDN_VIDEOTEX_STRING
             : t.tag == 0x16 ? CERT_RDN_IA5_STRING
             : t.tag == 0x19 ? CERT_RDN_GRAPHIC_STRING
             : t.tag == 0x1A ? CERT_RDN_VISIBLE_STRING
                             : CERT_RDN_GENERAL_STRING;
      text = WidenBytes(t.content, t.length);
      break;
    case 0x0C: {  // UTF8String
      type = CERT_RDN_UTF8_STRING;
      if (t.length > INT_MAX) {
        SetLastError(CRYPT_E_ASN1_LARGE);
        return FALSE;
      }
      if (t.length > 0) {
        int n = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<LPCCH>(t.content), (int)t.length, nullptr, 0);
        text.resize((size_t)n);
        MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<LPCCH>(t.content), (int)t.length, text.data(), n);
      }
      break;
    }
    case 0x1E:  // BMPString: UTF-16 big-endian
      type = CERT_RDN_BMP_STRING;
      if (t.length % 2) {
        SetLastError(CRYPT_E_ASN1_CORRUPT);
        return FALSE;
      }
      for (size_t i = 0; i < t.length; i += 2) {
        DWORD unit = Big16(t.content + i);
        DWORD low = i + 4 <= t.length ? Big16(t.content + i + 2) : 0;
        if (unit >= 0xD800 && unit < 0xDC00 && low >= 0xDC00 && low < 0xE000) {
          text.push_back((wchar_t)(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
          i += 2;
        } else {
          text.push_back((wchar_t)unit);
        }
      }
      break;
    case 0x1C:  // UniversalString: UCS-4 big-endian
      type = CERT_RDN_UNIVERSAL_STRING;
      if (t.length % 4) {
        SetLastError(CRYPT_E_ASN1_CORRUPT);
        return FALSE;
      }
      for (size_t i = 0; i < t.length; i += 4) text.push_back((wchar_t)(Big16(t.content + i) << 16 | Big16(t.content + i + 2)));
      break;
    default:
      SetLastError(CRYPT_E_ASN1_BADTAG);
      return FALSE;
  }

  auto fill = [&](BlockBuilder& b) {
    size_t valueAt = b.Reserve<CERT_NAME_VALUE>();
    CERT_NAME_VALUE value{};
    value.dwValueType = type;
    if (type == CERT_RDN_OCTET_STRING) {
      // The bytes as they are, followed by a wide NUL that is not counted,
      // so that a reader taking them for text still stops inside the block.
      Bytes raw(t.content, t.content + t.length);
      raw.resize(raw.size() + sizeof(WCHAR));
      value.Value = {(DWORD)t.length, b.Bytes(raw.data(), raw.size())};
    } else {
      value.Value = {(DWORD)(text.size() * sizeof(WCHAR)), reinterpret_cast<BYTE*>(b.Wide(text))};
    }
    b.Put(valueAt, value);
  };
  return EmitToCaller(fill, out, pcbOut);
}

}  // namespace
}  // namespace crypt32

using namespace crypt32;

WINCRYPT32API BOOL WINAPI CryptDecodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType,
                                            const BYTE* pbEncoded, DWORD cbEncoded, DWORD dwFlags,
                                            void* pvStructInfo, DWORD* pcbStructInfo) {
  if (pcbStructInfo == nullptr || (pbEncoded == nullptr && cbEncoded != 0) ||
      (dwFlags & ~(DWORD)(CRYPT_DECODE_NOCOPY_FLAG | CRYPT_DECODE_SHARE_OID_STRING_FLAG)) != 0) {
    SetLastError(E_INVALIDARG);
    return FALSE;
  }
  // No decoder for another encoding or structure, as Windows reports it.
  enum class Kind { None, AltName, AnyString } kind = Kind::None;
  if (GET_CERT_ENCODING_TYPE(dwCertEncodingType) == X509_ASN_ENCODING) {
    if (((ULONG_PTR)lpszStructType >> 16) == 0) {
      if (lpszStructType == X509_ALTERNATE_NAME) kind = Kind::AltName;
      if (lpszStructType == X509_UNICODE_ANY_STRING) kind = Kind::AnyString;
    } else if (strcmp(lpszStructType, szOID_SUBJECT_ALT_NAME2) == 0) {
      kind = Kind::AltName;
    }
  }
  try {
    switch (kind) {
      case Kind::AltName:
        return DecodeAltName(pbEncoded, cbEncoded, pvStructInfo, pcbStructInfo);
      case Kind::AnyString:
        return DecodeUnicodeAnyString(pbEncoded, cbEncoded, pvStructInfo, pcbStructInfo);
      case Kind::None:
        break;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  } catch (const std::bad_alloc&) {
    SetLastError(E_OUTOFMEMORY);
    return FALSE;
  } catch (...) {
    SetLastError(CRYPT_E_ASN1_INTERNAL);
    return FALSE;
  }
}
