/*
 * Computes a tone's colour on demand from the stored hue and chroma.
 */
#include "vantery/core/theme/tonal_palette.h"

#include "vantery/core/theme/hct.h"

namespace vantery {

QRgb TonalPalette::tone(double t) const { return hct::argbFromHct(hue, chroma, t); }

}  // namespace vantery
