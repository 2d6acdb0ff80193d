#pragma once

// The live player of a message's video: Qt's media player with its frames drawn by this widget
// (a video sink, no native video window, so rows and overlays stay painted). Controls show on
// hover and hide 3 s after the pointer stops while playing. Keys: Space or K play and pause,
// the arrows ±5 s (swapped right to left), J and L ±10 s, M mutes, F full screen, Escape leaves
// full screen. A signed link that stalls is signed again and the video goes on where it was: after
// 2 s on a stale link, 10 s on a fresh one; files never swap. An error within 10 s of a swap ends
// in the failed state. One video plays at a time (the shared player slot).

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/chat/file_info.h"
#include "vantery/features/files/presentation/video/playback_source.h"

class QAudioOutput;
class QMediaPlayer;
class QVideoFrame;
class QVideoSink;

namespace vantery {
class PlayerSlot;
}

namespace vantery::files {

// "0:59", "1:00:00".
QString videoClockText(qint64 ms);
// When a stalled player is given a freshly signed link: 2 s on a stale link, 10 s on a fresh one,
// never for a file.
std::optional<int> stallSwapDelayMs(const PlaybackSource &source, const QDateTime &now);
// An error this soon after a swap ends the video as failed instead of swapping again.
bool errorEndsPlayback(const std::optional<QDateTime> &lastSwap, const QDateTime &now);

class VideoPlayerFrame : public QWidget {
    Q_OBJECT
public:
    enum class Phase { idle, opening, playing, paused, swapping, failed };
    static constexpr int kControlsHideMs = 3000;
    static constexpr int kStaleStallMs = 2000;
    static constexpr int kFreshStallMs = 10000;
    static constexpr int kSwapErrorWindowMs = 10000;

    using Now = std::function<QDateTime()>;
    VideoPlayerFrame(std::shared_ptr<VideoSources> sources, FileInfo file, std::shared_ptr<PlayerSlot> slot,
                     QWidget *parent = nullptr, Now now = {});
    ~VideoPlayerFrame() override;

    Phase phase() const { return _phase; }
    // Opens the source (when not yet open) and plays, from `at` milliseconds when given.
    void play(std::optional<qint64> at = std::nullopt);
    void pause();
    void toggle();
    void seekBy(qint64 ms);
    void setMuted(bool muted);
    bool muted() const;
    qint64 position() const;
    bool controlsShown() const { return _controls; }
    bool hasFrame() const { return !_frame.isNull(); }
    int swaps() const { return _swaps; }
    QMediaPlayer *player() const { return _player; }

    // "0:07 / 1:03"
    QString clockText() const;

Q_SIGNALS:
    void firstFrame();
    void phaseChanged();
    // F or the button: this frame wants (or no longer wants) the whole window.
    void fullScreenWanted(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

public:
    bool fullScreen = false;

private:
    static QCoro::Task<void> openSource(QPointer<VideoPlayerFrame> self, bool swap);
    void setSource(const PlaybackSource &source, qint64 at, bool playAfter);
    void onStatus();
    void onError(const QString &text);
    void setPhase(Phase phase);
    void showControls();
    QDateTime now() const { return _now ? _now() : QDateTime::currentDateTimeUtc(); }

    std::shared_ptr<VideoSources> _sources;
    FileInfo _file;
    std::shared_ptr<PlayerSlot> _slot;
    Now _now;
    QMediaPlayer *_player = nullptr;
    QAudioOutput *_audio = nullptr;
    QVideoSink *_sink = nullptr;
    QImage _frame;
    std::optional<PlaybackSource> _source;
    Phase _phase = Phase::idle;
    bool _controls = true;
    bool _opening = false;
    std::optional<qint64> _startAt;
    bool _playAfterOpen = true;
    QTimer _hide;
    QTimer _stall;
    std::optional<QDateTime> _lastSwap;
    int _swaps = 0;
    bool _focusedOnce = false;
};

// Shows `frame`'s video over the whole window from its position, playing; Escape or F returns.
void showVideoFullscreen(VideoPlayerFrame *frame, std::shared_ptr<VideoSources> sources, const FileInfo &file,
                         std::shared_ptr<PlayerSlot> slot);

}  // namespace vantery::files
