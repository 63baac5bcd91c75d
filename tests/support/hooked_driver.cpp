/*
 * Wraps every file the inner driver opens so that each device-control request goes first to the
 * driver's current hook and then, unchanged, to the inner file. The wrapper holds a reference to
 * the driver, so the driver must outlive the files it hands out. The hook is copied under the
 * mutex and run after the mutex is released.
 */
#include "hooked_driver.h"

namespace ozm::simtest {
namespace {

class HookedFile : public platform::DeviceFile {
public:
    HookedFile(std::shared_ptr<platform::DeviceFile> inner, HookedDriver& driver)
        : m_inner(std::move(inner)), m_driver(driver) {}
    platform::IoResult control(uint32_t code, const void* in, uint32_t inSize, void* out,
                               uint32_t outSize) override {
        // The hook runs before the inner file sees the request, so it can change state or hold the
        // request before the request takes effect.
        m_driver.call(code, in, inSize);
        return m_inner->control(code, in, inSize, out, outSize);
    }
    void close() override { m_inner->close(); }

private:
    std::shared_ptr<platform::DeviceFile> m_inner;
    HookedDriver& m_driver;
};

} // namespace

std::shared_ptr<platform::DeviceFile> HookedDriver::open(std::wstring_view path, uint32_t access,
                                                         uint32_t shareMode, uint32_t& error) {
    auto file = m_inner->open(path, access, shareMode, error);
    // A failed inner open gives nullptr, and the inner driver's error stays in `error`.
    return file ? std::make_shared<HookedFile>(std::move(file), *this) : nullptr;
}

void HookedDriver::setHook(Hook hook) {
    std::lock_guard lock(m_mutex);
    m_hook = hook ? std::make_shared<Hook>(std::move(hook)) : nullptr;
}

void HookedDriver::call(uint32_t code, const void* in, uint32_t inSize) {
    std::shared_ptr<Hook> hook;
    {
        std::lock_guard lock(m_mutex);
        // Copying the shared pointer keeps the hook alive while it runs, even if setHook replaces
        // it meanwhile, and lets the hook call setHook without deadlock.
        hook = m_hook;
    }
    if (hook)
        (*hook)(code, static_cast<const uint8_t*>(in), inSize);
}

} // namespace ozm::simtest
