// The small DER reader and the object-identifier text shared by the calls.
#include "crypt32_internal.h"

#include <vector>

namespace crypt32 {

DWORD ReadTlv(const BYTE* p, size_t n, Tlv* out) {
  if (p == nullptr || n < 2) return CRYPT_E_ASN1_EOD;
  // High tag numbers appear nowhere the callers read.
  if ((p[0] & 0x1F) == 0x1F) return CRYPT_E_ASN1_BADTAG;
  size_t header = 2;
  size_t length = p[1];
  if (length & 0x80) {
    size_t count = length & 0x7F;
    // No indefinite lengths in DER, and no element here needs more than
    // four length bytes.
    if (count == 0 || count > 4) return CRYPT_E_ASN1_CORRUPT;
    if (n < 2 + count) return CRYPT_E_ASN1_EOD;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | p[2 + i];
    header += count;
  }
  if (length > n - header) return CRYPT_E_ASN1_EOD;
  out->tag = p[0];
  out->content = p + header;
  out->length = length;
  out->total = header + length;
  return 0;
}

DWORD ReadSequence(const BYTE* p, size_t n, Tlv* out) {
  if (p != nullptr && n > 0 && p[0] != 0x30) return CRYPT_E_ASN1_BADTAG;
  return ReadTlv(p, n, out);
}

std::string OidText(const ASN1_OBJECT* obj) {
  int n = OBJ_obj2txt(nullptr, 0, obj, 1);
  if (n <= 0) return std::string();
  std::vector<char> text((size_t)n + 1);
  OBJ_obj2txt(text.data(), n + 1, obj, 1);
  return std::string(text.data());
}

}  // namespace crypt32
