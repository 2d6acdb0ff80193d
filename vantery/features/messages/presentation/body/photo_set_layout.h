#pragma once

// Photos and videos under a message: one item large, two or more in a grid of at most four
// tiles, painted from a media source that may answer "not yet" (the tile then shows its
// stand-in until the picture arrives). Also the tiles' labels and the one-line stand-in text
// of a message without text of its own.

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QPixmap>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/chat/file_info.h"
#include "vantery/core/models/chat/message.h"
#include "vantery/core/models/chat/message_draft.h"
#include "vantery/core/models/chat/message_photo.h"

class QPainter;
class QWidget;

namespace vantery {

class AppLocalizations;

// Told by a media source when what it answers has changed.
class TimelineMediaNotices : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    // A file's facts arrived or changed: rows are laid out again.
    void factsChanged();
    // Only a picture arrived: rows are painted again.
    void picturesChanged();
};

// What the timeline knows of a message's files. Every answer may be "not yet".
class TimelineMediaSource {
public:
    virtual ~TimelineMediaSource() = default;
    // None: the source never changes its answers.
    virtual TimelineMediaNotices *notices() const { return nullptr; }
    // Opens the photo viewer over `host` at `index` of the message's photos.
    virtual void openPhotos(const QList<MessagePhoto> &photos, int index, QWidget *host) const {
        Q_UNUSED(photos);
        Q_UNUSED(index);
        Q_UNUSED(host);
    }
    virtual std::optional<FileInfo> fileInfo(const QString &fileId) const = 0;
    // A picture of the file (photo or video poster) for a box of `size`; null when not yet there.
    virtual QPixmap thumbnail(const QString &fileId, QSize size) const = 0;
    virtual bool uploadQueued(const QString &fileId) const = 0;
    virtual bool uploadFailed(const QString &fileId) const = 0;
    // 0 to 1 while the video is being compressed.
    virtual std::optional<double> compressionProgress(const QString &fileId) const = 0;
    // A member's picture (by its stored key) for a box of `size`; null while it loads or when it
    // cannot be had: the initials show.
    virtual QPixmap avatar(const QString &orgId, const QString &userId, const QString &avatarKey, QSize size) const {
        Q_UNUSED(orgId);
        Q_UNUSED(userId);
        Q_UNUSED(avatarKey);
        Q_UNUSED(size);
        return {};
    }
    // The kind's mark of a file that is neither picture nor video, centred in `box`.
    virtual void paintFileMark(QPainter &painter, const QRectF &box, const FileInfo &info, const QColor &color) const {
        Q_UNUSED(painter);
        Q_UNUSED(box);
        Q_UNUSED(info);
        Q_UNUSED(color);
    }
    // The file's picture could not be had (fetched or decoded) in this list.
    virtual bool pictureFailed(const QString &fileId) const {
        Q_UNUSED(fileId);
        return false;
    }
    // What the file's picture last painted as: "picture", "blurhash", or empty for nothing yet.
    virtual QString shownAs(const QString &fileId) const {
        Q_UNUSED(fileId);
        return {};
    }
};

// Knows nothing yet: every tile shows its stand-in.
class NoMediaYet : public TimelineMediaSource {
public:
    std::optional<FileInfo> fileInfo(const QString &) const override { return std::nullopt; }
    QPixmap thumbnail(const QString &, QSize) const override { return {}; }
    bool uploadQueued(const QString &) const override { return false; }
    bool uploadFailed(const QString &) const override { return false; }
    std::optional<double> compressionProgress(const QString &) const override { return std::nullopt; }
};

// "Photo 2 of 5: alt", "Video 1 of 3".
QString photoLabel(const AppLocalizations &texts, const QList<MessagePhoto> &photos, int index, bool video = false);
// The text standing in for a message without text of its own: its photo and video count, else
// "Attachment", "GIF" or "Code"; none when it has none of these.
std::optional<QString> messageStandIn(const AppLocalizations &texts, const Message &message,
                                      std::optional<MediaCount> count = std::nullopt);
// The live media count of a message made only of media, given the content type of each file
// as far as it is known; none for deleted messages, messages without media and messages with text.
std::optional<MediaCount> mediaCountOf(const Message &message,
                                       const std::function<std::optional<QString>(const QString &)> &contentTypeOf);
// "0:07", "12:34", "1:02:03".
QString videoClock(qint64 durationMs);

struct PhotoSetStyle {
    QColor standIn;     // tile background until the picture arrives
    QColor onStandIn;   // its glyph
    QFont font;
    std::function<QString(double)> percent;  // the locale's percent format; "N%" when unset
    Qt::LayoutDirection direction = Qt::LeftToRight;  // the ALT badge sits at the start
};

class PhotoSetLayout {
public:
    static constexpr qreal kMaxWidth = 320;
    static constexpr qreal kGap = 2;
    static constexpr qreal kTopSpace = 4;
    static constexpr qreal kRadius = 8;

    PhotoSetLayout(QString messageId, QList<MessagePhoto> photos, PhotoSetStyle style,
                   std::shared_ptr<const TimelineMediaSource> media);

    void layout(qreal availableWidth);
    QSizeF size() const { return _size; }
    // The grid's box (below the top space); empty for a single item.
    QRectF gridRect() const { return _grid; }
    // The tiles drawn, at most four; the fourth carries the count of the items not shown.
    struct Tile {
        int index = 0;
        QRectF rect;
        int extra = 0;
        QString key;  // "photo-tile-<message id>-<index>"
    };
    const QList<Tile> &tiles() const { return _tiles; }
    bool single() const { return _photos.size() == 1; }
    QString key() const { return QStringLiteral("photos-") + _messageId; }
    // The tile under a point (index into the photos), for opening the viewer there.
    std::optional<int> tileAt(QPointF point) const;
    void paint(QPainter &painter, QPointF origin) const;

private:
    void paintTile(QPainter &p, const Tile &tile) const;
    void paintVideo(QPainter &p, const QRectF &rect, const QString &fileId, const std::optional<FileInfo> &info,
                    bool covered) const;

    QString _messageId;
    QList<MessagePhoto> _photos;
    PhotoSetStyle _style;
    std::shared_ptr<const TimelineMediaSource> _media;
    QSizeF _size;
    QRectF _grid;
    QList<Tile> _tiles;
};

// The spinner badge of a picture not yet at the server, in the end corner at the bottom of `tile`.
void paintUploadingSpinner(QPainter &p, const QRectF &tile, Qt::LayoutDirection direction);
// The ring of a video being compressed: 44 px, the percentage in its middle.
void paintCompressingRing(QPainter &p, QPointF centre, double progress, const QString &percentText);
// The round play badge of a video tile.
void paintPlayBadge(QPainter &p, QPointF centre, qreal size);

}  // namespace vantery
