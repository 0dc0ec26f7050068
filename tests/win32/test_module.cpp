// A module whose code and data lie in it, for the module-handle tests.
extern "C" __attribute__((visibility("default"))) int TestModuleFunction(int x) { return x + 1; }
extern "C" {
__attribute__((visibility("default"))) int g_testModuleData = 42;
}
