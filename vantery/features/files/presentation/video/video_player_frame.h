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
#include "vantery/features/files/presentation/video/video_session.h"

class QLabel;
class QMenu;
class QPushButton;

namespace vantery {
class PlayerSlot;
}

namespace vantery::files {

// "0:59", "1:00:00".
QString videoClockText(qint64 ms);
// The speeds of the "more" menu, in its order.
const QList<double> &videoSpeeds();
// "video-speed-1.5"
QString videoSpeedKey(double rate);
// Less than half of `shown` lies inside `visible`.
bool mostlyHidden(const QRect &shown, const QRect &visible);

class VideoPlayerFrame : public QWidget {
    Q_OBJECT
public:
    // What the frame shows, read from its session.
    enum class Phase { idle, opening, playing, paused, swapping, needsConnection, cannotPlay, failed };
    static constexpr int kControlsHideMs = 3000;
    static constexpr int kVisibilitySettleMs = 300;
    static constexpr int kStaleStallMs = VideoSession::kStaleStallMs;
    static constexpr int kFreshStallMs = VideoSession::kFreshStallMs;
    static constexpr int kSwapErrorWindowMs = VideoSession::kSwapErrorWindowMs;
    static constexpr int kStallWatchMs = VideoSession::kStallWatchMs;
    static constexpr int kOpenLimitMs = VideoSession::kOpenLimitMs;

    using Now = std::function<QDateTime()>;
    // A frame with a session of its own, made at the first press (after the factory and the
    // call state are set).
    VideoPlayerFrame(std::shared_ptr<VideoSources> sources, FileInfo file, std::shared_ptr<PlayerSlot> slot,
                     QWidget *parent = nullptr, Now now = {});
    // A frame over another frame's session (the full-screen page of an inline video).
    explicit VideoPlayerFrame(std::shared_ptr<VideoSession> session, QWidget *parent = nullptr);
    ~VideoPlayerFrame() override;

    Phase phase() const;
    const std::shared_ptr<VideoSession> &session();
    // Opens the source (when not yet open) and plays.
    void play();
    void pause();
    void toggle();
    void seekBy(qint64 ms);
    void setMuted(bool muted);
    bool muted() const;
    void setSpeed(double rate);
    double speed() const;
    // Signs a fresh link (or opens the file again) and goes on from where it was.
    void retry();
    // A call began: pause, and mute.
    void callStarted();
    // Download and Open in, offered for uploaded files (not for a video still on this device).
    void setShareActions(std::function<void()> download, std::function<void()> openIn);
    // Read at each start: a video started during a call starts muted.
    void setInCall(std::function<bool()> inCall);
    // Makes the player of each source (a new one for every fresh link); Qt's media player unless set.
    void setPlaybackFactory(PlaybackFactory factory) { _factory = std::move(factory); }
    const std::function<void()> &downloadAction() const { return _download; }
    const std::function<void()> &openInAction() const { return _openIn; }
    // Kept as long as the frame (a subscription, say).
    void keep(std::shared_ptr<void> held) { _held.push_back(std::move(held)); }
    // The "more" menu while it is open.
    QMenu *moreMenu() const;
    void openMoreMenu();
    // The bar's buttons in their order: play or pause, mute, full screen, more.
    enum class BarButton { play, mute, fullScreen, more };
    static constexpr int kBarButtons = 4;
    QRect barButtonRect(BarButton button) const;
    // What a click on the button does.
    void pressBarButton(BarButton button);
    bool failedPanelShown() const;
    qint64 position() const;
    bool controlsShown() const { return _controls; }
    bool hasFrame() const { return !_frame.isNull(); }
    int swaps() const { return _session ? _session->swaps() : 0; }
    // The player of the current source; none before the first source.
    PlaybackController *playback() const { return _session ? _session->player() : nullptr; }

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
    void build();
    void follow();
    void onChanged();
    void onFrame();
    void showControls();
    void showPanel();
    void checkVisibility();
    QRectF barRect() const;
    QRectF playRect() const;
    QRectF muteRect() const;
    QRectF fullScreenRect() const;
    QRectF moreRect() const;

    std::shared_ptr<VideoSources> _sources;
    FileInfo _file;
    std::shared_ptr<PlayerSlot> _slot;
    Now _now;
    PlaybackFactory _factory;
    std::function<bool()> _inCall;
    std::shared_ptr<VideoSession> _session;
    QImage _frame;
    Phase _shown = Phase::idle;
    bool _controls = true;
    QTimer _hide;
    bool _focusedOnce = false;
    QTimer _visibility;
    std::function<void()> _download;
    std::function<void()> _openIn;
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

// Shows `frame`'s video over the whole window: the same session, playing on where it is;
// Escape or F returns.
void showVideoFullscreen(VideoPlayerFrame *frame, const VideoFullscreenPlatform &platform);

}  // namespace vantery::files
