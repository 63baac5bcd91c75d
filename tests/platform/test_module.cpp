// Loaded by platform_tests through the module loader.
#if defined(_WIN32)
#define OZM_TEST_EXPORT __declspec(dllexport)
#else
#define OZM_TEST_EXPORT __attribute__((visibility("default")))
#endif

extern "C" OZM_TEST_EXPORT int ozmTestModuleAnswer() {
    return 42;
}
