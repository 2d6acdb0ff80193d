#pragma once

// What the call screen shows while a call is in progress: a connecting view until the call's
// media exists, then the title row, the status banners, the stage and the control bar, on the
// call's own dark look. Media events become notices: the user's own share that ended by itself
// (deferred until the window is visible), another participant who stopped sharing, media errors.

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "vantery/features/calls/application/call_media.h"
#include "vantery/features/calls/presentation/call_controls.h"
#include "vantery/features/calls/presentation/call_notices.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace vantery::calls {

class CallBanner;
class CallPill;
class CallStageView;

class InCallView : public QWidget {
    Q_OBJECT
public:
    // What other features add to a joined call's view (remote control), run whenever the view
    // gets a new media call (null when it loses it).
    using Extension = std::function<void(InCallView &view, const VideoCallPtr &call)>;
    static void addExtension(Extension extension);

    struct Actions {
        std::function<void()> hangUp;
        std::function<void()> retryMedia;  // join the media again after a failure
        GoFn go;
        ScreenPickerFn pickScreen;
        std::function<void()> switchToGpu;
        std::optional<MeetingChatControl> chat;  // meetings only
    };
    // While there is no media call: whether joining the media failed, and why.
    struct Connecting {
        bool failed = false;
        std::exception_ptr error;
    };

    InCallView(QString callId, VideoProviderPtr provider, Actions actions,
               std::shared_ptr<TimerFactory> timers = systemTimerFactory(), QWidget *parent = nullptr);
    ~InCallView() override;

    void setTitle(const QString &title);
    void setPeople(const CallPeople &people);
    const CallPeople &people() const { return _people; }
    void setConnecting(Connecting connecting);
    void setCall(VideoCallPtr call);
    void setVideoDrawn(bool drawn);
    // A row of banners that another feature keeps up to date, above the call's own banners.
    void addBannerRow(QWidget *row);
    // The meeting chat's button (none outside a meeting) and the panel beside the call (none: closed).
    void setChatControl(std::optional<MeetingChatControl> chat);
    void setSidePanel(QWidget *panel);
    QWidget *sidePanel() const { return _sidePanel; }

    const QString &callId() const { return _callId; }
    bool joined() const;
    CallStageView *stage() const { return _stage; }
    CallControls *controls() const { return _controls; }
    const CallMedia &media() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refreshConnecting();
    void refreshJoined();
    void rebuildBanners();
    void onShareEnded(const VideoScreenShareEnded &ended);
    void onRemoteShareEnded(const VideoParticipant &participant);
    bool onScreen() const;
    void watchWindow();

    QString _callId;
    VideoProviderPtr _provider;
    Actions _actions;
    QString _title;
    CallPeople _people;
    Connecting _connecting;
    bool _videoDrawn = true;
    std::unique_ptr<CallMediaBuilder> _builder;
    std::unique_ptr<CallActions> _callActions;

    QStackedWidget *_pages;
    // Connecting
    QLabel *_connectingTitle;
    QLabel *_connectingIcon;
    QLabel *_connectingStatus;
    QPushButton *_retry;
    // Joined
    QWidget *_joined;
    QLabel *_joinedTitle;
    CallPill *_connectingPill;
    QVBoxLayout *_bannerBox;
    QWidget *_banners = nullptr;
    CallStageView *_stage;
    QPushButton *_startAudio;
    CallControls *_controls = nullptr;
    QWidget *_stageArea;

    QWidget *_sidePanel = nullptr;
    QWidget *_sideDivider = nullptr;

    std::optional<QString> _pendingShareEnded;
    QPointer<QWidget> _watchedWindow;
};

}  // namespace vantery::calls
