// Setting and removing environment variables the same way on every system (tests).
#pragma once
#include <cstdlib>
#include <ctime>

namespace ozm::platform::test_env {

inline void setEnv(const char* name, const char* value) {
#if defined(_WIN32)
    ::_putenv_s(name, value);
#else
    ::setenv(name, value, 1);
#endif
}

inline void unsetEnv(const char* name) {
#if defined(_WIN32)
    ::_putenv_s(name, ""); // an empty value removes the variable
#else
    ::unsetenv(name);
#endif
}

// Re-reads TZ.
inline void resetTimeZone() {
#if defined(_WIN32)
    ::_tzset();
#else
    ::tzset();
#endif
}

} // namespace ozm::platform::test_env
