/*
 * Shows a video that is still being sent: poster, status line, progress bar and Cancel, until a
 * press puts a player over the poster. Four optional sources (compression, upload, local previews,
 * upload queue) report changes, and their signals lead to refresh(), which rebuilds the status
 * from scratch and then lays out and repaints. videoRect() is the one source of geometry, shared
 * by place(), paintEvent() and the hit test. play() needs the queued video that refresh() last
 * stored in _video.
 */
#include "vantery/features/files/presentation/message_video.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QPushButton>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/media/video_compressions.h"
#include "vantery/core/media/video_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/button_accessible.h"
#include "vantery/features/files/application/local_video_previews.h"
#include "vantery/features/files/application/upload_progress.h"
#include "vantery/features/files/presentation/queued_uploads.h"
#include "vantery/features/files/presentation/video/video_player_frame.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::files {

namespace {

// Holds what is drawn below the video: the text ends 22 below it (6 + 16), the progress bar 32
// below it (22 + 6 + 4), and Cancel is 26 high from about 4 below.
constexpr int kStatusHeight = 36;

// A provider that throws gives null, so each use of these four sources tests its pointer first.
template <class T>
std::shared_ptr<T> readOr(ProviderContainer &container, const Provider<std::shared_ptr<T>> &provider) {
    try {
        return container.read(provider);
    } catch (...) {
        // Not in this container: that part of the status is simply not known.
        return nullptr;
    }
}

}  // namespace

MessageVideo::MessageVideo(ProviderContainer &container, FileInfo file, QColor tint, Sizing sizing, QWidget *parent)
    : QWidget(parent), _container(container), _file(std::move(file)), _tint(tint), _sizing(std::move(sizing)) {
    // PhotoViewer compares this name with the current file's id to tell whether the widget still
    // belongs to its page.
    setObjectName(QStringLiteral("viewer-pending-video-") + _file.id);
    setCursor(Qt::PointingHandCursor);
    _compressions = readOr(container, videoCompressionsProvider);
    _uploads = readOr(container, uploadProgressProvider);
    _previews = readOr(container, localVideoPreviewsProvider);
    _queued = readOr(container, queuedUploadProvider);
    _cancel = new QPushButton(this);
    _cancel->setObjectName(QStringLiteral("video-compress-cancel-") + _file.id);
    _cancel->setFlat(true);
    _cancel->setCursor(Qt::PointingHandCursor);
    QPalette tinted = _cancel->palette();
    tinted.setColor(QPalette::ButtonText, _tint);
    _cancel->setPalette(tinted);
    _cancel->hide();
    connect(_cancel, &QPushButton::clicked, this, [this] {
        // Only tells the compressor; the outbox then holds the message for Retry.
        if (_compressions) _compressions->cancel(_file.id);
    });
    if (_compressions) connect(_compressions.get(), &VideoCompressions::changed, this, [this] { refresh(); });
    if (_uploads) connect(_uploads.get(), &UploadProgress::changed, this, [this] { refresh(); });
    if (_queued) {
        connect(_queued.get(), &QueuedUploadSource::changed, this, [this](const QString &id) {
            // An empty id names no file in particular, so it counts as a change that may concern
            // this one.
            if (id.isEmpty() || id == _file.id) refresh();
        });
    }
    if (_previews) {
        connect(_previews.get(), &LocalVideoPreviews::changed, this, [this](const QString &id) {
            if (id == _file.id) refresh();
        });
    }
    refresh();
}

MessageVideo::~MessageVideo() = default;

void MessageVideo::refresh() {
    const AppLocalizations t = AppLocalizations::of(this);
    const std::optional<QueuedUploadView> view = _queued ? _queued->queued(_file.id) : std::nullopt;
    _video = _queued ? _queued->video(_file.id) : std::nullopt;
    const std::optional<double> compression = _compressions ? _compressions->progressOf(_file.id) : std::nullopt;
    const std::optional<double> upload = _uploads ? _uploads->fractionOf(_file.id) : std::nullopt;
    // Failure wins over both kinds of progress, and compression wins over upload: with compression
    // at 0.4 and upload at 0.1 the line speaks of compressing and the bar stands at 0.4. With
    // neither known, the plain uploading text shows without a bar.
    const bool failed = (view && view->failed) || (_video && _video->failed);
    if (failed) {
        _status.clear();
        _progress.reset();
    } else if (compression) {
        _status = t.filesVideoCompressing(AppFormats::of(this).percent(*compression));
        _progress = compression;
    } else if (upload) {
        _status = t.filesVideoUploading(AppFormats::of(this).percent(*upload));
        _progress = upload;
    } else {
        _status = t.filesUploading();
        _progress.reset();
    }
    _cancel->setText(t.filesVideoCompressCancel());
    _cancel->setToolTip(t.filesVideoCompressCancelHint());
    _cancel->setVisible(compression.has_value() && !failed);
    // Decoded once: later changes keep the poster, so progress signals do not decode it again.
    if (_poster.isNull() && _previews) {
        const std::optional<LocalVideoPreview> preview = _previews->of(_file.id);
        if (preview && preview->poster) _poster = QImage::fromData(*preview->poster);
    }
    setAccessibleName(_status.isEmpty() ? t.filesVideoPlay() : t.filesVideoPlay() + QStringLiteral(", ") + _status);
    // Not set again once a player exists, because play() took the press away in favour of the
    // player's own controls.
    if (!_player) setAccessiblePress(this, [this] { play(); });
    place();
    update();
}

// The file's own size comes first, then the size read from the local preview, then 16:9. Sides
// below 1 are passed over, which also keeps a zero height out of the division.
double MessageVideo::ratio() const {
    if (_file.width && _file.height && *_file.width >= 1 && *_file.height >= 1) return double(*_file.width) / *_file.height;
    if (_previews) {
        if (const std::optional<LocalVideoPreview> preview = _previews->of(_file.id); preview && preview->hasSize())
            return double(*preview->width) / *preview->height;
    }
    return 16.0 / 9.0;
}

// Without a sizing function, a 400 by 300 widget and a 16:9 video give 320 by 180 at left 40 and
// top (300 - 180 - 36) / 2 = 42. A widget lower than the status line leaves a height of 0, not a
// negative one.
QRect MessageVideo::videoRect() const {
    const double r = ratio();
    QSize size = _sizing ? _sizing(r) : QSize(320, int(320 / r));
    size = size.boundedTo(QSize(width(), std::max(0, height() - kStatusHeight)));
    // The video and its status line, as one column in the middle.
    const int top = std::max(0, (height() - size.height() - kStatusHeight) / 2);
    return QRect(QPoint((width() - size.width()) / 2, top), size);
}

void MessageVideo::setActive(bool active) {
    _active = active;
    // Becoming active again does not resume playback; that is left to the player's controls.
    if (!active && _player) _player->pause();
}

void MessageVideo::play() {
    // One player per widget, and none until the queue has given a video to read from.
    if (_player || !_video) return;
    clearAccessiblePress(this);  // the player that takes its place has its own controls
    std::shared_ptr<VideoSources> sources;
    try {
        sources = _container.read(queuedVideoSourcesProvider)(*_video);
    } catch (...) {
        logSafe(QStringLiteral("video: no source"), std::current_exception());
        return;
    }
    _player = new VideoPlayerFrame(newVideoSession(_container, _file, sources), this);
    _player->setGeometry(videoRect());
    _player->show();
    _player->play();
    _player->setFocus();
    update();
}

void MessageVideo::resizeEvent(QResizeEvent *) { place(); }

void MessageVideo::place() {
    const QRect video = videoRect();
    if (_player) _player->setGeometry(video);
    const QSize wanted = _cancel->sizeHint();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    _cancel->setGeometry(rtl ? video.left() : video.right() - wanted.width(), video.bottom() + 4, wanted.width(), 26);
}

void MessageVideo::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && videoRect().contains(event->position().toPoint())) play();
    // Accepted beside the video too, so the release does not travel on to the parent widget.
    event->accept();
}

void MessageVideo::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF video = videoRect();
    if (!_player) {
        QPainterPath clip;
        clip.addRoundedRect(video, 8, 8);
        p.save();
        p.setClipPath(clip);
        p.fillRect(video, QColor(0x1E, 0x1E, 0x1E));
        if (!_poster.isNull()) p.drawImage(video, _poster);
        p.restore();
        // No badge without a queued video, since play() would return without doing anything.
        if (_video) {
            // The play badge: a dark disc with a white triangle, in the middle.
            const QPointF c = video.center();
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 140));
            p.drawEllipse(c, 24, 24);
            p.setBrush(Qt::white);
            // The points look uneven, but their mean is (-7 + 12 - 7) / 3, about -0.7, so the
            // triangle sits visually in the middle of the disc.
            p.drawPolygon(QPolygonF{c + QPointF(-7, -11), c + QPointF(12, 0), c + QPointF(-7, 11)});
        }
    }
    if (_status.isEmpty()) return;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    QFont small = font();
    small.setPixelSize(12);
    p.setFont(small);
    QColor text = _tint;
    text.setAlphaF(0.8);
    p.setPen(text);
    // While Cancel shows, the text and bar stop 4 short of it, on its left or, right to left, on
    // its right. The width is held to at least 10, so a wide Cancel cannot turn the line inside
    // out.
    const qreal right = _cancel->isVisible() ? (rtl ? video.right() : _cancel->geometry().left() - 4) : video.right();
    const qreal left = _cancel->isVisible() && rtl ? _cancel->geometry().right() + 4 : video.left();
    const QRectF line(left, video.bottom() + 6, std::max<qreal>(10, right - left), 16);
    p.drawText(line, (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
               QFontMetricsF(small).elidedText(_status, Qt::ElideRight, line.width()));
    if (_progress) paintPendingProgress(p, QRectF(line.left(), line.bottom() + 6, line.width(), 4), _tint, *_progress, rtl);
}

void paintPendingProgress(QPainter &p, const QRectF &bar, const QColor &tint, double value, bool rtl) {
    QColor track = tint;
    track.setAlphaF(0.2);
    p.setPen(Qt::NoPen);
    p.setBrush(track);
    p.drawRoundedRect(bar, 2, 2);
    p.setBrush(tint);
    // On a bar 200 wide, 0.25 fills 50: from the left edge, or right to left the last 50 up to the
    // right edge. Values outside 0 to 1 are clamped so the fill stays on its track.
    const qreal filled = bar.width() * std::clamp(value, 0.0, 1.0);
    p.drawRoundedRect(rtl ? QRectF(bar.right() - filled, bar.top(), filled, bar.height())
                          : QRectF(bar.left(), bar.top(), filled, bar.height()),
                      2, 2);
}

}  // namespace vantery::files
