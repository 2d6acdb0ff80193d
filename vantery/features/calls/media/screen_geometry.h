#pragma once

// Where a display or window is and at which scale, and whether a shared one went away.

#include <QtCore/QList>
#include <QtCore/QRectF>

#include <memory>
#include <optional>

#include "vantery/features/calls/media/screen_source.h"

namespace vantery::calls {

struct DisplayRecord {
    QRectF bounds;
    QString id;
    bool isPrimary = false;
    double scaleFactor = 1.0;
};

// The platform's facts, read fresh on every call. Errors are thrown.
class NativeScreenGeometry {
public:
    virtual ~NativeScreenGeometry() = default;
    virtual QList<DisplayRecord> displays() = 0;
    virtual std::optional<QRectF> windowFrame(const QString &sourceId) = 0;
};

// X11: displays from the capturer's ids over QScreen, window frames over XCB (with the window
// manager's frame extents); a window that is gone has no frame.
std::unique_ptr<NativeScreenGeometry> createNativeScreenGeometry();

// The scale of the display showing most of the window, else of the one nearest its centre.
double windowScaleFactor(const QRectF &window, const QList<DisplayRecord> &displays);

class ScreenGeometryLookup {
public:
    explicit ScreenGeometryLookup(std::unique_ptr<NativeScreenGeometry> native) : _native(std::move(native)) {}

    std::optional<ScreenGeometry> geometryOf(ScreenSourceType type, const QString &id,
                                             const std::optional<QList<DisplayRecord>> &displays = std::nullopt);
    QList<ScreenSource> withGeometry(const QList<ScreenSource> &sources);
    ScreenSource withGeometryOf(const ScreenSource &source);
    std::optional<ScreenSourceEndCause> endCauseOf(ScreenSourceType type, const QString &id);

private:
    void warn(std::exception_ptr error);
    std::unique_ptr<NativeScreenGeometry> _native;
    bool _warned = false;
};

}  // namespace vantery::calls
