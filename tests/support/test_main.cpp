#include <gmock/gmock.h>

#include "test_env.h"

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  csptest::SetUpIsolatedEnvironment();
  return RUN_ALL_TESTS();
}
