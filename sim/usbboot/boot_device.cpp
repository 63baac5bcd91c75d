/*
 * Every host and knob call takes the mutex. The bus calls first let a started firmware leave the
 * bus, then pass vendor requests through injected failure rules before the family handler. EZ-USB
 * and FX2 share a flat RAM and a CPU control register. Releasing the CPU, or a zero-length FX3
 * write, checks an image marker and range CRCs. A valid loader enables external loads, a valid
 * firmware schedules the departure, and every vendor request is logged.
 */
#include "usbboot/boot_device.h"

#include <ozm/sim/crc32.h>

#include <algorithm>
#include <cstring>

namespace ozm::sim::usbboot {

namespace {

constexpr uint8_t kRequestFirmwareLoad = 0xA0;
constexpr uint8_t kRequestExternalLoad = 0xA3;
constexpr uint32_t kCpucsEz = 0x7F92;
constexpr uint32_t kCpucsFx2 = 0xE600;
constexpr uint32_t kFx3MaxChunk = 2048;
constexpr char kMagic[8] = {'O', 'Z', 'M', 'S', 'I', 'M', 'F', 'W'};

} // namespace

Family familyOfProductId(uint16_t productId) {
    switch (productId) {
    case 1:
        return Family::EzUsb;
    case 2:
        return Family::Fx2;
    case 3:
    case 4:
    case 5:
        return Family::Fx3;
    default:
        return Family::None;
    }
}

BootDevice::BootDevice(Config config)
    : m_config(std::move(config)), m_family(familyOfProductId(m_config.productId)) {
    // FX3 uses sparse pages instead, allocated on first write.
    if (m_family == Family::EzUsb || m_family == Family::Fx2)
        m_ram.assign(0x10000, 0);
}

uint64_t BootDevice::nowLocked() const {
    return m_config.nowNs ? m_config.nowNs() : 0;
}

// Lets the started firmware take the device off the bus once the re-enumeration delay has passed.
void BootDevice::updateLocked() const {
    // Runs at the start of the bus calls and of onBus and arrivals, so the departure is noticed
    // lazily and the arrival is stamped with the time it was noticed.
    if (m_onBus && m_firmwareStarted && nowLocked() >= m_departAtNs)
        departLocked(true);
}

void BootDevice::departLocked(bool withArrival) const {
    if (!m_onBus)
        return;
    m_onBus = false;
    // Only a firmware-driven departure records the run-time device coming back; unplug and the
    // unplug countdown leave no arrival.
    if (withArrival)
        m_arrivals.push_back({m_config.runtimeVendorId, m_runtimeProductId, nowLocked()});
}

Result BootDevice::refuseLocked(uint32_t usbd) const {
    Result r;
    r.ntStatus = status::kNtUnsuccessful;
    r.usbdStatus = usbd;
    return r;
}

uint32_t BootDevice::ownCpucs() const {
    return m_family == Family::EzUsb ? kCpucsEz : kCpucsFx2;
}
uint32_t BootDevice::foreignCpucs() const {
    return m_family == Family::EzUsb ? kCpucsFx2 : kCpucsEz;
}

bool BootDevice::internalLocked(uint32_t address) const {
    // EZ-USB internal RAM ends at 0x1B3F; FX2 has 0x0000-0x3FFF plus 0xE000-0xE1FF.
    if (m_family == Family::EzUsb)
        return address <= 0x1B3F;
    return address <= 0x3FFF || (address >= 0xE000 && address <= 0xE1FF);
}

uint8_t BootDevice::readByte(uint32_t address) const {
    // EZ/FX2 addresses wrap into 64 KiB. FX3 addresses split into a 4 KiB page number and an
    // offset, and unwritten pages read as zero.
    if (m_family != Family::Fx3)
        return m_ram[address & 0xFFFF];
    auto it = m_pages.find(address >> 12);
    return it == m_pages.end() ? 0 : it->second[address & 0xFFF];
}

void BootDevice::writeByte(uint32_t address, uint8_t value) {
    if (m_family != Family::Fx3) {
        m_ram[address & 0xFFFF] = value;
        return;
    }
    auto& page = m_pages[address >> 12];
    if (page.empty())
        page.assign(0x1000, 0);
    page[address & 0xFFF] = value;
}

Result BootDevice::getDescriptor(uint8_t type, uint8_t index, uint16_t, uint8_t* buffer, uint32_t length) {
    std::lock_guard lock(m_mutex);
    updateLocked();
    if (!m_onBus)
        return refuseLocked(status::kUsbdDevNotResponding);
    if (m_descriptorFailure) {
        Result r;
        r.ntStatus = m_descriptorFailure->first;
        r.usbdStatus = m_descriptorFailure->second;
        return r;
    }
    // Only the device descriptor (type 1, index 0) is served; the language id is ignored.
    if (type != 1 || index != 0)
        return refuseLocked(status::kUsbdStall);
    // Standard device descriptor: length, type, USB 2.00, vendor-specific class, subclass and
    // protocol, packet size 64, little-endian ids and release, no string indexes, one
    // configuration.
    const uint8_t d[18] = {18,
                           1,
                           0x00,
                           0x02,
                           0xFF,
                           0xFF,
                           0xFF,
                           64,
                           uint8_t(m_config.vendorId),
                           uint8_t(m_config.vendorId >> 8),
                           uint8_t(m_config.productId),
                           uint8_t(m_config.productId >> 8),
                           uint8_t(m_config.bcdDevice),
                           uint8_t(m_config.bcdDevice >> 8),
                           0,
                           0,
                           0,
                           1};
    Result r;
    // A short buffer gets a truncated descriptor, e.g. length 8 returns the first 8 bytes; a null
    // buffer still reports the count.
    r.transferred = std::min<uint32_t>(length, sizeof d);
    if (buffer)
        std::memcpy(buffer, d, r.transferred);
    return r;
}

Result BootDevice::vendorRequest(bool in, uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer,
                                 uint32_t length) {
    std::lock_guard lock(m_mutex);
    updateLocked();
    LoggedRequest entry{in, request, value, index, length, {}, 0, 0, 0};
    // OUT data is logged before handling, IN data only after a successful answer.
    if (!in && buffer)
        entry.data.assign(buffer, buffer + length);

    // FX3 builds a 32-bit address with value as the low half and index as the high half: value
    // 0x1000 with index 0x4000 gives 0x40001000.
    const uint32_t address = m_family == Family::Fx3 ? (uint32_t(value) | uint32_t(index) << 16) : value;
    Result r;
    bool decided = false;
    // The countdown lets that many requests through: with 2, two pass and the third finds the
    // device gone.
    if (m_onBus && m_unplugAfter) {
        if (*m_unplugAfter == 0)
            departLocked(false);
        else
            --*m_unplugAfter;
    }
    if (!m_onBus) {
        r = refuseLocked(status::kUsbdDevNotResponding);
        decided = true;
    } else if (m_xactForever) {
        r = refuseLocked(status::kUsbdXactError);
        decided = true;
    } else {
        // The first rule added with count left and all filters matching decides the result;
        // used-up rules stay in the list.
        for (auto& rule : m_rules) {
            if (rule.count == 0)
                continue;
            if (rule.request && *rule.request != request)
                continue;
            if (rule.addressFirst && address < *rule.addressFirst)
                continue;
            if (rule.addressLast && address > *rule.addressLast)
                continue;
            --rule.count;
            r.ntStatus = rule.ntStatus;
            r.usbdStatus = rule.usbdStatus;
            r.transferred = std::min(rule.transferred, length);
            decided = true;
            break;
        }
    }
    // A product id with no family stalls every vendor request.
    if (!decided) {
        if (m_family == Family::EzUsb || m_family == Family::Fx2)
            r = ezRequestLocked(in, request, value, buffer, length);
        else if (m_family == Family::Fx3)
            r = fx3RequestLocked(in, request, address, buffer, length);
        else
            r = refuseLocked(status::kUsbdStall);
    }
    if (in && buffer && r.ok())
        entry.data.assign(buffer, buffer + r.transferred);
    entry.ntStatus = r.ntStatus;
    entry.usbdStatus = r.usbdStatus;
    entry.transferred = r.transferred;
    m_log.push_back(std::move(entry));
    return r;
}

Result BootDevice::ezRequestLocked(bool in, uint8_t request, uint16_t value, uint8_t* buffer,
                                   uint32_t length) {
    Result r;
    if (request == kRequestExternalLoad) {
        // External load is OUT only and needs a started loader; its writes skip the map check and
        // wrap through the 64 KiB RAM.
        if (in || !m_loaderRunning)
            return refuseLocked(status::kUsbdStall);
        for (uint32_t i = 0; i < length; ++i)
            writeByte(value + i, buffer[i]);
        r.transferred = length;
        return r;
    }
    // Ranges running past 0xFFFF stall, e.g. value 0xFFF0 with length 0x20.
    if (request != kRequestFirmwareLoad || uint32_t(value) + length > 0x10000)
        return refuseLocked(status::kUsbdStall);

    const bool coversOwn = length > 0 && value <= ownCpucs() && ownCpucs() < uint32_t(value) + length;
    const bool coversForeign =
        length > 0 && value <= foreignCpucs() && foreignCpucs() < uint32_t(value) + length;
    if (coversForeign && !in) {
        if (m_foreignCpucsStalls)
            return refuseLocked(status::kUsbdStall);
        if (length == 1) { // the other family's register: accepted and ignored
            r.transferred = 1;
            return r;
        }
    }
    // The strict map requires every byte to be internal, except a single-byte access to either
    // control register.
    if (m_strictMap && !(length == 1 && (coversOwn || coversForeign))) {
        for (uint32_t i = 0; i < length; ++i)
            if (!internalLocked(value + i))
                return refuseLocked(status::kUsbdStall);
    }
    if (in) {
        for (uint32_t i = 0; i < length; ++i)
            buffer[i] = value + i == ownCpucs() ? uint8_t(m_cpuHeld ? 1 : 0) : readByte(value + i);
        r.transferred = length;
        return r;
    }
    bool reportedRunning = false;
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t a = value + i;
        // Control register bytes never reach RAM: bit 0 of the own one holds or releases the CPU,
        // and the foreign one is dropped.
        if (a == ownCpucs()) {
            setCpuLocked(buffer[i] & 1);
            continue;
        }
        if (a == foreignCpucs())
            continue;
        // At most one fault per request, at the first internal address written while the CPU runs;
        // the write still happens.
        if (!m_cpuHeld && internalLocked(a) && !reportedRunning) {
            m_faults.push_back({FaultKind::WrittenUnderRunningCpu, a, "boot-ROM write while the CPU runs"});
            reportedRunning = true;
        }
        writeByte(a, buffer[i]);
    }
    r.transferred = length;
    return r;
}

Result BootDevice::fx3RequestLocked(bool in, uint8_t request, uint32_t address, uint8_t* buffer,
                                    uint32_t length) {
    Result r;
    // FX3 accepts only the firmware-load request, at most kFx3MaxChunk bytes per transfer.
    if (request != kRequestFirmwareLoad || length > kFx3MaxChunk)
        return refuseLocked(status::kUsbdStall);
    if (in) {
        for (uint32_t i = 0; i < length; ++i)
            buffer[i] = readByte(address + i);
        if (m_fx3Corrupt && length > 0)
            buffer[0] ^= 0x5A;
        r.transferred = length;
        return r;
    }
    // A zero-length OUT is a jump: it is logged, and the image at that address is checked with
    // 4-byte range fields.
    if (length == 0) {
        m_jumps.push_back(address);
        startImageLocked(address, true);
        return r;
    }
    for (uint32_t i = 0; i < length; ++i)
        writeByte(address + i, buffer[i]);
    // The skew changes only the reported count, clamped at 0: 16 bytes with skew -20 reports 0,
    // though all 16 are written.
    const int64_t reported = int64_t(length) + m_fx3Skew;
    r.transferred = uint32_t(std::max<int64_t>(0, reported));
    return r;
}

void BootDevice::setCpuLocked(uint8_t hold) {
    m_cpuHistory.push_back(hold);
    const bool wasHeld = m_cpuHeld;
    m_cpuHeld = hold != 0;
    if (m_cpuHeld) {
        m_loaderRunning = false;
        return;
    }
    // Only a held-to-running change starts an image, always at address 0 with 2-byte range fields;
    // writing 0 again while running does nothing.
    if (wasHeld)
        startImageLocked(0, false);
}

// Checks the image marker at `address` and the CRC of every range it lists; runs the image when all match.
void BootDevice::startImageLocked(uint32_t address, bool wideRanges) {
    // Each failure records a Crash fault and starts nothing.
    auto fail = [&](const char* why) { m_faults.push_back({FaultKind::Crash, address, why}); };
    for (uint32_t i = 0; i < sizeof kMagic; ++i)
        if (readByte(address + i) != uint8_t(kMagic[i]))
            return fail("no image marker");
    // After the 8-byte marker come role, revision, a little-endian run-time product id and a range
    // count. Each range is a little-endian start, length and CRC.
    uint32_t p = address + 8;
    StartedImage image;
    image.address = address;
    image.role = readByte(p++);
    image.revision = readByte(p++);
    image.runtimeProductId = uint16_t(readByte(p) | readByte(p + 1) << 8);
    p += 2;
    const uint8_t ranges = readByte(p++);
    auto rd = [&](int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= uint32_t(readByte(p++)) << (8 * i);
        return v;
    };
    for (uint8_t k = 0; k < ranges; ++k) {
        const uint32_t start = rd(wideRanges ? 4 : 2);
        const uint32_t len = rd(wideRanges ? 4 : 2);
        const uint32_t crc = rd(4);
        std::vector<uint8_t> bytes(len);
        for (uint32_t i = 0; i < len; ++i)
            bytes[i] = readByte(start + i);
        if (crc32(bytes) != crc)
            return fail("range CRC differs");
    }
    if (image.role == 2) {
        m_loaderRunning = true;
    } else if (image.role == 1) {
        m_firmwareStarted = true;
        // A run-time id of 0 in the image falls back to the configured one.
        m_runtimeProductId = image.runtimeProductId ? image.runtimeProductId : m_config.runtimeProductId;
        // For example, a 50 ms delay started at 1,000 ns departs at or after 50,001,000 ns.
        m_departAtNs = nowLocked() + uint64_t(m_config.reenumerationDelayMs) * 1'000'000ull;
    } else {
        return fail("unknown image role");
    }
    // Only images that passed the check and have a known role are recorded.
    m_started.push_back(image);
}

void BootDevice::failDescriptor(uint32_t ntStatus, uint32_t usbdStatus) {
    std::lock_guard lock(m_mutex);
    m_descriptorFailure = {ntStatus, usbdStatus};
}
void BootDevice::failNext(const FailRule& rule) {
    std::lock_guard lock(m_mutex);
    m_rules.push_back(rule);
}
void BootDevice::setXactForever(bool on) {
    std::lock_guard lock(m_mutex);
    m_xactForever = on;
}
void BootDevice::setFx3LengthSkew(int32_t bytes) {
    std::lock_guard lock(m_mutex);
    m_fx3Skew = bytes;
}
void BootDevice::setFx3CorruptReadBack(bool on) {
    std::lock_guard lock(m_mutex);
    m_fx3Corrupt = on;
}
void BootDevice::setStrictMap(bool on) {
    std::lock_guard lock(m_mutex);
    m_strictMap = on;
}
void BootDevice::setForeignCpucsStalls(bool on) {
    std::lock_guard lock(m_mutex);
    m_foreignCpucsStalls = on;
}
void BootDevice::unplugAfterRequests(uint32_t requests) {
    std::lock_guard lock(m_mutex);
    m_unplugAfter = requests;
}
void BootDevice::unplug() {
    std::lock_guard lock(m_mutex);
    departLocked(false);
}

std::vector<LoggedRequest> BootDevice::requests() const {
    std::lock_guard lock(m_mutex);
    return m_log;
}
std::vector<uint8_t> BootDevice::memory(uint32_t address, uint32_t length) const {
    std::lock_guard lock(m_mutex);
    std::vector<uint8_t> out(length);
    for (uint32_t i = 0; i < length; ++i)
        out[i] = readByte(address + i);
    return out;
}
std::vector<uint8_t> BootDevice::cpuHistory() const {
    std::lock_guard lock(m_mutex);
    return m_cpuHistory;
}
bool BootDevice::cpuHeld() const {
    std::lock_guard lock(m_mutex);
    return m_cpuHeld;
}
bool BootDevice::loaderRunning() const {
    std::lock_guard lock(m_mutex);
    return m_loaderRunning;
}
std::vector<uint32_t> BootDevice::jumps() const {
    std::lock_guard lock(m_mutex);
    return m_jumps;
}
std::vector<StartedImage> BootDevice::started() const {
    std::lock_guard lock(m_mutex);
    return m_started;
}
bool BootDevice::firmwareStarted() const {
    std::lock_guard lock(m_mutex);
    return m_firmwareStarted;
}
bool BootDevice::onBus() const {
    std::lock_guard lock(m_mutex);
    // Observers also run the lazy departure check, so they see the device leave once the delay is
    // over.
    updateLocked();
    return m_onBus;
}
std::vector<Arrival> BootDevice::arrivals() const {
    std::lock_guard lock(m_mutex);
    updateLocked();
    return m_arrivals;
}
std::vector<FaultRecord> BootDevice::faults() const {
    std::lock_guard lock(m_mutex);
    return m_faults;
}
size_t BootDevice::faultCount(FaultKind kind) const {
    std::lock_guard lock(m_mutex);
    return size_t(std::count_if(m_faults.begin(), m_faults.end(),
                                [&](const FaultRecord& f) { return f.kind == kind; }));
}

} // namespace ozm::sim::usbboot
