/*
 * Records each control's geometry against the client area when the layout is taken, then moves
 * each control through the ILayoutTarget whenever the size changes. AddResize registers a
 * control's rules and captures the control at once if the layout was already taken. InitLayout
 * captures every registered control and makes the size at that moment the minimum. OnSize clamps
 * to that minimum and skips a size equal to the last one unless a pass was forced; layout then
 * applies each record to the control's current rectangle. SetAspect changes a kept ratio and lays
 * out again straight away.
 */
#include "form_resize.h"

namespace ozm::gui {

using ozm::gui::IntRect;

void CFormViewResize::CResize::Capture(const IntRect& c, const IntRect& r) {
    rect = r;
    // Distances run from the client's right and bottom to each edge, so an edge kept by distance
    // moves with that side. In an 800-wide client, a left edge at 700 gives 100 and lands at 900
    // when the client is 1000 wide.
    leftDistance = c.right - r.left;
    topDistance = c.bottom - r.top;
    rightDistance = c.right - r.right;
    bottomDistance = c.bottom - r.bottom;
    // A client side of zero gives no fractions: proportional edges then stay where they are.
    haveYFractions = c.bottom > c.top;
    haveXFractions = c.right > c.left;
    if (haveYFractions) {
        // Fractions are taken from the client's top and left. A top at 150 in a 600-high client
        // gives 0.25, which Apply turns into 200 at a height of 800.
        topFraction = static_cast<float>(r.top - c.top) / static_cast<float>(c.bottom - c.top);
        bottomFraction = static_cast<float>(r.bottom - c.top) / static_cast<float>(c.bottom - c.top);
    }
    if (haveXFractions) {
        leftFraction = static_cast<float>(r.left - c.left) / static_cast<float>(c.right - c.left);
        rightFraction = static_cast<float>(r.right - c.left) / static_cast<float>(c.right - c.left);
    }
    // The ratio to keep starts as the control's captured size; SetAspect can replace it.
    aspectWidth = r.width();
    aspectHeight = r.height();
}

IntRect CFormViewResize::CResize::Apply(const IntRect& c, IntRect r) const {
    const int32_t W = c.right - c.left;
    const int32_t H = c.bottom - c.top;
    auto horizontal = [&](int32_t mode, int32_t current, float fraction, int32_t distance) {
        // 3 is tested before 2, so both bits mean proportional, 2 alone means the distance is kept
        // and 1 alone leaves the edge where it is. Vertical edges use 12, 8 and 4 the same way. A
        // proportional edge with no captured fractions stays put.
        if ((mode & 3) == 3)
            return haveXFractions ? c.left + static_cast<int32_t>(static_cast<float>(W) * fraction) : current;
        if (mode & 2)
            return c.right - distance;
        return current;
    };
    auto vertical = [&](int32_t mode, int32_t current, float fraction, int32_t distance) {
        if ((mode & 12) == 12)
            return haveYFractions ? c.top + static_cast<int32_t>(static_cast<float>(H) * fraction) : current;
        if (mode & 8)
            return c.bottom - distance;
        return current;
    };
    int32_t x1 = horizontal(mode1, r.left, leftFraction, leftDistance);
    int32_t y1 = vertical(mode1, r.top, topFraction, topDistance);
    int32_t x2 = horizontal(mode2, r.right, rightFraction, rightDistance);
    int32_t y2 = vertical(mode2, r.bottom, bottomFraction, bottomDistance);
    // A zero aspect side has no ratio to keep.
    if ((aspectMode & 16) && aspectWidth > 0 && aspectHeight > 0) {
        // Fits the largest box of the kept ratio inside the edges, with products formed in 64
        // bits. The width follows from the height, rounded; if that is too wide, the height
        // follows from the width instead. With a 4 by 3 ratio in a box 200 wide and 300 high, w =
        // (1 + 1200) / 3 = 400 is too wide, so h = (600 + 2) / 4 = 150 and w = 200.
        int64_t h = y2 - y1;
        int64_t w = (aspectHeight / 2 + static_cast<int64_t>(aspectWidth) * h) / aspectHeight;
        if (x2 - x1 < w) {
            h = (static_cast<int64_t>(x2 - x1) * aspectHeight + aspectWidth / 2) / aspectWidth;
            w = x2 - x1;
        }
        // The fitted box is centred, pushed to the right or bottom, or left at the top-left of the
        // edges. Centring the box above with y1 = 0, y2 = 300 and h = 150 gives y1 = 75.
        if ((aspectMode & 3) == 3)
            x1 = static_cast<int32_t>((x1 + x2 - w) >> 1);
        else if (aspectMode & 2)
            x1 = static_cast<int32_t>(x2 - w);
        if ((aspectMode & 12) == 12)
            y1 = static_cast<int32_t>((y1 + y2 - h) >> 1);
        else if (aspectMode & 8)
            y1 = static_cast<int32_t>(y2 - h);
        x2 = x1 + static_cast<int32_t>(w);
        y2 = y1 + static_cast<int32_t>(h);
    }
    return {x1, y1, x2, y2};
}

bool CFormViewResize::AddResize(int32_t id, int32_t mode1, int32_t mode2, int32_t aspectMode) {
    CResize record;
    record.id = id;
    record.mode1 = mode1;
    record.mode2 = mode2;
    record.aspectMode = aspectMode;
    if (m_bInitialised) {
        IntRect r;
        if (m_target.controlRect(id, r))
            record.Capture({0, 0, m_nLastWidth, m_nLastHeight}, r);
    }
    // Records are never merged: adding the same id twice makes two records, and layout applies
    // both in turn.
    m_records.push_back(record);
    return true;
}

void CFormViewResize::InitLayout(int32_t width, int32_t height) {
    for (CResize& record : m_records) {
        IntRect r;
        if (m_target.controlRect(record.id, r))
            record.Capture({0, 0, width, height}, r);
    }
    m_bInitialised = true;
    m_bForced = false;
    // The taken size becomes the minimum, so OnSize never lays out smaller than it.
    m_nMinWidth = m_nLastWidth = width;
    m_nMinHeight = m_nLastHeight = height;
}

bool CFormViewResize::OnSize(int32_t cx, int32_t cy) {
    if (!m_bInitialised)
        return false;
    if (cx < m_nMinWidth)
        cx = m_nMinWidth;
    if (cy < m_nMinHeight)
        cy = m_nMinHeight;
    // An unchanged size needs no pass unless SetAspect has forced one.
    if (cx == m_nLastWidth && cy == m_nLastHeight && !m_bForced)
        return false;
    layout(cx, cy);
    return true;
}

void CFormViewResize::layout(int32_t cx, int32_t cy) {
    m_nLastWidth = cx;
    m_nLastHeight = cy;
    const IntRect client{0, 0, cx, cy};
    for (const CResize& record : m_records) {
        IntRect current;
        // A control the target cannot report is left alone.
        if (!m_target.controlRect(record.id, current))
            continue;
        // Apply starts from the current rectangle, so an edge whose mode moves nothing keeps its
        // present position.
        m_target.moveControl(record.id, record.Apply(client, current));
    }
    m_bForced = false;
}

bool CFormViewResize::SetAspect(int32_t id, int32_t width, int32_t height) {
    // A side of zero or less would leave Apply no ratio to keep, so it is refused.
    if (width <= 0 || height <= 0)
        return false;
    for (CResize& record : m_records) {
        // Only the first record of this id that keeps an aspect (bit 16) is changed. The pass runs
        // at the last size so the new ratio shows at once.
        if (record.id != id || !(record.aspectMode & 16))
            continue;
        record.aspectWidth = width;
        record.aspectHeight = height;
        m_bForced = true;
        if (m_bInitialised)
            layout(m_nLastWidth, m_nLastHeight);
        return true;
    }
    return false;
}

} // namespace ozm::gui
