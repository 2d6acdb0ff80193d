#include "vantery/features/messages/presentation/body/photo_set_layout.h"

#include "vantery/core/widgets/kit_icons.h"
#include "vantery/features/link_previews/presentation/link_preview_cards.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <cmath>

#include "vantery/core/models/chat/message_text.h"
#include "vantery/features/files/domain/image_display.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {
namespace {

// A file whose facts are not known yet counts as not a video, so its tile is handled as a picture
// until they arrive.
bool isVideo(const std::optional<FileInfo> &info) { return info && isVideoType(info->contentType); }

// The picture scaled to cover the rectangle, centred and cropped.
void drawCover(QPainter &p, const QRectF &rect, const QPixmap &picture) {
    // Sizes here are in logical pixels, so a high-density picture is scaled by its apparent size.
    // The picture must not be null, since its width and height are divisors; paintTile() and
    // paintVideo() check that before calling.
    const QSizeF source = picture.size() / picture.devicePixelRatio();
    // The larger ratio makes the picture fill both sides. A 200x100 picture in a 100x100 rectangle
    // gives max(0.5, 1) = 1, so a 100x100 part is shown, cut from x = 50.
    const qreal scale = std::max(rect.width() / source.width(), rect.height() / source.height());
    const QSizeF shown(rect.width() / scale, rect.height() / scale);
    const QRectF crop(QPointF((source.width() - shown.width()) / 2, (source.height() - shown.height()) / 2), shown);
    const qreal dpr = picture.devicePixelRatio();
    // The source rectangle of drawPixmap counts the pixmap's own pixels, so the logical crop is
    // multiplied back by the device pixel ratio.
    p.drawPixmap(rect, picture, QRectF(crop.topLeft() * dpr, crop.size() * dpr));
}

}  // namespace

QString photoLabel(const AppLocalizations &texts, const QList<MessagePhoto> &photos, int index, bool video) {
    const int i = index + 1;
    const int n = int(photos.size());
    // An index outside the list yields a label without a description instead of reading past the
    // end. Alt text of blanks only is treated the same way, but alt text that is used goes in
    // untrimmed.
    const std::optional<QString> alt =
        index >= 0 && index < photos.size() ? photos[index].alt : std::nullopt;
    const bool described = alt && !alt->trimmed().isEmpty();
    if (video) return described ? texts.messagesVideosTileDescribed(i, n, *alt) : texts.messagesVideosChip(i, n);
    return described ? texts.messagesPhotosTileDescribed(i, n, *alt) : texts.messagesPhotosChip(i, n);
}

std::optional<QString> messageStandIn(const AppLocalizations &texts, const Message &message,
                                      std::optional<MediaCount> count) {
    // A count handed in by the caller wins over one taken from the message. The checks below run
    // in order of precedence, so a message with both a media label and a GIF shows the media
    // label.
    const MediaCount c = count ? *count : MediaCount::of(message, {});
    if (const std::optional<QString> label = c.label(texts)) return label;
    if (message.fileId) return texts.filesAttachment();
    if (message.gif) return texts.gifsComposerButtonLabel();
    if (message.code && !message.code->isEmpty()) return texts.messagesFormatCode();
    return std::nullopt;
}

std::optional<MediaCount> mediaCountOf(const Message &message,
                                       const std::function<std::optional<QString>(const QString &)> &contentTypeOf) {
    if (message.deletedAt) return std::nullopt;
    if (message.photos.isEmpty() && !message.fileId) return std::nullopt;
    // The body is reduced to plain text and trimmed first, so one holding only blanks still counts
    // as having no text.
    if (!messagePlainText(message.body).trimmed().isEmpty()) return std::nullopt;
    return MessageMediaKey::of(message).count(contentTypeOf);
}

QString videoClock(qint64 durationMs) {
    // Part seconds are dropped and negative durations become zero: 7999 ms gives "0:07". For
    // 3723000 ms the total is 3723 s, so h = 1, m = 62 % 60 = 2 and s = 3, giving "1:02:03";
    // minutes are padded only when hours are shown.
    const qint64 total = std::max<qint64>(0, durationMs / 1000);
    const qint64 h = total / 3600;
    const qint64 m = total / 60 % 60;
    const qint64 s = total % 60;
    const QString ss = QStringLiteral("%1").arg(s, 2, 10, QChar(u'0'));
    if (h > 0) return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QChar(u'0')).arg(ss);
    return QStringLiteral("%1:%2").arg(m).arg(ss);
}

// A null media source is replaced by one that knows nothing, so the other methods use _media
// without checking it. No tiles exist until layout() is called.
PhotoSetLayout::PhotoSetLayout(QString messageId, QList<MessagePhoto> photos, PhotoSetStyle style,
                               std::shared_ptr<const TimelineMediaSource> media)
    : _messageId(std::move(messageId)),
      _photos(std::move(photos)),
      _style(std::move(style)),
      _media(media ? std::move(media) : std::make_shared<NoMediaYet>()) {}

void PhotoSetLayout::layout(qreal availableWidth) {
    // The results of an earlier call are dropped first, so a repeated layout neither adds to old
    // tiles nor leaves an old grid behind.
    _tiles.clear();
    _grid = QRectF();
    const int n = int(_photos.size());
    if (n == 0) {
        _size = {};
        return;
    }
    const qreal w = std::min(availableWidth, kMaxWidth);
    if (n == 1) {
        // One item: fitted into the 320 box by its own shape; 4:3 for a photo and 16:9 for a video
        // whose shape is not known.
        const std::optional<FileInfo> info = _media->fileInfo(_photos[0].fileId);
        const std::optional<qreal> aspect = info ? files::aspectOf(info->width, info->height) : std::nullopt;
        QSizeF s = files::imageDisplaySize(aspect, isVideo(info) ? 16.0 / 9.0 : 4.0 / 3.0);
        // Only shrinks, keeping the shape: a 320x240 box in a width of 200 becomes 200x150. A
        // single item has no top space, and its _grid stays empty.
        if (s.width() > w) s = QSizeF(w, s.height() * w / s.width());
        const QSizeF shown(std::round(s.width()), std::round(s.height()));
        _tiles.append({0, QRectF(QPointF(0, 0), shown), 0, QStringLiteral("image-") + _photos[0].fileId});
        _size = shown;
        return;
    }
    // At a width of 320, two items give a height of 159 and so square tiles, three give 213 after
    // rounding down, and four or more give a 320 square.
    const qreal h = n == 2 ? (w - kGap) / 2 : n == 3 ? 2 * w / 3 : w;
    _grid = QRectF(0, kTopSpace, w, std::floor(h));
    const QRectF g = _grid;
    auto key = [this](int i) { return QStringLiteral("photo-tile-") + _messageId + u'-' + QString::number(i); };
    if (n == 2) {
        const qreal tw = (w - kGap) / 2;
        _tiles.append({0, QRectF(g.left(), g.top(), tw, g.height()), 0, key(0)});
        _tiles.append({1, QRectF(g.left() + tw + kGap, g.top(), tw, g.height()), 0, key(1)});
    } else if (n == 3) {
        // With w = 320 the large tile is 212 wide and the small column takes the remaining 106.
        // Taking the remainder makes the two widths and the gap add up to w.
        const qreal big = (w - kGap) * 2 / 3;
        const qreal small = w - kGap - big;
        const qreal half = (g.height() - kGap) / 2;
        _tiles.append({0, QRectF(g.left(), g.top(), big, g.height()), 0, key(0)});
        _tiles.append({1, QRectF(g.left() + big + kGap, g.top(), small, half), 0, key(1)});
        _tiles.append({2, QRectF(g.left() + big + kGap, g.top() + half + kGap, small, half), 0, key(2)});
    } else {
        const qreal tw = (w - kGap) / 2;
        const qreal th = (g.height() - kGap) / 2;
        for (int i = 0; i < 4; ++i) {
            // i % 2 picks the column and i / 2 the row, so items run left to right, then down.
            // With 7 items the fourth tile gets extra = 3; with exactly 4 it gets 0 and no
            // overlay.
            const QRectF r(g.left() + (i % 2) * (tw + kGap), g.top() + (i / 2) * (th + kGap), tw, th);
            _tiles.append({i, r, i == 3 ? n - 4 : 0, key(i)});
        }
    }
    // The bottom edge already includes kTopSpace, so the reported height covers the space above
    // the grid too.
    _size = QSizeF(w, g.bottom());
}

// The point is relative to the layout's own top left corner, without the origin given to paint().
// A point in a gap or the top space hits nothing, and the fourth tile answers 3 even when it
// stands for further items.
std::optional<int> PhotoSetLayout::tileAt(QPointF point) const {
    for (const Tile &t : _tiles) {
        if (t.rect.contains(point)) return t.index;
    }
    return std::nullopt;
}

void PhotoSetLayout::paint(QPainter &p, QPointF origin) const {
    if (_tiles.isEmpty()) return;
    p.save();
    p.translate(origin);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    // One rounded outline goes around the whole set, so only its outer corners are round and the
    // inner tile edges stay straight. A single item uses its tile because _grid is empty then.
    clip.addRoundedRect(single() ? _tiles.first().rect : _grid, kRadius, kRadius);
    p.setClipPath(clip);
    for (const Tile &t : _tiles) paintTile(p, t);
    p.restore();
}

void PhotoSetLayout::paintTile(QPainter &p, const Tile &tile) const {
    const QString &fileId = _photos[tile.index].fileId;
    const std::optional<FileInfo> info = _media->fileInfo(fileId);
    if (isVideo(info)) {
        paintVideo(p, tile.rect, fileId, info, tile.extra > 0);
    } else if (info && !info->contentType.toLower().startsWith(QLatin1String("image/"))) {
        // Any other file among the photos: its kind's mark on the stand-in.
        p.fillRect(tile.rect, _style.standIn);
        const QRectF mark(tile.rect.center() - QPointF(18, 21), QSizeF(36, 42));
        _media->paintFileMark(p, mark, *info, _style.onStandIn);
    } else {
        // The failure is asked about only when there is no picture, so a picture in hand is shown
        // in any case.
        const QPixmap picture = _media->thumbnail(fileId, tile.rect.size().toSize());
        if (picture.isNull() && _media->pictureFailed(fileId)) {
            // A picture that could not be had.
            p.fillRect(tile.rect, _style.standIn);
            paintBrokenImage(p, tile.rect, _style.onStandIn);
        } else if (picture.isNull()) {
            // The stand-in until the picture arrives: a calm box with a picture glyph.
            p.fillRect(tile.rect, _style.standIn);
            const QPointF c = tile.rect.center();
            p.setPen(QPen(_style.onStandIn, 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(c.x() - 11, c.y() - 8, 22, 16), 3, 3);
            p.drawEllipse(QPointF(c.x() - 4, c.y() - 2), 2, 2);
            p.drawPolyline(QPolygonF{{c.x() - 9, c.y() + 6}, {c.x() - 1, c.y() - 1}, {c.x() + 9, c.y() + 6}});
        } else {
            drawCover(p, tile.rect, picture);
        }
    }
    const bool ready = info && info->status == FileStatus::ready;
    const bool pending = _media->uploadQueued(fileId) || (info && info->status == FileStatus::pending);
    // Videos are left out because paintVideo() draws its own uploading hint. A queued upload is
    // enough even without file facts, while a ready file or a failed upload shows no spinner.
    if (!isVideo(info) && !ready && pending && !_media->uploadFailed(fileId) && tile.extra == 0) {
        paintUploadingSpinner(p, tile.rect, _style.direction);
    }
    const std::optional<QString> &alt = _photos[tile.index].alt;
    if (tile.extra == 0 && alt && !alt->trimmed().isEmpty()) {
        paintAltBadge(p, tile.rect.toAlignedRect(), _style.font, _style.direction);
    }
    if (tile.extra > 0) {
        // Drawn last so that the dimming lies over whatever the tile shows; the ALT badge and
        // spinner were skipped above for the same tile.
        p.fillRect(tile.rect, QColor(0, 0, 0, 115));
        QFont f = _style.font;
        f.setPixelSize(22);
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(tile.rect, Qt::AlignCenter, QStringLiteral("+") + QString::number(tile.extra));
    }
}

void PhotoSetLayout::paintVideo(QPainter &p, const QRectF &rect, const QString &fileId,
                                const std::optional<FileInfo> &info, bool covered) const {
    const bool ready = info && info->status == FileStatus::ready;
    const QPixmap poster = _media->thumbnail(fileId, rect.size().toSize());
    if (!poster.isNull()) {
        drawCover(p, rect, poster);
    } else {
        p.fillRect(rect, QColor(0x1E, 0x1E, 0x1E));
    }
    if (covered) return;  // the "+N" of the items not shown takes the tile's middle
    const std::optional<double> progress = _media->compressionProgress(fileId);
    if (progress) {
        // Clamped here because paintCompressingRing() turns the value straight into an angle.
        // Without a percent formatter, 0.426 reads "43%".
        const double fraction = std::clamp(*progress, 0.0, 1.0);
        const QString text = _style.percent ? _style.percent(fraction)
                                            : QString::number(int(std::lround(fraction * 100))) + u'%';
        paintCompressingRing(p, rect.center(), fraction, text);
        return;  // no duration, no uploading hint while compressing
    }
    paintPlayBadge(p, rect.center(), 24);
    QFont small = _style.font;
    small.setPixelSize(11);
    p.setFont(small);
    if (info && info->durationMs) {
        const QString clock = videoClock(*info->durationMs);
        const QFontMetricsF fm(small);
        // The badge is the text plus 4 on each side and ends 4 from the tile's right and bottom
        // edges: for text 24 wide in a tile ending at x = 159 it spans 123 to 155. The width is
        // measured with the same font the painter has just been given.
        const QRectF badge(rect.right() - 4 - fm.horizontalAdvance(clock) - 8, rect.bottom() - 4 - 16,
                           fm.horizontalAdvance(clock) + 8, 16);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 150));
        p.drawRoundedRect(badge, 4, 4);
        p.setPen(Qt::white);
        p.drawText(badge, Qt::AlignCenter, clock);
    }
    const bool queued = _media->uploadQueued(fileId) || (info && info->status == FileStatus::pending);
    if (!ready && queued && !_media->uploadFailed(fileId)) {
        // The uploading hint: a small arrow going up.
        const QPointF at(rect.left() + 6 + 8, rect.bottom() - 6 - 8);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 150));
        p.drawEllipse(at, 8, 8);
        p.setPen(QPen(Qt::white, 1.5));
        p.drawLine(at + QPointF(0, 4), at + QPointF(0, -4));
        p.drawPolyline(QPolygonF{at + QPointF(-3, -1), at + QPointF(0, -4), at + QPointF(3, -1)});
    }
}

void paintUploadingSpinner(QPainter &p, const QRectF &tile, Qt::LayoutDirection direction) {
    // 14 px of ring with 4 around it, 6 from the end and the bottom of the picture.
    constexpr qreal kSize = 22;
    const qreal x = direction == Qt::RightToLeft ? tile.left() + 6 : tile.right() - 6 - kSize;
    const QRectF badge(x, tile.bottom() - 6 - kSize, kSize, kSize);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 115));
    p.drawEllipse(badge);
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts arcs in sixteenths of a degree, from three o'clock and counter-clockwise. This one
    // starts at twelve and runs 270 degrees clockwise, leaving the upper left quarter open. The
    // inset of 5 centres the 2 px pen so that the ring's outer edge measures 14.
    p.drawArc(badge.adjusted(5, 5, -5, -5), 90 * 16, -270 * 16);
    p.restore();
}

// Expects progress from 0 to 1. The text takes the painter's current font, resized to 10 px.
void paintCompressingRing(QPainter &p, QPointF centre, double progress, const QString &percentText) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(centre.x() - 22, centre.y() - 22, 44, 44);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 153));
    p.drawEllipse(circle);
    // An inset of 5.5 gives a path 33 across; with the 3 px pen the ring is 36 outside, 4 from the
    // disc's edge.
    const QRectF ring = circle.adjusted(5.5, 5.5, -5.5, -5.5);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 61), 3));
    p.drawEllipse(ring);
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::FlatCap));
    // The negative span fills clockwise from the top: 0.25 gives 90 * 16 = 1440, ending at three
    // o'clock. The flat cap keeps the arc from reaching past its value.
    p.drawArc(ring, 90 * 16, -int(std::lround(progress * 360 * 16)));
    QFont f = p.font();
    f.setPixelSize(10);
    p.setFont(f);
    p.drawText(circle, Qt::AlignCenter, percentText);
    p.restore();
}

void paintPlayBadge(QPainter &p, QPointF centre, qreal size) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 140));
    // The size is that of the play mark's box, and the disc reaches 6 beyond it: 24 gives a radius
    // of 18.
    const qreal r = size / 2 + 6;
    p.drawEllipse(centre, r, r);
    p.setBrush(Qt::white);
    const qreal s = size / 2;
    // The triangle reaches further right than left, 7.8 against 4.8 at size 24, because its weight
    // lies at the left edge and it would look off centre otherwise.
    p.drawPolygon(QPolygonF{centre + QPointF(-s * 0.4, -s * 0.6), centre + QPointF(s * 0.65, 0),
                            centre + QPointF(-s * 0.4, s * 0.6)});
    p.restore();
}

}  // namespace vantery
