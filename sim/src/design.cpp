/*
 * Keeps one process-wide table that maps a design ID to the factory that builds a board's design
 * object. The table is created on first use with the high-speed design and the basic register-only
 * design already in it, and a mutex guards every lookup and change. PlainRegisterDesign copies
 * reads and writes straight to and from its register array.
 */
#include <ozm/sim/design.h>
#include <ozm/sim/highspeed_design.h>

#include <cstring>
#include <map>
#include <mutex>

namespace ozm::sim {

// The caller must keep address plus out.size() within the register array, because nothing here
// checks the range.
void PlainRegisterDesign::readRegisters(uint8_t address, std::span<uint8_t> out) {
    std::memcpy(out.data(), m_registers + address, out.size());
}

void PlainRegisterDesign::writeRegisters(uint8_t address, std::span<const uint8_t> in) {
    std::memcpy(m_registers + address, in.data(), in.size());
}

namespace {

struct DesignTable {
    std::mutex mutex;
    std::map<uint32_t, DesignFactory> factories;
    DesignTable() {
        factories[kHighSpeedDesignId] = [](Board& b) {
            return std::make_unique<HighSpeedDesign>(b, nullptr);
        };
        factories[kBasicDesignId] = [](Board&) {
            return std::make_unique<PlainRegisterDesign>(kBasicDesignId);
        };
    }
};

DesignTable& table() {
    static DesignTable t;
    return t;
}

} // namespace

// An empty factory removes the entry. Registering an ID that is already present, including a
// built-in one, replaces its factory.
void registerDesign(uint32_t designId, DesignFactory factory) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    if (factory)
        t.factories[designId] = std::move(factory);
    else
        t.factories.erase(designId);
}

DesignFactory findDesign(uint32_t designId) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.factories.find(designId);
    // Returns a copy, so the caller can run the factory after the lock is released. An unknown ID
    // gives an empty factory.
    return it == t.factories.end() ? DesignFactory{} : it->second;
}

} // namespace ozm::sim
