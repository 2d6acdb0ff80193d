/*
 * Pure geometry for a toast card: one function derives the horizontal slot from the screen width
 * and an area, the other looks for a top that stays on screen and clear of the given rectangles.
 * Neither keeps state. The screen's top left corner counts as 0, so rectangles must be given
 * relative to it.
 */
#include "vantery/core/widgets/toast_placement.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vantery {

ToastSlot toastSlot(double screenWidth, const QRectF &area) {
    const double maxWidth = std::max(0.0, screenWidth - 32);
    // Capping the minimum at maxWidth keeps the bounds in the order std::clamp requires: a 300
    // wide screen gives 268 for both.
    const double minWidth = std::min(320.0, maxWidth);
    const double width = std::clamp(area.width() - 32, minWidth, maxWidth);
    const double centred = area.center().x() - width / 2;
    // The lower bound wins when the screen is too narrow for both margins.
    const double left = std::max(16.0, std::min(centred, screenWidth - 16 - width));
    return {left, width};
}

std::optional<double> toastTopAvoiding(const QList<QRectF> &keepOut, const QSizeF &screen, double cardHeight,
                                       double left, double preferredTop, double right) {
    const auto fits = [&](double top) {
        if (top < 0 || top + cardHeight > screen.height()) return false;
        for (const QRectF &r : keepOut) {
            // Touching edges are not an overlap.
            const bool xOverlap = std::min(right, r.right()) - std::max(left, r.left()) > 0;
            const bool yOverlap = std::min(top + cardHeight, r.bottom()) - std::max(top, r.top()) > 0;
            if (xOverlap && yOverlap) return false;
        }
        return true;
    };
    if (fits(preferredTop)) return preferredTop;
    std::vector<double> candidates;
    for (const QRectF &r : keepOut) {
        candidates.push_back(r.bottom() + 8);
        candidates.push_back(r.top() - 8 - cardHeight);
    }
    // Stable, so on equal distances the earlier rectangle wins, and below wins over above.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](double a, double b) { return std::abs(a - preferredTop) < std::abs(b - preferredTop); });
    for (const double top : candidates) {
        if (fits(top)) return top;
    }
    return std::nullopt;
}

}  // namespace vantery
