#include "vantery/core/theme/steady_palette_style.h"

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QStyleOption>
#include <utility>

namespace vantery {

namespace {

// Draws with the steady palette in the option for the time of one call. The options are the
// caller's own objects (made on its stack for this drawing); the palette it gave is put back.
class PaletteSwap {
public:
    PaletteSwap(const SteadyPaletteStyle &style, const QStyleOption *option)
        : _option(const_cast<QStyleOption *>(option)) {
        if (!_option) return;
        const QPalette steady = style.steady(_option->palette);
        if (steady.isCopyOf(_option->palette)) {
            _option = nullptr;
            return;
        }
        _given = std::exchange(_option->palette, steady);
        // The group in force (disabled, inactive) is the caller's, not the first one's.
        _option->palette.setCurrentColorGroup(_given.currentColorGroup());
    }
    ~PaletteSwap() {
        if (_option) _option->palette = _given;
    }
    PaletteSwap(const PaletteSwap &) = delete;
    PaletteSwap &operator=(const PaletteSwap &) = delete;

private:
    QStyleOption *_option;
    QPalette _given;
};

QStyle *platformStyle() {
    const QStyle *current = QApplication::style();
    if (const auto *proxy = qobject_cast<const QProxyStyle *>(current)) current = proxy->baseStyle();
    QStyle *base = current ? QStyleFactory::create(current->name()) : nullptr;
    return base ? base : QStyleFactory::create(QStringLiteral("Fusion"));
}

}  // namespace

SteadyPaletteStyle::SteadyPaletteStyle() : QProxyStyle(platformStyle()) {}

void SteadyPaletteStyle::install() {
    // Once: under an application's style sheet the application's style is the sheet's.
    static QPointer<QStyle> installed;
    if (installed || !qobject_cast<QApplication *>(QCoreApplication::instance())) return;
    installed = new SteadyPaletteStyle();
    QApplication::setStyle(installed);
}

QPalette SteadyPaletteStyle::steady(const QPalette &palette) const {
    const qint64 serial = palette.cacheKey() >> 32;
    if (const auto it = _bySerial.constFind(serial); it != _bySerial.constEnd()) return *it;
    // Each widget may hold colours of its own serial; the sets of colours stay, so what was
    // cached under them still serves.
    if (_bySerial.size() >= 1024) _bySerial.clear();
    if (_byColours.size() >= 256) _byColours.clear();
    size_t digest = 0;
    for (int group = 0; group < QPalette::NColorGroups; ++group) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const QBrush &brush = palette.brush(QPalette::ColorGroup(group), QPalette::ColorRole(role));
            digest = qHashMulti(digest, brush.color().rgba64(), int(brush.style()));
        }
    }
    QPalette found = palette;
    for (auto it = _byColours.constFind(digest); it != _byColours.constEnd() && it.key() == digest; ++it) {
        if (*it == palette) {
            found = *it;
            break;
        }
    }
    if (found.isCopyOf(palette)) _byColours.insert(digest, palette);
    _bySerial.insert(serial, found);
    return found;
}

void SteadyPaletteStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                       const QWidget *widget) const {
    const PaletteSwap swap(*this, option);
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void SteadyPaletteStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                                     const QWidget *widget) const {
    const PaletteSwap swap(*this, option);
    QProxyStyle::drawControl(element, option, painter, widget);
}

void SteadyPaletteStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                            QPainter *painter, const QWidget *widget) const {
    const PaletteSwap swap(*this, option);
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

}  // namespace vantery
