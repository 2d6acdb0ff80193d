/*
 * Turns names and keys into initials and stable colours, and paints the avatar widgets from them.
 * Setters only store state and ask for a repaint; paintEvent works out letters, colour and
 * geometry afresh each time. Theme colours are also looked up while painting, so a repaint picks
 * up the theme then in force. The icon helpers draw in fractions of a box, which lets one drawing
 * serve several sizes.
 */
#include "vantery/core/widgets/avatars.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/theme/app_theme.h"

namespace vantery {
namespace {

// Order and length both matter: colorFor picks by remainder of 8, so moving an entry recolours
// existing avatars, and a different count needs that 8 changed too.
constexpr QRgb kPalette[] = {0xFF7318A7, 0xFF1565C0, 0xFF00838F, 0xFF2E7D32,
                             0xFFEF6C00, 0xFFC62828, 0xFF6D4C41, 0xFF455A64};

// `word` must not be empty. A character outside the basic plane takes two units, and cutting
// between them would leave half an emoji. Upper-casing can lengthen the result: "ß" becomes "SS".
QString firstCharacterUpper(const QString &word) {
    const int length = word.at(0).isHighSurrogate() && word.size() > 1 ? 2 : 1;
    return word.left(length).toUpper();
}

// Simple drawn icons: a person outline, a lock, a hash sign and a group.
void drawPerson(QPainter &p, const QRectF &box, const QColor &color) {
    const double s = box.width();
    p.setPen(QPen(color, s * 0.08, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(box.center().x(), box.top() + s * 0.33), s * 0.17, s * 0.17);
    // The shoulders are an open curve. Its top lies at 0.625 of the box, clear of the head, which
    // ends at 0.5.
    QPainterPath body;
    body.moveTo(box.left() + s * 0.2, box.top() + s * 0.85);
    body.cubicTo(box.left() + s * 0.2, box.top() + s * 0.55, box.right() - s * 0.2, box.top() + s * 0.55,
                 box.right() - s * 0.2, box.top() + s * 0.85);
    p.drawPath(body);
}

void drawLockOrHash(QPainter &p, const QRectF &box, bool lock, const QColor &color) {
    const double s = box.width();
    // The floor keeps small glyphs visible: an 18 px box would give 1.44 and gets 1.5, while a 48
    // px box gets 3.84.
    p.setPen(QPen(color, std::max(1.5, s * 0.08), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (lock) {
        p.drawRoundedRect(QRectF(box.left() + s * 0.22, box.top() + s * 0.45, s * 0.56, s * 0.4), s * 0.06, s * 0.06);
        // Qt counts arc angles in sixteenths of a degree, so this is the upper half of the
        // ellipse, from the right side round to the left.
        p.drawArc(QRectF(box.left() + s * 0.33, box.top() + s * 0.15, s * 0.34, s * 0.5), 0, 180 * 16);
    } else {
        const auto line = [&](double x1, double y1, double x2, double y2) {
            p.drawLine(QPointF(box.left() + s * x1, box.top() + s * y1),
                       QPointF(box.left() + s * x2, box.top() + s * y2));
        };
        line(0.42, 0.18, 0.34, 0.82);
        line(0.66, 0.18, 0.58, 0.82);
        line(0.2, 0.38, 0.82, 0.38);
        line(0.18, 0.62, 0.8, 0.62);
    }
}

}  // namespace

QString initialsOf(const QString &name) {
    // The first and the last word; every row with an avatar asks, so no pattern is run.
    QStringView first;
    QStringView last;
    int words = 0;
    const QStringView text(name);
    qsizetype i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i].isSpace()) ++i;
        const qsizetype start = i;
        while (i < text.size() && !text[i].isSpace()) ++i;
        // Only trailing space was left, so there is no further word to record.
        if (i == start) break;
        last = text.mid(start, i - start);
        if (words++ == 0) first = last;
    }
    if (words == 0) return QStringLiteral("?");
    // Two units are enough for one character, even a surrogate pair. A single word gives one
    // letter, not the same one twice.
    if (words == 1) return firstCharacterUpper(first.left(2).toString());
    return firstCharacterUpper(first.left(2).toString()) + firstCharacterUpper(last.left(2).toString());
}

QRgb InitialsAvatar::colorFor(const QString &key) {
    quint32 h = 0;
    // The mask keeps the low 31 bits, so 32-bit wrap-around on long keys does no harm. "abc" gives
    // 96354, remainder 2, hence the third colour.
    for (const QChar unit : key) h = (h * 31u + unit.unicode()) & 0x7FFFFFFFu;
    return kPalette[h % 8];
}

InitialsAvatar::InitialsAvatar(const QString &name, double radius, QWidget *parent)
    : QWidget(parent), _name(name), _radius(radius) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Named with whose picture it is: a member's name, one line as the helper makes it.
    setAccessibleName(readerName(name));
    updateKey();
}

void InitialsAvatar::setName(const QString &name) {
    _name = name;
    setAccessibleName(readerName(name));
    update();
}

// Without a key the colour follows the name; with one, a renamed member keeps the same colour.
void InitialsAvatar::setColorKey(const std::optional<QString> &key) {
    _colorKey = key;
    updateKey();
    update();
}

void InitialsAvatar::setSquare(bool square) {
    _square = square;
    updateKey();
    update();
}

void InitialsAvatar::setImage(const QImage &image) {
    _image = image;
    update();
}

bool InitialsAvatar::showsDeletedUser() const { return _colorKey && isDeletedUser(*_colorKey); }

// Runs after each change of key or shape. The deleted-user name wins over the square one, and a
// plain round avatar has its object name cleared, so a name set from outside does not last past
// the next such change.
void InitialsAvatar::updateKey() {
    if (showsDeletedUser()) {
        setObjectName(QStringLiteral("deleted-user-avatar"));
    } else {
        setObjectName(_square ? QStringLiteral("avatar-square") : QString());
    }
}

QRgb InitialsAvatar::background() const { return colorFor(_colorKey.value_or(_name)); }

// Rounded up so that a fractional radius is not cut off: 10.25 asks for 21 pixels, not 20.
QSize InitialsAvatar::sizeHint() const { return QSize(qCeil(_radius * 2), qCeil(_radius * 2)); }

void InitialsAvatar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, _radius * 2, _radius * 2);
    if (showsDeletedUser()) {
        const ThemePtr theme = AppTheme::resolve(this);
        p.setPen(Qt::NoPen);
        p.setBrush(theme->color(ColorRole::surfaceContainerHighest));
        p.drawEllipse(box);
        const double icon = 1.2 * _radius;
        drawPerson(p, QRectF(box.center() - QPointF(icon / 2, icon / 2), QSizeF(icon, icon)),
                   theme->color(ColorRole::onSurfaceVariant));
        // Leaves before the picture is drawn, so a deleted user's picture is not shown even if one
        // was set, and the square shape is ignored.
        return;
    }
    QPainterPath shape;
    if (_square) {
        shape.addRoundedRect(box, _radius / 2, _radius / 2);
    } else {
        shape.addEllipse(box);
    }
    p.fillPath(shape, QColor::fromRgba(background()));
    QFont font = p.font();
    // A radius of 20 gives 16 px letters. The minimum is there because Qt does not accept a pixel
    // size of zero.
    font.setPixelSize(std::max(1, qRound(0.8 * _radius)));
    font.setWeight(QFont::DemiBold);
    p.setFont(font);
    p.setPen(Qt::white);
    // Drawn even when there is a picture, which then covers them; transparent parts of it let them
    // show through.
    p.drawText(box, Qt::AlignCenter, initials());
    if (!_image.isNull()) {
        // Cover the shape, centred.
        const QSizeF scaled = QSizeF(_image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(box.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
        p.setClipPath(shape);
        p.drawImage(target, _image);
    }
}

ChannelAvatar::ChannelAvatar(bool isPrivate, QWidget *parent) : QWidget(parent), _private(isPrivate) {
    setObjectName(isPrivate ? QStringLiteral("channel-avatar-private") : QStringLiteral("channel-avatar"));
    // The painting uses the same fixed numbers: a 48 px icon with 24 px around it.
    setFixedSize(96, 96);
}

void ChannelAvatar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ThemePtr theme = AppTheme::resolve(this);
    p.setPen(Qt::NoPen);
    p.setBrush(theme->color(ColorRole::primaryContainer));
    p.drawEllipse(QRectF(0, 0, 96, 96));
    drawLockOrHash(p, QRectF(24, 24, 48, 48), _private, theme->color(ColorRole::onPrimaryContainer));
}

ChannelGlyph::ChannelGlyph(bool isPrivate, ColorRole role, QWidget *parent)
    : QWidget(parent), _private(isPrivate), _role(role) {
    setFixedSize(24, 24);
}

void ChannelGlyph::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    drawLockOrHash(p, QRectF(3, 3, 18, 18), _private, AppTheme::resolve(this)->color(_role));
}

GroupAvatar::GroupAvatar(double radius, QWidget *parent) : QWidget(parent), _radius(radius) {
    setObjectName(QStringLiteral("group-avatar"));
    setFixedSize(qCeil(radius * 2), qCeil(radius * 2));
}

void GroupAvatar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ThemePtr theme = AppTheme::resolve(this);
    const QRectF box(0, 0, _radius * 2, _radius * 2);
    p.setPen(Qt::NoPen);
    p.setBrush(theme->color(ColorRole::secondaryContainer));
    p.drawEllipse(box);
    // For radius 18 the icon is 20 wide, and the two figures move 3.6 to either side of the
    // centre, the second also 1 down.
    const double icon = 10 * _radius / 9;
    const QRectF iconBox(box.center() - QPointF(icon / 2, icon / 2), QSizeF(icon, icon));
    const QColor fg = theme->color(ColorRole::onSecondaryContainer);
    drawPerson(p, iconBox.translated(-icon * 0.18, 0), fg);
    drawPerson(p, iconBox.translated(icon * 0.18, icon * 0.05), fg);
}

}  // namespace vantery
