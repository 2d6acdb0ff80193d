#pragma once

// How big a picture shows in a message: fitted into a 320 × 320 box keeping its shape, 4:3 when
// its shape is not known. Nothing is enlarged or clamped further.

#include <QtCore/QSizeF>
#include <algorithm>
#include <optional>

namespace vantery::files {

inline constexpr qreal kImageBox = 320;

// The width-to-height ratio of a picture whose sides are both known and at least 1.
inline std::optional<qreal> aspectOf(std::optional<qint64> width, std::optional<qint64> height) {
    if (!width || !height || *width < 1 || *height < 1) return std::nullopt;
    return qreal(*width) / qreal(*height);
}

inline QSizeF imageDisplaySize(std::optional<qreal> aspect, qreal defaultAspect = 4.0 / 3.0) {
    const qreal r = aspect && *aspect > 0 ? *aspect : defaultAspect;
    const qreal h = kImageBox / r;
    if (h > kImageBox) return QSizeF(kImageBox * r, kImageBox);
    return QSizeF(kImageBox, h);
}

// A picture of `intrinsic` size shown whole inside `box`, keeping its shape: scaled by the
// smaller of the two side ratios, at most 1 unless it may be enlarged.
inline QSizeF containedSize(QSizeF intrinsic, QSizeF box, bool enlarge) {
    if (intrinsic.width() <= 0 || intrinsic.height() <= 0) return QSizeF(0, 0);
    qreal s = std::min(box.width() / intrinsic.width(), box.height() / intrinsic.height());
    if (!enlarge) s = std::min<qreal>(s, 1);
    s = std::max<qreal>(0, s);
    return intrinsic * s;
}

}  // namespace vantery::files
