/*
 * Turns the screen-sharing enums and value types into readable text, and defines how a source is
 * copied and compared. The functions work only on their arguments or their own object, with no
 * shared state.
 */
#include "vantery/features/calls/media/screen_source.h"

namespace vantery::calls {

QString screenSourceTypeText(ScreenSourceType type) {
    return type == ScreenSourceType::screen ? QStringLiteral("ScreenSourceType.screen") : QStringLiteral("ScreenSourceType.window");
}

QString screenSourceEndCauseText(ScreenSourceEndCause cause) {
    switch (cause) {
    case ScreenSourceEndCause::closed: return QStringLiteral("ScreenSourceEndCause.closed");
    case ScreenSourceEndCause::minimized: return QStringLiteral("ScreenSourceEndCause.minimized");
    case ScreenSourceEndCause::hidden: return QStringLiteral("ScreenSourceEndCause.hidden");
    }
    // Reached only by a value outside the enumerators, and yields a null string. With no default
    // label, compilers can warn when a new cause is left out of the switch.
    return {};
}

QString screenShareEndReasonText(ScreenShareEndReason reason) {
    return reason == ScreenShareEndReason::stopped ? QStringLiteral("ScreenShareEndReason.stopped")
                                                   : QStringLiteral("ScreenShareEndReason.sourceClosed");
}

QString ScreenGeometry::text() const {
    QString s = QStringLiteral("ScreenGeometry(%1, %2, %3 x %4, scale: %5")
                    .arg(bounds.left())
                    .arg(bounds.top())
                    .arg(bounds.width())
                    .arg(bounds.height())
                    .arg(scaleFactor);
    // A primary 1920 by 1080 display at the origin with scale 1 reads "ScreenGeometry(0, 0, 1920 x
    // 1080, scale: 1, primary)".
    if (isPrimary) s += QStringLiteral(", primary");
    return s + u')';
}

ScreenSource ScreenSource::copyWith(std::optional<ScreenGeometry> geometry_, std::optional<QByteArray> thumbnail_) const {
    ScreenSource s = *this;
    if (geometry_) s.geometry = geometry_;
    // A present but empty byte array still counts as a value and replaces the old picture.
    if (thumbnail_) s.thumbnail = thumbnail_;
    return s;
}

bool ScreenSource::operator==(const ScreenSource &o) const {
    // Copies of a source share one buffer and match; the same pixels delivered in a second buffer
    // do not.
    const bool sameThumb = thumbnail.has_value() == o.thumbnail.has_value() &&
                           (!thumbnail || thumbnail->constData() == o.thumbnail->constData());
    return id == o.id && name == o.name && type == o.type && sameThumb && geometry == o.geometry;
}

QString ScreenSource::text() const {
    return QStringLiteral("ScreenSource(") + (type == ScreenSourceType::screen ? QStringLiteral("screen") : QStringLiteral("window")) +
           QStringLiteral(", \"") + name + QStringLiteral("\", ") + id + u')';
}

}  // namespace vantery::calls
