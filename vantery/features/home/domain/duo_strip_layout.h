#pragma once

#include <QtCore/QList>
#include <QtCore/QMarginsF>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <optional>

#include "vantery/features/home/domain/breakpoints.h"

namespace vantery {

// The compact strip's spacing.
struct StripMetrics {
    double top, button, spacing, item, bottom;
    bool operator==(const StripMetrics &) const = default;
    static StripMetrics regular() { return {20, 48, 12, 52, 5}; }
    static StripMetrics compact() { return {0, 44, 6, 44, 0}; }
};

struct StripPlan {
    int destinationsShown = 0;
    StripMetrics metrics = StripMetrics::regular();
    bool more = false;
    bool scroll = false;
    int actionsShown = 0;
    bool operator==(const StripPlan &) const = default;
};

struct StripKeepOut {
    double top = 0;
    double bottom = 0;
    bool operator==(const StripKeepOut &) const = default;
};

// Which sections stand in the capsule and which go to the more menu (indices, in order).
struct StripCapsule {
    QList<int> capsule;
    QList<int> overflow;
    bool operator==(const StripCapsule &) const = default;
};

// The geometry of the compact strip along a hardware bar. Pure arithmetic, run on every
// rebuild of the strip.
struct DuoStripLayout {
    // The system inset on the strip's side.
    static double sideInset(const QMarginsF &insets, BarSide side);
    static double widthOf(const QMarginsF &insets, BarSide side);
    static double centreOf(const QMarginsF &insets, BarSide side, double width);
    static StripKeepOut keepOut(const QList<QRectF> &inactive, const QList<QRectF> &occlusions, const QMarginsF &insets,
                                BarSide side, QSizeF screen, double width);
    // Whether b buttons and a capsule items fit in h.
    static bool fits(int buttons, int items, const StripMetrics &m, double height);
    static StripPlan plan(int actions, bool hasBack, int destinations, double height);
    static StripPlan planAboveKeyboard(int actions, bool hasBack, int destinations, double height);
    static StripCapsule capsuleOf(int destinationsShown, int destinations, int selected);
};

// The strip's column as a cutout of the window, or none without a bar.
std::optional<QRectF> duoColumnRect(const QMarginsF &insets, BarSide side, QSizeF window);
// The insets that keep a full-screen view clear of the strip.
QMarginsF duoColumnMinimum(const QMarginsF &insets, BarSide side);
// What content beside the strip sees: its padding on the bar's side removed, and the
// cutouts that span the whole height at the left or right edge dropped.
QMarginsF duoBesidePadding(const QMarginsF &padding, BarSide side);
QList<QRectF> duoBesideCutouts(const QList<QRectF> &cutouts, QSizeF window);

}  // namespace vantery
