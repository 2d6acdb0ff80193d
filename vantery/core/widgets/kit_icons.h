#pragma once

#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtGui/QPalette>
#include <QtWidgets/QWidget>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <functional>
#include <initializer_list>
#include <optional>

#include "vantery/core/theme/color_scheme.h"

class QAbstractButton;
class QLabel;
class QPainter;
class QPainterPath;

namespace vantery {

// The kit's plain control icons, drawn in the same thin rounded line as the section
// icons so they sit beside them without the platform style's look.
enum class KitGlyph {
    back, close, check, lock, warning, offline, refresh, upload, search, add, document, send, mail, openInNew,
    // The settings pages' and rows' icons.
    person, personRemove, people, password, verified, tune, notifications, video, key, robot, business, reaction,
    shield, storage, apps, extension, merge, info, logout, tag, gavel, chevron, flag, phoneLock,
    // Pictures and players.
    openInFull, pause,
    // A channel's tabs.
    chatBubble, article, kanban, numberedList, bulletedList, running, newRelease, tableChart, monthCalendar,
    insights,
    // Feedback: its mark, the two kinds of report, and the strip's and thread note's lines.
    campaign, bug, lightBulb, feedback, schedule, error, linkOff, forwardToInbox,
    // A report's status.
    thumbUp, checkCircle, copy, doNotDisturb, block,
    // Someone else's hands on this screen.
    mouse
};

// A path through `points` in order, closed when asked: the glyphs' lines.
QPainterPath kitPolyline(std::initializer_list<QPointF> points, bool closed = false);
// A closed ring of `corners` points around `centre`, alternating between the two radii (equal
// radii give a regular polygon), the first at `startAngle` radians.
QPainterPath kitRingPath(QPointF centre, double outer, double inner, int corners, double startAngle);

// Paints `glyph` into `box` (a 24-unit grid scaled to the box's shorter side).
void paintKitGlyph(QPainter &painter, const QRectF &box, KitGlyph glyph, const QColor &color);
// An icon of `glyph` in `color`, drawn for `size` pixels (and sharp on high-density screens).
// A fixed colour: for a control's own icon, take themedKitIcon, which follows a theme switch.
QIcon kitIcon(KitGlyph glyph, const QColor &color, int size = 24);
// The icon `make` draws for this family's glyph in `color` at `size`, made once and handed out
// again after: the style's pixmap cache keeps every icon's pixmaps it has drawn, so an icon
// painted afresh for each view it shows in adds to the cache each time the view opens.
enum class GlyphFamily { kit, calls, timeline, header, threads, dots, themeDots, conversationRows };
QIcon sharedGlyphIcon(GlyphFamily family, int glyph, const QColor &color, int size, const std::function<QIcon()> &make);
// An icon of `glyph` coloured each time it is painted, in `role` of the theme in force at `anchor`
// then, so a theme switch recolours it without anyone making it again (a pixmap tinted once keeps
// the old theme's colour). Once `anchor` is gone it keeps the colour it was last painted in.
QIcon themedKitIcon(const QWidget *anchor, KitGlyph glyph, ColorRole role, int size = 24);
// The same in `anchor`'s palette colour of `role` (the palette follows the theme as well).
QIcon themedKitIcon(const QWidget *anchor, KitGlyph glyph, QPalette::ColorRole role, int size = 24);
// The same in the colour `ink` gives for `anchor` when painted: a role picked by the control's
// state, a colour made fainter.
QIcon themedKitIcon(const QWidget *anchor, KitGlyph glyph, std::function<QColor(const QWidget &)> ink, int size = 24);
// The glyph of an icon name of the settings registry ("person", "tune", "person-remove"...),
// or none for a name the kit does not draw.
std::optional<KitGlyph> kitGlyphNamed(const QString &name);
// The "GIF" mark at the bottom start corner of a still animated picture, 6 pixels in.
void paintGifBadge(QPainter &painter, const QRectF &picture);
// A picture that could not be had: a frame crossed by a line, centred in `box`.
void paintBrokenImage(QPainter &painter, const QRectF &box, const QColor &color);

// A glyph drawn at paint time in a role of the theme in force, so a theme switch recolours it.
class KitGlyphIcon : public QWidget {
public:
    KitGlyphIcon(KitGlyph glyph, ColorRole role, int size, QWidget *parent = nullptr);
    void setRole(ColorRole role);
    KitGlyph glyph() const { return _glyph; }
    ColorRole role() const { return _role; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    KitGlyph _glyph;
    ColorRole _role;
};
// Shows `glyph` in `label` in the colour of `role` of the theme in force at the label, drawn
// again whenever that theme changes (a pixmap drawn once keeps the old theme's colour).
void setThemedKitIcon(QLabel *label, KitGlyph glyph, ColorRole role, int size = 24);
// The same for a button's icon: a themedKitIcon anchored at the button.
void setThemedKitIcon(QAbstractButton *button, KitGlyph glyph, ColorRole role, int size = 24);
// The same for a picture of the label's own: `draw` makes it for the colour of `role`.
void setThemedPixmap(QLabel *label, ColorRole role, std::function<QPixmap(const QColor &, qreal dpr)> draw);

}  // namespace vantery
