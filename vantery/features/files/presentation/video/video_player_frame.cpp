#include "vantery/features/files/presentation/video/video_player_frame.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtMultimedia/QAudioOutput>
#include <QtMultimedia/QMediaPlayer>
#include <QtMultimedia/QVideoFrame>
#include <QtMultimedia/QVideoSink>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/media/player_slot.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::files {

QString videoClockText(qint64 ms) {
    const qint64 total = std::max<qint64>(0, ms / 1000);
    const qint64 h = total / 3600;
    const qint64 m = total / 60 % 60;
    const QString s = QStringLiteral("%1").arg(total % 60, 2, 10, QChar(u'0'));
    if (h > 0) return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QChar(u'0')).arg(s);
    return QStringLiteral("%1:%2").arg(m).arg(s);
}

std::optional<int> stallSwapDelayMs(const PlaybackSource &source, const QDateTime &now) {
    if (source.kind != PlaybackSource::Kind::url) return std::nullopt;
    return source.isStale(now) ? VideoPlayerFrame::kStaleStallMs : VideoPlayerFrame::kFreshStallMs;
}

bool errorEndsPlayback(const std::optional<QDateTime> &lastSwap, const QDateTime &now) {
    return lastSwap && lastSwap->msecsTo(now) < VideoPlayerFrame::kSwapErrorWindowMs;
}

VideoPlayerFrame::VideoPlayerFrame(std::shared_ptr<VideoSources> sources, FileInfo file,
                                   std::shared_ptr<PlayerSlot> slot, QWidget *parent, Now now)
    : QWidget(parent),
      _sources(std::move(sources)),
      _file(std::move(file)),
      _slot(std::move(slot)),
      _now(std::move(now)),
      _player(new QMediaPlayer(this)),
      _audio(new QAudioOutput(this)),
      _sink(new QVideoSink(this)) {
    setObjectName(QStringLiteral("video-player-") + _file.id);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    _player->setAudioOutput(_audio);
    _player->setVideoSink(_sink);
    connect(_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
        const bool first = _frame.isNull();
        QImage image = frame.toImage();
        if (image.isNull()) return;
        _frame = std::move(image);
        update();
        if (first) Q_EMIT firstFrame();
    });
    connect(_player, &QMediaPlayer::mediaStatusChanged, this, [this] { onStatus(); });
    connect(_player, &QMediaPlayer::playbackStateChanged, this, [this] {
        if (_phase == Phase::swapping || _phase == Phase::failed) return;
        const auto state = _player->playbackState();
        if (state == QMediaPlayer::PlayingState) setPhase(Phase::playing);
        else if (state == QMediaPlayer::PausedState) setPhase(Phase::paused);
        update();
    });
    connect(_player, &QMediaPlayer::positionChanged, this, [this] { update(); });
    connect(_player, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString &text) { onError(text); });
    _hide.setSingleShot(true);
    _hide.setInterval(kControlsHideMs);
    connect(&_hide, &QTimer::timeout, this, [this] {
        if (_phase != Phase::playing) return;
        _controls = false;
        update();
    });
    _stall.setSingleShot(true);
    connect(&_stall, &QTimer::timeout, this, [this] {
        // Stalled: a link is signed anew and the video goes on where it was.
        if (_source && _source->kind == PlaybackSource::Kind::url) openSource(QPointer<VideoPlayerFrame>(this), true);
    });
    if (_slot) {
        connect(_slot.get(), &PlayerSlot::currentChanged, this, [this] {
            if (_slot->current() != this && _phase == Phase::playing) pause();
        });
    }
}

VideoPlayerFrame::~VideoPlayerFrame() {
    if (_slot) _slot->release(this);
}

void VideoPlayerFrame::play(std::optional<qint64> at) {
    if (_phase == Phase::failed) return;
    if (_slot) _slot->claim(this);
    if (!_source) {
        _startAt = at;
        _playAfterOpen = true;
        if (!_opening) openSource(QPointer<VideoPlayerFrame>(this), false);
        return;
    }
    if (at) _player->setPosition(*at);
    _player->play();
    showControls();
}

void VideoPlayerFrame::pause() {
    _player->pause();
    _controls = true;
    _hide.stop();
    update();
}

void VideoPlayerFrame::toggle() {
    if (_phase == Phase::playing) pause();
    else play();
}

void VideoPlayerFrame::seekBy(qint64 ms) {
    const qint64 duration = _player->duration();
    qint64 to = std::max<qint64>(0, _player->position() + ms);
    if (duration > 0) to = std::min(to, duration);
    _player->setPosition(to);
    showControls();
}

void VideoPlayerFrame::setMuted(bool muted) {
    _audio->setMuted(muted);
    update();
}

bool VideoPlayerFrame::muted() const { return _audio->isMuted(); }

qint64 VideoPlayerFrame::position() const { return _player->position(); }

QString VideoPlayerFrame::clockText() const {
    const qint64 duration = _player->duration() > 0 ? _player->duration() : _file.durationMs.value_or(0);
    return videoClockText(_player->position()) + QStringLiteral(" / ") + videoClockText(duration);
}

QCoro::Task<void> VideoPlayerFrame::openSource(QPointer<VideoPlayerFrame> self, bool swap) {
    if (!self || self->_opening || !self->_sources) co_return;
    self->_opening = true;
    const qint64 at = swap ? self->_player->position() : self->_startAt.value_or(0);
    const bool playAfter = swap ? self->_phase == Phase::playing || self->_phase == Phase::swapping
                                : self->_playAfterOpen;
    self->setPhase(swap ? Phase::swapping : Phase::opening);
    std::shared_ptr<VideoSources> sources = self->_sources;
    const FileInfo file = self->_file;
    std::optional<PlaybackSource> source;
    std::exception_ptr failure;
    try {
        auto getting = swap ? sources->refresh(file) : sources->open(file);
        source = co_await std::move(getting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    self->_opening = false;
    if (failure || !source) {
        logSafe(QStringLiteral("video: the refresh failed"), failure);
        self->setPhase(Phase::failed);
        co_return;
    }
    if (swap) {
        self->_lastSwap = self->now();
        ++self->_swaps;
    }
    self->setSource(*source, at, playAfter);
}

void VideoPlayerFrame::setSource(const PlaybackSource &source, qint64 at, bool playAfter) {
    _source = source;
    _player->setSource(source.kind == PlaybackSource::Kind::file ? QUrl::fromLocalFile(source.path) : source.url);
    if (at > 0) _player->setPosition(at);
    if (playAfter) {
        _player->play();
        showControls();
    } else {
        setPhase(Phase::paused);
    }
}

void VideoPlayerFrame::onStatus() {
    const auto status = _player->mediaStatus();
    if (status == QMediaPlayer::StalledMedia || status == QMediaPlayer::BufferingMedia) {
        if (!_source || _stall.isActive()) return;
        if (const std::optional<int> delay = stallSwapDelayMs(*_source, now())) _stall.start(*delay);
        return;
    }
    _stall.stop();
    if (status == QMediaPlayer::BufferedMedia || status == QMediaPlayer::LoadedMedia) {
        if (_phase == Phase::swapping) {
            setPhase(_player->playbackState() == QMediaPlayer::PlayingState ? Phase::playing : Phase::paused);
        }
    }
}

void VideoPlayerFrame::onError(const QString &text) {
    // The player's text names the signed link it failed on.
    logSafe(QStringLiteral("video: playback failed: ") + safeMediaError(text));
    if (_source && _source->kind == PlaybackSource::Kind::url && !errorEndsPlayback(_lastSwap, now())) {
        openSource(QPointer<VideoPlayerFrame>(this), true);
        return;
    }
    setPhase(Phase::failed);
}

void VideoPlayerFrame::setPhase(Phase phase) {
    if (_phase == phase) return;
    _phase = phase;
    if (phase == Phase::failed) {
        _player->stop();
        if (_slot) _slot->release(this);
    }
    update();
    Q_EMIT phaseChanged();
}

void VideoPlayerFrame::showControls() {
    _controls = true;
    if (_phase == Phase::playing || _player->playbackState() == QMediaPlayer::PlayingState) _hide.start();
    update();
}

void VideoPlayerFrame::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), Qt::black);
    if (!_frame.isNull()) {
        const QSizeF shown = QSizeF(_frame.size()).scaled(size(), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
        p.drawImage(target, _frame);
    }
    const AppLocalizations t = AppLocalizations::of(this);
    p.setPen(Qt::white);
    if (_phase == Phase::failed) {
        p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, t.filesVideoFailed());
        return;
    }
    if ((_phase == Phase::opening || _phase == Phase::swapping) && _frame.isNull()) {
        p.drawText(rect(), Qt::AlignCenter, t.filesVideoLoading());
    }
    if (!_controls) return;
    // The bar: play or pause, the clock, mute; a progress line above it.
    const QRectF bar(0, height() - 36, width(), 36);
    p.fillRect(bar, QColor(0, 0, 0, 150));
    const qint64 duration = _player->duration();
    if (duration > 0) {
        const qreal share = std::clamp(qreal(_player->position()) / qreal(duration), 0.0, 1.0);
        p.fillRect(QRectF(0, bar.top() - 3, width(), 3), QColor(255, 255, 255, 70));
        p.fillRect(QRectF(0, bar.top() - 3, width() * share, 3), Qt::white);
    }
    const QPointF c(bar.left() + 20, bar.center().y());
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    if (_phase == Phase::playing) {
        p.drawRect(QRectF(c.x() - 6, c.y() - 7, 4, 14));
        p.drawRect(QRectF(c.x() + 2, c.y() - 7, 4, 14));
    } else {
        p.drawPolygon(QPolygonF{c + QPointF(-5, -8), c + QPointF(8, 0), c + QPointF(-5, 8)});
    }
    p.setPen(Qt::white);
    QFont f = font();
    f.setPixelSize(12);
    p.setFont(f);
    p.drawText(QRectF(bar.left() + 40, bar.top(), 160, bar.height()), Qt::AlignLeft | Qt::AlignVCenter, clockText());
    if (_audio->isMuted()) {
        p.drawText(QRectF(bar.right() - 120, bar.top(), 110, bar.height()), Qt::AlignRight | Qt::AlignVCenter,
                   t.filesVideoMute());
    }
}

void VideoPlayerFrame::keyPressEvent(QKeyEvent *event) {
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_K: toggle(); return;
        case Qt::Key_Left: seekBy(rtl ? 5000 : -5000); return;
        case Qt::Key_Right: seekBy(rtl ? -5000 : 5000); return;
        case Qt::Key_J: seekBy(-10000); return;
        case Qt::Key_L: seekBy(10000); return;
        case Qt::Key_M: setMuted(!muted()); return;
        case Qt::Key_F: Q_EMIT fullScreenWanted(!fullScreen); return;
        case Qt::Key_Escape:
            if (fullScreen) {
                Q_EMIT fullScreenWanted(false);
                return;
            }
            break;
        default: break;
    }
    QWidget::keyPressEvent(event);
}

void VideoPlayerFrame::mouseMoveEvent(QMouseEvent *event) {
    showControls();
    QWidget::mouseMoveEvent(event);
}

void VideoPlayerFrame::mouseReleaseEvent(QMouseEvent *event) {
    setFocus();
    if (event->button() == Qt::LeftButton) toggle();
    QWidget::mouseReleaseEvent(event);
}

bool VideoPlayerFrame::eventFilter(QObject *watched, QEvent *event) {
    // Over the whole window, as it grows to the whole screen.
    if (fullScreen && watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void VideoPlayerFrame::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Started by the user: its keys come here from the start.
    if (!_focusedOnce) {
        _focusedOnce = true;
        setFocus(Qt::OtherFocusReason);
    }
}

void VideoPlayerFrame::leaveEvent(QEvent *event) {
    if (_phase == Phase::playing) {
        _controls = false;
        update();
    }
    QWidget::leaveEvent(event);
}

void showVideoFullscreen(VideoPlayerFrame *frame, std::shared_ptr<VideoSources> sources, const FileInfo &file,
                         std::shared_ptr<PlayerSlot> slot) {
    QWidget *window = frame ? frame->window() : nullptr;
    if (!window) return;
    const qint64 at = frame->position();
    frame->pause();
    auto *page = new VideoPlayerFrame(std::move(sources), file, std::move(slot), window);
    page->setObjectName(QStringLiteral("video-fullscreen"));
    page->fullScreen = true;
    page->setGeometry(window->rect());
    window->installEventFilter(page);
    const bool wasFullScreen = window->isFullScreen();
    window->showFullScreen();
    page->show();
    page->raise();
    page->setFocus();
    page->play(at);
    QPointer<VideoPlayerFrame> inline_(frame);
    QPointer<QWidget> win(window);
    QObject::connect(page, &VideoPlayerFrame::fullScreenWanted, page, [page, inline_, win, wasFullScreen](bool on) {
        if (on) return;
        const qint64 where = page->position();
        if (win && !wasFullScreen) win->showNormal();
        page->hide();
        page->deleteLater();
        if (inline_) {
            inline_->setFocus();
            inline_->play(where);
        }
    });
}

}  // namespace vantery::files
