#pragma once

#include <QtCore/QList>
#include <QtCore/QRectF>
#include <QtCore/QVariant>
#include <optional>

namespace vantery {

// The side of the window along which a hardware bar runs.
enum class BarSide { none, left, right };
enum class HingeStatus { closed, partiallyOpen, fullyOpen, unknown };
enum class SizeClass { compact, regular };

struct DeviceHinge {
    HingeStatus status = HingeStatus::unknown;
    double angle = 0;
    bool operator==(const DeviceHinge &) const = default;
};

struct DeviceFold {
    QRectF bounds;
    bool active = false;
    bool operator==(const DeviceFold &) const = default;
};

// The physical display around the window. The desktop has none of it: the empty value.
struct DeviceChromeData {
    BarSide bar = BarSide::none;
    std::optional<DeviceHinge> hinge;
    std::optional<DeviceFold> fold;
    QList<QRectF> occlusions;
    QList<QRectF> inactive;  // the occlusions reported as not active
    std::optional<SizeClass> horizontalSizeClass;
    std::optional<SizeClass> verticalSizeClass;
    bool operator==(const DeviceChromeData &) const = default;

    // A fold divides the content: the hinge's status when it knows one, else the fold's flag.
    bool foldInEffect() const;
    // One snapshot of the device chrome channel; unreadable fields fall back (no bar, no
    // hinge, no fold, region skipped, size class absent) and never fail.
    static DeviceChromeData fromSnapshot(const QVariant &message);
};

// The layout tests the whole app shares.
struct Breakpoints {
    static constexpr double kWide = 840;
    static bool isWide(double windowWidth) { return windowWidth >= kWide; }
    static bool isListDetail(double windowWidth, const DeviceChromeData &chrome = {});
    static bool hasRail(double windowWidth, const DeviceChromeData &chrome = {});
    // The list pane of a split: the preferred width in a wide window, else 40 % of the
    // available width kept within [min(preferred, 260), preferred].
    static double listPaneWidth(double available, double preferred, double windowWidth);
};

}  // namespace vantery
