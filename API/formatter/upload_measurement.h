// Measurement hooks of the upload pipeline, for the benchmark: time spent in the stages' work, summed over
// every upload of the process while switched on, and a fixed worker count in place of the one the upload
// derives from the machine. Not part of the C interface. Off by default; then a stage pays one relaxed load
// per plane.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace ozm::formatter {

struct CUploadMeasurement {
    std::atomic<bool> m_bEnabled{false};
    // Steady-clock nanoseconds inside the plane kernel (stage 1), the encoder (stage 2) and the sender
    // (stage 3, the send itself with its status polls and the flush wait), and the planes each one handled.
    std::atomic<uint64_t> m_nExtractNs{0};
    std::atomic<uint64_t> m_nEncodeNs{0};
    std::atomic<uint64_t> m_nSendNs{0};
    std::atomic<uint64_t> m_nExtractPlanes{0};
    std::atomic<uint64_t> m_nEncodePlanes{0};
    std::atomic<uint64_t> m_nSendPlanes{0};
    // Steady-clock time at which the last container transfer returned.
    std::atomic<uint64_t> m_nLastSendEndNs{0};
    // Parallel workers of the next uploads; 0: derived from the processor count.
    std::atomic<uint32_t> m_nWorkers{0};

    void Clear() {
        for (auto* a : {&m_nExtractNs, &m_nEncodeNs, &m_nSendNs, &m_nExtractPlanes, &m_nEncodePlanes,
                        &m_nSendPlanes, &m_nLastSendEndNs})
            a->store(0, std::memory_order_relaxed);
    }
    static uint64_t NowNs() {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }
};

inline CUploadMeasurement g_UploadMeasurement;

// Adds the time of its scope to one stage's sum while measurement is on.
class CStageTimer {
public:
    CStageTimer(std::atomic<uint64_t>& ns, std::atomic<uint64_t>& planes)
        : m_Ns(ns), m_Planes(planes), m_bOn(g_UploadMeasurement.m_bEnabled.load(std::memory_order_relaxed)),
          m_nStart(m_bOn ? CUploadMeasurement::NowNs() : 0) {}
    ~CStageTimer() {
        if (!m_bOn)
            return;
        m_Ns.fetch_add(CUploadMeasurement::NowNs() - m_nStart, std::memory_order_relaxed);
        m_Planes.fetch_add(1, std::memory_order_relaxed);
    }
    CStageTimer(const CStageTimer&) = delete;
    CStageTimer& operator=(const CStageTimer&) = delete;

private:
    std::atomic<uint64_t>& m_Ns;
    std::atomic<uint64_t>& m_Planes;
    bool m_bOn;
    uint64_t m_nStart;
};

} // namespace ozm::formatter
