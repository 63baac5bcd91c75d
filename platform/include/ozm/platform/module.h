// Loading libraries by name from the program's own folder, and binding their exports by name.
#pragma once
#include <filesystem>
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
void* moduleSymbol(ModuleHandle module, const char* name);
void freeModule(ModuleHandle module);
// The platform's file name for a library base name ("ozmV42basic" -> "libozmV42basic.so" / "ozmV42basic.dll").
std::string libraryFileName(std::string_view baseName);

} // namespace ozm::platform
