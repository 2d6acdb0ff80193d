/*
 * Computes the place and width of the strip beside a hardware bar, how many buttons and
 * destinations it shows in a given height, and what remains for the content next to it. The
 * functions keep no state. widthOf is the shared measure of the column, so the cutout and the
 * minimum insets agree. The plans rest on fits: plan tries the regular metrics and then the
 * compact ones, and planAboveKeyboard goes on to leave out destinations. capsuleOf then splits the
 * section indices for a given number of places.
 */
#include "vantery/features/home/domain/duo_strip_layout.h"

#include <algorithm>

namespace vantery {

double DuoStripLayout::sideInset(const QMarginsF &insets, BarSide side) {
    switch (side) {
        case BarSide::left:
            return insets.left();
        case BarSide::right:
            return insets.right();
        case BarSide::none:
            return 0;
    }
    return 0;
}

// The floor of 72 also applies to BarSide::none, so the column functions below handle that side
// themselves.
double DuoStripLayout::widthOf(const QMarginsF &insets, BarSide side) {
    return std::max(72.0, sideInset(insets, side));
}

double DuoStripLayout::centreOf(const QMarginsF &insets, BarSide side, double width) {
    // Below 48 the clamp bounds at the end, 24 and width - 24, would cross, which std::clamp does
    // not allow.
    if (width <= 48) return width / 2;
    double centre = width / 2;
    // With an inset the centre lies 48 from the outer edge: at width 72 that is 48 on the left and
    // 24 on the right, against 36 without an inset.
    if (sideInset(insets, side) > 0) centre = side == BarSide::left ? 48 : width - 48;
    return std::clamp(centre, 24.0, width - 24);
}

StripKeepOut DuoStripLayout::keepOut(const QList<QRectF> &inactive, const QList<QRectF> &occlusions,
                                     const QMarginsF &insets, BarSide side, QSizeF screen, double width) {
    const double x = side == BarSide::left ? 0 : screen.width() - width;
    const QRectF strip(x, 0, width, screen.height());
    StripKeepOut out{insets.top(), insets.bottom()};
    bool touched = false;
    for (const QRectF &r : occlusions) {
        // The comparisons are strict, so a rectangle that only touches the strip's edge does not
        // overlap it.
        const bool overlaps = r.left() < strip.right() && r.right() > strip.left() && r.top() < strip.bottom() &&
                              r.bottom() > strip.top();
        if (!overlaps) continue;
        // Set before the inactive test: an inactive occlusion reserves no space, yet it still
        // switches off the 124 fallback after the loop.
        touched = true;
        if (inactive.contains(r)) continue;
        // The half holding the centre decides which end grows, and the exact middle counts as
        // bottom. On a screen 800 high, an occlusion from 750 to 800 asks for 50 at the bottom.
        if (r.center().y() >= screen.height() / 2) {
            out.bottom = std::max(out.bottom, screen.height() - r.top());
        } else {
            out.top = std::max(out.top, r.bottom());
        }
    }
    if (!touched && sideInset(insets, side) > 0) out.top = std::max(out.top, 124.0);
    return out;
}

// The gap between buttons and capsule counts only when both exist. With regular metrics 2 buttons
// take 20 + 96 + 12 = 128 and 3 items 156 + 5 + 12 = 173, so 301 in all; the tolerance lets that
// fit from 300.5.
bool DuoStripLayout::fits(int buttons, int items, const StripMetrics &m, double height) {
    const double buttonsPart = buttons > 0 ? m.top + buttons * m.button + (buttons - 1) * m.spacing : 0;
    const double capsulePart = items > 0 ? items * m.item + m.bottom + (buttons > 0 ? m.spacing : 0) : 0;
    return buttonsPart + capsulePart <= height + 0.5;
}

namespace {
// Decides for one set of metrics how many actions stand in the strip. The destinations are never
// reduced here; when even the fewest buttons do not fit, the plan asks for scrolling.
StripPlan planWith(const StripMetrics &m, int actions, bool hasBack, int destinations, double height) {
    const int back = hasBack ? 1 : 0;
    if (DuoStripLayout::fits(actions + back, destinations, m, height) || actions == 0) {
        return {destinations, m, false, !DuoStripLayout::fits(actions + back, destinations, m, height), actions};
    }
    int k = 0;
    // The extra 1 is the more button, so hiding a single action gains nothing. With regular
    // metrics, 4 actions alone in a height of 200 need 248; k = 3 needs the same four buttons, and
    // k = 2 needs 188 and fits.
    for (int tryK = actions - 1; tryK >= 1; --tryK) {
        if (DuoStripLayout::fits(tryK + 1 + back, destinations, m, height)) {
            k = tryK;
            break;
        }
    }
    return {destinations, m, true, !DuoStripLayout::fits(k + 1 + back, destinations, m, height), k};
}
}  // namespace

StripPlan DuoStripLayout::plan(int actions, bool hasBack, int destinations, double height) {
    const StripPlan regular = planWith(StripMetrics::regular(), actions, hasBack, destinations, height);
    // Actions moved behind the more button do not lead to the compact metrics; only a plan that
    // would scroll does.
    if (!regular.scroll) return regular;
    return planWith(StripMetrics::compact(), actions, hasBack, destinations, height);
}

StripPlan DuoStripLayout::planAboveKeyboard(int actions, bool hasBack, int destinations, double height) {
    const StripPlan first = plan(actions, hasBack, destinations, height);
    if (!first.scroll) return first;
    const StripMetrics m = StripMetrics::compact();
    // Just the optional back button and the more button are counted, as no action is shown
    // directly. With back and a height of 150 they take 94, and one destination brings that to
    // 144, so i ends at 1.
    const int buttons = (hasBack ? 1 : 0) + 1;
    int i = 0;
    while (i < destinations && fits(buttons, i + 1, m, height)) ++i;
    StripPlan p;
    p.metrics = m;
    p.more = true;
    p.actionsShown = 0;
    // One destination is shown even when none fits, and scroll is then set. Without destinations
    // the buttons alone decide.
    p.destinationsShown = destinations == 0 ? 0 : std::max(1, i);
    p.scroll = destinations > 0 ? i == 0 : !fits(buttons, 0, m, height);
    return p;
}

StripCapsule DuoStripLayout::capsuleOf(int destinationsShown, int destinations, int selected) {
    const int c = std::min(destinationsShown, destinations);
    StripCapsule out;
    if (c >= destinations) {
        for (int i = 0; i < destinations; ++i) out.capsule.append(i);
        return out;
    }
    for (int i = 0; i < destinations; ++i) {
        // A selected section beyond the first c takes the last place in the capsule, so it stays
        // visible. With 5 destinations, c = 3 and selected = 4, the capsule holds 0, 1, 4 and the
        // overflow 2, 3.
        const bool in = selected < c ? i < c : (i < c - 1 || i == selected);
        (in ? out.capsule : out.overflow).append(i);
    }
    return out;
}

std::optional<QRectF> duoColumnRect(const QMarginsF &insets, BarSide side, QSizeF window) {
    const double s = DuoStripLayout::widthOf(insets, side);
    switch (side) {
        case BarSide::left:
            return QRectF(QPointF(0, 0), QPointF(s, window.height()));
        case BarSide::right:
            return QRectF(QPointF(window.width() - s, 0), QPointF(window.width(), window.height()));
        case BarSide::none:
            return std::nullopt;
    }
    return std::nullopt;
}

QMarginsF duoColumnMinimum(const QMarginsF &insets, BarSide side) {
    const double s = DuoStripLayout::widthOf(insets, side);
    if (side == BarSide::left) return {s, 0, 0, 0};
    if (side == BarSide::right) return {0, 0, s, 0};
    return {};
}

QMarginsF duoBesidePadding(const QMarginsF &padding, BarSide side) {
    QMarginsF out = padding;
    if (side == BarSide::left) out.setLeft(0);
    if (side == BarSide::right) out.setRight(0);
    return out;
}

QList<QRectF> duoBesideCutouts(const QList<QRectF> &cutouts, QSizeF window) {
    QList<QRectF> kept;
    for (const QRectF &r : cutouts) {
        // Both conditions are needed: a full-height fold in the middle of the window stays, while
        // the column from duoColumnRect is dropped.
        const bool fullHeight = r.top() <= 0 && r.bottom() >= window.height();
        const bool atEdge = r.left() <= 0 || r.right() >= window.width();
        if (!(fullHeight && atEdge)) kept.append(r);
    }
    return kept;
}

}  // namespace vantery
