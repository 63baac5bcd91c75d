// The library's settings object, made at attach.
#pragma once
#include <cstdint>

namespace ozm::v42 {

class CDllSettings {
public:
    // Wait argument that the exported functions pass to COzmDevice::Lock wherever they wait for a device
    // lock (-1: wait). Nothing changes it; tries pass 0 instead.
    int32_t m_nLockWait = -1;
};

} // namespace ozm::v42
