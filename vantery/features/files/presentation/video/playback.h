#pragma once

// What the video player widget talks to instead of the platform player: a controller made per
// source by a replaceable factory, read through small snapshots. `VideoPlayerPlayback` is the
// app's one, over Qt's media player with frames from a video sink (no native video window).

#include <QCoroTask>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtGui/QImage>
#include <QtMultimedia/QVideoFrame>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider.h"
#include "vantery/features/files/presentation/video/playback_source.h"

class QAudioOutput;
class QMediaPlayer;
class QVideoSink;

namespace vantery::files {

struct PlaybackValue {
    qint64 duration = 0;  // ms, 0 while unknown
    qint64 position = 0;
    qint64 buffered = 0;  // the end of the buffered data that reaches the position
    QSizeF size;          // of the decoded picture
    bool isOpened = false;
    bool isPlaying = false;
    bool isBuffering = false;
    bool isCompleted = false;
    std::optional<QString> errorDescription;  // already without the link's query

    bool hasPicture() const { return size.width() > 0 && size.height() > 0; }
    std::optional<double> aspectRatio() const {
        if (!hasPicture()) return std::nullopt;
        return size.width() / size.height();
    }
};

// The end of the furthest buffered range (start, end in ms) that starts at or before `position`.
qint64 bufferedEnd(const QList<QPair<qint64, qint64>> &ranges, qint64 position);

class PlaybackController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Ends once the media is open (its value says so); fails with the player's error.
    virtual QCoro::Task<void> initialize();
    // Stops it for good; the owner lets it go after.
    virtual QCoro::Task<void> dispose();
    virtual PlaybackValue value() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void seekTo(qint64 ms) = 0;
    virtual void setSpeed(double rate) = 0;
    virtual void setVolume(double volume) = 0;  // 0 to 1
    // The latest decoded picture; null before the first.
    virtual QImage frame() const = 0;

Q_SIGNALS:
    void changed();
    void frameChanged();
};

using PlaybackFactory =
    std::function<std::unique_ptr<PlaybackController>(const PlaybackSource &source, bool mixWithOthers)>;

class VideoPlayerPlayback final : public PlaybackController {
    Q_OBJECT
public:
    // A player on the file or on the link (streamed, with byte ranges).
    static std::unique_ptr<PlaybackController> create(const PlaybackSource &source, bool mixWithOthers);
    explicit VideoPlayerPlayback(const PlaybackSource &source);
    ~VideoPlayerPlayback() override;

    PlaybackValue value() const override;
    void play() override;
    void pause() override;
    void seekTo(qint64 ms) override;
    void setSpeed(double rate) override;
    void setVolume(double volume) override;
    QImage frame() const override { return _frame; }
    QCoro::Task<void> initialize() override;
    QCoro::Task<void> dispose() override;
    QMediaPlayer *player() const { return _player; }
    static constexpr int kPictureWaitMs = 3000;

private:
    // Turns the newest picture the sink was given into the frame, on a turn after the sink's.
    void takePicture();

    QMediaPlayer *_player;
    QAudioOutput *_audio;
    QVideoSink *_sink;
    QImage _frame;
    QVideoFrame _given;
    bool _taking = false;
    bool _opened = false;
    std::optional<QString> _error;
};

// The app's factory is VideoPlayerPlayback::create; tests put in one of their own.
extern const Provider<PlaybackFactory> playbackFactoryProvider;

// Whether a video starts muted (read at each start: while in a call) and whether its sound may
// mix with other audio (never).
struct VideoAudioPolicy {
    std::function<bool()> inCall;
    bool startMuted() const { return inCall && inCall(); }
    static constexpr bool mixWithOthers = false;
};

}  // namespace vantery::files
