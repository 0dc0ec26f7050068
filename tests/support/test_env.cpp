#include "test_env.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace csptest {
namespace {

std::string g_root;
pid_t g_owner = 0;

void RemoveRoot() {
  if (g_owner == getpid() && !g_root.empty() && getenv("CSP_TEST_KEEP") == nullptr) {
    std::error_code ec;
    fs::remove_all(g_root, ec);
  }
}

void MakePrivateDir(const std::string& path) {
  fs::create_directories(path);
  chmod(path.c_str(), 0700);
}

}  // namespace

const std::string& TestRoot() { return g_root; }

void SetUpIsolatedEnvironment() {
  if (getenv("CSP_TEST_NO_ISOLATION") != nullptr) return;
  if (const char* inherited = getenv("CSP_TEST_ROOT")) {
    g_root = inherited;
  } else {
    std::string templ = (fs::temp_directory_path() / "csp-test-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    g_root = templ;
    g_owner = getpid();
    atexit(RemoveRoot);
    setenv("CSP_TEST_ROOT", g_root.c_str(), 1);
  }
  MakePrivateDir(g_root + "/registry");
  MakePrivateDir(g_root + "/token");
  MakePrivateDir(g_root + "/tmp");
  MakePrivateDir(g_root + "/cwd");
  setenv("WINSUB_REGISTRY_DIR", (g_root + "/registry").c_str(), 1);
  setenv("TOVRAP11_STORE_DIR", (g_root + "/token").c_str(), 1);
  setenv("TMPDIR", (g_root + "/tmp").c_str(), 1);
  if (chdir((g_root + "/cwd").c_str()) != 0) throw std::runtime_error("chdir failed");
}

void WriteFile(const std::string& path, const std::string& text) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Hex(const unsigned char* pb, unsigned long cb) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(cb * 2);
  for (unsigned long i = 0; i < cb; ++i) {
    text += kDigits[pb[i] >> 4];
    text += kDigits[pb[i] & 0xF];
  }
  return text;
}

}  // namespace csptest
