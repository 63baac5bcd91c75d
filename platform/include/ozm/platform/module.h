// Loading libraries by name from the program's own folder, and binding their exports by name.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ozm::platform {

using ModuleHandle = void*;

// The folder of the running program.
std::filesystem::path programFolder();
// The file of the module that contains `address` (a function or object of that module).
std::filesystem::path moduleFileOf(const void* address);
// Loads `fileName` (a bare file name) from the program's folder only; nullptr when that fails.
// `folder` overrides the program's folder (tests).
ModuleHandle loadModuleFromProgramFolder(std::string_view fileName, const std::filesystem::path& folder = {});
// Loads a system library (a bare file name such as "setupapi.dll") from the system folder only, never from
// the program's folder or the search path. A stand-in registered under that name serves first. Without one,
// Windows loads the system's library; POSIX has no system libraries of that kind and fails with
// kErrorModNotFound. Failures set the last error; the handle works with moduleSymbol and freeModule.
ModuleHandle loadSystemModule(std::string_view fileName);

// A stand-in for a system library: it answers the lookup of its exports.
class SystemModuleStandIn {
public:
    virtual ~SystemModuleStandIn() = default;
    // nullptr when the library lacks the export.
    virtual void* symbol(const char* name) = 0;
};

// Makes a stand-in for one load; on failure returns nullptr and sets `error`.
using SystemModuleLoader = std::function<std::shared_ptr<SystemModuleStandIn>(uint32_t& error)>;

// Registers the loader for a system library name (compared without regard to case); an empty loader
// removes it. Returns the loader registered before.
SystemModuleLoader registerSystemModule(std::string_view fileName, SystemModuleLoader loader);

// The export `name`; nullptr when missing (last error kErrorProcNotFound) or on a null argument.
void* moduleSymbol(ModuleHandle module, const char* name);
void freeModule(ModuleHandle module);
// Keeps the module that contains `address` loaded until the process ends, whatever frees it: code that
// other threads may still run stays mapped. Windows pins the module; POSIX builds link such a library with
// -z nodelete, so there it does nothing.
void pinModuleOf(const void* address);
// The platform's file name for a library base name ("ozmV42basic" -> "libozmV42basic.so" /
// "ozmV42basic.dll").
std::string libraryFileName(std::string_view baseName);

} // namespace ozm::platform
