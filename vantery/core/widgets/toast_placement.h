#pragma once

#include <QtCore/QList>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <optional>

namespace vantery {

// Where a toast's slot sits inside the screen for the pane area it belongs to.
struct ToastSlot {
    double left = 0;
    double width = 0;
};

// The slot: the area's width less 32, kept between min(320, screen − 32) and screen − 32,
// centred on the area and at least 16 from both screen edges.
ToastSlot toastSlot(double screenWidth, const QRectF &area);

// The top at which a card of `cardHeight` between `left` and `right` stays on screen and
// clear of every keep-out rectangle: the preferred top when it fits, else the nearest
// fitting candidate beside a keep-out rectangle (8 below or 8 above it); none when
// nothing fits.
std::optional<double> toastTopAvoiding(const QList<QRectF> &keepOut, const QSizeF &screen, double cardHeight,
                                       double left, double preferredTop, double right);

}  // namespace vantery
