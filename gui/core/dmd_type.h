// DMD types. Three code spaces meet here and are kept apart as three types:
//  - DmdScriptId: the ids a script file stores (1 XGA, 2 SXGA+, 3 1080p, 7 WUXGA, 8 WXGA);
//  - DmdLibraryType: what a basic library of generation 4 reports (3-7, 255);
//  - Gen3DmdFormat: the format the user picks for a generation-3 board (1 XGA, 2 SXGA+).
// CDmdType::IsCompatible is the only bridge between them.
#pragma once
#include <cstdint>
#include <variant>

namespace ozm::gui {

struct DmdScriptId {
    int32_t value = 1;
    friend bool operator==(DmdScriptId, DmdScriptId) = default;
};
struct DmdLibraryType {
    int32_t value = 0;
    friend bool operator==(DmdLibraryType, DmdLibraryType) = default;
};
struct Gen3DmdFormat {
    int32_t value = 1;
    friend bool operator==(Gen3DmdFormat, Gen3DmdFormat) = default;
};
// What an attached board reports: a library type (generation 4) or the chosen format (generation 3).
using BoardDmd = std::variant<DmdLibraryType, Gen3DmdFormat>;

class CDmdType {
public:
    static constexpr int kBlockEntries = 17;
    static constexpr uint32_t kResetModeMaskPairs = 0x13; // Reset1, Reset2, Reset16
    static constexpr uint32_t kResetModeMaskQuads = 0x15; // Reset1, Reset4, Reset16

    CDmdType() = default;
    virtual ~CDmdType() = default;

    // Fills the record for an id; ids 4, 5 and 6 give the XGA record under that id; other ids outside
    // 1..8 leave it unfilled (false).
    bool Init(int32_t id);

    // The five types of the program (ids 1, 2, 3, 7, 8); nullptr for any other id.
    static const CDmdType* FromId(DmdScriptId id);
    static bool IsScriptId(int32_t id);

    static bool IsCompatible(DmdScriptId script, DmdLibraryType device);
    static bool IsCompatible(DmdScriptId script, Gen3DmdFormat device);
    static bool IsCompatible(DmdScriptId script, const BoardDmd& device);

    DmdScriptId Id() const { return {m_nId}; }
    int32_t Width() const { return m_nWidth; }
    int32_t Height() const { return m_nHeight; }
    int32_t BlockStart(int i) const { return i >= 0 && i < kBlockEntries ? m_nRows[i] : -1; }
    uint32_t ResetModeMask() const { return m_dwResetModes; }
    const char* Name() const { return m_pszName; }

private:
    static bool compatibleCodes(int32_t a, int32_t b);

    int32_t m_nId = 0;
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    int32_t m_nRows[kBlockEntries] = {};
    uint32_t m_dwResetModes = 0;
    const char* m_pszName = "";
};

} // namespace ozm::gui
