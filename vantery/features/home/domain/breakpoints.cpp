/*
 * Reads an untyped snapshot of the display around the window into a DeviceChromeData, then answers
 * layout questions from that value and the window width. The helpers in the unnamed namespace turn
 * a value of the wrong type into an absent one, so fromSnapshot falls back field by field instead
 * of rejecting the message. In Breakpoints the width is tested first: from kWide up the
 * list-detail layout needs nothing from the chrome, and below it the chrome can still allow it.
 */
#include "vantery/features/home/domain/breakpoints.h"

#include <algorithm>
#include <cmath>

namespace vantery {

bool DeviceChromeData::foldInEffect() const {
    // Without a fold the answer is false whatever the hinge reports, so a partiallyOpen hinge
    // alone divides nothing.
    if (!fold) return false;
    if (hinge && hinge->status != HingeStatus::unknown) return hinge->status == HingeStatus::partiallyOpen;
    return fold->active;
}

namespace {
std::optional<SizeClass> sizeClassOf(const QVariant &v) {
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    if (v.toString() == QLatin1String("compact")) return SizeClass::compact;
    if (v.toString() == QLatin1String("regular")) return SizeClass::regular;
    return std::nullopt;
}

// Takes four numeric types; a boolean or a numeric string gives nullopt although QVariant could
// convert it. Infinity and NaN are refused too, since they would spoil the rectangle arithmetic
// and comparisons done with the result.
std::optional<double> finiteNumber(const QVariant &v) {
    const int t = v.typeId();
    if (t != QMetaType::Double && t != QMetaType::Int && t != QMetaType::LongLong && t != QMetaType::Float) {
        return std::nullopt;
    }
    const double d = v.toDouble();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// isTrue and isFalse are not opposites: a missing or non-boolean value makes both false.
bool isTrue(const QVariant &v) { return v.typeId() == QMetaType::Bool && v.toBool(); }
bool isFalse(const QVariant &v) { return v.typeId() == QMetaType::Bool && !v.toBool(); }
}  // namespace

DeviceChromeData DeviceChromeData::fromSnapshot(const QVariant &message) {
    // A message that is not a map becomes an empty one, so the lookups below find invalid values
    // and the result equals a default DeviceChromeData.
    const QVariantMap map = message.typeId() == QMetaType::QVariantMap ? message.toMap() : QVariantMap();
    DeviceChromeData data;
    const bool rtl = isTrue(map.value(QStringLiteral("layoutDirectionRTL")));
    const QVariant edge = map.value(QStringLiteral("barEdge"));
    // The reading-order edge becomes a physical side here: leading is left, or right when
    // layoutDirectionRTL is the boolean true.
    if (edge.typeId() == QMetaType::QString && edge.toString() == QLatin1String("leading")) {
        data.bar = rtl ? BarSide::right : BarSide::left;
    } else if (edge.typeId() == QMetaType::QString && edge.toString() == QLatin1String("trailing")) {
        data.bar = rtl ? BarSide::left : BarSide::right;
    }
    const QVariant hinge = map.value(QStringLiteral("hinge"));
    if (hinge.typeId() == QMetaType::QVariantMap) {
        const QVariantMap h = hinge.toMap();
        const QString status = h.value(QStringLiteral("status")).toString();
        DeviceHinge value;
        // Another spelling, or no status at all, still yields a hinge, and isListDetail counts its
        // mere presence.
        value.status = status == QLatin1String("closed")          ? HingeStatus::closed
                       : status == QLatin1String("partiallyOpen") ? HingeStatus::partiallyOpen
                       : status == QLatin1String("fullyOpen")     ? HingeStatus::fullyOpen
                                                                  : HingeStatus::unknown;
        value.angle = finiteNumber(h.value(QStringLiteral("angle"))).value_or(0);
        data.hinge = value;
    }
    const QVariant regions = map.value(QStringLiteral("regions"));
    if (regions.typeId() == QMetaType::QVariantList) {
        for (const QVariant &entry : regions.toList()) {
            if (entry.typeId() != QMetaType::QVariantMap) continue;
            const QVariantMap r = entry.toMap();
            const auto x = finiteNumber(r.value(QStringLiteral("x")));
            const auto y = finiteNumber(r.value(QStringLiteral("y")));
            const auto w = finiteNumber(r.value(QStringLiteral("width")));
            const auto h = finiteNumber(r.value(QStringLiteral("height")));
            // A zero width or height passes; a negative one or an unusable number drops the
            // region.
            if (!x || !y || !w || !h || *w < 0 || *h < 0) continue;
            const QRectF rect(*x, *y, *w, *h);
            const QString kind = r.value(QStringLiteral("kind")).toString();
            const QVariant active = r.value(QStringLiteral("active"));
            if (kind == QLatin1String("division")) {
                const DeviceFold candidate{rect, isTrue(active)};
                // The first division holds until an active one replaces it, and an active one
                // stays. Widths 10 (inactive) and 20 (active), in that order, give the fold of
                // width 20.
                if (!data.fold || (!data.fold->active && candidate.active)) data.fold = candidate;
            } else if (kind == QLatin1String("occlusion")) {
                data.occlusions.append(rect);
                // The rectangle goes into both lists, because keepOut looks up an occlusion in the
                // inactive list by value. An occlusion without a flag counts as active.
                if (isFalse(active)) data.inactive.append(rect);
            }
        }
    }
    data.horizontalSizeClass = sizeClassOf(map.value(QStringLiteral("hSizeClass")));
    data.verticalSizeClass = sizeClassOf(map.value(QStringLiteral("vSizeClass")));
    return data;
}

bool Breakpoints::isListDetail(double windowWidth, const DeviceChromeData &chrome) {
    if (isWide(windowWidth)) return true;
    // An absent size class also compares unequal to regular, so it ends here.
    if (chrome.horizontalSizeClass != SizeClass::regular) return false;
    return chrome.hinge.has_value() || chrome.fold.has_value() || chrome.bar != BarSide::none;
}

bool Breakpoints::hasRail(double windowWidth, const DeviceChromeData &chrome) {
    return isWide(windowWidth) && chrome.bar == BarSide::none;
}

double Breakpoints::listPaneWidth(double available, double preferred, double windowWidth) {
    if (isWide(windowWidth)) return preferred;
    // std::clamp needs a low bound no higher than the high one, which the inner min ensures for a
    // small preferred width. With 500 available, 40 % is 200: preferred 320 raises it to 260,
    // while preferred 200 makes both bounds 200.
    return std::clamp(available * 0.4, std::min(preferred, 260.0), preferred);
}

}  // namespace vantery
