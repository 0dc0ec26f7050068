// The example client: what an application without a window of its own does
// with the provider, through the CryptoAPI, on the keys of the token.
//
// It registers the provider that lies beside it, gives the PIN on a silent
// context, opens (or creates) the container "example", generates a 2048-bit
// signature pair and exchange pair, signs a file's SHA-256 hash, and has the
// openssl command-line tool verify the signature with the exported public
// key. Then OpenSSL wraps a 3DES session key under the exported exchange
// key; the provider unwraps it with the token's private key and deciphers
// what OpenSSL enciphered.
//
// Every step prints one line. A failure prints the step and the code, and
// the exit status is 1 (2 for a bad command line).

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <windows.h>
#include <wincrypt.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <direct.h>
#else
#include <sys/wait.h>
#endif

#include <memory>
#include <string>
#include <vector>

#include "PublicKeyBlob.h"
#include "cryptohost.h"

namespace {

typedef std::vector<BYTE> Bytes;

const char kProviderName[] = "TOVRA CSP HALVEX";
const char kModuleFile[] = "orvxcsp.dll";
const char kContainer[] = "example";
// The simulated token's user PIN as it leaves the factory.
const char kFactoryPin[] = "12345678";
const DWORD kKeyBits = 2048;
const char kSampleText[] =
    "A message signed by the token's signature key through the CryptoAPI.\n"
    "Its signature is checked by OpenSSL with the exported public key.\n";

struct Options {
  std::string file;    // empty: a sample the example writes
  std::string outDir;  // empty: "example-output" in the current folder
  std::string pin = kFactoryPin;
  bool keep = false;
};

struct CodeName {
  DWORD code;
  const char* name;
};

// The codes this program can meet on its way.
const CodeName kCodeNames[] = {
    {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER"},
    {ERROR_MORE_DATA, "ERROR_MORE_DATA"},
    {ERROR_NO_MORE_ITEMS, "ERROR_NO_MORE_ITEMS"},
    {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND"},
    {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED"},
    {(DWORD)NTE_BAD_UID, "NTE_BAD_UID"},
    {(DWORD)NTE_BAD_HASH, "NTE_BAD_HASH"},
    {(DWORD)NTE_BAD_KEY, "NTE_BAD_KEY"},
    {(DWORD)NTE_BAD_LEN, "NTE_BAD_LEN"},
    {(DWORD)NTE_BAD_DATA, "NTE_BAD_DATA"},
    {(DWORD)NTE_BAD_SIGNATURE, "NTE_BAD_SIGNATURE"},
    {(DWORD)NTE_BAD_ALGID, "NTE_BAD_ALGID"},
    {(DWORD)NTE_BAD_FLAGS, "NTE_BAD_FLAGS"},
    {(DWORD)NTE_BAD_TYPE, "NTE_BAD_TYPE"},
    {(DWORD)NTE_BAD_KEY_STATE, "NTE_BAD_KEY_STATE"},
    {(DWORD)NTE_NO_KEY, "NTE_NO_KEY"},
    {(DWORD)NTE_NO_MEMORY, "NTE_NO_MEMORY"},
    {(DWORD)NTE_EXISTS, "NTE_EXISTS"},
    {(DWORD)NTE_PERM, "NTE_PERM"},
    {(DWORD)NTE_BAD_KEYSET, "NTE_BAD_KEYSET"},
    {(DWORD)NTE_PROV_TYPE_NOT_DEF, "NTE_PROV_TYPE_NOT_DEF"},
    {(DWORD)NTE_PROV_TYPE_ENTRY_BAD, "NTE_PROV_TYPE_ENTRY_BAD"},
    {(DWORD)NTE_KEYSET_NOT_DEF, "NTE_KEYSET_NOT_DEF"},
    {(DWORD)NTE_PROV_TYPE_NO_MATCH, "NTE_PROV_TYPE_NO_MATCH"},
    {(DWORD)NTE_PROVIDER_DLL_FAIL, "NTE_PROVIDER_DLL_FAIL"},
    {(DWORD)NTE_PROV_DLL_NOT_FOUND, "NTE_PROV_DLL_NOT_FOUND"},
    {(DWORD)NTE_FAIL, "NTE_FAIL"},
    {(DWORD)NTE_SILENT_CONTEXT, "NTE_SILENT_CONTEXT"},
    {(DWORD)E_NOTIMPL, "E_NOTIMPL"},
    {(DWORD)SCARD_E_NO_SMARTCARD, "SCARD_E_NO_SMARTCARD"},
    {(DWORD)SCARD_E_UNKNOWN_READER, "SCARD_E_UNKNOWN_READER"},
    {(DWORD)SCARD_W_WRONG_CHV, "SCARD_W_WRONG_CHV"},
    {(DWORD)SCARD_W_CHV_BLOCKED, "SCARD_W_CHV_BLOCKED"},
    {(DWORD)SCARD_W_CARD_NOT_AUTHENTICATED, "SCARD_W_CARD_NOT_AUTHENTICATED"},
    {(DWORD)SCARD_W_CANCELLED_BY_USER, "SCARD_W_CANCELLED_BY_USER"},
};

const char* CodeName(DWORD code) {
  if (code == 0) return "no code set";
  for (const auto& entry : kCodeNames) {
    if (entry.code == code) return entry.name;
  }
  return "unknown code";
}

// A failed CryptoAPI step: its name, the thread's last error and its name.
bool Fail(const char* step) {
  DWORD code = GetLastError();
  printf("FAILED  %s: 0x%08X (%s)\n", step, static_cast<unsigned>(code), CodeName(code));
  return false;
}

// A failed step of our own (files, OpenSSL).
bool FailLocal(const char* step, const std::string& why) {
  printf("FAILED  %s: %s\n", step, why.c_str());
  return false;
}

void Done(const std::string& text) { printf("ok      %s\n", text.c_str()); }

std::string Hex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (BYTE b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

bool ReadWholeFile(const std::string& path, Bytes* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == NULL) return false;
  out->clear();
  BYTE chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
  bool ok = ferror(f) == 0;
  fclose(f);
  return ok;
}

bool WriteWholeFile(const std::string& path, const void* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == NULL) return false;
  bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

bool WriteOutput(const std::string& path, const Bytes& data, const char* what) {
  if (!WriteWholeFile(path, data.data(), data.size())) return FailLocal(what, "cannot write " + path);
  return true;
}

// The folder this program lies in, Windows form, with a trailing backslash.
std::string OwnFolder() {
  char path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(NULL, path, sizeof path);
  if (n == 0 || n >= sizeof path) return std::string();
  std::string folder(path, n);
  size_t slash = folder.find_last_of('\\');
  return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

// The openssl tool's run: its exit code, with what it wrote to its output
// and error streams in *said; kNotFound when there is no tool, -1 when it
// could not be run.
const int kNotFound = 127;
#ifdef _WIN32
// A word of a command line as the C runtime splits it again.
std::string ArgumentQuote(const std::string& word) {
  std::string quoted = "\"";
  size_t slashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    quoted.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
    slashes = 0;
    quoted += c;
  }
  quoted.append(2 * slashes, '\\');
  return quoted + "\"";
}

// The tool of the Windows build lies beside this program. It is started
// without cmd.exe, which would expand %NAME% in a path even within quotes.
int RunOpenssl(const std::vector<std::string>& arguments, std::string* said) {
  std::string tool = OwnFolder() + "openssl.exe";
  if (GetFileAttributesA(tool.c_str()) == INVALID_FILE_ATTRIBUTES) return kNotFound;
  std::string line = ArgumentQuote(tool);
  for (const std::string& argument : arguments) line += " " + ArgumentQuote(argument);
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
  HANDLE readEnd = NULL, writeEnd = NULL;
  if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0)) return -1;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process = {};
  std::vector<char> commandLine(line.begin(), line.end());
  commandLine.push_back('\0');
  BOOL started =
      CreateProcessA(tool.c_str(), commandLine.data(), NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process);
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return -1;
  }
  char chunk[256];
  DWORD got = 0;
  while (ReadFile(readEnd, chunk, sizeof chunk, &got, NULL) && got > 0) said->append(chunk, got);
  CloseHandle(readEnd);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  bool ended = GetExitCodeProcess(process.hProcess, &code) != 0;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return ended && code <= 0x7FFFFFFF ? static_cast<int>(code) : -1;
}

bool MakeFolder(const std::string& path) { return _mkdir(path.c_str()) == 0; }
#else
// A word for the shell, in single quotes.
std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

int RunOpenssl(const std::vector<std::string>& arguments, std::string* said) {
  std::string command = "openssl";
  for (const std::string& argument : arguments) command += " " + ShellQuote(argument);
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == NULL) return -1;
  char chunk[256];
  while (fgets(chunk, sizeof chunk, pipe) != NULL) *said += chunk;
  int status = pclose(pipe);
  // The shell answers 127 when there is no tool.
  return status == -1 || !WIFEXITED(status) ? -1 : WEXITSTATUS(status);
}

bool MakeFolder(const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }
#endif

using example::KeyFromPublicKeyBlob;
using example::PKey;

bool WritePem(const std::string& path, EVP_PKEY* key) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == NULL) return false;
  bool ok = PEM_write_PUBKEY(f, key) == 1;
  return fclose(f) == 0 && ok;
}

// The CryptoAPI side of the run: every handle it opened, closed in reverse.
class Run {
 public:
  explicit Run(const Options& options) : o_(options) {}
  ~Run() {
    for (HCRYPTKEY hKey : keys_) CryptDestroyKey(hKey);
    if (hHash_ != 0) CryptDestroyHash(hHash_);
    if (hContainer_ != 0) CryptReleaseContext(hContainer_, 0);
    if (hPin_ != 0) CryptReleaseContext(hPin_, 0);
  }

  bool Main();

 private:
  bool Register();
  bool PrepareFiles();
  bool GivePin(DWORD param, const char* paramName);
  bool OpenContainer();
  bool GenerateKeyPair(DWORD keySpec, const char* name, const char* pemFile, PKey* pKey);
  bool SignFile();
  bool VerifyWithOpenSsl();
  bool UnwrapAndDecipher();
  bool CloseContainer();
  bool DeleteContainer();
  bool ReleasePinContext();

  const Options& o_;
  std::string message_;  // the file signed
  Bytes data_;
  HCRYPTPROV hPin_ = 0, hContainer_ = 0;
  HCRYPTHASH hHash_ = 0;
  std::vector<HCRYPTKEY> keys_;
  PKey signatureKey_, exchangeKey_;
};

bool Run::Register() {
  std::string folder = OwnFolder();
  if (folder.empty()) return Fail("find this program's own folder");
  std::string image = folder + kModuleFile;
  if (!CryptoHostRegisterProvider(kProviderName, image.c_str(), PROV_RSA_FULL)) return Fail("register the provider");
  Done("registered \"" + std::string(kProviderName) + "\" (PROV_RSA_FULL) at " + image);
  return true;
}

bool Run::PrepareFiles() {
  MakeFolder(o_.outDir);
  struct stat st;
  if (stat(o_.outDir.c_str(), &st) != 0 || (st.st_mode & S_IFMT) != S_IFDIR)
    return FailLocal("make the output folder", "cannot make " + o_.outDir);
  message_ = o_.file;
  if (message_.empty()) {
    message_ = o_.outDir + "/message.txt";
    if (!WriteWholeFile(message_, kSampleText, sizeof kSampleText - 1))
      return FailLocal("write the sample message", "cannot write " + message_);
  }
  if (!ReadWholeFile(message_, &data_)) return FailLocal("read the file to sign", "cannot read " + message_);
  Done("file to sign: " + message_ + " (" + std::to_string(data_.size()) + " bytes); output in " + o_.outDir);
  return true;
}

// The PIN as an application without a window gives it: on a silent
// context, which logs the token in for the contexts that follow.
bool Run::GivePin(DWORD param, const char* paramName) {
  if (hPin_ == 0) {
    if (!CryptAcquireContextA(&hPin_, NULL, kProviderName, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
      hPin_ = 0;
      return Fail("acquire a silent context (CRYPT_VERIFYCONTEXT | CRYPT_SILENT)");
    }
    Done("acquired a silent verification context for the PIN");
  }
  std::string step = std::string("give the PIN (CryptSetProvParam ") + paramName + ")";
  SetLastError(0);
  if (!CryptSetProvParam(hPin_, param, reinterpret_cast<const BYTE*>(o_.pin.c_str()), 0)) return Fail(step.c_str());
  Done(std::string("gave the PIN with ") + paramName + " on the silent context");
  return true;
}

bool Run::OpenContainer() {
  if (CryptAcquireContextA(&hContainer_, kContainer, kProviderName, PROV_RSA_FULL, CRYPT_SILENT)) {
    Done(std::string("opened the container \"") + kContainer + "\"");
    return true;
  }
  hContainer_ = 0;
  if (GetLastError() != (DWORD)NTE_BAD_KEYSET) return Fail("open the container \"example\"");
  if (!CryptAcquireContextA(&hContainer_, kContainer, kProviderName, PROV_RSA_FULL, CRYPT_NEWKEYSET | CRYPT_SILENT)) {
    hContainer_ = 0;
    return Fail("create the container \"example\" (CRYPT_NEWKEYSET)");
  }
  Done(std::string("created the container \"") + kContainer + "\"");
  return true;
}

bool Run::GenerateKeyPair(DWORD keySpec, const char* name, const char* pemFile, PKey* pKey) {
  HCRYPTKEY hKey = 0;
  std::string step = std::string("generate the ") + name + " pair (CryptGenKey)";
  if (!CryptGenKey(hContainer_, keySpec, kKeyBits << 16, &hKey)) return Fail(step.c_str());
  keys_.push_back(hKey);
  DWORD length = 0;
  if (!CryptExportKey(hKey, 0, PUBLICKEYBLOB, 0, NULL, &length)) return Fail("export the PUBLICKEYBLOB");
  Bytes blob(length);
  if (!CryptExportKey(hKey, 0, PUBLICKEYBLOB, 0, blob.data(), &length)) return Fail("export the PUBLICKEYBLOB");
  blob.resize(length);
  *pKey = KeyFromPublicKeyBlob(blob);
  if (!*pKey || EVP_PKEY_get_bits(pKey->get()) != static_cast<int>(kKeyBits))
    return FailLocal("read the PUBLICKEYBLOB", "not a " + std::to_string(kKeyBits) + "-bit RSA public key blob");
  std::string path = o_.outDir + "/" + pemFile;
  if (!WritePem(path, pKey->get())) return FailLocal("write the public key", "cannot write " + path);
  Done("generated a " + std::to_string(kKeyBits) + "-bit " + name + " pair on the token; public key exported (" +
       std::to_string(length) + "-byte PUBLICKEYBLOB) to " + path);
  return true;
}

bool Run::SignFile() {
  if (!CryptCreateHash(hContainer_, CALG_SHA_256, 0, 0, &hHash_)) {
    hHash_ = 0;
    return Fail("create a SHA-256 hash (CryptCreateHash)");
  }
  if (!CryptHashData(hHash_, data_.data(), static_cast<DWORD>(data_.size()), 0)) return Fail("hash the file");
  Bytes digest(32);
  DWORD length = static_cast<DWORD>(digest.size());
  if (!CryptGetHashParam(hHash_, HP_HASHVAL, digest.data(), &length, 0)) return Fail("read the hash value");
  Done("hashed the file with SHA-256: " + Hex(digest));

  length = 0;
  if (!CryptSignHashA(hHash_, AT_SIGNATURE, NULL, 0, NULL, &length)) return Fail("ask the signature's length");
  Bytes signature(length);
  if (!CryptSignHashA(hHash_, AT_SIGNATURE, NULL, 0, signature.data(), &length))
    return Fail("sign the hash (CryptSignHash)");
  signature.resize(length);
  // CryptoAPI gives the number little-endian; other tools read it big-endian.
  Bytes bigEndian(signature.rbegin(), signature.rend());
  std::string path = o_.outDir + "/message.sig";
  if (!WriteOutput(path, bigEndian, "write the signature")) return false;
  Done("signed the hash with the token's signature key: " + std::to_string(length) + " bytes, big-endian, in " + path);
  CryptDestroyHash(hHash_);
  hHash_ = 0;
  return true;
}

bool Run::VerifyWithOpenSsl() {
  std::string said;
  // After --, a file named like an option is still the file.
  int status = RunOpenssl({"dgst", "-sha256", "-verify", o_.outDir + "/signature-key.pem", "-signature",
                           o_.outDir + "/message.sig", "--", message_},
                          &said);
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  for (char& c : said) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  if (status == kNotFound) return FailLocal("run openssl dgst -verify", "the openssl tool is not installed");
  if (status == -1) return FailLocal("run openssl dgst -verify", "cannot run the openssl tool");
  if (status != 0) return FailLocal("openssl dgst -sha256 -verify", "OpenSSL says: " + said);
  Done("openssl dgst -sha256 -verify signature-key.pem -signature message.sig: " + said);
  return true;
}

// OpenSSL enciphers the file under a 3DES key of its own and wraps the key
// for the exported exchange key; the provider unwraps it with the token's
// exchange private key and must give the file back.
bool Run::UnwrapAndDecipher() {
  Bytes sessionKey(24), iv(8, 0);
  if (RAND_bytes(sessionKey.data(), static_cast<int>(sessionKey.size())) != 1)
    return FailLocal("make a session key", "OpenSSL's random generator failed");

  // PKCS #1 v1.5 encryption under the exchange key, reversed into
  // CryptoAPI's byte order behind the SIMPLEBLOB header.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(exchangeKey_.get(), NULL);
  size_t wrappedLength = static_cast<size_t>(EVP_PKEY_get_size(exchangeKey_.get()));
  Bytes wrapped(wrappedLength);
  bool ok = ctx != NULL && EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_encrypt(ctx, wrapped.data(), &wrappedLength, sessionKey.data(), sessionKey.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return FailLocal("wrap the session key with OpenSSL", "EVP_PKEY_encrypt failed");
  wrapped.resize(wrappedLength);
  Bytes blob(sizeof(BLOBHEADER) + sizeof(ALG_ID));
  BLOBHEADER header = {SIMPLEBLOB, CUR_BLOB_VERSION, 0, CALG_3DES};
  ALG_ID wrapAlg = CALG_RSA_KEYX;
  memcpy(blob.data(), &header, sizeof header);
  memcpy(blob.data() + sizeof header, &wrapAlg, sizeof wrapAlg);
  blob.insert(blob.end(), wrapped.rbegin(), wrapped.rend());

  // 3DES-CBC with PKCS #5 padding and a zero IV, as a new CryptoAPI key has.
  Bytes cipher(data_.size() + 8);
  int part = 0, last = 0;
  EVP_CIPHER_CTX* cctx = EVP_CIPHER_CTX_new();
  ok = cctx != NULL && EVP_EncryptInit_ex(cctx, EVP_des_ede3_cbc(), NULL, sessionKey.data(), iv.data()) == 1 &&
       EVP_EncryptUpdate(cctx, cipher.data(), &part, data_.data(), static_cast<int>(data_.size())) == 1 &&
       EVP_EncryptFinal_ex(cctx, cipher.data() + part, &last) == 1;
  EVP_CIPHER_CTX_free(cctx);
  OPENSSL_cleanse(sessionKey.data(), sessionKey.size());
  if (!ok) return FailLocal("encipher the file with OpenSSL", "EVP_Encrypt failed");
  cipher.resize(static_cast<size_t>(part + last));
  if (!WriteOutput(o_.outDir + "/session-key.simpleblob", blob, "write the SIMPLEBLOB") ||
      !WriteOutput(o_.outDir + "/message.3des", cipher, "write the enciphered file"))
    return false;
  Done("OpenSSL wrapped a 3DES session key for the exchange key (" + std::to_string(blob.size()) +
       "-byte SIMPLEBLOB) and enciphered the file with it (" + std::to_string(cipher.size()) + " bytes)");

  HCRYPTKEY hKey = 0;
  if (!CryptImportKey(hContainer_, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &hKey))
    return Fail("import the SIMPLEBLOB (CryptImportKey)");
  keys_.push_back(hKey);
  Done("imported the SIMPLEBLOB: the token's exchange key unwrapped the session key");
  Bytes plain = cipher;
  DWORD length = static_cast<DWORD>(plain.size());
  if (!CryptDecrypt(hKey, 0, TRUE, 0, plain.data(), &length)) return Fail("decipher (CryptDecrypt)");
  plain.resize(length);
  if (plain != data_) return FailLocal("compare the deciphered file", "it differs from the file OpenSSL enciphered");
  Done("deciphered OpenSSL's " + std::to_string(cipher.size()) + " bytes: the " + std::to_string(length) +
       " bytes are the file");
  return true;
}

bool Run::CloseContainer() {
  for (HCRYPTKEY hKey : keys_) CryptDestroyKey(hKey);
  keys_.clear();
  BOOL ok = CryptReleaseContext(hContainer_, 0);
  hContainer_ = 0;
  if (!ok) return Fail("release the container's context");
  Done("released the container's context");
  return true;
}

bool Run::DeleteContainer() {
  HCRYPTPROV hDeleted = 0;
  if (!CryptAcquireContextA(&hDeleted, kContainer, kProviderName, PROV_RSA_FULL, CRYPT_DELETEKEYSET | CRYPT_SILENT))
    return Fail("delete the container (CRYPT_DELETEKEYSET)");
  Done(std::string("deleted the container \"") + kContainer + "\" and its keys");
  return true;
}

bool Run::ReleasePinContext() {
  BOOL ok = CryptReleaseContext(hPin_, 0);
  hPin_ = 0;
  if (!ok) return Fail("release the silent context");
  Done("released the silent context");
  return true;
}

bool Run::Main() {
  if (!Register() || !PrepareFiles()) return false;
  // The silent context stays open until the end: its login serves the
  // container's contexts.
  if (!GivePin(PP_SIGNATURE_PIN, "PP_SIGNATURE_PIN") || !OpenContainer()) return false;
  if (!GenerateKeyPair(AT_SIGNATURE, "signature", "signature-key.pem", &signatureKey_) ||
      !GenerateKeyPair(AT_KEYEXCHANGE, "exchange", "exchange-key.pem", &exchangeKey_))
    return false;
  // A SHA-256 signature logs the token out and ends the context's session
  // on it: the signature comes last in this context.
  if (!SignFile() || !CloseContainer() || !VerifyWithOpenSsl()) return false;
  if (!GivePin(PP_KEYEXCHANGE_PIN, "PP_KEYEXCHANGE_PIN") || !OpenContainer() || !UnwrapAndDecipher() ||
      !CloseContainer())
    return false;
  if (o_.keep) {
    Done(std::string("kept the container \"") + kContainer + "\" (--keep)");
  } else if (!DeleteContainer()) {
    return false;
  }
  return ReleasePinContext();
}

void Usage(FILE* out) {
  fprintf(out,
          "usage: example_client [--file FILE] [--out FOLDER] [--pin PIN] [--keep]\n"
          "  --file FILE    the file to sign (default: a sample message written to the output folder)\n"
          "  --out FOLDER   where the signature, public keys and blobs go (default: example-output)\n"
          "  --pin PIN      the token's user PIN (default: the simulated token's factory PIN)\n"
          "  --keep         keep the container \"example\" afterwards (default: delete it)\n");
}

// False (after a message) for a command line that is not understood.
bool ParseOptions(int argc, char** argv, Options* o, bool* help) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        fprintf(stderr, "%s needs a value\n", arg.c_str());
        return false;
      }
      *out = argv[++i];
      return true;
    };
    if (arg == "--file") {
      if (!value(&o->file)) return false;
    } else if (arg == "--out") {
      if (!value(&o->outDir)) return false;
    } else if (arg == "--pin") {
      if (!value(&o->pin)) return false;
    } else if (arg == "--keep") {
      o->keep = true;
    } else if (arg == "--help" || arg == "-h") {
      *help = true;
    } else {
      fprintf(stderr, "unknown option %s\n", arg.c_str());
      return false;
    }
  }
  if (o->outDir.empty()) o->outDir = "example-output";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bool help = false;
  if (!ParseOptions(argc, argv, &options, &help)) {
    Usage(stderr);
    return 2;
  }
  if (help) {
    Usage(stdout);
    return 0;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  bool ok = Run(options).Main();
  printf(ok ? "The example ran to its end.\n" : "The example stopped at the failed step.\n");
  return ok ? 0 : 1;
}
