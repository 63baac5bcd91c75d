// Access to memory a library's caller hands in: a pointer argument that may point anywhere.
//
// Every export reads its caller's input and writes its results through these functions, so that a pointer
// into memory the process cannot read or write gives a result code instead of a fault. No signal or
// exception handler is installed: on Linux the copies go through the kernel (process_vm_readv/writev on the
// own process, which answer EFAULT instead of faulting); on Windows the pages are asked for their protection
// (VirtualQuery) before they are touched.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace ozm::platform {

enum class CallerAccess { Read, Write };

// True when every byte of [p, p + size) can be read (or read and written): one probe per page, so a large
// buffer costs per page, not per byte. A null `p` is refused unless `size` is 0. A write probe on Linux
// writes back the byte it read on each page.
bool ProbeCallerMemory(const void* p, size_t size, CallerAccess access) noexcept;

// Copies `size` bytes from the caller's `source` into our own `target`. False when the caller's memory
// cannot be read (or `source` is null and `size` is not 0); `target` may then hold a part of the bytes.
bool ReadCallerMemory(void* target, const void* source, size_t size) noexcept;

// Copies `size` bytes from our own `source` into the caller's `target`. False when the caller's memory
// cannot be written (or `target` is null and `size` is not 0); a part of the bytes may then be written.
bool WriteCallerMemory(void* target, const void* source, size_t size) noexcept;

// One value of a trivially copyable type, read from or written to caller memory.
template <class T> bool ReadCaller(const T* caller, T& value) noexcept {
    static_assert(std::is_trivially_copyable_v<T>);
    return ReadCallerMemory(&value, caller, sizeof(T));
}
template <class T> bool WriteCaller(T* caller, const T& value) noexcept {
    static_assert(std::is_trivially_copyable_v<T>);
    return WriteCallerMemory(caller, &value, sizeof(T));
}

// A text handed to a caller by the length protocol of the result-text exports: *length gives the buffer's
// size and receives the size needed (the text and its zero byte); 0 asks for that size only; a shorter
// buffer receives the head of the text and a zero byte. A negative *length touches nothing.
enum class CallerText { Whole, Truncated, NegativeLength, Fault };
CallerText WriteCallerText(const char* text, int32_t* length, char* buffer) noexcept;

} // namespace ozm::platform
