// The file that stands in for the registry on POSIX: whatever the file holds, reading it is safe, and a value
// written next to its contents reads back as written (the text form escapes every character it needs to).
#include "fuzz_support.h"

#include <ozm/platform/registry.h>

#include <fstream>

namespace pf = ozm::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static pf::ScopedRegistryFile store; // one file for the whole run
    {
        std::ofstream out(store.path(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::wstring key = L"HKLM\\SYSTEM\\CurrentControlSet\\Services\\TkrUsbOzm\\Parameters";
    for (const auto& name : pf::regValueNames(key))
        pf::regQueryValue(key, name);
    pf::regQueryValue(key, L"Configware");
    pf::regKeyExists(key);
    // The input's bytes as a value's text (one character per byte, 0 left out: the store keeps C strings).
    pf::RegValue value;
    for (size_t i = 0; i < size && value.text.size() < 300; ++i)
        if (data[i])
            value.text.push_back(static_cast<wchar_t>(data[i]));
    if (pf::regSetValue(L"HKCU\\Fuzz", L"v", value)) {
        const auto back = pf::regQueryValue(L"HKCU\\Fuzz", L"v");
        OZM_FUZZ_CHECK(back && back->type == pf::RegType::String && back->text == value.text);
    }
    return 0;
}

std::vector<ozm::fuzz::Bytes> ozm::fuzz::Seeds() {
    return {
        BytesOf("OZMREG 1\nK\tHKLM\\SYSTEM\\CurrentControlSet\\Services\\TkrUsbOzm\\Parameters\n"
                "V\tHKLM\\SYSTEM\\CurrentControlSet\\Services\\TkrUsbOzm\\Parameters\tConfigware\texpand_sz\t"
                "%TEMP%\\design.bit\n"
                "V\tHKLM\\SYSTEM\\CurrentControlSet\\Services\\TkrUsbOzm\\Parameters\tMode\tdword\t5\n")};
}
