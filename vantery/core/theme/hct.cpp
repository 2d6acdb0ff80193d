/*
 * Converts between sRGB colours and hue, chroma and tone, in both directions. Going in, a colour
 * passes through linear RGB, XYZ and the cone space to give hue and chroma, while tone comes from
 * its luminance alone. Going out, argbFromHct turns the tone into a luminance, tries solveByJ for
 * the exact colour and falls back to boundaryAt, which searches the edge of the gamut. Both ways
 * share one Viewing, built on first use. Linear values run from 0 to 100, and hue is in degrees at
 * the public functions but in radians inside the solvers.
 */
#include "vantery/core/theme/hct.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace vantery::hct {
namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

constexpr double kPi = std::numbers::pi;

// Linear sRGB (0..100) to CIE XYZ under D65.
constexpr Mat3 kXyzFromLinrgb{
    {{0.41233895, 0.35762064, 0.18051042}, {0.2126, 0.7152, 0.0722}, {0.01932141, 0.11916382, 0.95034478}}};
constexpr Vec3 kWhitePoint{95.047, 100.0, 108.883};
// CAM16's cone space.
constexpr Mat3 kM16{
    {{0.401288, 0.650173, -0.051461}, {-0.250268, 1.204414, 0.045854}, {-0.002079, 0.048952, 0.953127}}};

Vec3 mul(const Mat3 &m, const Vec3 &v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

Mat3 mul(const Mat3 &a, const Mat3 &b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    }
    return r;
}

// Divides the adjugate by the determinant. The matrix must be invertible, as a zero determinant is
// not checked for.
Mat3 inverse(const Mat3 &m) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Mat3 r{};
    r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return r;
}

double labF(double t) {
    constexpr double e = 216.0 / 24389.0;
    constexpr double kappa = 24389.0 / 27.0;
    return t > e ? std::cbrt(t) : (kappa * t + 16) / 116;
}

// Undoes labF, choosing the branch by the cube, since that is the value labF compared with e. For
// L* 50 the input is 66 / 116 = 0.569, whose cube 0.184 is above e, so yFromLstar gives about
// 18.4.
double labInvF(double ft) {
    constexpr double e = 216.0 / 24389.0;
    constexpr double kappa = 24389.0 / 27.0;
    const double ft3 = ft * ft * ft;
    return ft3 > e ? ft3 : (116 * ft - 16) / kappa;
}

double signum(double x) { return x < 0 ? -1.0 : (x > 0 ? 1.0 : 0.0); }

// fmod keeps the sign of its first argument, so a negative angle needs one more turn: -30 becomes
// 330.
double sanitizeDegrees(double d) {
    d = std::fmod(d, 360.0);
    return d < 0 ? d + 360.0 : d;
}

// Four whole turns are added before the remainder, so an angle down to -8π still ends in [0, 2π).
// The differences of hues passed in here stay well inside that.
double sanitizeRadians(double r) { return std::fmod(r + kPi * 8, kPi * 2); }

// Channel 0..255 to linear 0..100.
double linearized(int channel) {
    const double c = channel / 255.0;
    return (c <= 0.040449936 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4)) * 100.0;
}

// Linear 0..100 to an unrounded channel 0..255.
double trueDelinearized(double linear) {
    const double c = linear / 100.0;
    const double d = c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    return d * 255.0;
}

// Rounds half up, then clamps, so the slight overshoot that solveByJ tolerates (up to 100.01)
// still gives 255.
int delinearized(double linear) {
    const double v = std::floor(trueDelinearized(linear) + 0.5);
    return static_cast<int>(std::clamp(v, 0.0, 255.0));
}

QRgb argbFromLinrgb(const Vec3 &l) { return qRgb(delinearized(l[0]), delinearized(l[1]), delinearized(l[2])); }

// The standard viewing conditions and the matrices derived from them, computed once.
struct Viewing {
    // Constants of the appearance model. Hct::fromArgb applies rgbD and fl itself;
    // scaledDiscountFromLinrgb has them folded in, which is why hueOfLinrgb can pass its product
    // straight to adapted.
    double n, aw, nbb, ncb, c, nc, fl, flRoot, z;
    Vec3 rgbD;
    Mat3 scaledDiscountFromLinrgb;
    Mat3 linrgbFromScaledDiscount;
    std::array<double, 255> criticalPlanes;

    Viewing() {
        const double adaptingLuminance = 200.0 / kPi * yFromLstar(50.0) / 100.0;
        const double backgroundLstar = 50.0;
        const double surround = 2.0;
        const Vec3 rgbW = mul(kM16, kWhitePoint);
        // The surround of 2.0 gives f = 1.0, so the first branch yields c = 0.59 + 0.10 * 1 =
        // 0.69.
        const double f = 0.8 + surround / 10.0;
        c = f >= 0.9 ? 0.59 + (0.69 - 0.59) * ((f - 0.9) * 10.0) : 0.525 + (0.59 - 0.525) * ((f - 0.8) * 10.0);
        double d = f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
        d = std::clamp(d, 0.0, 1.0);
        nc = f;
        // Blends full adaptation to the white point with none: d = 1 would scale each cone
        // response of white to 100, d = 0 would leave it alone. Here d comes to about 0.85.
        for (int i = 0; i < 3; ++i) rgbD[i] = d * (100.0 / rgbW[i]) + 1.0 - d;
        const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
        const double k4 = k * k * k * k;
        const double k4F = 1.0 - k4;
        fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
        flRoot = std::pow(fl, 0.25);
        n = yFromLstar(backgroundLstar) / kWhitePoint[1];
        z = 1.48 + std::sqrt(n);
        nbb = 0.725 / std::pow(n, 0.2);
        ncb = nbb;
        Vec3 rgbA;
        for (int i = 0; i < 3; ++i) {
            const double af = std::pow(fl * rgbD[i] * rgbW[i] / 100.0, 0.42);
            rgbA[i] = 400.0 * af / (af + 27.13);
        }
        aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * nbb;

        Mat3 scale{};
        for (int i = 0; i < 3; ++i) scale[i][i] = rgbD[i] * fl / 100.0;
        // Read from the right: linear RGB to XYZ, XYZ to cones, then the scale per channel. The
        // inverse taken next lets solveByJ return to linear RGB in one multiplication.
        scaledDiscountFromLinrgb = mul(scale, mul(kM16, kXyzFromLinrgb));
        linrgbFromScaledDiscount = inverse(scaledDiscountFromLinrgb);
        // The linear values at which an 8-bit channel's rounding changes.
        for (int i = 0; i < 255; ++i) {
            // Plane i lies halfway between channel values i and i + 1, so plane 0 is channel 0.5,
            // about 0.015 in linear terms.
            const double s = (i + 0.5) / 255.0;
            criticalPlanes[i] = (s <= 0.040449936 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4)) * 100.0;
        }
    }
};

const Viewing &viewing() {
    static const Viewing v;
    return v;
}

double adapted(double scaled) {
    const double af = std::pow(std::abs(scaled), 0.42);
    return signum(scaled) * 400.0 * af / (af + 27.13);
}

// Solves the compression in adapted for its input. That response approaches 400 without reaching
// it, so for a magnitude above 400 the quotient is negative; max makes it 0 before the fractional
// power, which would otherwise give NaN.
double unadapted(double a) {
    const double abs = std::abs(a);
    const double base = std::max(0.0, 27.13 * abs / (400.0 - abs));
    return signum(a) * std::pow(base, 1.0 / 0.42);
}

// CAM16 hue (radians) of a linear RGB colour.
double hueOfLinrgb(const Vec3 &linrgb) {
    const Vec3 s = mul(viewing().scaledDiscountFromLinrgb, linrgb);
    const double rA = adapted(s[0]);
    const double gA = adapted(s[1]);
    const double bA = adapted(s[2]);
    const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    return std::atan2(b, a);
}

// Tells whether b comes before c going up in angle from a. Measuring both from a takes care of the
// wrap at a full turn: for 350, 10 and 30 degrees it compares 20 with 40.
bool inCyclicOrder(double a, double b, double c) { return sanitizeRadians(b - a) < sanitizeRadians(c - a); }

bool bounded(double x) { return 0.0 <= x && x <= 100.0; }

constexpr double kYr = 0.2126, kYg = 0.7152, kYb = 0.0722;

// The n-th of the twelve edges of the RGB cube crossed by the plane of luminance y,
// or (-1, -1, -1) when the plane misses that edge.
Vec3 nthVertex(double y, int n) {
    // a and b are the fixed values of two channels, and the third follows from the luminance. n
    // picks the free channel by fours: red, green, then blue. For y = 50 and n = 5, red is b = 100
    // and blue is a = 0, so green is (50 - 21.26) / 0.7152 = 40.2.
    const double a = n % 4 <= 1 ? 0.0 : 100.0;
    const double b = n % 2 == 0 ? 0.0 : 100.0;
    if (n < 4) {
        const double r = (y - a * kYg - b * kYb) / kYr;
        return bounded(r) ? Vec3{r, a, b} : Vec3{-1, -1, -1};
    }
    if (n < 8) {
        const double g = (y - b * kYr - a * kYb) / kYg;
        return bounded(g) ? Vec3{b, g, a} : Vec3{-1, -1, -1};
    }
    const double bl = (y - a * kYr - b * kYg) / kYb;
    return bounded(bl) ? Vec3{a, b, bl} : Vec3{-1, -1, -1};
}

Vec3 lerp(const Vec3 &s, double t, const Vec3 &e) {
    return {s[0] + (e[0] - s[0]) * t, s[1] + (e[1] - s[1]) * t, s[2] + (e[2] - s[2]) * t};
}

// The two points must differ on the axis, or the division is by zero; boundaryAt skips an axis on
// which its ends agree.
Vec3 onPlane(const Vec3 &source, double coordinate, const Vec3 &target, int axis) {
    const double t = (coordinate - source[axis]) / (target[axis] - source[axis]);
    return lerp(source, t, target);
}

// The gamut's boundary at luminance y in the direction of the hue: first the polygon
// edge that the hue crosses, then bisection over the channel rounding planes.
Vec3 boundaryAt(double y, double targetHue) {
    Vec3 left{-1, -1, -1}, right = left;
    double leftHue = 0, rightHue = 0;
    bool initialized = false, uncut = true;
    for (int n = 0; n < 12; ++n) {
        const Vec3 mid = nthVertex(y, n);
        if (mid[0] < 0) continue;
        const double midHue = hueOfLinrgb(mid);
        if (!initialized) {
            left = right = mid;
            leftHue = rightHue = midHue;
            initialized = true;
            continue;
        }
        // With one vertex known, left and right coincide and the interval between them is empty,
        // so uncut lets the second vertex through to split the circle. Later vertices count only
        // inside the current interval, which then narrows around the target hue.
        if (uncut || inCyclicOrder(leftHue, midHue, rightHue)) {
            uncut = false;
            if (inCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rightHue = midHue;
            } else {
                left = mid;
                leftHue = midHue;
            }
        }
    }
    const auto &planes = viewing().criticalPlanes;
    for (int axis = 0; axis < 3; ++axis) {
        if (left[axis] == right[axis]) continue;
        int lPlane, rPlane;
        if (left[axis] < right[axis]) {
            // Plane indexes are channel values less 0.5, rounded outwards so that the planes
            // enclose the segment: ends at channels 10.2 and 20.7 give planes 9 and 21.
            lPlane = static_cast<int>(std::floor(trueDelinearized(left[axis]) - 0.5));
            rPlane = static_cast<int>(std::ceil(trueDelinearized(right[axis]) - 0.5));
        } else {
            lPlane = static_cast<int>(std::ceil(trueDelinearized(left[axis]) - 0.5));
            rPlane = static_cast<int>(std::floor(trueDelinearized(right[axis]) - 0.5));
        }
        for (int i = 0; i < 8; ++i) {
            // The end indexes may be -1 or 255, outside the table. Stopping at neighbouring planes
            // keeps mPlane strictly between them, thus within 0..254, and eight halvings are
            // enough for the widest span of 256.
            if (std::abs(rPlane - lPlane) <= 1) break;
            const int mPlane = static_cast<int>(std::floor((lPlane + rPlane) / 2.0));
            const Vec3 mid = onPlane(left, planes[mPlane], right, axis);
            const double midHue = hueOfLinrgb(mid);
            if (inCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rPlane = mPlane;
            } else {
                left = mid;
                leftHue = midHue;
                lPlane = mPlane;
            }
        }
    }
    return {(left[0] + right[0]) / 2, (left[1] + right[1]) / 2, (left[2] + right[2]) / 2};
}

// Newton's method on CAM16 lightness J until the colour of that hue and chroma has
// luminance y; false when it leaves the gamut.
bool solveByJ(double hueRadians, double chroma, double y, QRgb *out) {
    const Viewing &v = viewing();
    double j = std::sqrt(y) * 11.0;
    const double tInner = 1.0 / std::pow(1.64 - std::pow(0.29, v.n), 0.73);
    const double eHue = 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
    const double p1 = eHue * (50000.0 / 13.0) * v.nc * v.ncb;
    const double hSin = std::sin(hueRadians);
    const double hCos = std::cos(hueRadians);
    for (int iteration = 0; iteration < 5; ++iteration) {
        const double jNorm = j / 100.0;
        // Keeps the division away from j = 0, where jNorm is 0 as well.
        const double alpha = chroma == 0.0 || j == 0.0 ? 0.0 : chroma / std::sqrt(jNorm);
        const double t = std::pow(alpha * tInner, 1.0 / 0.9);
        const double ac = v.aw * std::pow(jNorm, 1.0 / v.c / v.z);
        const double p2 = ac / v.nbb;
        const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
        const double a = gamma * hCos;
        const double b = gamma * hSin;
        const double rA = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0;
        const double gA = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0;
        const double bA = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0;
        const Vec3 linrgb = mul(v.linrgbFromScaledDiscount, Vec3{unadapted(rA), unadapted(gA), unadapted(bA)});
        if (linrgb[0] < 0 || linrgb[1] < 0 || linrgb[2] < 0) return false;
        const double fnj = kYr * linrgb[0] + kYg * linrgb[1] + kYb * linrgb[2];
        if (fnj <= 0) return false;
        // The fifth pass is accepted whatever error remains, provided the colour is in gamut. *out
        // is written only when the result is true.
        if (iteration == 4 || std::abs(fnj - y) < 0.002) {
            if (linrgb[0] > 100.01 || linrgb[1] > 100.01 || linrgb[2] > 100.01) return false;
            *out = argbFromLinrgb(linrgb);
            return true;
        }
        // Treats luminance as proportional to j squared, so the slope is 2 * fnj / j. With j = 50,
        // fnj = 20 and y = 18 the next j is 50 - 2 * 50 / 40 = 47.5. The return for fnj <= 0 above
        // protects this division.
        j = j - (fnj - y) * j / (2.0 * fnj);
    }
    return false;
}

}  // namespace

double yFromLstar(double lstar) { return 100.0 * labInvF((lstar + 16.0) / 116.0); }

double lstarFromY(double y) { return labF(y / 100.0) * 116.0 - 16.0; }

double lstarFromArgb(QRgb argb) {
    const double y = kXyzFromLinrgb[1][0] * linearized(qRed(argb)) + kXyzFromLinrgb[1][1] * linearized(qGreen(argb)) +
                     kXyzFromLinrgb[1][2] * linearized(qBlue(argb));
    return lstarFromY(y);
}

QRgb argbFromLstar(double lstar) {
    const int c = delinearized(yFromLstar(lstar));
    return qRgb(c, c, c);
}

Hct Hct::fromArgb(QRgb argb) {
    const Viewing &v = viewing();
    const Vec3 linrgb{linearized(qRed(argb)), linearized(qGreen(argb)), linearized(qBlue(argb))};
    const Vec3 xyz = mul(kXyzFromLinrgb, linrgb);
    const Vec3 cone = mul(kM16, xyz);
    Vec3 a3;
    for (int i = 0; i < 3; ++i) {
        const double d = v.rgbD[i] * cone[i];
        const double af = std::pow(v.fl * std::abs(d) / 100.0, 0.42);
        a3[i] = signum(d) * 400.0 * af / (af + 27.13);
    }
    const double a = (11.0 * a3[0] + -12.0 * a3[1] + a3[2]) / 11.0;
    const double b = (a3[0] + a3[1] - 2.0 * a3[2]) / 9.0;
    const double u = (20.0 * a3[0] + 20.0 * a3[1] + 21.0 * a3[2]) / 20.0;
    const double p2 = (40.0 * a3[0] + 20.0 * a3[1] + a3[2]) / 20.0;
    const double hue = sanitizeDegrees(std::atan2(b, a) * 180.0 / kPi);
    const double ac = p2 * v.nbb;
    const double j = 100.0 * std::pow(ac / v.aw, v.c * v.z);
    const double huePrime = hue < 20.14 ? hue + 360.0 : hue;
    const double eHue = 0.25 * (std::cos(huePrime * kPi / 180.0 + 2.0) + 3.8);
    const double p1 = 50000.0 / 13.0 * eHue * v.nc * v.ncb;
    // The 0.305 keeps the quotient defined for black, whose cone responses are all zero; t and the
    // chroma are then 0.
    const double t = p1 * std::hypot(a, b) / (u + 0.305);
    const double alpha = std::pow(t, 0.9) * std::pow(1.64 - std::pow(0.29, v.n), 0.73);
    Hct out;
    out.hue = hue;
    out.chroma = alpha * std::sqrt(j / 100.0);
    out.tone = lstarFromY(xyz[1]);
    return out;
}

QRgb argbFromHct(double hue, double chroma, double tone) {
    // Without chroma the hue has no effect, and at the ends of the tone scale only black or white
    // remains, so these go straight to grey and skip the solvers.
    if (chroma < 0.0001 || tone < 0.0001 || tone > 99.9999) return argbFromLstar(tone);
    const double hueRadians = sanitizeDegrees(hue) / 180.0 * kPi;
    const double y = yFromLstar(tone);
    QRgb exact;
    if (solveByJ(hueRadians, chroma, y, &exact)) return exact;
    return argbFromLinrgb(boundaryAt(y, hueRadians));
}

}  // namespace vantery::hct
