#pragma once

// Shareable displays and windows, where they are on the desktop, and why a shared one ended.

#include <QtCore/QByteArray>
#include <QtCore/QRectF>
#include <QtCore/QString>

#include <optional>

namespace vantery::calls {

enum class ScreenSourceType { screen, window };
enum class ScreenSourceEndCause { closed, minimized, hidden };
enum class ScreenShareEndReason { stopped, sourceClosed };

QString screenSourceTypeText(ScreenSourceType type);
QString screenSourceEndCauseText(ScreenSourceEndCause cause);
QString screenShareEndReasonText(ScreenShareEndReason reason);

struct ScreenGeometry {
    QRectF bounds;  // desktop coordinates (logical pixels)
    double scaleFactor = 1.0;
    bool isPrimary = false;
    bool operator==(const ScreenGeometry &) const = default;
    QString text() const;
};

struct ScreenSource {
    QString id;  // a display's capturer id, or a window's XID in decimal
    QString name;
    ScreenSourceType type = ScreenSourceType::screen;
    std::optional<QByteArray> thumbnail;
    std::optional<ScreenGeometry> geometry;

    // Missing arguments keep the old value: a copy never clears them.
    ScreenSource copyWith(std::optional<ScreenGeometry> geometry_, std::optional<QByteArray> thumbnail_ = std::nullopt) const;
    // The thumbnail compares by buffer identity, not content.
    bool operator==(const ScreenSource &o) const;
    QString text() const;
};

}  // namespace vantery::calls
