#pragma once

#include <QtGui/QRgb>

// The HCT colour space: hue and chroma of the CAM16 appearance model under standard
// viewing conditions (D65, background L* 50, average surround), tone as CIE L*.
namespace vantery::hct {

struct Hct {
    double hue = 0;     // degrees, [0, 360)
    double chroma = 0;  // CAM16 chroma
    double tone = 0;    // L*, [0, 100]

    static Hct fromArgb(QRgb argb);
};

// The sRGB colour of that hue and tone whose chroma is the requested one, or the
// most chromatic one in gamut when the request is not reachable. Opaque.
QRgb argbFromHct(double hue, double chroma, double tone);

double yFromLstar(double lstar);
double lstarFromY(double y);
double lstarFromArgb(QRgb argb);
// The opaque grey of that L*.
QRgb argbFromLstar(double lstar);

}  // namespace vantery::hct
