/*
 * Turns one conversation row into a flat list of drawing operations and a list of hit areas, then
 * paints and answers pointer queries from those lists. A relayout clears both lists and runs a
 * builder, which picks a day divider, event line, meeting card or message row by message kind and
 * moves a running y downwards until it becomes the tile's height. Geometry is worked out left to
 * right and mirrored when an operation or area is recorded; code that pushes to the lists directly
 * mirrors or moves its rectangles itself. List order matters: operations paint first to last,
 * while pointer lookup goes last to first. Text measures and formatted strings sit in static
 * caches shared by all tiles and held without a lock, so layout has to stay on one thread.
 */
#include "vantery/features/messages/presentation/timeline/message_tile.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <cmath>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/message_text.h"
#include "vantery/core/models/time/local_offset.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/avatars.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::timeline {

namespace {

// A quote shows two lines: more text than two lines can hold is never measured.
QString quoteExcerpt(const QString &body) {
    // Counted in UTF-16 units. A body of 10000 units is cut to 2400 before the conversion to plain
    // text and to at most 600 after it, so neither the conversion nor the later word wrapping
    // works through a very long message.
    constexpr qsizetype kMost = 600;
    QString text = messagePlainText(body.size() > 4 * kMost ? body.left(4 * kMost) : body);
    // When the last kept unit is the first half of a surrogate pair, the cut moves back by one,
    // from 600 to 599. Otherwise the excerpt would end in half a character, which draws as a
    // replacement box.
    if (text.size() > kMost) text.truncate(text.at(kMost - 1).isHighSurrogate() ? kMost - 1 : kMost);
    return text;
}

QColor alpha(QColor c, qreal a) {
    c.setAlphaF(c.alphaF() * a);
    return c;
}

// Copies the base font, so its family and other attributes carry over, and replaces size, weight
// and slant. Qt takes pixel sizes as whole numbers, hence the rounding: 12.5 becomes 13.
QFont sized(const QFont &base, qreal px, int weight = QFont::Normal, bool italic = false) {
    QFont f = base;
    f.setPixelSize(int(std::lround(px)));
    f.setWeight(QFont::Weight(weight));
    f.setItalic(italic);
    return f;
}

// Resolving a font with a fallback family is costly: one per family and size, made once.
QFont withEmoji(const QFont &f) {
    // The key has just family and pixel size, so callers must use one weight and slant for each
    // such pair. The reaction chips do: they pass a normal, upright 14 px font.
    static QHash<QPair<QString, int>, QFont> cache;
    const QPair<QString, int> key(f.family(), f.pixelSize());
    auto it = cache.constFind(key);
    if (it != cache.constEnd()) return *it;
    QFont e = f;
    QStringList families = f.families();
    // The emoji family goes last in the list, so letters and digits still come from the text
    // families and the emoji font is used for what those lack.
    if (families.isEmpty()) families << f.family();
    families << body::emojiFontFamily();
    e.setFamilies(families);
    return *cache.insert(key, e);
}

// What a width or a height depends on, compared without building a text per lookup.
struct FontText {
    // These fields are the whole identity of a measure. Underline is left out because it does not
    // change a text's advance, so an underlined link shares its entry with the same text drawn
    // plain.
    QString family;
    int pixelSize = 0;
    int weight = 0;
    bool italic = false;
    QString text;
    // A field added above joins this comparison by itself, but qHash lists its fields by hand. Add
    // it there as well, or keys that differ in the new field alone will all collide.
    friend bool operator==(const FontText &, const FontText &) = default;
};
size_t qHash(const FontText &k, size_t seed = 0) {
    return qHashMulti(seed, k.family, k.pixelSize, k.weight, k.italic, k.text);
}
// Without a text the key stands for the font alone, which is how lineHeight uses it.
FontText fontText(const QFont &f, const QString &text = {}) {
    return {f.family(), f.pixelSize(), int(f.weight()), f.italic(), text};
}

// Names, times and labels repeat from row to row: each is shaped once per font.
qreal textWidth(const QFont &f, const QString &text) {
    static QHash<FontText, qreal> cache;
    FontText key = fontText(f, text);
    if (const auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    // The whole cache is dropped instead of tracking which entries are old. The check runs before
    // the insert, so it holds at most 8193 entries: the insert that finds 8193 clears it and
    // leaves one.
    if (cache.size() > 8192) cache.clear();
    return *cache.insert(std::move(key), QFontMetricsF(f).horizontalAdvance(text));
}

// The text cut to `width` with an ellipsis; a text that fits (most names and labels) is not
// shaped again.
QString elided(const QFont &f, const QString &text, qreal width) {
    // Qt reads U+009C as a separator between longer and shorter variants of one text. Such a text
    // has to go through elidedText, which picks a variant, even when its full width would fit.
    if (!text.contains(QChar(0x9c)) && textWidth(f, text) <= width) return text;
    return QFontMetricsF(f).elidedText(text, Qt::ElideRight, width);
}

// Reaction counts repeat; formatting one goes through the locale's number formatter.
QString countText(const AppFormats &formats, qint64 n) {
    static QHash<QPair<QString, qint64>, QString> cache;
    // The locale is part of the key because the same number is grouped and written differently
    // from one locale to another; switching language then misses the old entries instead of
    // showing them.
    QPair<QString, qint64> key(formats.localeDataName(), n);
    if (const auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    if (cache.size() > 1024) cache.clear();
    return *cache.insert(std::move(key), formats.number(n));
}

// Emoji are measured through the colour emoji font, which is slow to ask; chip labels repeat.
// The widest a reaction's emoji or name is drawn in its chip.
constexpr qreal kReactionLabelMax = 160;
// The most reaction chips a message shows.
constexpr qsizetype kMaxReactionChips = 24;
qreal chipTextWidth(const QFont &f, const QString &text) {
    static QHash<QString, qreal> cache;
    const QString key = QString::number(f.pixelSize()) + QLatin1Char('|') + text;
    auto it = cache.constFind(key);
    if (it != cache.constEnd()) return *it;
    if (cache.size() > 4096) cache.clear();
    return *cache.insert(key, textWidth(f, text));
}
// A time of day as the formats write it; formatting one builds a date formatter, and the rows
// of a conversation share few distinct minutes.
QString timeText(const AppFormats &formats, const QDateTime &t) {
    static QHash<QString, QString> cache;
    // The instant is reduced to whole minutes, so 120 s and 179 s after the epoch share the entry
    // for minute 2; this holds as long as the written time shows no seconds. The local offset is
    // in the key because one instant reads differently after a time zone change, and the H or h
    // keeps 24-hour and 12-hour texts apart.
    const QString key = formats.localeDataName() + (formats.use24HourFormat() ? u'H' : u'h') +
                        QString::number(t.toSecsSinceEpoch() / 60) + u'@' +
                        QString::number(localOffsetAt(t));
    auto it = cache.constFind(key);
    if (it != cache.constEnd()) return *it;
    if (cache.size() > 8192) cache.clear();
    return *cache.insert(key, formats.time(t));
}

qreal lineHeight(const QFont &f) {
    // Unlike the other measure caches this one is not capped: its keys carry no text, so it grows
    // with the number of fonts in use and not with the number of messages. Heights are rounded up
    // so that a line's box is not shorter than its font.
    static QHash<FontText, qreal> cache;
    FontText key = fontText(f);
    if (const auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    return *cache.insert(std::move(key), std::ceil(QFontMetricsF(f).height()));
}

// The order of the tests matters: a call is settled before the event is looked at, and a system
// message with no event gets the info mark, so the switch can dereference the event. An event type
// without a case of its own falls to the robot, and because of that default the compiler will not
// point out a newly added type.
Glyph eventGlyph(const Message &m) {
    if (m.kind == MessageKind::call) return Glyph::call;
    if (m.kind != MessageKind::system || !m.event) return Glyph::info;
    switch (m.event->type) {
        case ChannelEventType::joined:
        case ChannelEventType::added: return Glyph::personAdd;
        case ChannelEventType::left:
        case ChannelEventType::removed: return Glyph::personRemove;
        case ChannelEventType::renamed:
        case ChannelEventType::descriptionChanged: return Glyph::edit;
        case ChannelEventType::madePrivate: return Glyph::lock;
        case ChannelEventType::madePublic: return Glyph::tag;
        case ChannelEventType::madeOrgWide:
        case ChannelEventType::notOrgWide: return Glyph::groups;
        case ChannelEventType::archived:
        case ChannelEventType::unarchived: return Glyph::archive;
        case ChannelEventType::appAccessRequested:
        case ChannelEventType::appAccessAllowed:
        case ChannelEventType::appAccessDenied: return Glyph::lock;
        case ChannelEventType::messagePinned:
        case ChannelEventType::pinPolicyChanged: return Glyph::pin;
        case ChannelEventType::notesStarted:
        case ChannelEventType::notesStopped:
        case ChannelEventType::notesFailed: return Glyph::notes;
        case ChannelEventType::unknown: return Glyph::info;
        default: return Glyph::robot;
    }
}

}  // namespace

// Glyphs are drawn in a 24 by 24 unit space that is scaled to the shorter side of the box and
// centred in it, so all coordinates below are in those units. In a 14 px box the scale is about
// 0.58 and the 2 unit pen comes out a little over 1 px wide. The painter's state is saved and
// restored, so pen, brush and transform do not leak into the next operation.
void paintGlyph(QPainter &p, const QRectF &box, Glyph glyph, const QColor &color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = std::min(box.width(), box.height()) / 24.0;
    // The translation comes before the scale, so its offset must be in the caller's pixels, hence
    // 12 * s and not 12. For a box of 48 by 24 the scale is 1 and the drawing starts 12 px in from
    // the left edge.
    p.translate(box.center() - QPointF(12 * s, 12 * s));
    p.scale(s, s);
    // Round caps matter for the dots below: drawPoint with this pen paints a filled dot as wide as
    // the stroke.
    QPen pen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    switch (glyph) {
        case Glyph::error:
            // The caller's colour fills the disc here, and the mark on top is white whatever the
            // theme.
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawEllipse(QRectF(2, 2, 20, 20));
            p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(12, 7), QPointF(12, 13));
            p.drawPoint(QPointF(12, 17));
            break;
        case Glyph::clock:
            p.drawEllipse(QRectF(3, 3, 18, 18));
            p.drawPolyline(QPolygonF({QPointF(12, 7), QPointF(12, 12), QPointF(15.5, 14)}));
            break;
        case Glyph::pin:
            path.moveTo(9, 3);
            path.lineTo(15, 3);
            path.lineTo(14, 10);
            path.lineTo(17.5, 14);
            path.lineTo(6.5, 14);
            path.lineTo(10, 10);
            path.closeSubpath();
            p.drawPath(path);
            p.drawLine(QPointF(12, 14), QPointF(12, 21));
            break;
        case Glyph::forward:
            path.moveTo(4, 19);
            path.cubicTo(5, 12, 9, 9.5, 16, 9.5);
            p.drawPath(path);
            p.drawPolyline(QPolygonF({QPointF(12.5, 5), QPointF(17, 9.5), QPointF(12.5, 14)}));
            break;
        case Glyph::info:
            p.drawEllipse(QRectF(3, 3, 18, 18));
            p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
            p.drawPoint(QPointF(12, 7.8));
            break;
        case Glyph::call:
            path.moveTo(6.5, 3.5);
            path.lineTo(9.5, 3.5);
            path.lineTo(11, 8);
            path.lineTo(8.8, 9.6);
            path.cubicTo(10, 12, 12, 14, 14.4, 15.2);
            path.lineTo(16, 13);
            path.lineTo(20.5, 14.5);
            path.lineTo(20.5, 17.5);
            path.cubicTo(20.5, 19, 19.5, 20.5, 17.5, 20.5);
            path.cubicTo(10, 20, 4, 14, 3.5, 6.5);
            path.cubicTo(3.5, 4.5, 5, 3.5, 6.5, 3.5);
            p.drawPath(path);
            break;
        case Glyph::personAdd:
        case Glyph::personRemove:
            p.drawEllipse(QRectF(5, 4, 8, 8));
            path.moveTo(2.5, 20);
            path.cubicTo(3, 15.5, 6, 14, 9, 14);
            path.cubicTo(12, 14, 15, 15.5, 15.5, 20);
            p.drawPath(path);
            p.drawLine(QPointF(17, 10), QPointF(23, 10));
            // Both person glyphs share the figure and the horizontal stroke, which alone reads as
            // a minus; the vertical stroke makes it a plus.
            if (glyph == Glyph::personAdd) p.drawLine(QPointF(20, 7), QPointF(20, 13));
            break;
        case Glyph::edit:
            path.moveTo(4, 20);
            path.lineTo(5, 15.5);
            path.lineTo(15.5, 5);
            path.lineTo(19, 8.5);
            path.lineTo(8.5, 19);
            path.closeSubpath();
            p.drawPath(path);
            break;
        case Glyph::lock:
            p.drawRoundedRect(QRectF(5, 10.5, 14, 10), 2, 2);
            path.moveTo(8, 10.5);
            path.lineTo(8, 7.5);
            path.cubicTo(8, 2.5, 16, 2.5, 16, 7.5);
            path.lineTo(16, 10.5);
            p.drawPath(path);
            break;
        case Glyph::tag:
            p.drawLine(QPointF(10, 4), QPointF(8, 20));
            p.drawLine(QPointF(16, 4), QPointF(14, 20));
            p.drawLine(QPointF(4.5, 9), QPointF(20, 9));
            p.drawLine(QPointF(4, 15), QPointF(19.5, 15));
            break;
        case Glyph::groups:
            p.drawEllipse(QRectF(9, 4, 6, 6));
            p.drawEllipse(QRectF(3, 7, 5, 5));
            p.drawEllipse(QRectF(16, 7, 5, 5));
            p.drawLine(QPointF(5, 19), QPointF(19, 19));
            path.moveTo(7, 19);
            path.cubicTo(7, 14, 17, 14, 17, 19);
            p.drawPath(path);
            break;
        case Glyph::archive:
            p.drawRect(QRectF(3.5, 4, 17, 5));
            p.drawRect(QRectF(5, 9, 14, 11));
            p.drawLine(QPointF(10, 13), QPointF(14, 13));
            break;
        case Glyph::robot:
            p.drawRoundedRect(QRectF(4, 8, 16, 12), 3, 3);
            p.drawLine(QPointF(12, 4), QPointF(12, 8));
            p.drawPoint(QPointF(9, 13.5));
            p.drawPoint(QPointF(15, 13.5));
            break;
        case Glyph::notes:
            p.drawLine(QPointF(4, 7), QPointF(20, 7));
            p.drawLine(QPointF(4, 12), QPointF(20, 12));
            p.drawLine(QPointF(4, 17), QPointF(14, 17));
            break;
        case Glyph::addReaction:
            // Qt measures arcs in sixteenths of a degree, counterclockwise from three o'clock, so
            // 16 * 300 is a sweep of 300 degrees that leaves a gap of 60.
            p.drawArc(QRectF(3, 4, 16, 16), 0, 16 * 300);
            p.drawPoint(QPointF(8.5, 10.5));
            p.drawPoint(QPointF(13.5, 10.5));
            path.moveTo(7.5, 14.5);
            path.cubicTo(9.5, 17, 12.5, 17, 14.5, 14.5);
            p.drawPath(path);
            p.drawLine(QPointF(19.5, 2), QPointF(19.5, 8));
            p.drawLine(QPointF(16.5, 5), QPointF(22.5, 5));
            break;
        case Glyph::quote:
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawEllipse(QRectF(4, 8, 6, 6));
            p.drawEllipse(QRectF(13, 8, 6, 6));
            // The dots were filled without an outline, so the pen has to be put back before the
            // tails, which are strokes.
            p.setPen(pen);
            p.drawArc(QRectF(4, 8, 12, 14), 16 * 0, 16 * 60);
            p.drawLine(QPointF(10, 11), QPointF(8, 17));
            p.drawLine(QPointF(19, 11), QPointF(17, 17));
            break;
        case Glyph::thread:
            p.drawRoundedRect(QRectF(3, 4, 13, 10), 3, 3);
            path.moveTo(9, 17);
            path.lineTo(9, 17);
            p.drawLine(QPointF(6, 14), QPointF(5, 18));
            p.drawPolyline(QPolygonF({QPointF(16, 8), QPointF(21, 8), QPointF(21, 17), QPointF(19, 17),
                                      QPointF(19, 20), QPointF(16, 17), QPointF(11, 17)}));
            break;
        case Glyph::more:
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            for (qreal x : {6.0, 12.0, 18.0}) p.drawEllipse(QPointF(x, 12), 1.8, 1.8);
            break;
        case Glyph::cloudOff:
            path.moveTo(7, 18);
            path.cubicTo(2, 18, 2, 11, 7, 11);
            path.cubicTo(8, 6, 15, 5, 17, 10);
            path.cubicTo(21, 10, 22, 17, 18, 18);
            path.closeSubpath();
            p.drawPath(path);
            p.drawLine(QPointF(4, 4), QPointF(20, 21));
            break;
        case Glyph::refresh:
            p.drawArc(QRectF(4, 4, 16, 16), 16 * 60, 16 * 280);
            p.drawPolyline(QPolygonF({QPointF(15, 3.5), QPointF(19, 5.5), QPointF(17, 9.5)}));
            break;
    }
    p.restore();
}

// One recorded drawing step, replayed by MessageTile::paint. The type decides which of the other
// fields are read; for a body, photos or a content the step mainly marks the place in the paint
// order, while what is drawn is held by the tile.
struct MessageTile::Op {
    enum Type { fill, round, label, icon, avatar, body, photos, line, hoverBg, content };
    Type type = fill;
    // In tile coordinates and already mirrored for a right-to-left row, so painting uses it as it
    // stands.
    QRectF rect;
    QColor color;
    QColor border;
    qreal radius = 0;
    QString text;
    QFont font;
    // Alignment and wrapping flags for drawText, with left and right already swapped when the row
    // is mirrored.
    int flags = 0;
    Glyph glyph = Glyph::info;
    // Painted just while the pointer is over the tile. Hovering therefore needs a repaint but no
    // new layout.
    bool hoverOnly = false;
    // Painted at 60% opacity; taken from the builder's dimming flag at the moment the step is
    // recorded.
    bool dim = false;
    QString key;  // a hover background belongs to this part
    int index = -1;  // a content's position
    // A member's avatar picture, painted over its initials once it is there.
    QString avatarOrg;
    // The three avatar values are filled together, and just for a member who has a picture key. An
    // empty key makes painting go straight to the initials.
    QString avatarUser;
    QString avatarKey;
};

// Holds the state of one layout run. Its input, environment, theme and texts are references, so it
// must not outlive them; relayout uses it as a temporary that is gone when the build returns.
class MessageTile::Builder {
public:
    // The context, formats and theme pointers of the environment are dereferenced right in the
    // initialisers, so all three must be set before a layout starts.
    Builder(MessageTile &tile, const TileInput &in, const TileEnv &env)
        : t(tile), in(in), env(env), m(in.facts.message), ctx(*env.context), l10n(env.formats->l10n()),
          theme(*env.theme) {
        base = env.font;
        // A font given in points reports a pixel size of -1. The layout does arithmetic on this
        // size, such as one pixel more for names in the list layout, so it needs a real number
        // here.
        if (base.pixelSize() <= 0) base.setPixelSize(14);
        small = sized(base, 12);
        meta = sized(base, 12);
        onSurface = theme.color(ColorRole::onSurface);
        variant = theme.color(ColorRole::onSurfaceVariant);
        primary = theme.color(ColorRole::primary);
        error = theme.color(ColorRole::error);
        rtl = env.direction == Qt::RightToLeft;
    }

    void build();

private:
    // Mirrors a rectangle laid out left to right when the row is right to left.
    QRectF at(QRectF r) const {
        // With W = 400, an avatar at 12 to 48 moves to 352 to 388. Applying this twice gives the
        // input back, so it is meant for a rectangle still laid out left to right.
        if (rtl) r.moveLeft(W - r.right());
        return r;
    }
    // The common way into the paint list: the rectangle is mirrored and the dim flag stamped here,
    // so callers pass left-to-right geometry and do not think about either.
    void op(Op o) {
        o.rect = at(o.rect);
        o.dim = dimming;
        t._ops.push_back(std::move(o));
    }
    void fill(QRectF r, QColor c, qreal radius = 0, QColor border = {}, bool hoverOnly = false) {
        Op o;
        // A default QColor is invalid and means no border. Qt::transparent is a valid colour, so
        // it selects the rounded step even though no visible line is drawn; the chips rely on this
        // to get the same shape with and without a border.
        o.type = radius > 0 || border.isValid() ? Op::round : Op::fill;
        o.rect = r;
        o.color = c;
        o.radius = radius;
        o.border = border;
        o.hoverOnly = hoverOnly;
        op(std::move(o));
    }
    void text(QRectF r, const QString &s, const QFont &f, QColor c, int flags = Qt::AlignLeft | Qt::AlignVCenter,
              bool hoverOnly = false) {
        Op o;
        o.type = Op::label;
        o.rect = r;
        o.text = s;
        o.font = f;
        o.color = c;
        o.flags = flags;
        o.hoverOnly = hoverOnly;
        if (rtl) {
            // Mirroring the box alone would leave the text against the wrong side of it, so left
            // and right alignment swap too. Centred text needs no change.
            if (flags & Qt::AlignLeft) o.flags = (flags & ~Qt::AlignLeft) | Qt::AlignRight;
            else if (flags & Qt::AlignRight) o.flags = (flags & ~Qt::AlignRight) | Qt::AlignLeft;
        }
        op(std::move(o));
    }
    void glyph(QRectF r, Glyph g, QColor c) {
        Op o;
        o.type = Op::icon;
        o.rect = r;
        o.glyph = g;
        o.color = c;
        op(std::move(o));
    }
    // Records a background that shows while the part with the same key is hovered or pressed. The
    // key must equal that of the matching hit area. The colour is stored at full strength, since
    // painting picks the opacity for the state. Call it after the part's own fill and before its
    // label, or it would be covered or cover the text.
    void hoverBg(QRectF r, const QString &key, qreal radius) {
        Op o;
        o.type = Op::hoverBg;
        o.rect = r;
        o.key = key;
        o.radius = radius;
        o.color = onSurface;
        op(std::move(o));
    }
    void hit(const QString &key, QRectF r, HitKind kind, QString tooltip = {}, bool enabled = true,
             QString argument = {}) {
        // Areas are mirrored here like paint steps. A later area wins over an earlier one at the
        // same point, because hitAt walks the list backwards, so add the larger areas first and
        // the parts on top of them afterwards.
        t._hits.push_back(HitArea{key, at(r), kind, std::move(tooltip), enabled, std::move(argument)});
    }

    void dayDivider();
    void eventLine();
    void messageRow();
    bool meetingCard();
    qreal bubble(qreal x, qreal y, qreal maxWidth, bool leading, bool header);
    qreal notSent(qreal left, qreal right, qreal y, bool leading);
    qreal reactions(qreal left, qreal right, qreal y, bool leading);
    qreal compactButton(qreal x, qreal y, const QString &label, const QString &key, HitKind kind);
    void makeContents(qreal colWidth, qreal bubbleInner);
    void placeContent(int index, QRectF box);

    MessageTile &t;
    const TileInput &in;
    const TileEnv &env;
    const Message &m;
    const MessageListContext &ctx;
    const AppLocalizations &l10n;
    const Theme &theme;
    QFont base, small, meta;
    QColor onSurface, variant, primary, error;
    bool rtl = false;
    // While true, recorded steps come out dimmed. messageRow switches it on around the bubble and
    // its contents for a pending message and off again before the lines below.
    bool dimming = false;
    qreal W = 0;
    // The bottom of what has been laid out so far, from 0 down. The row-level steps advance it
    // themselves; bubble, notSent and reactions take a start and return the new bottom, which the
    // caller stores here.
    qreal y = 0;
};

// Runs the layout in reading order: an optional gap, the day divider, then one form of the message
// itself. Nothing here clears the tile's lists, so they must be empty on entry, as relayout leaves
// them.
void MessageTile::Builder::build() {
    W = env.width;
    const Message *prev = in.previous ? &*in.previous : nullptr;
    const bool list = env.layout == MessageLayout::list;
    const bool messageRow = isMessageRow(m);
    const bool newDay = isNewDay(m, prev);
    t._id = m.id;
    t._hoverColor = alpha(onSurface, 0.05);
    const QColor container = theme.color(ColorRole::primaryContainer);
    // A theme without a container colour gives an invalid one, and the primary colour stands in so
    // that a highlighted row can still be seen.
    t._highlightColor = alpha(container.isValid() ? container : primary, 0.6);
    // In the list layout a message row ends close to its text, so a divider or an event line that
    // follows one gets 6 px of air.
    if (list && prev && isMessageRow(*prev) && (newDay || !messageRow)) y += 6;
    if (newDay) dayDivider();
    if (m.kind == MessageKind::meeting) {
        // A meeting shows its card alone; without a card to show, a line like other events.
        if (!meetingCard()) eventLine();
    } else if (!messageRow) {
        eventLine();
    } else {
        this->messageRow();
    }
    // Rounded up so that fractional text heights are fully inside the tile: 57.2 becomes 58.
    t._height = std::ceil(y);
}

// Centres the label between two hairlines. The label width includes 24 px of padding. With W = 400
// and a text of 76 the label takes 100 px from 150 to 250, and the lines run from 16 to 150 and
// from 250 to 384. The label is cut at 80% of the width between the margins, and its area keeps
// the full text as a tooltip.
void MessageTile::Builder::dayDivider() {
    const QString label = env.formats->dayLabel(m.createdAt);
    y += 8;
    const qreal h = lineHeight(small);
    const qreal maxLabel = (W - 32) * 0.8;
    const QString shown = elided(small, label, maxLabel);
    const qreal tw = textWidth(small, shown) + 24;
    const qreal mid = y + h / 2;
    const QColor rule = theme.color(ColorRole::outlineVariant);
    const qreal left = 16;
    const qreal right = W - 16;
    const qreal labelLeft = (W - tw) / 2;
    // The lower bound of 0 keeps a very narrow tile from producing a rectangle with negative
    // width.
    fill(QRectF(left, mid, std::max<qreal>(0, labelLeft - left), 1), rule);
    fill(QRectF(labelLeft + tw, mid, std::max<qreal>(0, right - labelLeft - tw), 1), rule);
    text(QRectF(labelLeft, y, tw, h), shown, sized(small, 12, QFont::DemiBold), variant, Qt::AlignCenter);
    hit(QStringLiteral("day-") + m.id, QRectF(labelLeft, y, tw, h), HitKind::decoration, label);
    y += h + 8;
}

// Lays out the contents without a bubble, provided one of them replaces the body. On false it has
// emptied the contents and left y alone, so build can lay out an event line from the same position
// as if nothing had been tried.
bool MessageTile::Builder::meetingCard() {
    const bool list = env.layout == MessageLayout::list;
    const qreal colLeft = 12 + (list ? 44 : 0);
    const qreal colWidth = std::max<qreal>(40, W - 12 - colLeft);
    makeContents(colWidth, colWidth);
    bool card = false;
    for (const PlacedContent &c : t._contents) card |= c.content->replacesBody();
    if (!card) {
        t._contents.clear();
        return false;
    }
    const qreal rowTop = y;
    y += 8;
    // Two passes put thread lines last whatever order the sources gave. With a thread line at
    // position 0 and a card at 1, the first pass places 1 and the second places 0. The positions
    // themselves stay as they are, because paint steps and hit areas refer to contents by them.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < t._contents.size(); ++i) {
            const RowContent &c = *t._contents[i].content;
            if ((c.place() == RowContentPlace::threadLine) != (pass == 1)) continue;
            const QSizeF size(std::min(colWidth, c.size().width()), c.size().height());
            placeContent(int(i), QRectF(colLeft, y, size.width(), size.height()));
            y += size.height() + 4;
        }
    }
    y += 4;
    t._row = at(QRectF(0, rowTop, W, y - rowTop));
    return true;
}

// Centres a glyph and up to three pieces of text: before, link and after. The glyph column takes
// 20 px, 14 for the mark and 6 of gap. With W = 400 and 100 px of text, the glyph starts at (400 -
// 100 - 20) / 2 = 140 and the text at 160.
void MessageTile::Builder::eventLine() {
    const EventLineText line = eventLineText(*env.formats, m, ctx, in.pinTarget);
    y += 6;
    const qreal h = lineHeight(small);
    const QFont linkFont = [&] {
        QFont f = sized(small, 12, QFont::DemiBold);
        f.setUnderline(line.underlined);
        return f;
    }();
    const qreal maxText = W - 32 - 20;
    const qreal wBefore = textWidth(small, line.before);
    const qreal wLink = textWidth(linkFont, line.link);
    const qreal wAfter = textWidth(small, line.after);
    const qreal total = std::min(maxText, wBefore + wLink + wAfter);
    qreal x = (W - total - 20) / 2;
    glyph(QRectF(x, y + (h - 14) / 2, 14, 14), eventGlyph(m), variant);
    x += 20;
    const qreal start = x;
    // A line longer than the row wraps, centred, instead of losing its end to an ellipsis.
    qreal textHeight = h;
    if (wBefore + wLink + wAfter > maxText) {
        // The tall box lets the text wrap to as many lines as it needs, and the height measured
        // here must use the same font and wrapping as the label drawn below.
        const QRectF wrapped = QFontMetricsF(small).boundingRect(QRectF(0, 0, maxText, 100000),
                                                                 Qt::TextWordWrap | Qt::AlignHCenter, line.full());
        textHeight = std::max(h, std::ceil(wrapped.height()));
    }
    if (wBefore + wLink + wAfter <= maxText) {
        // The extra pixel is slack for rounding; the next piece still starts at the measured
        // width, so no gap appears between them.
        text(QRectF(x, y, wBefore + 1, h), line.before, small, variant);
        x += wBefore;
        if (!line.link.isEmpty()) {
            text(QRectF(x, y, wLink + 1, h), line.link, linkFont, primary);
            x += wLink;
        }
        text(QRectF(x, y, wAfter + 1, h), line.after, small, variant);
    } else {
        // A wrapped line is one label, since pieces placed side by side cannot flow over several
        // lines. The link then has no colour or underline of its own, but the tap area below
        // covers the whole line and works the same.
        text(QRectF(x, y, maxText, textHeight), line.full(), small, variant,
             Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap);
    }
    const QRectF area(start - 20, y - 2, total + 20, textHeight + 4);
    if (line.pinEvent) {
        hit(QStringLiteral("pin-line-") + m.id, area, HitKind::decoration, line.full());
    }
    if (line.tappable) {
        const bool pin = line.pinEvent;
        // Added after the tooltip-only area of the same size. For a pin event the argument carries
        // the event's message, so that the tap can lead to it; it is empty when the event has
        // none.
        hit(QStringLiteral("system-line-") + m.id, area, pin ? HitKind::pinLine : HitKind::systemLine,
            pin ? l10n.messagesPinEventOpen() : l10n.messagesChannelEventOpen(), true,
            pin && m.event && m.event->message ? *m.event->message : QString());
    }
    y += textHeight + 6;
}

// Draws a 24 px high text button with 8 px of padding at each side and returns its width, so a
// caller can place the next one by adding the result to x.
qreal MessageTile::Builder::compactButton(qreal x, qreal y0, const QString &label, const QString &key, HitKind kind) {
    const QFont f = sized(base, 12, QFont::DemiBold);
    const qreal w = textWidth(f, label) + 16;
    const QRectF r(x, y0, w, 24);
    hoverBg(r, key, 6);
    text(r, label, f, primary, Qt::AlignCenter);
    hit(key, r, kind, label);
    return w;
}

// Lays out the error mark, the reason and the buttons, on one row when they fit and on two when
// they do not, and returns the bottom. With 300 px of room, a reason of 120 and buttons of 130
// need 20 + 120 + 8 + 130 = 278 and share a row; a reason of 200 needs 358, so the buttons go 24
// px lower.
qreal MessageTile::Builder::notSent(qreal left, qreal right, qreal y0, bool leading) {
    const AppFormats &formats = *env.formats;
    const QString reason = notSentText(formats, in.facts.failure);
    const QFont f = sized(base, 12);
    struct Button {
        QString label;
        QString key;
        HitKind kind;
    };
    QList<Button> buttons{{l10n.messagesNotSentRetry(), QStringLiteral("retry-") + m.id, HitKind::retry}};
    // The same key and action under two labels: the wording depends on the unsent flag, while the
    // caller handles one kind of discard.
    buttons << Button{in.facts.unsent ? l10n.schedulePanelRowDelete() : l10n.messagesNotSentDiscard(),
                      QStringLiteral("discard-") + m.id, HitKind::discard};
    // Copying is offered just when there is some text to copy, so a message of photos alone, for
    // example, need not show a button that does nothing.
    if (!messageCopyText(m, nullptr).isEmpty()) {
        buttons << Button{l10n.messagesActionCopyText(), QStringLiteral("copy-") + m.id, HitKind::copy};
    }
    const qreal width = right - left;
    const qreal textW = std::min(textWidth(f, reason) + 1, width - 20);
    qreal buttonsW = 0;
    // Must stay in step with compactButton: the same font and the same 16 px of padding. If the
    // two differ, the one-row test is made with the wrong width.
    for (const Button &b : buttons) buttonsW += textWidth(sized(base, 12, QFont::DemiBold), b.label) + 16;
    const bool oneLine = 20 + textW + 8 + buttonsW <= width;
    const qreal rowW = oneLine ? 20 + textW + 8 + buttonsW : width;
    qreal x = leading ? left : right - rowW;
    const qreal top = y0 + 2;
    const QRectF textBox(x + 20, top, textW, 24);
    glyph(QRectF(x, top + 4, 16, 16), Glyph::error, error);
    text(textBox, elided(f, reason, textW), f, error);
    qreal bx = oneLine ? textBox.right() + 8 : x + 12;
    const qreal by = oneLine ? top : top + 24;
    for (const Button &b : buttons) bx += compactButton(bx, by, b.label, b.key, b.kind);
    const qreal bottom = by + 24;
    hit(QStringLiteral("failed-") + m.id, QRectF(x, top, rowW, bottom - top), HitKind::decoration, reason);
    return bottom;
}

// Lays out the reaction chips in wrapped lines and returns the bottom, or y0 unchanged when there
// are no reactions. It first chooses which groups to show, then measures each chip, breaks them
// into lines, and last records the drawing and the hit areas.
qreal MessageTile::Builder::reactions(qreal left, qreal right, qreal y0, bool leading) {
    const bool interactive = ctx.canWrite && !(ctx.offline && in.facts.sessionOnly) && !in.facts.failedUnsent();
    if (in.reactions.isEmpty() && !interactive) return y0;
    if (in.reactions.isEmpty()) return y0;  // the add chip shows only beside chips; the toolbar adds the first
    // The emoji in the colour emoji font, the count in the body font beside it.
    const QFont f = withEmoji(sized(base, 14));
    const QFont countFont = sized(base, 12, QFont::DemiBold);
    const qreal chipH = std::max<qreal>(22, lineHeight(countFont) + 6);
    struct Chip {
        QString key;
        QString label;
        QString count;
        qreal labelWidth;
        qreal width;
        // Null for the two chips that stand for no reaction. Of those, the one with a label is the
        // "+N" chip and the one without is the add chip, which is how the drawing loop tells them
        // apart.
        const ReactionGroup *group;
    };
    QList<Chip> chips;
    // However many kinds of reaction a message has, a few lines of chips show: the viewer's own
    // (to take back) and the first others, and one "+N" for the rest.
    QList<const ReactionGroup *> shown;
    qsizetype mineCount = 0;
    for (const ReactionGroup &g : in.reactions) mineCount += g.mine ? 1 : 0;
    // Room is kept for the viewer's own reactions before others are counted. With 30 groups of
    // which 3 are the viewer's, 21 others fit, 24 are shown and 6 are hidden, even when the
    // viewer's own come last in the list.
    qsizetype othersRoom = std::max<qsizetype>(0, kMaxReactionChips - std::min<qsizetype>(mineCount, kMaxReactionChips));
    for (const ReactionGroup &g : in.reactions) {
        if (shown.size() >= kMaxReactionChips) break;
        // The order of the two tests matters: for the viewer's own reaction the right side is not
        // evaluated, so it does not use up a place meant for others. The groups keep their
        // original order.
        if (g.mine || othersRoom-- > 0) shown.append(&g);
    }
    const qsizetype hidden = in.reactions.size() - shown.size();
    for (const ReactionGroup *group : shown) {
        const ReactionGroup &g = *group;
        // Drawn as written: an emoji text is any text a member chose.
        QString label = isolateAppText(reactionLabel(g, env.emoji.get()), true);
        const QString count = countText(*env.formats, qint64(g.userIds.size() + g.appIds.size()));
        qreal lw = chipTextWidth(f, label);
        // A long reaction is cut with an ellipsis inside its chip; the tooltip says it in full.
        const qreal countW = textWidth(countFont, count);
        // The 22 px are the chip's fixed parts: 9 at the left, 4 before the count and 9 at the
        // right. With 200 px of row and a count of 8 wide, 170 remain and the cap of 160 applies;
        // with 100 px of row the label gets 70. The floor of 16 keeps some label in very narrow
        // columns.
        const qreal room = std::max<qreal>(16, std::min<qreal>(kReactionLabelMax, (right - left) - countW - 22));
        if (lw > room) {
            label = QFontMetricsF(f).elidedText(label, Qt::ElideRight, room);
            // Measured again after the cut, because the shortened text is usually narrower than
            // the room and the chip should fit it closely.
            lw = chipTextWidth(f, label);
        }
        chips << Chip{QStringLiteral("reaction-") + m.id + QLatin1Char('-') + reactionKey(g), label, count, lw,
                      lw + 4 + textWidth(countFont, count) + 18, &g};
    }
    if (hidden > 0) {
        const QString more = QLatin1Char('+') + countText(*env.formats, qint64(hidden));
        chips << Chip{QStringLiteral("reaction-more-") + m.id, more, QString(), textWidth(countFont, more), 0, nullptr};
        chips.last().width = chips.last().labelWidth + 18;
    }
    if (interactive) chips << Chip{QStringLiteral("reaction-add-") + m.id, QString(), QString(), 0, 32, nullptr};
    // Lay out in lines, 4 px apart.
    QList<QList<int>> lines{{}};
    qreal lineW = 0;
    const qreal width = right - left;
    for (int i = 0; i < chips.size(); ++i) {
        const qreal w = chips[i].width;
        // An empty line takes the next chip whatever its width, so a chip wider than the row gets
        // a line to itself and no empty lines arise. With 100 px of room and three chips of 40,
        // the first two need 84 and the third would need 128, so it wraps.
        if (!lines.last().isEmpty() && lineW + 4 + w > width) {
            lines.append(QList<int>());
            lineW = 0;
        }
        lineW += (lines.last().isEmpty() ? 0 : 4) + w;
        lines.last().append(i);
    }
    qreal yy = y0 + 4;
    const QColor mineBg = theme.color(ColorRole::primaryContainer);
    const QColor neutral = theme.color(ColorRole::surfaceContainerHigh);
    for (const QList<int> &line : lines) {
        qreal total = 0;
        for (int i : line) total += chips[i].width + (total > 0 ? 4 : 0);
        // Lines of an own message in the bubble layout end at the right edge, so each line starts
        // where its own total width requires.
        qreal x = leading ? left : right - total;
        for (int i : line) {
            const Chip &c = chips[i];
            const QRectF r(x, yy, c.width, chipH);
            if (!c.group && !c.label.isEmpty()) {
                fill(r, neutral, 12);
                text(QRectF(r.left() + 9, r.top(), c.labelWidth + 1, r.height()), c.label, countFont, variant);
                hit(c.key, r, HitKind::decoration, l10n.messagesReactionsMore(int(hidden)));
            } else if (!c.group) {
                fill(r, neutral, 12);
                hoverBg(r, c.key, 12);
                glyph(QRectF(r.center().x() - 9, r.center().y() - 9, 18, 18), Glyph::addReaction, variant);
                hit(c.key, r, HitKind::reactionAdd, l10n.messagesReactionAdd());
            } else {
                const bool mine = c.group->mine;
                // The transparent border keeps both kinds of chip on the same drawing path, with
                // the same half-pixel inset, so a chip does not change size when the viewer adds
                // or removes a reaction.
                fill(r, mine ? mineBg : neutral, 12, mine ? primary : QColor(Qt::transparent));
                hoverBg(r, c.key, 12);
                const QColor fg = mine ? theme.color(ColorRole::onPrimaryContainer) : variant;
                text(QRectF(r.left() + 9, r.top(), c.labelWidth + 1, r.height()), c.label, f, fg);
                // The count's box starts 4 px after the label and runs to the chip's right edge,
                // which is why 9 + 4 = 13 is taken off the width.
                text(QRectF(r.left() + 9 + c.labelWidth + 4, r.top(), r.width() - c.labelWidth - 13, r.height()), c.count,
                     countFont, fg);
                // The tooltip is worded when asked for (it formats a list of names).
                hit(c.key, r, HitKind::reaction, QString(), interactive, c.group->pick());
            }
            x += c.width + 4;
        }
        yy += chipH + 4;
    }
    return yy;
}

// Works in two phases. First each part is measured and queued as a piece at the widest inner
// width; then the bubble takes the width of its widest piece and the pieces are placed from top to
// bottom. It reads the contents made by makeContents, so that must run before. Returns the bottom
// of the bubble, without the contents that belong below it.
qreal MessageTile::Builder::bubble(qreal colLeft, qreal y0, qreal colWidth, bool leading, bool header) {
    const bool list = env.layout == MessageLayout::list;
    const bool mine = in.facts.mine(ctx.viewerId);
    const bool deleted = m.deletedAt.has_value();
    const bool pending = in.facts.delivery == messages::MessageDelivery::pending;
    const qreal maxW = list ? colWidth : std::min<qreal>(560, colWidth);
    // The list layout paints no bubble, so its text lines up with the column edge. The 12 px sides
    // are also counted, as 24, where messageRow works out the width for contents; change both
    // together.
    const qreal padL = list ? 0 : 12, padT = list ? 0 : 8, padR = list ? 0 : 12, padB = list ? 2 : 6;
    const qreal inner = std::max<qreal>(40, maxW - padL - padR);
    // Own messages have a coloured background in the bubble layout alone. In the list they lie on
    // the plain surface and must use the ordinary text colour to stay readable.
    const bool accentOnOwn = mine && !list;
    const QColor textColor = deleted ? variant : (accentOnOwn ? QColor::fromRgba(AppTheme::onOwnBubble(theme)) : onSurface);
    const QColor metaColor = list ? variant : alpha(textColor, 0.8);
    const QFont labelFont = sized(base, 12, QFont::Normal, true);
    const QColor labelColor = alpha(textColor, 0.85);
    t._selectionColor = accentOnOwn ? alpha(textColor, 0.35) : alpha(primary, 0.3);

    // Content, measured first at the widest the bubble may be, placed once the width is known.
    struct Piece {
        enum Kind { label, quote, body, photos, content, footer, pendingIcon, deletedText } kind;
        qreal height;
        qreal width;
        // For a content piece this is not shown text but the content's position written in digits,
        // turned back into a number when the piece is placed.
        QString text;
        Glyph glyph = Glyph::pin;
        QString key;
        HitKind hitKind = HitKind::none;  // none: as its glyph says
    };
    // The references the row shows, held while it is laid out: the body's keys and the item a
    // shared comment came from.
    if (env.workRefs && !deleted) {
        QList<work::WorkRef> held = m.workRefs ? *m.workRefs : QList<work::WorkRef>{};
        if (m.forwardedWorkItemId) held.append(forwardedWorkRef(m));
        if (!held.isEmpty()) env.workRefs->show(m.id, held);
    }
    QList<Piece> pieces;
    qreal contentW = 0;
    auto add = [&](Piece p) {
        // The running maximum decides how wide the bubble becomes, so a piece must go through here
        // for its width to count.
        contentW = std::max(contentW, p.width);
        pieces << std::move(p);
    };
    // A line of small italic text after its glyph, above the body.
    auto addLabel = [&](const QString &text, Glyph glyph, const QString &key, HitKind kind = HitKind::none) {
        // The 18 px are the 14 px glyph and a gap of 4. A longer text is limited to the inner
        // width here and cut with an ellipsis when it is placed, once the real width is known.
        add({Piece::label, lineHeight(labelFont) + 4, std::min(inner, 18 + textWidth(labelFont, text) + 1), text, glyph,
             key, kind});
    };
    // A deleted message shows one line of text and none of its pin, quote, body, photos or footer,
    // so nothing of the former content remains visible.
    if (deleted) {
        const QFont f = sized(base, base.pixelSize(), QFont::Normal, true);
        add({Piece::deletedText, lineHeight(f), textWidth(f, l10n.messagesDeleted()) + 1, l10n.messagesDeleted(),
             Glyph::pin, QStringLiteral("deleted-") + m.id});
    } else {
        if (in.pin) {
            const QString s = pinMarkerText(l10n, *in.pin, ctx.apps, ctx.members, ctx.viewerId);
            addLabel(s, Glyph::pin, QStringLiteral("pinned-") + m.id);
        }
        if (m.forwardedWorkItemId) {
            // Shared from a work item's thread: its present key while the viewer may open it.
            const std::optional<QString> key =
                env.workRefs ? env.workRefs->openableKey(forwardedWorkRef(m)) : std::optional<QString>();
            // The text starts as the no-access wording and is replaced when the item's key can be
            // shown, with the sender's name if that is known. Without a key the label also stops
            // being a link.
            QString s = l10n.workChatForwardedNoAccess();
            if (key && in.forwardedName) s = l10n.workChatForwardedFromBy(*key, *in.forwardedName);
            else if (key) s = l10n.workChatForwardedFrom(*key);
            addLabel(s, Glyph::forward, QStringLiteral("work-forwarded-") + m.id,
                     key ? HitKind::workForwarded : HitKind::decoration);
        }
        // A message shared from a work item already got its label above; the second test keeps it
        // from showing two.
        if (m.forwardedFromId && !m.forwardedWorkItemId) {
            QString s = l10n.messagesForwardedUnknown();
            if (in.forwardedName && in.forwardedTitle) {
                s = l10n.messagesForwardedFromIn(*in.forwardedName, *in.forwardedTitle);
            } else if (in.forwardedName) {
                s = l10n.messagesForwardedFrom(*in.forwardedName);
            }
            addLabel(s, Glyph::forward, QStringLiteral("forwarded-") + m.id);
        }
        if (m.replyToId) {
            const QFont nameF = sized(base, 12, QFont::Bold);
            const QFont exF = sized(base, 12);
            // The quote's box has 4 px above and below its text. Sideways it loses 19 px: 11 at
            // the left, which includes the 3 px bar, and 8 at the right. The further 6 px in the
            // piece's height are the gap under the box. Placing the quote below uses the same
            // numbers, so the two places have to change together.
            qreal h = 8;
            qreal w = 0;
            if (!in.quoted) {
                h += lineHeight(labelFont);
                w = textWidth(labelFont, l10n.messagesQuoteUnavailable());
            } else {
                const QString name = senderName(l10n, *in.quoted, ctx);
                const QString excerpt = in.quoted->deletedAt ? l10n.messagesDeleted() : quoteExcerpt(in.quoted->body);
                h += lineHeight(nameF);
                const QRectF ex = QFontMetricsF(exF).boundingRect(QRectF(0, 0, inner - 19, 1000),
                                                                  Qt::TextWordWrap, excerpt);
                // Measured with the full excerpt but capped at two lines; the placing step
                // shortens the text to match.
                h += std::min(ex.height(), 2 * lineHeight(exF));
                w = std::max(textWidth(nameF, name), std::min(ex.width(), inner - 19));
            }
            add({Piece::quote, h + 6, std::min(inner, w + 19 + 1), QString(), Glyph::quote,
                 QStringLiteral("quote-") + *m.replyToId});
        }
        bool bodyReplaced = false;
        for (const PlacedContent &c : t._contents) bodyReplaced |= c.content->replacesBody();
        // A content that draws the body itself takes its place, and a layout left from an earlier
        // run is dropped so that it cannot be painted or compared against later.
        if (bodyReplaced) t._body.reset();
        if (!bodyReplaced && (!m.body.isEmpty() || (m.code && !m.code->isEmpty()))) {
            QString source = m.body;
            if (m.code && !m.code->isEmpty()) {
                // Code is appended as a fenced block, so the body layout handles both as one text.
                // A body "Look" with code "x=1" in "py" becomes "Look", then a line "```py", "x=1"
                // and a closing fence. Selection positions therefore count the fences too.
                source += QStringLiteral("\n```") + m.codeLanguage.value_or(QString()) + QLatin1Char('\n') + *m.code +
                          QStringLiteral("\n```");
            }
            MessageBodyStyle style = MessageBodyStyle::of(theme, base, env.direction);
            style.color = textColor;
            style.linkColor = accentOnOwn ? textColor : primary;
            MessageBodyInput bodyIn{source, m.mentionedUserIds, true, ctx};
            if (env.workRefs && m.workRefs && !m.workRefs->isEmpty()) {
                bodyIn.workRefs = m.workRefs;
                for (const work::WorkRef &r : *m.workRefs) {
                    if (const std::optional<WorkRefChipLook> look = env.workRefs->look(r)) {
                        bodyIn.workRefLooks.insert(r.target(), *look);
                    }
                }
            }
            // A relayout keeps the parsed body when its source and the looks of its references are
            // the same, and just lays it out at the new width. Those two are the whole test; a
            // change of style alone does not make a new body. The comparison has to come before
            // the input is moved away.
            if (!t._body || t._body->text() != source || t._body->workRefLooks() != bodyIn.workRefLooks) {
                t._body = std::make_unique<MessageBodyLayout>(std::move(bodyIn), style, l10n, env.emoji);
            }
            t._body->layout(inner);
            // A bubble shrinks to its text, while a list row uses the full width. With an inner
            // width of 536 and a natural width of 120.3 the piece is 122 wide: rounded up and one
            // pixel more, so rounding does not force an extra line break.
            const qreal natural = list ? inner : std::min(inner, std::ceil(t._body->naturalWidth()) + 1);
            add({Piece::body, t._body->size().height(), natural, QString(), Glyph::pin, QString()});
            // Added after the body, so the note about the cut stands under the text it speaks of.
            if (m.bodyCut > 0) addLabel(l10n.messagesBodyCut(m.bodyCut), Glyph::info, QStringLiteral("body-cut-") + m.id);
        }
        bool photosReplaced = false;
        for (const PlacedContent &c : t._contents) photosReplaced |= c.content->replacesPhotos();
        if (!m.photos.isEmpty() && !photosReplaced) {
            PhotoSetStyle style;
            style.standIn = theme.color(ColorRole::outlineVariant);
            style.onStandIn = variant;
            style.font = small;
            const AppFormats *formats = env.formats;
            // Copies the pointer and not the builder's reference, since the builder is gone by the
            // time the photo set may call this. The formats must outlive the photo set.
            style.percent = [formats](double v) { return formats->percent(v); };
            style.direction = env.direction;
            t._photos = std::make_unique<PhotoSetLayout>(
                m.id, m.photos, style, env.media ? env.media : std::make_shared<NoMediaYet>());
            t._photos->layout(inner);
            add({Piece::photos, t._photos->size().height(), t._photos->size().width(), QString(), Glyph::pin,
                 t._photos->key()});
        } else {
            t._photos.reset();
        }
        for (size_t i = 0; i < t._contents.size(); ++i) {
            const RowContent &c = *t._contents[i].content;
            // Contents with another place are left for messageRow, which puts them below the
            // bubble or at the end of the row.
            if (c.place() != RowContentPlace::inBubble) continue;
            add({Piece::content, c.size().height(), std::min(inner, c.size().width()), QString::number(i), Glyph::pin,
                 QString()});
        }
    }
    // The bubble layout shows the time in each live message. The list shows it here just for a row
    // without a header and off the desktop: a header carries the time itself, and on the desktop
    // it appears in the gutter on hover.
    const bool showTime = (!list || (!header && !env.desktop)) && !deleted;
    const bool edited = m.isEdited();
    if ((showTime || edited) && !deleted) {
        QString s;
        if (edited) s = l10n.messagesEdited();
        // The two spaces reserve the gap between the edited mark and the time. When placed, the
        // two are separate labels and the same two spaces are measured again for the distance.
        if (showTime) s += (s.isEmpty() ? QString() : QStringLiteral("  ")) + timeText(*env.formats, m.createdAt);
        add({Piece::footer, lineHeight(meta) + 2, textWidth(meta, s) + 1, s, Glyph::pin, QString()});
    }
    if (pending) add({Piece::pendingIcon, 14, 12, QString(), Glyph::clock, QStringLiteral("pending-icon-") + m.id});

    // With 100 px of content a bubble is 124 wide, and the floor of 48 keeps a one-letter message
    // from collapsing to a sliver.
    const qreal bubbleW = list ? colWidth : std::max<qreal>(48, contentW + padL + padR);
    const qreal bubbleX = leading ? colLeft : colLeft + colWidth - bubbleW;
    qreal height = padT + padB;
    for (const Piece &p : pieces) height += p.height;
    const QRectF bubbleRect(bubbleX, y0, bubbleW, height);
    t._bubble = at(bubbleRect);
    // Recorded before the pieces because steps paint in order; later it would cover the text. A
    // deleted message gets an outline and no fill.
    if (!list) {
        if (deleted) {
            fill(bubbleRect, Qt::transparent, 8, theme.color(ColorRole::outlineVariant));
        } else {
            fill(bubbleRect, QColor::fromRgba(mine ? AppTheme::ownBubble(theme) : AppTheme::otherBubble(theme)), 8);
        }
    }
    hit(QStringLiteral("bubble-") + m.id, bubbleRect, HitKind::bubble);
    qreal yy = y0 + padT;
    const qreal x = bubbleX + padL;
    const qreal contentWidth = bubbleW - padL - padR;
    for (const Piece &p : pieces) {
        switch (p.kind) {
            case Piece::deletedText:
                text(QRectF(x, yy, contentWidth, p.height), p.text, sized(base, base.pixelSize(), QFont::Normal, true),
                     textColor);
                hit(p.key, QRectF(x, yy, p.width, p.height), HitKind::decoration, p.text);
                break;
            case Piece::label: {
                // The piece's height includes a 4 px gap below the line, which must not move the
                // glyph or the text off centre.
                const qreal h = p.height - 4;
                glyph(QRectF(x, yy + (h - 14) / 2, 14, 14), p.glyph, labelColor);
                text(QRectF(x + 18, yy, contentWidth - 18, h),
                     elided(labelFont, p.text, contentWidth - 18), labelFont,
                     labelColor);
                const bool forwarded = p.glyph == Glyph::forward;
                // A kind set by the label wins. Otherwise the forward glyph makes it a link to the
                // original and other labels are passive, so the pin marker, for example, just
                // carries a tooltip.
                const HitKind kind = p.hitKind != HitKind::none ? p.hitKind
                                     : forwarded                ? HitKind::forwarded
                                                                : HitKind::decoration;
                hit(p.key, QRectF(x, yy, p.width, h), kind, p.text);
                break;
            }
            case Piece::quote: {
                const QRectF box(x, yy, contentWidth, p.height - 6);
                fill(box, alpha(textColor, 0.08), 4);
                fill(QRectF(x, yy, 3, box.height()), alpha(textColor, 0.6), 1.5);
                const QFont nameF = sized(base, 12, QFont::Bold);
                const QFont exF = sized(base, 12);
                qreal qy = yy + 4;
                if (!in.quoted) {
                    text(QRectF(x + 11, qy, contentWidth - 19, lineHeight(labelFont)), l10n.messagesQuoteUnavailable(),
                         labelFont, textColor);
                } else {
                    const QString name = senderName(l10n, *in.quoted, ctx);
                    text(QRectF(x + 11, qy, contentWidth - 19, lineHeight(nameF)), name, nameF, textColor);
                    qy += lineHeight(nameF);
                    const bool gone = in.quoted->deletedAt.has_value();
                    QString excerpt = gone ? l10n.messagesDeleted() : quoteExcerpt(in.quoted->body);
                    const qreal exH = box.bottom() - 4 - qy;
                    // Two lines at most, the second ending in an ellipsis.
                    const QFontMetricsF fm(exF);
                    // Measured again because the bubble may have ended up narrower than the width
                    // used at first. The extra pixel tolerates rounding, so a text of exactly two
                    // lines is not cut.
                    if (fm.boundingRect(QRectF(0, 0, contentWidth - 19, 1000), Qt::TextWordWrap, excerpt).height() >
                        2 * lineHeight(exF) + 1) {
                        while (excerpt.size() > 1 &&
                               fm.boundingRect(QRectF(0, 0, contentWidth - 19, 1000), Qt::TextWordWrap,
                                               excerpt + QChar(0x2026))
                                       .height() > 2 * lineHeight(exF) + 1) {
                            // Each pass drops a twelfth of what is left, and at least one unit so
                            // that the loop ends: 600 goes to 550, then to 505. This takes far
                            // fewer measurements than going unit by unit, at the price of
                            // sometimes cutting a little more than needed.
                            excerpt.chop(std::max<qsizetype>(1, excerpt.size() / 12));
                        }
                        excerpt += QChar(0x2026);
                    }
                    text(QRectF(x + 11, qy, contentWidth - 19, exH), excerpt,
                         gone ? sized(base, 12, QFont::Normal, true) : exF, alpha(textColor, 0.85),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap);
                }
                hit(p.key, box, HitKind::decoration);
                // The passive area above marks the box in both cases; the one that opens the
                // original is added on top just when there is a quoted message to go to.
                if (in.quoted && in.quoted->id.size() > 0) {
                    hit(QStringLiteral("quote-open-") + *m.replyToId, box, HitKind::quote, l10n.messagesQuoteOpenHint(),
                        true, *m.replyToId);
                }
                break;
            }
            case Piece::body: {
                Op o;
                o.type = Op::body;
                o.rect = QRectF(x, yy, t._body->size().width(), p.height);
                op(std::move(o));
                // Kept apart from the step because the body paints from a point and not from a
                // rectangle. It is mirrored here, since op mirrors just its own copy.
                t._bodyOrigin = at(QRectF(x, yy, t._body->size().width(), p.height)).topLeft();
                break;
            }
            case Piece::photos: {
                Op o;
                o.type = Op::photos;
                o.rect = QRectF(x, yy, t._photos->size().width(), p.height);
                op(std::move(o));
                const QRectF placed = at(QRectF(x, yy, t._photos->size().width(), p.height));
                t._photosOrigin = placed.topLeft();
                hit(p.key, QRectF(x, yy, t._photos->size().width(), p.height), HitKind::decoration);
                // Each tile opens the viewer at its photo. The set paints left to right inside its
                // placed box, so the tiles are placed without mirroring.
                for (const PhotoSetLayout::Tile &tile : t._photos->tiles()) {
                    t._hits.push_back(HitArea{tile.key, tile.rect.translated(placed.topLeft()), HitKind::photo,
                                              photoLabel(l10n, m.photos, tile.index), true,
                                              QString::number(tile.index)});
                }
                break;
            }
            case Piece::content: {
                const int index = p.text.toInt();
                const qreal w = p.width;
                const qreal cx = leading || list ? x : x + contentWidth - w;
                placeContent(index, QRectF(cx, yy, w, p.height));
                break;
            }
            case Piece::footer: {
                const qreal fy = yy + 2;
                const qreal ew = edited ? textWidth(sized(meta, 12, QFont::Normal, true), l10n.messagesEdited()) : 0;
                const int align = (leading || list ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter;
                qreal fx = x;
                if (!(leading || list)) fx = x + contentWidth - p.width;
                if (!list) fx = x + contentWidth - p.width;  // the time sits at the bubble's end
                if (edited) {
                    text(QRectF(fx, fy, ew + 1, p.height - 2), l10n.messagesEdited(),
                         sized(meta, 12, QFont::Normal, true), metaColor, align);
                    hit(QStringLiteral("edited-") + m.id, QRectF(fx, fy, ew, p.height - 2), HitKind::decoration);
                }
                if (showTime) {
                    const QString time = timeText(*env.formats, m.createdAt);
                    const qreal tx = fx + (edited ? ew + textWidth(meta, QStringLiteral("  ")) : 0);
                    text(QRectF(tx, fy, textWidth(meta, time) + 1, p.height - 2), time, meta, metaColor, align);
                    hit(QStringLiteral("time-") + m.id, QRectF(tx, fy, textWidth(meta, time), p.height - 2),
                        HitKind::decoration);
                }
                break;
            }
            case Piece::pendingIcon: {
                const QRectF r(list || leading ? x : x + contentWidth - 12, yy + 2, 12, 12);
                glyph(r, Glyph::clock, metaColor);
                hit(p.key, r, HitKind::decoration, l10n.localDataPending());
                break;
            }
        }
        // The bubble's height was the sum of these same heights plus the padding, so a piece must
        // advance by exactly what it declared or the last one would leave the background.
        yy += p.height;
    }
    return bubbleRect.bottom();
}

// Lays out a full message row from top to bottom: header or agent line, thread copy label, bubble,
// contents below it, failure strip, reactions and thread line. The tints behind the row can be
// sized just at the end, when its height is known, and are then inserted before the row's other
// steps.
void MessageTile::Builder::messageRow() {
    const Message *prev = in.previous ? &*in.previous : nullptr;
    const bool list = env.layout == MessageLayout::list;
    const bool mine = in.facts.mine(ctx.viewerId);
    // The list layout starts all rows at the leading side; in bubbles, own messages sit at the
    // other side and have neither avatar nor header.
    const bool leading = list || !mine;
    const bool starts = startsGroup(m, prev);
    const bool header = starts && leading;
    const bool deleted = m.deletedAt.has_value();
    const std::optional<QString> via = deleted ? std::nullopt : m.viaAgent;
    const bool afterMessageRow = prev && isMessageRow(*prev);
    const bool afterBreak = isNewDay(m, prev) || !afterMessageRow;
    t._hasMenu = hasMenuTarget(in.facts);

    const qreal rowTop = y;
    if (list && header) y += afterBreak ? 4 : 12;
    // Together with the line above, a list header has 4 + 4 = 8 px over it after a break and 12 +
    // 4 = 16 after another message, while a following row has 2. Bubbles get 8 at the start of a
    // group and 2 within it.
    y += list ? (header ? 4 : 2) : (starts ? 8 : 2);
    // Holds the 36 px avatar and 8 px of space. Rows without a header keep it too, so texts of one
    // group line up.
    const qreal gutter = leading ? 44 : 0;
    const qreal colLeftFull = 12 + gutter;
    const qreal available = W - 12 - colLeftFull;
    qreal colWidth = available;
    qreal colLeft = colLeftFull;
    if (env.phone && !list) {
        // On a phone bubbles use 80% of the room, so the side they lean to shows who wrote them.
        // With W = 400 an own message has 376 px available, takes 300.8 and starts at 87.2.
        colWidth = available * 0.8;
        if (!leading) colLeft = colLeftFull + available - colWidth;
        hit(QStringLiteral("message-box-") + m.id, QRectF(colLeft, y, colWidth, 1), HitKind::decoration);
    }

    // Tints under everything else of the row, added now and sized at the end.
    const size_t tintAt = t._ops.size();
    const bool mention = !mine && mentionsMe(m, ctx.viewerId, ctx.myName());

    if (header) {
        const QString name = senderName(l10n, m, ctx);
        // The colour comes from the sender's id, then the app's, and from the name as a last
        // resort, so renaming a sender who has an id does not change it.
        const QColor avatarColor = QColor::fromRgba(InitialsAvatar::colorFor(m.senderId.value_or(m.appId.value_or(name))));
        Op a;
        a.type = Op::avatar;
        a.rect = QRectF(12, y, 36, 36);
        a.color = avatarColor;
        const auto member = m.senderId ? ctx.members.constFind(*m.senderId) : ctx.members.constEnd();
        a.text = initialsOf(member != ctx.members.constEnd() ? member->displayName
                                                             : ctx.apps.value(m.appId.value_or(QString()), name));
        a.font = sized(base, 14, QFont::DemiBold);
        // Half of 36 gives a circle for people; apps get a square with rounded corners.
        a.radius = m.appId && !m.senderId ? 8 : 18;
        if (member != ctx.members.constEnd() && member->avatarKey && !member->avatarKey->isEmpty()) {
            a.avatarOrg = member->orgId;
            a.avatarUser = member->userId;
            a.avatarKey = *member->avatarKey;
        }
        op(std::move(a));
        if (m.appId && !m.senderId) {
            hit(QStringLiteral("message-app-avatar-") + m.id, QRectF(12, y, 36, 36), HitKind::avatar, name, true,
                *m.appId);
        }
        const QFont nameF = list ? sized(base, base.pixelSize() + 1, QFont::Bold) : sized(base, base.pixelSize(), QFont::Bold);
        const qreal h = lineHeight(nameF);
        qreal x = colLeft;
        // The name may take 60% of the column at most, which leaves space on the same line for the
        // badge, the agent label and the time.
        const qreal nameW = std::min(textWidth(nameF, name) + 1, colWidth * 0.6);
        text(QRectF(x, y, nameW, h), elided(nameF, name, nameW), nameF, onSurface);
        x += nameW;
        if (m.appId && !m.senderId) {
            const QFont badgeF = sized(base, 10, QFont::DemiBold);
            const QString badge = QStringLiteral("APP");
            const qreal bw = textWidth(badgeF, badge) + 8;
            fill(QRectF(x + 6, y + (h - 14) / 2, bw, 14), theme.color(ColorRole::secondaryContainer), 3);
            text(QRectF(x + 6, y + (h - 14) / 2, bw, 14), badge, badgeF, theme.color(ColorRole::onSecondaryContainer),
                 Qt::AlignCenter);
            x += 6 + bw;
        }
        if (via) {
            const QString s = l10n.agentViaLabel(*via);
            const qreal w = textWidth(small, s) + 1;
            text(QRectF(x + 6, y, w, h), s, small, variant);
            x += 6 + w;
            hit(QStringLiteral("message-via-") + m.id, QRectF(colLeft, y, x - colLeft, h), HitKind::decoration);
        }
        if (list) {
            const QString time = timeText(*env.formats, m.createdAt);
            text(QRectF(x + 8, y, textWidth(small, time) + 1, h), time, small, variant);
        }
        y += h + 2;
    } else if (via && starts) {
        const QString s = l10n.agentViaLabel(*via);
        const qreal h = lineHeight(small);
        const qreal w = textWidth(small, s) + 1;
        const qreal x = leading ? colLeft : colLeft + colWidth - w;
        text(QRectF(x, y, w, h), s, small, variant);
        hit(QStringLiteral("message-via-") + m.id, QRectF(x, y, w, h), HitKind::decoration);
        y += h + 2;
    }
    // Rows without a header show their time in the avatar gutter on hover. The box runs from 12 to
    // 50, which leaves 6 px before the text column at 56, and takes no height, so hovering moves
    // nothing.
    if (!header && list && env.desktop && leading) {
        const QString time = timeText(*env.formats, m.createdAt);
        const QRectF r(12, y + 3 - 2, 44 - 6, lineHeight(sized(base, 11)));
        text(r, time, sized(base, 11), variant, Qt::AlignRight | Qt::AlignVCenter, true);
        hit(QStringLiteral("hover-time-") + m.id, r, HitKind::decoration, time);
    }

    if (m.kind == MessageKind::threadBroadcast && !deleted) {
        // The line above a channel copy of a thread reply; with a thread opener it opens the thread.
        const QString label = threadBroadcastLabel(l10n, in.broadcastRoot);
        const qreal h = lineHeight(small);
        const qreal textW = std::max<qreal>(0, std::min(textWidth(small, label) + 1, colWidth - 18));
        const qreal w = 18 + textW;
        const qreal x = leading ? colLeft : colLeft + colWidth - w;
        const QRectF line(x, y, w, h);
        const bool opens = in.facts.hasThreadOpener;
        if (opens) hoverBg(line.adjusted(-4, 0, 4, 0), QStringLiteral("broadcast-open-") + m.id, 4);
        glyph(QRectF(x, y + (h - 14) / 2, 14, 14), Glyph::thread, variant);
        text(QRectF(x + 18, y, textW, h), elided(small, label, textW), small, variant);
        hit(QStringLiteral("broadcast-label-") + m.id, line, HitKind::decoration, label);
        if (opens) {
            hit(QStringLiteral("broadcast-open-") + m.id, line, HitKind::broadcastOpen, l10n.messagesBroadcastOpenHint());
        }
        y += h + 2;
    }
    // Set after the header, so a pending message dims its bubble and contents while the sender's
    // name and picture stay at full strength.
    dimming = in.facts.delivery == messages::MessageDelivery::pending;
    // Must run before bubble, which asks the contents whether they replace the body or the photos.
    // The second width repeats the bubble's own sum: a column of 700 is capped at 560, and 24 px
    // of padding leave 536.
    makeContents(colWidth, std::max<qreal>(40, (list ? colWidth : std::min<qreal>(560, colWidth)) - (list ? 0 : 24)));
    y = bubble(colLeft, y, colWidth, leading, header);
    for (size_t i = 0; i < t._contents.size(); ++i) {
        const RowContent &c = *t._contents[i].content;
        if (c.place() != RowContentPlace::belowBubble) continue;
        const QSizeF size(std::min(colWidth, c.size().width()), c.size().height());
        y += 4;
        placeContent(int(i), QRectF(leading ? colLeft : colLeft + colWidth - size.width(), y, size.width(), size.height()));
        y += size.height();
    }
    dimming = false;
    if (in.facts.delivery == messages::MessageDelivery::pending) {
        hit(QStringLiteral("pending-") + m.id, t._bubble, HitKind::decoration, l10n.localDataPending());
    }
    if (ctx.broadcastReplyIds.contains(m.id) && !deleted) {
        const QString label = threadBroadcastSentLabel(l10n, ctx.channelName);
        const qreal h = lineHeight(small);
        const qreal w = std::min(textWidth(small, label) + 1, colWidth);
        const QRectF line(leading ? colLeft : colLeft + colWidth - w, y + 2, w, h);
        text(line, elided(small, label, w), small, variant);
        hit(QStringLiteral("broadcast-sent-") + m.id, line, HitKind::decoration, label);
        y = line.bottom();
    }
    // The failure strip and the reactions each take the current bottom and return the new one, so
    // their order here is the order on screen.
    if (in.facts.delivery == messages::MessageDelivery::failed) y = notSent(colLeft, colLeft + colWidth, y, leading);
    if (!deleted) y = reactions(colLeft, colLeft + colWidth, y, leading);
    for (size_t i = 0; i < t._contents.size(); ++i) {
        const RowContent &c = *t._contents[i].content;
        if (c.place() != RowContentPlace::threadLine) continue;
        const QSizeF size(std::min(colWidth, c.size().width()), c.size().height());
        y += 4;
        placeContent(int(i), QRectF(leading ? colLeft : colLeft + colWidth - size.width(), y, size.width(), size.height()));
        y += size.height();
    }
    y += list ? 2 : 2;

    const QRectF rowRect(0, rowTop, W, y - rowTop);
    t._row = at(rowRect);
    // These steps go into the list without passing op, so they are mirrored by hand and not
    // dimmed. The same object is pushed, changed and pushed again, which works because the vector
    // keeps a copy each time.
    std::vector<Op> tints;
    if (mention) {
        Op o;
        o.type = Op::fill;
        o.rect = at(QRectF(0, rowTop, W, y - rowTop));
        o.color = alpha(theme.color(ColorRole::tertiaryContainer), 0.35);
        tints.push_back(o);
        o.rect = at(QRectF(0, rowTop, 3, y - rowTop));
        o.color = theme.color(ColorRole::tertiary);
        tints.push_back(o);
        t._hits.push_back(HitArea{QStringLiteral("mentions-me-") + m.id, at(QRectF(0, rowTop, W, y - rowTop)),
                                  HitKind::decoration, {}, true, {}});
    }
    if (env.desktop) {
        Op o;
        o.type = Op::fill;
        o.rect = at(QRectF(0, rowTop, W, y - rowTop));
        o.color = t._hoverColor;
        // The hover tint is recorded in advance and skipped while the pointer is elsewhere, so
        // entering a row costs just a repaint.
        o.hoverOnly = true;
        tints.push_back(o);
        t._hits.push_back(HitArea{QStringLiteral("message-row-") + m.id, o.rect, HitKind::decoration, {}, true, {}});
    }
    // Shifts the row's steps back in the list. That is harmless because contents are found by
    // their position in the contents list, not by their place among the steps.
    t._ops.insert(t._ops.begin() + qsizetype(tintAt), tints.begin(), tints.end());
}

// Rebuilds the contents from the sources; with no sources the list stays empty. A new content has
// an empty box until placeContent gives it one.
void MessageTile::Builder::makeContents(qreal colWidth, qreal bubbleInner) {
    t._contents.clear();
    if (!env.contents) return;
    RowContentEnv ce;
    ce.theme = env.theme;
    ce.formats = env.formats;
    ce.font = base;
    ce.direction = env.direction;
    ce.mine = in.facts.mine(ctx.viewerId);
    ce.pending = in.facts.delivery == messages::MessageDelivery::pending;
    ce.bubbleWidth = bubbleInner;
    // A copy of a thread reply opens its thread through the label above the bubble, so its
    // contents are told not to offer an opener as well.
    ce.threadOpener = in.facts.hasThreadOpener && m.kind != MessageKind::threadBroadcast;
    ce.deleted = m.deletedAt.has_value();
    for (const std::shared_ptr<RowContentSource> &source : *env.contents) {
        if (!source) continue;
        for (std::shared_ptr<RowContent> &c : source->contentsFor(m, colWidth, ce)) {
            // A deleted message keeps only its thread line (its replies stay reachable).
            if (c && (!ce.deleted || c->place() == RowContentPlace::threadLine)) {
                t._contents.push_back(PlacedContent{std::move(c), QRectF()});
            }
        }
    }
}

// Gives a content its box, a paint step and the hit areas of its parts. The box is kept mirrored
// for painting and widget slots, while op receives the unmirrored one because it mirrors by
// itself. Each part carries the content's position as its argument, which activateContent reads
// back.
void MessageTile::Builder::placeContent(int index, QRectF box) {
    const QRectF placed = at(box);
    PlacedContent &c = t._contents[size_t(index)];
    c.box = placed;
    Op o;
    o.type = Op::content;
    o.rect = box;
    o.index = index;
    op(std::move(o));
    // Parts are laid out by the content for the row's direction already: only moved, not mirrored.
    for (const RowContentPart &part : c.content->parts()) {
        t._hits.push_back(HitArea{part.key, part.rect.translated(placed.topLeft()),
                                  part.interactive ? HitKind::content : HitKind::decoration, part.tooltip,
                                  part.enabled, QString::number(index)});
    }
}

// Passes an activation on to the content that owns the area and returns false for areas of another
// kind. The argument is parsed and checked against the list, because an area taken from an earlier
// layout may point past the present contents. True means the content was called, not that it did
// something.
bool MessageTile::activateContent(const HitArea &area, QWidget *host, const QRect &globalPart) const {
    if (area.kind != HitKind::content) return false;
    bool ok = false;
    const int index = area.argument.toInt(&ok);
    if (!ok || index < 0 || index >= int(_contents.size())) return false;
    // The handler may have this tile replaced before it returns: it holds its content and key.
    const std::shared_ptr<RowContent> content = _contents[size_t(index)].content;
    const QString key = area.key;
    content->activateAt(key, host, globalPart);
    return true;
}

std::vector<RowWidgetSlot> MessageTile::widgetSlots() const {
    std::vector<RowWidgetSlot> slots;
    for (const PlacedContent &c : _contents) {
        for (RowWidgetSlot slot : c.content->widgetSlots()) {
            // Contents give their slots relative to their own corner; the copies are moved into
            // tile coordinates and the content's own list stays as it was.
            slot.rect.translate(c.box.topLeft());
            slots.push_back(std::move(slot));
        }
    }
    return slots;
}

void MessageTile::hideContents() const {
    for (const PlacedContent &c : _contents) c.content->hidden();
}

MessageTile::MessageTile(const TileInput &input, const TileEnv &env) : _input(input), _env(env) {
    relayout();
}

// Both lists are emptied first because the builder just appends to them. The body is left in place
// on purpose of reuse: bubble compares it with the new source and may keep it.
void MessageTile::relayout() {
    _ops.clear();
    _hits.clear();
    _height = 0;
    Builder(*this, _input, _env).build();
    const TileEnv &env = _env;
    // Added after the build, since the height is not known before. Being last does not make it
    // cover the other areas, because hitAt skips the row kind.
    _hits.push_back(HitArea{QStringLiteral("message-") + _id, QRectF(0, 0, env.width, _height), HitKind::row,
                            QString(), true, {}});
}

// Defined here because Op is complete in this file alone, and destroying the list of steps needs
// the full type.
MessageTile::~MessageTile() = default;

QString MessageTile::semanticsLabel() const {
    if (!_env.formats || !_env.context) return {};
    return tileSemanticsLabel(*_env.formats, _input.facts.message, *_env.context);
}

QString MessageTile::copyText() const { return messageCopyText(_input.facts.message, nullptr); }

// Works out the costly tooltips on request. A reaction is found again by the end of its key: the
// layout built it as prefix, message id, a dash and the reaction's key. If no group matches, the
// stored tooltip is returned, which is empty for reactions.
QString MessageTile::tooltipOf(const HitArea &area) const {
    if (area.kind == HitKind::row) return semanticsLabel();
    if (area.kind != HitKind::reaction || !_env.formats || !_env.context) return area.tooltip;
    for (const ReactionGroup &g : _input.reactions) {
        if (area.key.endsWith(QLatin1Char('-') + reactionKey(g))) {
            return reactionTooltip(*_env.formats, g, *_env.context, reactionLabel(g, _env.emoji.get()));
        }
    }
    return area.tooltip;
}

// Looks for the topmost area that reacts to a pointer. Passive kinds are skipped, so over a quote
// the area that opens the original is found and not the box that marks it. Disabled areas are
// returned too, and the caller has to look at their flag. The pointer leads into the tile's list
// and is valid until the next relayout.
const HitArea *MessageTile::hitAt(QPointF point) const {
    for (auto it = _hits.rbegin(); it != _hits.rend(); ++it) {
        if (it->kind == HitKind::decoration || it->kind == HitKind::none || it->kind == HitKind::row ||
            it->kind == HitKind::bubble) {
            continue;
        }
        if (it->rect.contains(point)) return &*it;
    }
    return nullptr;
}

// Finds an area by key whatever its kind, passive ones included. The first match wins, and the
// pointer has the same lifetime as the one from hitAt.
const HitArea *MessageTile::part(const QString &key) const {
    for (const HitArea &h : _hits) {
        if (h.key == key) return &h;
    }
    return nullptr;
}

// Replays the recorded steps at the given origin. Hover, press, selection and highlight come in
// with the state, so changes to them need no new layout.
void MessageTile::paint(QPainter &p, QPointF origin, const TilePaintState &state) const {
    p.save();
    p.translate(origin);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Event lines record no row rectangle, so a tile that has none falls back to a width meant to
    // reach past the edge. The highlight's strength multiplies the colour's own alpha, which lets
    // it fade out.
    if (state.highlight > 0) p.fillRect(QRectF(0, 0, _row.width() > 0 ? _row.width() : 10000, _height),
                                        alpha(_highlightColor, state.highlight));
    for (const Op &o : _ops) {
        if (o.hoverOnly && !state.hovered) continue;
        // Set anew for each step, so a dimmed step does not affect the one after it.
        p.setOpacity(o.dim ? 0.6 : 1.0);
        switch (o.type) {
            case Op::fill:
                p.fillRect(o.rect, o.color);
                break;
            case Op::round:
                p.setPen(o.border.isValid() && o.border.alpha() > 0 ? QPen(o.border, 1) : Qt::NoPen);
                p.setBrush(o.color);
                // A 1 px line is centred on the path, so half of it would fall outside the box;
                // the half-pixel inset keeps it inside and sharp.
                p.drawRoundedRect(o.border.isValid() ? o.rect.adjusted(0.5, 0.5, -0.5, -0.5) : o.rect, o.radius,
                                  o.radius);
                break;
            case Op::hoverBg:
                if (state.hoverKey == o.key || state.pressedKey == o.key) {
                    p.setPen(Qt::NoPen);
                    // Pressed wins when the same part is both hovered and pressed.
                    p.setBrush(alpha(o.color, state.pressedKey == o.key ? 0.14 : 0.08));
                    p.drawRoundedRect(o.rect, o.radius, o.radius);
                }
                break;
            case Op::label:
                // Each text stays in its own box: stacked combining marks would draw over the
                // rows above and below.
                p.save();
                p.setClipRect(o.rect.adjusted(-2, -2, 2, 2), Qt::IntersectClip);
                p.setFont(o.font);
                p.setPen(o.color);
                p.drawText(o.rect, o.flags, o.text);
                p.restore();
                break;
            case Op::icon:
                paintGlyph(p, o.rect, o.glyph, o.color);
                break;
            case Op::avatar:
                if (_env.media && !o.avatarKey.isEmpty()) {
                    // Asked for at each paint, so a picture that arrives later appears with the
                    // next repaint and without a layout. Until then the break below is not reached
                    // and the initials are drawn.
                    const QPixmap picture = _env.media->avatar(o.avatarOrg, o.avatarUser, o.avatarKey, o.rect.size().toSize());
                    if (!picture.isNull()) {
                        p.save();
                        QPainterPath round;
                        round.addRoundedRect(o.rect, o.radius, o.radius);
                        p.setClipPath(round, Qt::IntersectClip);
                        p.setRenderHint(QPainter::SmoothPixmapTransform);
                        p.drawPixmap(o.rect, picture, QRectF(picture.rect()));
                        p.restore();
                        break;
                    }
                }
                p.setPen(Qt::NoPen);
                p.setBrush(o.color);
                p.drawRoundedRect(o.rect, o.radius, o.radius);
                p.setFont(o.font);
                p.setPen(Qt::white);
                p.drawText(o.rect, Qt::AlignCenter, o.text);
                break;
            case Op::body:
                if (_body) {
                    p.save();
                    p.setClipRect(QRectF(_bodyOrigin, _body->size()).adjusted(-2, -2, 2, 2), Qt::IntersectClip);
                    _body->paint(p, _bodyOrigin, state.selection, _selectionColor);
                    p.restore();
                }
                break;
            case Op::photos:
                if (_photos) _photos->paint(p, _photosOrigin);
                break;
            case Op::content:
                if (o.index >= 0 && o.index < int(_contents.size())) {
                    RowContentPaint cs;
                    cs.hoverKey = state.hoverKey;
                    cs.pressedKey = state.pressedKey;
                    // A painter may have no device at hand, in which case contents are told to
                    // draw at a ratio of 1.
                    cs.devicePixelRatio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
                    const PlacedContent &c = _contents[size_t(o.index)];
                    c.content->paint(p, c.box, cs);
                }
                break;
            case Op::line:
                p.setPen(QPen(o.color, 1));
                p.drawLine(o.rect.topLeft(), o.rect.topRight());
                break;
        }
    }
    p.restore();
}

// Builds the reference from the item id alone and leaves the other values blank. Holding the
// reference and asking for its key both go through here, so the two ask for the same thing.
work::WorkRef forwardedWorkRef(const Message &m) {
    return work::WorkRef{QString(), 0, m.forwardedWorkItemId, work::WorkRefKind::item};
}

}  // namespace vantery::timeline
