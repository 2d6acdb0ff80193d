/*
 * Turns the platform's display and window records into the geometry and scale of a shareable
 * source. geometryOf() does the lookup for a single source, and withGeometry() runs it over a list
 * with one shared reading of the displays. Errors from the platform end here: they are logged once
 * per lookup object and come out as no geometry, an unchanged source or no end cause.
 */
#include "vantery/features/calls/media/screen_geometry.h"

#include <cmath>

#include "vantery/features/calls/engine/realtime_log.h"

namespace vantery::calls {

double windowScaleFactor(const QRectF &w, const QList<DisplayRecord> &displays) {
    if (displays.isEmpty()) return 1.0;
    const DisplayRecord *best = nullptr;
    double bestArea = 0;
    for (const DisplayRecord &d : displays) {
        const double width = std::min(w.right(), d.bounds.right()) - std::max(w.left(), d.bounds.left());
        if (width <= 0) continue;
        const double height = std::min(w.bottom(), d.bounds.bottom()) - std::max(w.top(), d.bounds.top());
        if (height <= 0) continue;
        // A window from x 1800 to 2400, 600 high, on displays 0 to 1920 and 1920 to 3840 covers
        // 120 * 600 = 72000 and 480 * 600 = 288000, so the second display's scale is used. Equal
        // areas keep the display listed first.
        const double area = width * height;
        if (area > bestArea) {
            bestArea = area;
            best = &d;
        }
    }
    if (best) return best->scaleFactor;
    // No overlap: the window is off every display or has no area.
    const double x = w.left() + w.width() / 2, y = w.top() + w.height() / 2;
    double bestDistance = INFINITY;
    for (const DisplayRecord &d : displays) {
        // Distance to the nearest edge, or 0 within the display's span: for a display from 0 to
        // 1920, x = -50 gives 50, x = 2000 gives 80 and x = 900 gives 0.
        const double dx = std::max({d.bounds.left() - x, 0.0, x - d.bounds.right()});
        const double dy = std::max({d.bounds.top() - y, 0.0, y - d.bounds.bottom()});
        const double distance = std::sqrt(dx * dx + dy * dy);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = &d;
        }
    }
    return best ? best->scaleFactor : 1.0;
}

void ScreenGeometryLookup::warn(std::exception_ptr error) {
    if (_warned) return;
    _warned = true;
    RealtimeLog::warning(QStringLiteral("reading screen geometry failed"), std::move(error));
}

std::optional<ScreenGeometry> ScreenGeometryLookup::geometryOf(ScreenSourceType type, const QString &id,
                                                               const std::optional<QList<DisplayRecord>> &given) {
    try {
        // A caller going through many sources passes its own list, which saves a platform query
        // for each.
        const QList<DisplayRecord> displays = given ? *given : _native->displays();
        if (type == ScreenSourceType::screen) {
            for (const DisplayRecord &d : displays)
                if (d.id == id) return ScreenGeometry{d.bounds, d.scaleFactor, d.isPrimary};
            return std::nullopt;
        }
        const std::optional<QRectF> frame = _native->windowFrame(id);
        if (!frame) return std::nullopt;
        return ScreenGeometry{*frame, windowScaleFactor(*frame, displays), false};
    } catch (...) {
        warn(std::current_exception());
        return std::nullopt;
    }
}

QList<ScreenSource> ScreenGeometryLookup::withGeometry(const QList<ScreenSource> &sources) {
    if (sources.isEmpty()) return sources;
    QList<DisplayRecord> displays;
    try {
        displays = _native->displays();
    } catch (...) {
        warn(std::current_exception());
        return sources;
    }
    QList<ScreenSource> out;
    out.reserve(sources.size());
    for (const ScreenSource &s : sources) {
        const std::optional<ScreenGeometry> g = geometryOf(s.type, s.id, displays);
        // A source without geometry stays in the list unchanged, so length and order match the
        // input.
        out.append(g ? s.copyWith(g) : s);
    }
    return out;
}

ScreenSource ScreenGeometryLookup::withGeometryOf(const ScreenSource &source) {
    const std::optional<ScreenGeometry> g = geometryOf(source.type, source.id);
    return g ? source.copyWith(g) : source;
}

// An empty result means the source is still there or the reading failed; an error is therefore not
// mistaken for a closed source.
std::optional<ScreenSourceEndCause> ScreenGeometryLookup::endCauseOf(ScreenSourceType type, const QString &id) {
    try {
        if (type == ScreenSourceType::window) {
            return _native->windowFrame(id) ? std::nullopt : std::optional(ScreenSourceEndCause::closed);
        }
        for (const DisplayRecord &d : _native->displays())
            if (d.id == id) return std::nullopt;
        return ScreenSourceEndCause::closed;
    } catch (...) {
        warn(std::current_exception());
        return std::nullopt;
    }
}

}  // namespace vantery::calls
