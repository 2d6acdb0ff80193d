#pragma once

#include <QtGui/QRgb>

namespace vantery {

// Every tone of one hue at one chroma.
struct TonalPalette {
    double hue = 0;
    double chroma = 0;

    QRgb tone(double t) const;
};

}  // namespace vantery
