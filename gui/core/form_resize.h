// A form whose controls follow the window's size by per-control rules: each edge keeps its place, keeps its
// distance to the right or bottom, or stays proportional; a control may keep its aspect ratio inside the
// box its edges make. Below the size the form had when its layout was taken, nothing moves (the window
// scrolls instead). Rectangles are in the form's client coordinates.
#pragma once
#include "shell_text.h"

#include <cstdint>
#include <vector>

namespace ozm::gui {

// Edge modes: horizontally 2 keeps the distance to the right edge, 1|2 is proportional, else the edge stays;
// vertically 8 keeps the distance to the bottom, 4|8 is proportional. Aspect mode: 16 keeps the aspect;
// 1|2 centres, 2 right-aligns; 4|8 centres, 8 bottom-aligns.
class ILayoutTarget {
public:
    virtual ~ILayoutTarget() = default;
    virtual bool controlRect(int32_t id, ozm::gui::IntRect& rect) const = 0;
    virtual void moveControl(int32_t id, const ozm::gui::IntRect& rect) = 0;
};

class CFormViewResize {
public:
    struct CResize {
        int32_t id = 0;
        ozm::gui::IntRect rect;
        int32_t aspectWidth = 1, aspectHeight = 1;
        int32_t leftDistance = 0, topDistance = 0, rightDistance = 0, bottomDistance = 0;
        float topFraction = 0, leftFraction = 0, bottomFraction = 0, rightFraction = 0;
        bool haveXFractions = false, haveYFractions = false;
        int32_t mode1 = 0, mode2 = 0, aspectMode = 0;

        void Capture(const ozm::gui::IntRect& client, const ozm::gui::IntRect& control);
        ozm::gui::IntRect Apply(const ozm::gui::IntRect& client, ozm::gui::IntRect control) const;
    };

    explicit CFormViewResize(ILayoutTarget& target) : m_target(target) {}

    bool AddResize(int32_t id, int32_t mode1, int32_t mode2, int32_t aspectMode);
    // Takes every control's geometry at the client size (width, height).
    void InitLayout(int32_t width, int32_t height);
    // The window's client size changed; true when the controls were laid out again.
    bool OnSize(int32_t width, int32_t height);
    bool SetAspect(int32_t id, int32_t width, int32_t height);

    bool IsInitialised() const { return m_bInitialised; }
    int32_t MinWidth() const { return m_nMinWidth; }
    int32_t MinHeight() const { return m_nMinHeight; }
    const std::vector<CResize>& Records() const { return m_records; }

private:
    void layout(int32_t width, int32_t height);

    ILayoutTarget& m_target;
    std::vector<CResize> m_records;
    int32_t m_nMinWidth = 0, m_nMinHeight = 0;
    int32_t m_nLastWidth = 0, m_nLastHeight = 0;
    bool m_bInitialised = false;
    bool m_bForced = false;
};

} // namespace ozm::gui
