#pragma once

// The live player of a message's video: Qt's media player with its frames drawn by this widget
// (a video sink, no native video window, so rows and overlays stay painted). Controls show on
// hover and hide 3 s after the pointer stops while playing. Keys: Space or K play and pause,
// the arrows ±5 s (swapped right to left), J and L ±10 s, M mutes, F full screen, Escape leaves
// full screen. A signed link that stalls is signed again and the video goes on where it was: after
// 2 s on a stale link, 10 s on a fresh one; files never swap. An error within 10 s of a swap ends
// in the failed state. One video plays at a time (the shared player slot). A call mutes and
// pauses it; scrolled until less than half of it shows, it pauses 300 ms after the scrolling
// stops (never in full screen). Six speeds in the "more" menu. When it cannot play, a panel
// offers Try again and, for uploaded files, Download and Open in.

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/chat/file_info.h"
#include "vantery/features/files/presentation/video/playback.h"
#include "vantery/features/files/presentation/video/playback_source.h"

class QLabel;
class QMenu;
class QPushButton;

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
// The speeds of the "more" menu, in its order.
const QList<double> &videoSpeeds();
// "video-speed-1.5"
QString videoSpeedKey(double rate);
// Less than half of `shown` lies inside `visible`.
bool mostlyHidden(const QRect &shown, const QRect &visible);

class VideoPlayerFrame : public QWidget {
    Q_OBJECT
public:
    enum class Phase { idle, opening, playing, paused, swapping, needsConnection, cannotPlay, failed };
    static constexpr int kControlsHideMs = 3000;
    static constexpr int kOpenLimitMs = 30000;
    static constexpr int kVisibilitySettleMs = 300;
    static constexpr int kStaleStallMs = 2000;
    static constexpr int kFreshStallMs = 10000;
    static constexpr int kSwapErrorWindowMs = 10000;
    static constexpr int kStallWatchMs = 250;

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
    void setSpeed(double rate);
    double speed() const { return _speed; }
    // Signs a fresh link (or opens the file again) and goes on from where it was.
    void retry();
    // A call began: pause, and mute.
    void callStarted();
    // Download and Open in, offered for uploaded files (not for a video still on this device).
    void setShareActions(std::function<void()> download, std::function<void()> openIn);
    // Read at each start: a video started during a call starts muted.
    void setInCall(std::function<bool()> inCall) { _audioPolicy.inCall = std::move(inCall); }
    // Makes the player of each source (a new one for every fresh link); Qt's media player unless set.
    void setPlaybackFactory(PlaybackFactory factory) { _factory = std::move(factory); }
    const PlaybackFactory &playbackFactory() const { return _factory; }
    const std::function<void()> &downloadAction() const { return _download; }
    const std::function<void()> &openInAction() const { return _openIn; }
    // Kept as long as the frame (a subscription, say).
    void keep(std::shared_ptr<void> held) { _held.push_back(std::move(held)); }
    // The "more" menu while it is open.
    QMenu *moreMenu() const;
    void openMoreMenu();
    bool failedPanelShown() const;
    qint64 position() const;
    bool controlsShown() const { return _controls; }
    bool hasFrame() const { return !_frame.isNull(); }
    int swaps() const { return _swaps; }
    // The player of the current source; none before the first source.
    PlaybackController *playback() const { return _playback.get(); }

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
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

public:
    bool fullScreen = false;

private:
    static QCoro::Task<void> openSource(QPointer<VideoPlayerFrame> self, bool swap);
    static QCoro::Task<void> releaseLater(std::shared_ptr<VideoSources> sources, PlaybackSource source);
    void setSource(const PlaybackSource &source, qint64 at, bool playAfter);
    void onValue();
    void stallTick();
    void onError(const QString &text);
    void setPhase(Phase phase);
    void showControls();
    void showPanel();
    void checkVisibility();
    void releaseSource(const std::optional<PlaybackSource> &source);
    QRectF barRect() const;
    QRectF playRect() const;
    QRectF muteRect() const;
    QRectF fullScreenRect() const;
    QRectF moreRect() const;
    QDateTime now() const { return _now ? _now() : QDateTime::currentDateTimeUtc(); }

    std::shared_ptr<VideoSources> _sources;
    FileInfo _file;
    std::shared_ptr<PlayerSlot> _slot;
    Now _now;
    PlaybackFactory _factory;
    std::unique_ptr<PlaybackController> _playback;
    PlaybackValue _last;
    bool _muted = false;
    QImage _frame;
    std::optional<PlaybackSource> _source;
    Phase _phase = Phase::idle;
    bool _controls = true;
    bool _opening = false;
    std::optional<qint64> _startAt;
    bool _playAfterOpen = true;
    QTimer _hide;
    QTimer _stall;  // watches a stall while the player waits for data
    std::optional<QDateTime> _stallSince;
    std::optional<QDateTime> _lastSwap;
    int _swaps = 0;
    bool _focusedOnce = false;
    bool _loaded = false;        // the current source opened at least once
    bool _refusedOnce = false;   // a link refused while opening was signed anew once
    double _speed = 1.0;
    QTimer _openLimit;
    QTimer _visibility;
    std::function<void()> _download;
    std::function<void()> _openIn;
    VideoAudioPolicy _audioPolicy;
    std::vector<std::shared_ptr<void>> _held;
    QPointer<QMenu> _more;
    QWidget *_panel = nullptr;
    QLabel *_panelText = nullptr;
    QPushButton *_retry = nullptr;
    QPushButton *_panelDownload = nullptr;
    QPushButton *_panelOpenIn = nullptr;
};

// What full-screen video asks of the platform. On this desktop only the window changes: the
// system interface and the screen's orientation are not ours to change, and a window that was
// full screen before stays so when the video leaves.
struct VideoFullscreenPlatform {
    std::function<void(QWidget *window, bool on)> setWindowFullScreen;
    std::function<void(bool hidden)> setSystemUiHidden;
    std::function<void(const QList<Qt::ScreenOrientation> &allowed)> setAllowedOrientations;
    bool handlesOrientation = false;
    int settleDelayMs = 1000;
};
extern const Provider<VideoFullscreenPlatform> videoFullscreenPlatformProvider;

// Shows `frame`'s video over the whole window from its position, playing; Escape or F returns.
void showVideoFullscreen(VideoPlayerFrame *frame, std::shared_ptr<VideoSources> sources, const FileInfo &file,
                         std::shared_ptr<PlayerSlot> slot, const VideoFullscreenPlatform &platform);

}  // namespace vantery::files
