#pragma once

// The application's style over the platform's own, drawing every control as that one does. The
// style keeps what it draws in Qt's pixmap cache under keys that carry the palette's identity,
// and every widget holds a palette of its own (one resolved from its parent's), so each
// button, arrow or frame made for a view was drawn and cached again under keys no later view
// would use: a screen opened twenty times left twenty sets behind. Here a palette with the colours
// of one drawn with before is drawn as that one, so equal controls share their cached pictures.

#include <QtCore/QHash>
#include <QtGui/QPalette>
#include <QtWidgets/QProxyStyle>

namespace vantery {

class SteadyPaletteStyle final : public QProxyStyle {
    Q_OBJECT
public:
    // Over the style the platform picks (the application's at the time).
    SteadyPaletteStyle();
    // Makes it the application's style, once (before its style sheet, which goes over it).
    static void install();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;

    // The palette drawn with in place of `palette`: the first one seen with the same colours,
    // or `palette`.
    QPalette steady(const QPalette &palette) const;

private:
    // The first palette of each set of colours, by a digest of them. Sets in use are few (a
    // theme's, each with a style sheet's changes); past the bound it starts again.
    mutable QMultiHash<size_t, QPalette> _byColours;
    // What each palette's shared colours were found to be, by their serial (renewed on any change
    // of colour), so a palette seen before is not compared again.
    mutable QHash<qint64, QPalette> _bySerial;
};

}  // namespace vantery
