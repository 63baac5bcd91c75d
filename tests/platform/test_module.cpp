// Loaded by platform_tests through the module loader.
extern "C" __attribute__((visibility("default"))) int ozmTestModuleAnswer() { return 42; }
