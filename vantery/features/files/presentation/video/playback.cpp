#include "vantery/features/files/presentation/video/playback.h"

#include <QtMultimedia/QAudioOutput>
#include <QtMultimedia/QMediaMetaData>
#include <QtMultimedia/QMediaPlayer>
#include <QtMultimedia/QVideoFrame>
#include <QtMultimedia/QVideoSink>

#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <stdexcept>
#include <utility>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/logging/log_safe.h"

namespace vantery::files {

qint64 bufferedEnd(const QList<QPair<qint64, qint64>> &ranges, qint64 position) {
    qint64 end = 0;
    for (const auto &[from, to] : ranges) {
        if (from > position) continue;
        end = std::max(end, to);
    }
    return end;
}

QCoro::Task<void> PlaybackController::initialize() {
    QPointer<PlaybackController> self(this);
    for (;;) {
        if (!self) throw std::runtime_error("video: the player went away");
        const PlaybackValue v = self->value();
        if (v.errorDescription) throw std::runtime_error(v.errorDescription->toStdString());
        if (v.isOpened) co_return;
        co_await nextSignal(self.data(), &PlaybackController::changed);
    }
}

QCoro::Task<void> PlaybackController::dispose() {
    pause();
    co_return;
}

std::unique_ptr<PlaybackController> VideoPlayerPlayback::create(const PlaybackSource &source, bool mixWithOthers) {
    // Qt's player has no mixing switch: its output always stands alone, which is what is asked.
    Q_UNUSED(mixWithOthers);
    return std::make_unique<VideoPlayerPlayback>(source);
}

VideoPlayerPlayback::VideoPlayerPlayback(const PlaybackSource &source)
    : _player(new QMediaPlayer(this)), _audio(new QAudioOutput(this)), _sink(new QVideoSink(this)) {
    _player->setAudioOutput(_audio);
    _player->setVideoSink(_sink);
    // The player's renderer waits for this handler, and when its short wait ends while the handler
    // still runs it fails the whole stream ("Internal data stream error"). A busy machine spends that
    // long converting the picture and painting what it sets off, so the handler only keeps the
    // picture: it is converted on a later turn, the newest of those given meanwhile.
    connect(_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
        _given = frame;
        if (std::exchange(_taking, true)) return;
        QMetaObject::invokeMethod(this, &VideoPlayerPlayback::takePicture, Qt::QueuedConnection);
    });
    connect(_player, &QMediaPlayer::mediaStatusChanged, this, [this] {
        const auto status = _player->mediaStatus();
        if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia) _opened = true;
        Q_EMIT changed();
    });
    connect(_player, &QMediaPlayer::playbackStateChanged, this, &PlaybackController::changed);
    connect(_player, &QMediaPlayer::positionChanged, this, &PlaybackController::changed);
    connect(_player, &QMediaPlayer::durationChanged, this, &PlaybackController::changed);
    // The video track and its size may be known only after the media opened.
    connect(_player, &QMediaPlayer::hasVideoChanged, this, &PlaybackController::changed);
    connect(_player, &QMediaPlayer::metaDataChanged, this, &PlaybackController::changed);
    connect(_player, &QMediaPlayer::tracksChanged, this, &PlaybackController::changed);
    connect(_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString &text) {
        // The player's text names the signed link it failed on: only its safe form is kept.
        _error = safeMediaError(text);
        Q_EMIT changed();
    });
    _player->setSource(source.kind == PlaybackSource::Kind::file ? QUrl::fromLocalFile(source.path) : source.url);
}

void VideoPlayerPlayback::takePicture() {
    _taking = false;
    QImage image = std::exchange(_given, QVideoFrame()).toImage();
    if (image.isNull()) return;
    const bool first = _frame.isNull();
    _frame = std::move(image);
    Q_EMIT frameChanged();
    // The first picture gives the value its size.
    if (first) Q_EMIT changed();
}

QCoro::Task<void> VideoPlayerPlayback::initialize() {
    QPointer<VideoPlayerPlayback> self(this);
    auto opening = PlaybackController::initialize();
    co_await std::move(opening);
    // Open, but a streamed video may tell its picture's size a moment later: wait for it a
    // little, looking again every 250 ms.
    QElapsedTimer waited;
    waited.start();
    while (self && !self->value().hasPicture() && !self->_error && waited.elapsed() < kPictureWaitMs) {
        QTimer::singleShot(250, self.data(), [self] {
            if (self) Q_EMIT self->changed();
        });
        co_await nextSignal(self.data(), &PlaybackController::changed);
    }
    if (!self) throw std::runtime_error("video: the player went away");
}

QCoro::Task<void> VideoPlayerPlayback::dispose() {
    _player->stop();
    co_return;
}

VideoPlayerPlayback::~VideoPlayerPlayback() {
    // Stopped before its parts go, so no frame arrives into a half-destroyed player, and told to nobody.
    disconnect(_player, nullptr, this, nullptr);
    disconnect(_sink, nullptr, this, nullptr);
    blockSignals(true);
    _given = QVideoFrame();
    _player->stop();
}

PlaybackValue VideoPlayerPlayback::value() const {
    PlaybackValue v;
    v.duration = std::max<qint64>(0, _player->duration());
    v.position = _player->position();
    // Qt 6.4 reports one buffered share, not ranges: read as a range from the start.
    const qint64 shown = qint64(_player->bufferProgress() * double(v.duration));
    v.buffered = bufferedEnd({{0, shown}}, v.position);
    // Before the first decoded picture (it comes once playing), the video track's own size.
    if (!_frame.isNull()) v.size = QSizeF(_frame.size());
    else if (_player->hasVideo()) v.size = QSizeF(_player->metaData().value(QMediaMetaData::Resolution).toSize());
    const auto status = _player->mediaStatus();
    v.isOpened = _opened;
    v.isPlaying = _player->playbackState() == QMediaPlayer::PlayingState;
    v.isBuffering = status == QMediaPlayer::StalledMedia || status == QMediaPlayer::BufferingMedia;
    v.isCompleted = status == QMediaPlayer::EndOfMedia;
    v.errorDescription = _error;
    return v;
}

void VideoPlayerPlayback::play() { _player->play(); }
void VideoPlayerPlayback::pause() { _player->pause(); }
void VideoPlayerPlayback::seekTo(qint64 ms) { _player->setPosition(ms); }
void VideoPlayerPlayback::setSpeed(double rate) { _player->setPlaybackRate(rate); }
void VideoPlayerPlayback::setVolume(double volume) {
    _audio->setVolume(float(volume));
    _audio->setMuted(volume <= 0);
}

const Provider<PlaybackFactory> playbackFactoryProvider(QStringLiteral("playbackFactoryProvider"),
                                                         [](Ref &) { return PlaybackFactory(&VideoPlayerPlayback::create); });

}  // namespace vantery::files
