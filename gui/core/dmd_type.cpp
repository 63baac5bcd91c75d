/*
 * Builds a record for each DMD type: its width, height, block start rows, reset-mode mask and
 * name. Five of these records live in one static table that is built on first use. FromId looks a
 * script id up in that table. IsCompatible maps script, library and generation-3 codes onto shared
 * groups and compares the groups. The variant overload hands the work to whichever overload
 * matches the alternative the board reported.
 */
#include "dmd_type.h"

#include <array>

namespace ozm::gui {

bool CDmdType::Init(int32_t id) {
    // Entries 0 through blocks hold i * rows and the rest hold -1. For XGA, 16 blocks of 48 put
    // entry 16 at 768, the height. For 1080p, 15 blocks of 72 end at 1080 in entry 15 and leave
    // entry 16 at -1.
    auto fillEven = [this](int blocks, int32_t rows) {
        for (int i = 0; i < kBlockEntries; ++i)
            m_nRows[i] = i <= blocks ? i * rows : -1;
    };
    switch (id) {
    case 1:
    case 4:
    case 5:
    case 6:
        m_nWidth = 1024;
        m_nHeight = 768;
        fillEven(16, 48);
        m_dwResetModes = 0x13;
        m_pszName = "XGA";
        break;
    case 2:
        m_nWidth = 1400;
        m_nHeight = 1050;
        // Blocks of 63, fourteen of 66 and 63 rows.
        m_nRows[0] = 0;
        // k = 0 gives 63 and k = 14 gives 63 + 924 = 987, so with entry 16 at 1050 the last block
        // is 63 rows.
        for (int k = 0; k <= 14; ++k)
            m_nRows[k + 1] = 63 + 66 * k;
        m_nRows[16] = 1050;
        m_dwResetModes = 0x11;
        m_pszName = "SXGA+";
        break;
    case 3:
        m_nWidth = 1920;
        m_nHeight = 1080;
        fillEven(15, 72);
        m_dwResetModes = 0x13;
        m_pszName = "1080p";
        break;
    case 7:
        m_nWidth = 1920;
        m_nHeight = 1200;
        fillEven(15, 80);
        m_dwResetModes = 0x13;
        m_pszName = "WUXGA";
        break;
    case 8:
        // Sixteen blocks of 50 rows, as the 1280 x 800 array is reset.
        m_nWidth = 1280;
        m_nHeight = 800;
        fillEven(16, 50);
        m_dwResetModes = 0x13;
        m_pszName = "WXGA";
        break;
    default:
        return false;
    }
    m_nId = id;
    return true;
}

namespace {

struct Types {
    // Init's result is not checked; each of these five ids is one of its filled cases.
    std::array<CDmdType, 5> types; // in the order of ids 1, 3, 7, 2, 8
    Types() {
        const int32_t ids[5] = {1, 3, 7, 2, 8};
        for (int i = 0; i < 5; ++i)
            types[i].Init(ids[i]);
    }
};

const Types& allTypes() {
    // A function-local static is built once, on first use, even when several threads call this.
    static const Types t;
    return t;
}

} // namespace

// Ids 4, 5 and 6 are not in the table, so FromId returns nullptr for them although Init accepts
// them.
const CDmdType* CDmdType::FromId(DmdScriptId id) {
    for (const CDmdType& t : allTypes().types)
        if (t.Id() == id)
            return &t;
    return nullptr;
}

bool CDmdType::IsScriptId(int32_t id) {
    return id == 1 || id == 2 || id == 3 || id == 7 || id == 8;
}

bool CDmdType::compatibleCodes(int32_t a, int32_t b) {
    // Library codes 4, 5 and 6 join XGA's group 1, and 255 joins group 3. Any other code gets
    // group 0, which never matches, so two equal unknown codes are still incompatible. Script 1
    // with library type 5 gives groups 1 and 1, so they are compatible.
    auto group = [](int32_t v) {
        switch (v) {
        case 1:
        case 4:
        case 5:
        case 6:
            return 1;
        case 2:
            return 2;
        case 7:
            return 7;
        case 8:
            return 8;
        case 3:
        case 255:
            return 3;
        default:
            return 0;
        }
    };
    const int ga = group(a);
    return ga != 0 && ga == group(b);
}

bool CDmdType::IsCompatible(DmdScriptId script, DmdLibraryType device) {
    return compatibleCodes(script.value, device.value);
}

bool CDmdType::IsCompatible(DmdScriptId script, Gen3DmdFormat device) {
    return compatibleCodes(script.value, device.value);
}

bool CDmdType::IsCompatible(DmdScriptId script, const BoardDmd& device) {
    // std::visit calls the IsCompatible overload for whichever alternative the variant holds.
    return std::visit([script](auto d) { return IsCompatible(script, d); }, device);
}

} // namespace ozm::gui
