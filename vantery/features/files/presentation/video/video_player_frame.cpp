#include "vantery/features/files/presentation/video/video_player_frame.h"

#include <utility>

#include <QtGui/QKeyEvent>
#include <QtGui/QScreen>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/media/player_slot.h"
#include "vantery/l10n/app_formats.h"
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

const QList<double> &videoSpeeds() {
    static const QList<double> speeds{0.5, 0.75, 1.0, 1.25, 1.5, 2.0};
    return speeds;
}

QString videoSpeedKey(double rate) {
    // As the menu writes them: 0.5, 0.75, 1.0, 1.25, 1.5, 2.0.
    QString number = QString::number(rate, 'f', 2);
    while (number.endsWith(u'0') && !number.endsWith(QLatin1String(".0"))) number.chop(1);
    return QStringLiteral("video-speed-") + number;
}

bool mostlyHidden(const QRect &shown, const QRect &visible) {
    if (shown.isEmpty()) return false;
    const QRect inside = shown.intersected(visible);
    const qint64 area = qint64(shown.width()) * shown.height();
    const qint64 seen = inside.isEmpty() ? 0 : qint64(inside.width()) * inside.height();
    return seen * 2 < area;
}

namespace {

// "Normal" for 1, else "1.5×".
QString speedLabel(const QWidget *context, double rate) {
    const AppLocalizations t = AppLocalizations::of(context);
    if (rate == 1.0) return t.filesVideoSpeedNormal();
    return t.filesVideoSpeedValue(AppFormats::of(context).decimal(rate, 2));
}

}  // namespace


VideoPlayerFrame::VideoPlayerFrame(std::shared_ptr<VideoSources> sources, FileInfo file,
                                   std::shared_ptr<PlayerSlot> slot, QWidget *parent, Now now)
    : QWidget(parent),
      _sources(std::move(sources)),
      _file(std::move(file)),
      _slot(std::move(slot)),
      _now(std::move(now)) {
    setObjectName(QStringLiteral("video-player-") + _file.id);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    _hide.setSingleShot(true);
    _hide.setInterval(kControlsHideMs);
    connect(&_hide, &QTimer::timeout, this, [this] {
        if (_phase != Phase::playing) return;
        _controls = false;
        update();
    });
    _stall.setInterval(kStallWatchMs);
    connect(&_stall, &QTimer::timeout, this, [this] { stallTick(); });
    _openLimit.setSingleShot(true);
    _openLimit.setInterval(kOpenLimitMs);
    connect(&_openLimit, &QTimer::timeout, this, [this] {
        // A player that never answers is given up on.
        logSafe(QStringLiteral("video: the player never opened"));
        setPhase(Phase::failed);
    });
    _visibility.setSingleShot(true);
    _visibility.setInterval(kVisibilitySettleMs);
    connect(&_visibility, &QTimer::timeout, this, [this] { checkVisibility(); });
    _panel = new QWidget(this);
    _panel->hide();
    auto *column = new QVBoxLayout(_panel);
    column->setAlignment(Qt::AlignCenter);
    // Keeps the text; the frame paints it in white over its veil.
    _panelText = new QLabel(_panel);
    _panelText->setAlignment(Qt::AlignCenter);
    _panelText->setWordWrap(true);
    _panelText->setFixedHeight(24);
    QPalette white = _panelText->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    white.setColor(QPalette::ButtonText, Qt::white);
    _panelText->setPalette(white);
    column->addWidget(_panelText);
    auto *actions = new QVBoxLayout();
    actions->setAlignment(Qt::AlignCenter);
    column->addLayout(actions);
    auto button = [this, actions, white] {
        auto *b = new QPushButton(_panel);
        b->setFlat(true);
        b->setPalette(white);
        b->setCursor(Qt::PointingHandCursor);
        actions->addWidget(b);
        return b;
    };
    _retry = button();
    _panelDownload = button();
    _panelOpenIn = button();
    connect(_retry, &QPushButton::clicked, this, [this] { retry(); });
    connect(_panelDownload, &QPushButton::clicked, this, [this] {
        if (_download) _download();
    });
    connect(_panelOpenIn, &QPushButton::clicked, this, [this] {
        if (_openIn) _openIn();
    });
    if (_slot) {
        connect(_slot.get(), &PlayerSlot::currentChanged, this, [this] {
            if (_slot->current() != this && _phase == Phase::playing) pause();
        });
    }
}

VideoPlayerFrame::~VideoPlayerFrame() {
    if (_playback) {
        disconnect(_playback.get(), nullptr, this, nullptr);
        _playback.reset();
    }
    if (_slot) _slot->release(this);
    if (_more) _more->close();
    releaseSource(_source);
}

QCoro::Task<void> VideoPlayerFrame::releaseLater(std::shared_ptr<VideoSources> sources, PlaybackSource source) {
    try {
        auto releasing = sources->release(std::move(source));
        co_await std::move(releasing);
    } catch (...) {
        logSafe(QStringLiteral("video: cleanup failed"), std::current_exception());
    }
}

void VideoPlayerFrame::releaseSource(const std::optional<PlaybackSource> &source) {
    if (source && _sources) releaseLater(_sources, *source);
}

void VideoPlayerFrame::setShareActions(std::function<void()> download, std::function<void()> openIn) {
    _download = std::move(download);
    _openIn = std::move(openIn);
}

void VideoPlayerFrame::setSpeed(double rate) {
    _speed = rate;
    if (_playback) _playback->setSpeed(rate);
    showControls();
}

void VideoPlayerFrame::callStarted() {
    if (_phase == Phase::playing || _phase == Phase::opening || _phase == Phase::swapping) pause();
    if (!muted()) setMuted(true);
}

QMenu *VideoPlayerFrame::moreMenu() const { return _more.data(); }

bool VideoPlayerFrame::failedPanelShown() const { return _panel && _panel->isVisible(); }

void VideoPlayerFrame::retry() {
    _panel->hide();
    if (_slot) _slot->claim(this);
    if (!_loaded) {
        // Never opened: a new start, from a source asked for anew.
        releaseSource(_source);
        _source.reset();
        _refusedOnce = false;
        setPhase(Phase::idle);
        play();
        return;
    }
    if (_source && _source->kind == PlaybackSource::Kind::file) {
        // A file is opened again as it is; it has no link to sign anew.
        setPhase(Phase::opening);
        const PlaybackSource same = *_source;
        setSource(same, position(), true);
        return;
    }
    if (_source) {
        setPhase(Phase::swapping);
        openSource(QPointer<VideoPlayerFrame>(this), true);
        return;
    }
    setPhase(Phase::idle);
    play();
}

void VideoPlayerFrame::openMoreMenu() {
    if (_more) {
        _more->close();
        return;
    }
    const AppLocalizations t = AppLocalizations::of(this);
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("video-more-menu"));
    // The app's own colours, not those of the black frame and list it opens over.
    menu->setPalette(QApplication::palette(menu));
    QMenu *speeds = menu->addMenu(t.filesVideoSpeedCurrent(speedLabel(this, _speed)));
    speeds->setObjectName(QStringLiteral("video-speed"));
    speeds->menuAction()->setObjectName(QStringLiteral("video-speed"));
    for (const double rate : videoSpeeds()) {
        QAction *entry = speeds->addAction(speedLabel(this, rate));
        entry->setObjectName(videoSpeedKey(rate));
        entry->setCheckable(true);
        entry->setChecked(rate == _speed);
        connect(entry, &QAction::triggered, this, [this, rate] { setSpeed(rate); });
    }
    if (_openIn) {
        QAction *open = menu->addAction(t.filesVideoOpenIn());
        open->setObjectName(QStringLiteral("video-open-in"));
        connect(open, &QAction::triggered, this, [this] {
            pause();
            if (_openIn) _openIn();
        });
    }
    if (_download) {
        QAction *download = menu->addAction(t.filesDownload());
        download->setObjectName(QStringLiteral("video-download"));
        connect(download, &QAction::triggered, this, [this] {
            if (_download) _download();
        });
    }
    _more = menu;
    showControls();
    _hide.stop();
    const QSize wanted = menu->sizeHint();
    const QPoint at = mapToGlobal(QPoint(int(moreRect().right()) - wanted.width(), int(barRect().top()) - wanted.height()));
    menu->popup(at);
}

void VideoPlayerFrame::play(std::optional<qint64> at) {
    if (_phase == Phase::failed || _phase == Phase::cannotPlay || _phase == Phase::needsConnection) return;
    if (_slot) _slot->claim(this);
    if (!_source) {
        if (_audioPolicy.startMuted()) setMuted(true);
        _startAt = at;
        _playAfterOpen = true;
        if (!_opening) openSource(QPointer<VideoPlayerFrame>(this), false);
        return;
    }
    if (!_playback) return;  // opening: it plays once open
    if (at) _playback->seekTo(*at);
    _playback->play();
    showControls();
}

void VideoPlayerFrame::pause() {
    if (_playback) _playback->pause();
    _controls = true;
    _hide.stop();
    update();
}

void VideoPlayerFrame::toggle() {
    if (_phase == Phase::playing) pause();
    else play();
}

void VideoPlayerFrame::seekBy(qint64 ms) {
    if (!_playback) return;
    const PlaybackValue v = _playback->value();
    qint64 to = std::max<qint64>(0, v.position + ms);
    if (v.duration > 0) to = std::min(to, v.duration);
    _playback->seekTo(to);
    showControls();
}

void VideoPlayerFrame::setMuted(bool muted) {
    _muted = muted;
    if (_playback) _playback->setVolume(muted ? 0.0 : 1.0);
    update();
}

bool VideoPlayerFrame::muted() const { return _muted; }

qint64 VideoPlayerFrame::position() const { return _playback ? _playback->value().position : 0; }

QString VideoPlayerFrame::clockText() const {
    const PlaybackValue v = _playback ? _playback->value() : PlaybackValue{};
    const qint64 duration = v.duration > 0 ? v.duration : _file.durationMs.value_or(0);
    return videoClockText(v.position) + QStringLiteral(" / ") + videoClockText(duration);
}

QCoro::Task<void> VideoPlayerFrame::openSource(QPointer<VideoPlayerFrame> self, bool swap) {
    if (!self || self->_opening || !self->_sources) co_return;
    self->_opening = true;
    const qint64 at = swap ? self->position() : self->_startAt.value_or(0);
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
        bool offline = false;
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const VideoNeedsConnection &) {
            offline = true;
        } catch (...) {
        }
        if (!offline) logSafe(swap ? QStringLiteral("video: the refresh failed") : QStringLiteral("video: no source"), failure);
        self->setPhase(offline ? Phase::needsConnection : Phase::failed);
        co_return;
    }
    if (swap) {
        self->_lastSwap = self->now();
        ++self->_swaps;
    }
    const std::optional<PlaybackSource> old = self->_source;
    self->setSource(*source, at, playAfter);
    // The old player's source goes back only once the new one is in place.
    if (old && !(old->kind == source->kind && old->path == source->path && old->url == source->url)) {
        self->releaseSource(old);
    }
}

void VideoPlayerFrame::setSource(const PlaybackSource &source, qint64 at, bool playAfter) {
    _source = source;
    // Every source gets a player of its own; the old one goes once the new one is in place
    // (later: this may run inside one of its own signals).
    if (std::unique_ptr<PlaybackController> old = std::move(_playback)) {
        disconnect(old.get(), nullptr, this, nullptr);
        old->pause();
        old.release()->deleteLater();
    }
    _last = PlaybackValue{};
    _stall.stop();
    _stallSince.reset();
    try {
        const PlaybackFactory &make = _factory ? _factory : PlaybackFactory(&VideoPlayerPlayback::create);
        _playback = make(source, VideoAudioPolicy::mixWithOthers);
    } catch (...) {
        logSafe(QStringLiteral("video: no player for the source"), std::current_exception());
    }
    if (!_playback) {
        setPhase(Phase::cannotPlay);
        return;
    }
    connect(_playback.get(), &PlaybackController::changed, this, [this] { onValue(); });
    connect(_playback.get(), &PlaybackController::frameChanged, this, [this] {
        const bool first = _frame.isNull();
        QImage image = _playback->frame();
        if (image.isNull()) return;
        _frame = std::move(image);
        update();
        if (first) Q_EMIT firstFrame();
    });
    _playback->setVolume(_muted ? 0.0 : 1.0);
    if (_speed != 1.0) _playback->setSpeed(_speed);
    _openLimit.start();
    if (at > 0) _playback->seekTo(at);
    if (playAfter) {
        _playback->play();
        showControls();
    } else {
        setPhase(Phase::paused);
    }
}

void VideoPlayerFrame::onValue() {
    const PlaybackValue v = _playback->value();
    const PlaybackValue last = std::exchange(_last, v);
    if (v.errorDescription && !last.errorDescription) {
        onError(*v.errorDescription);
        return;
    }
    if (v.isBuffering) {
        // Waiting for data: the watch swaps a stalled link for a fresh one.
        if (!_stallSince && _source && stallSwapDelayMs(*_source, now())) {
            _stallSince = now();
            _stall.start();
        }
    } else {
        _stall.stop();
        _stallSince.reset();
    }
    if (v.isOpened && !last.isOpened) {
        _openLimit.stop();
        _loaded = true;
        if (_phase == Phase::swapping) setPhase(v.isPlaying ? Phase::playing : Phase::paused);
    }
    if (v.isPlaying != last.isPlaying && _phase != Phase::swapping && _phase != Phase::failed &&
        _phase != Phase::cannotPlay && _phase != Phase::needsConnection) {
        if (v.isPlaying) setPhase(Phase::playing);
        else if (_phase == Phase::playing) setPhase(Phase::paused);
    }
    update();
}

void VideoPlayerFrame::stallTick() {
    const std::optional<int> limit = _source ? stallSwapDelayMs(*_source, now()) : std::nullopt;
    if (!_stallSince || !limit) {
        _stall.stop();
        return;
    }
    if (_stallSince->msecsTo(now()) < *limit) return;
    // Stalled: a link is signed anew and the video goes on where it was.
    _stall.stop();
    _stallSince.reset();
    openSource(QPointer<VideoPlayerFrame>(this), true);
}

void VideoPlayerFrame::onError(const QString &text) {
    // The player's text names the signed link it failed on (the safe form is given here).
    logSafe(QStringLiteral("video: playback failed: ") + safeMediaError(text));
    _openLimit.stop();
    const bool link = _source && _source->kind == PlaybackSource::Kind::url;
    if (!_loaded) {
        // Refused while opening: a link is signed once more, then this video cannot play here.
        if (link && !_refusedOnce) {
            _refusedOnce = true;
            openSource(QPointer<VideoPlayerFrame>(this), true);
            return;
        }
        setPhase(Phase::cannotPlay);
        return;
    }
    if (link && !errorEndsPlayback(_lastSwap, now())) {
        openSource(QPointer<VideoPlayerFrame>(this), true);
        return;
    }
    setPhase(Phase::failed);
}

void VideoPlayerFrame::setPhase(Phase phase) {
    if (_phase == phase) return;
    _phase = phase;
    const bool stopped = phase == Phase::failed || phase == Phase::cannotPlay || phase == Phase::needsConnection;
    if (stopped) {
        _openLimit.stop();
        _stall.stop();
        _stallSince.reset();
        if (_playback) _playback->pause();
        if (_slot) _slot->release(this);
        showPanel();
    } else if (_panel) {
        _panel->hide();
    }
    update();
    Q_EMIT phaseChanged();
}

void VideoPlayerFrame::showControls() {
    _controls = true;
    if (_phase == Phase::playing || (_playback && _playback->value().isPlaying)) _hide.start();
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
    if (failedPanelShown()) {
        // The panel's veil over the last picture, its text above the actions.
        p.fillRect(rect(), QColor(0, 0, 0, 178));
        const int top = _retry->mapTo(this, QPoint(0, 0)).y();
        p.drawText(QRect(8, 0, width() - 16, std::max(24, top)), Qt::AlignCenter | Qt::TextWordWrap,
                   _panelText->text());
        return;
    }
    if ((_phase == Phase::opening || _phase == Phase::swapping) && _frame.isNull()) {
        p.drawText(rect(), Qt::AlignCenter, t.filesVideoLoading());
    }
    if (!_controls) return;
    // The bar: play or pause, the clock, mute; a progress line above it.
    const QRectF bar(0, height() - 36, width(), 36);
    p.fillRect(bar, QColor(0, 0, 0, 150));
    const PlaybackValue value = _playback ? _playback->value() : PlaybackValue{};
    const qint64 duration = value.duration;
    if (duration > 0) {
        const qreal share = std::clamp(qreal(value.position) / qreal(duration), 0.0, 1.0);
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
    // Mute, full screen and more, from the end of the bar.
    p.setPen(QPen(Qt::white, 1.6));
    p.setBrush(Qt::NoBrush);
    const QRectF mute = muteRect().adjusted(8, 9, -8, -9);
    QPolygonF speaker{QPointF(mute.left(), mute.center().y() - 3), QPointF(mute.left() + 5, mute.center().y() - 3),
                      QPointF(mute.left() + 10, mute.top()), QPointF(mute.left() + 10, mute.bottom()),
                      QPointF(mute.left() + 5, mute.center().y() + 3), QPointF(mute.left(), mute.center().y() + 3)};
    p.drawPolygon(speaker);
    if (_muted) {
        p.drawLine(QPointF(mute.right() - 6, mute.top() + 3), QPointF(mute.right(), mute.bottom() - 3));
        p.drawLine(QPointF(mute.right(), mute.top() + 3), QPointF(mute.right() - 6, mute.bottom() - 3));
    } else {
        p.drawArc(QRectF(mute.right() - 10, mute.top() + 2, 8, mute.height() - 4), -60 * 16, 120 * 16);
    }
    const QRectF full = fullScreenRect().adjusted(11, 11, -11, -11);
    p.drawRect(full);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    const QPointF dots = moreRect().center();
    for (int i = -1; i <= 1; ++i) p.drawEllipse(QPointF(dots.x(), dots.y() + i * 5), 1.6, 1.6);
    if (_speed != 1.0) {
        p.setPen(Qt::white);
        p.drawText(QRectF(fullScreenRect().left() - 56, bar.top(), 50, bar.height()), Qt::AlignRight | Qt::AlignVCenter,
                   speedLabel(this, _speed));
    }
}

QRectF VideoPlayerFrame::barRect() const { return QRectF(0, height() - 36, width(), 36); }
QRectF VideoPlayerFrame::playRect() const { return QRectF(0, barRect().top(), 40, 36); }
QRectF VideoPlayerFrame::moreRect() const { return QRectF(width() - 36, barRect().top(), 36, 36); }
QRectF VideoPlayerFrame::fullScreenRect() const { return moreRect().translated(-36, 0); }
QRectF VideoPlayerFrame::muteRect() const { return fullScreenRect().translated(-36, 0); }

void VideoPlayerFrame::showPanel() {
    const AppLocalizations t = AppLocalizations::of(this);
    const bool share = bool(_download);
    QString text;
    if (_phase == Phase::cannotPlay) {
        _panel->setObjectName(QStringLiteral("video-cant-play"));
        text = t.filesVideoCantPlay();
        _retry->setObjectName(QStringLiteral("video-cant-play-retry"));
        _panelDownload->setObjectName(QStringLiteral("video-cant-play-download"));
        _panelOpenIn->setObjectName(QStringLiteral("video-cant-play-open-in"));
    } else {
        _panel->setObjectName(QStringLiteral("video-failed"));
        text = _phase == Phase::needsConnection ? t.localDataNeedsConnection() : t.filesVideoFailed();
        _retry->setObjectName(QStringLiteral("video-retry"));
        _panelDownload->setObjectName(QStringLiteral("video-failed-download"));
        _panelOpenIn->setObjectName(QStringLiteral("video-failed-open-in"));
    }
    _panelText->setText(text);
    _panelText->setVisible(false);
    _retry->setText(t.commonTryAgain());
    _panelDownload->setText(t.filesDownload());
    _panelOpenIn->setText(t.filesVideoOpenIn());
    // A video still on this device has no uploaded file to download or open.
    const bool offers = share && _phase != Phase::needsConnection;
    _panelDownload->setVisible(offers);
    _panelOpenIn->setVisible(offers && bool(_openIn));
    for (QPushButton *b : {_retry, _panelDownload, _panelOpenIn}) b->setMinimumWidth(b->sizeHint().width());
    _panel->setGeometry(rect());
    _panel->show();
    _panel->raise();
    update();
}

void VideoPlayerFrame::checkVisibility() {
    // Scrolled mostly out of its list: paused, never started again by scrolling.
    if (fullScreen || !parentWidget() || _phase != Phase::playing) return;
    if (mostlyHidden(geometry(), parentWidget()->rect())) pause();
}

void VideoPlayerFrame::moveEvent(QMoveEvent *event) {
    QWidget::moveEvent(event);
    _visibility.start();
}

void VideoPlayerFrame::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (_panel) _panel->setGeometry(rect());
    _visibility.start();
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
    if (event->button() == Qt::LeftButton && !failedPanelShown()) {
        const QPointF at = event->position();
        // The bar's buttons answer even when the controls had faded: the pointer brings them back.
        if (moreRect().contains(at)) openMoreMenu();
        else if (muteRect().contains(at)) setMuted(!muted());
        else if (fullScreenRect().contains(at)) Q_EMIT fullScreenWanted(!fullScreen);
        else toggle();
    }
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

namespace {
// The window's own full screen, remembered per window: leaving the video's full screen gives
// back a window that was full screen before.
void setWindowFullScreen(QWidget *window, bool on) {
    if (!window) return;
    static const char *const kBefore = "vantery-video-was-full-screen";
    if (on) {
        window->setProperty(kBefore, window->isFullScreen());
        window->showFullScreen();
    } else if (!window->property(kBefore).toBool()) {
        window->showNormal();
    }
}
}  // namespace

const Provider<VideoFullscreenPlatform> videoFullscreenPlatformProvider(QStringLiteral("videoFullscreenPlatformProvider"),
                                                                         [](Ref &) {
                                                                             VideoFullscreenPlatform platform;
                                                                             platform.setWindowFullScreen = &setWindowFullScreen;
                                                                             platform.setSystemUiHidden = [](bool) {};
                                                                             platform.setAllowedOrientations =
                                                                                 [](const QList<Qt::ScreenOrientation> &) {};
                                                                             return platform;
                                                                         });

void showVideoFullscreen(VideoPlayerFrame *frame, std::shared_ptr<VideoSources> sources, const FileInfo &file,
                         std::shared_ptr<PlayerSlot> slot, const VideoFullscreenPlatform &platform) {
    QWidget *window = frame ? frame->window() : nullptr;
    if (!window) return;
    // Once per video: a second call while its page is open opens no second page.
    if (window->findChild<VideoPlayerFrame *>(QStringLiteral("video-fullscreen"), Qt::FindDirectChildrenOnly)) return;
    const qint64 at = frame->position();
    frame->pause();
    auto *page = new VideoPlayerFrame(std::move(sources), file, std::move(slot), window);
    page->setObjectName(QStringLiteral("video-fullscreen"));
    page->fullScreen = true;
    page->setShareActions(frame->downloadAction(), frame->openInAction());
    page->setPlaybackFactory(frame->playbackFactory());
    page->setMuted(frame->muted());
    if (frame->speed() != 1.0) page->setSpeed(frame->speed());
    page->setGeometry(window->rect());
    window->installEventFilter(page);
    if (platform.setWindowFullScreen) platform.setWindowFullScreen(window, true);
    // A platform that turns the screen would hide its system interface and lock the orientation
    // by the video's shape here; a desktop window does not turn.
    const bool phone = platform.handlesOrientation && window->screen() &&
                       std::min(window->screen()->size().width(), window->screen()->size().height()) < 600;
    if (phone && platform.setSystemUiHidden) platform.setSystemUiHidden(true);
    page->show();
    page->raise();
    page->setFocus();
    page->play(at);
    QPointer<VideoPlayerFrame> inline_(frame);
    QPointer<QWidget> win(window);
    QObject::connect(page, &VideoPlayerFrame::fullScreenWanted, page, [page, inline_, win, platform, phone](bool on) {
        if (on) return;
        const qint64 where = page->position();
        if (win && platform.setWindowFullScreen) platform.setWindowFullScreen(win, false);
        if (phone && platform.setSystemUiHidden) platform.setSystemUiHidden(false);
        page->hide();
        page->deleteLater();
        if (inline_) {
            inline_->setFocus();
            inline_->play(where);
        }
    });
}

}  // namespace vantery::files
