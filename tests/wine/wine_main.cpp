// The Wine tests' main. The provider module lies beside the test program;
// each test registers it with the CryptoAPI of the (fresh, private) Wine
// prefix, as an installer would.
#include <windows.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
