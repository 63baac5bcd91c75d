// DbgPrint for user space: the printf conversions the driver uses, with %S taking a zero-terminated
// char16_t string as the kernel's debugger print does for wide strings.
#include "kernel_environment.h"

#include <cstdio>
#include <string>

namespace tkr {

// Ordinary characters are copied through. Each % spec is rebuilt as a narrow printf spec and
// formatted against one argument, so the type read by va_arg follows the conversion letter. The
// finished line goes to the current environment's debug(), which aborts when no environment
// exists.
void DbgPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        // %[flags][width][.precision][length]conversion
        std::string spec = "%";
        ++p;
        while (*p == '#' || *p == '0' || *p == '-' || *p == '+' || *p == ' ')
            spec += *p++;
        while (*p >= '0' && *p <= '9')
            spec += *p++;
        if (*p == '.') {
            spec += *p++;
            while (*p >= '0' && *p <= '9')
                spec += *p++;
        }
        bool isLong = false;
        // Length letters are consumed, but only 'l' is kept, and only d and i use it. So %ld reads
        // a long, while h, w, and l on any other conversion read an unsigned int.
        while (*p == 'l' || *p == 'h' || *p == 'w') {
            if (*p == 'l')
                isLong = true;
            ++p;
        }
        const char conv = *p;
        // A format that ends right after % or its flags stops output there, so the outer loop
        // never steps past the terminator.
        if (!conv)
            break;
        // Each number is formatted through this 128-byte buffer, and snprintf truncates anything
        // longer.
        char buf[128];
        switch (conv) {
        case '%':
            out += '%';
            break;
        case 'd':
        case 'i':
            spec += isLong ? "ld" : "d";
            if (isLong)
                std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, long));
            else
                std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, int));
            out += buf;
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        case 'c':
            spec += conv;
            std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, unsigned));
            out += buf;
            break;
        case 'p':
            // Flags, width and precision are dropped for pointers.
            std::snprintf(buf, sizeof buf, "%p", va_arg(args, void*));
            out += buf;
            break;
        case 's': {
            const char* s = va_arg(args, const char*);
            out += s ? s : "(null)";
            break;
        }
        case 'S': {
            const char16_t* s = va_arg(args, const char16_t*);
            out += s ? um::toUtf8(std::u16string(s)) : "(null)";
            break;
        }
        default:
            // Unknown conversions are echoed with their flags and width but without length
            // letters, and no argument is taken. For example, "%5q" stays "%5q".
            out += spec + conv;
            break;
        }
    }
    va_end(args);
    um::KernelEnvironment::current().debug(std::move(out));
}

} // namespace tkr
