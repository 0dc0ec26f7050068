// Per-process test environment: every test process gets folders of its own
// for the substitute registry, the simulated token store, the temporary
// folder and the current folder, so test cases never share state on disk.
#pragma once

#include <string>

namespace csptest {

// Root folder of this process's environment (also in $CSP_TEST_ROOT).
const std::string& TestRoot();

// Creates the folders and sets WINSUB_REGISTRY_DIR, TOVRAP11_STORE_DIR,
// TMPDIR and the current folder. Called by the shared main before any test;
// a child process that inherits CSP_TEST_ROOT reuses its parent's folders.
void SetUpIsolatedEnvironment();

// Writes text to a file, creating parent folders.
void WriteFile(const std::string& path, const std::string& text);
std::string ReadFile(const std::string& path);

// Lower-case hexadecimal of cb bytes.
std::string Hex(const unsigned char* pb, unsigned long cb);

}  // namespace csptest
