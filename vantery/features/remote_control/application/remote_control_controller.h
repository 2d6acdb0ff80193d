#pragma once

// Remote control of one joined call, both halves: as a viewer, asking a presenter for control,
// waiting for the answer and driving the viewer session; as a presenter, announcing that this
// device can host while it shares, putting each request up for consent, granting, running the
// host session with its banner and stop hot key, and ending it with a reason.

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QCoroTask>

#include <memory>
#include <optional>

#include "vantery/features/calls/domain/call_records.h"
#include "vantery/features/remote_control/application/remote_control_overlay.h"
#include "vantery/features/remote_control/application/remote_control_grants.h"
#include "vantery/features/remote_control/application/remote_input_viewer.h"

namespace vantery {
class RemoteControlSafety;
class Timer;
class TimerFactory;
}  // namespace vantery

namespace vantery::calls {
class CallRepository;
class CallEventHub;
class CallInputLink;
class CallLeaveSteps;
class RoomVideoCall;
}  // namespace vantery::calls

namespace vantery::remote_input {
class ControlSession;
class RemoteInputHost;
}  // namespace vantery::remote_input

namespace vantery::remote_control {

struct RemoteControlTimings {
    std::chrono::milliseconds startLimit{20000};
    std::chrono::milliseconds linkGrace{5000};
    std::chrono::milliseconds requestCooldown{30000};
    std::chrono::milliseconds endedHold{3000};
    std::chrono::milliseconds bannerRefresh{15000};
    std::chrono::milliseconds grantRecheck{10000};
    std::chrono::milliseconds attachRetry{1000};  // the viewer's attach to a channel not yet published
};

inline const QList<int> kGrantMinuteChoices{5, 15, 30, 60};

// How the viewer's keys reach the host: typing as text where that is what the keys mean
// (auto), every key by its position (physical), or Alt combinations as text too (text).
enum class KeyboardMode { automatic, physical, text };
QString keyboardModeName(KeyboardMode m);  // "auto", "physical", "text"

// Key combinations the viewer's own system would take for itself, sent through a menu.
enum class RemoteShortcut { altTab, cmdTab, windowsKey, cmdSpace, ctrlEsc, altF4 };
QString remoteShortcutName(RemoteShortcut s);  // "altTab", …
// The combinations offered for a host of `platform` sharing a window or a whole display.
QList<RemoteShortcut> remoteShortcutsFor(std::optional<remote_input::PeerPlatform> platform, bool window);
// Its keys' usages, modifier first, with Control and Meta exchanged for hosts other than
// macOS, iOS or unknown ones.
QList<std::int64_t> remoteShortcutUsages(RemoteShortcut s, std::optional<remote_input::PeerPlatform> platform);

// What a presenter's host session runs with: a shared window keeps input inside it; a whole
// display refuses pasting by key, so what she has copied does not go out with the keys.
remote_input::HostOptions presenterHostOptions(bool allowKeyboard, std::chrono::system_clock::time_point expiresAt,
                                               bool windowSurface);

enum class ViewerPhase { unavailable, idle, requesting, connecting, controlling, ended };
enum class PresenterPhase { notSharing, sharing, consent, granting, starting, active, ended };

struct ViewerState {
    ViewerPhase phase = ViewerPhase::unavailable;
    QSet<QString> controllable;             // participant ids
    QHash<QString, QDateTime> cooldowns;     // participant id -> no request before
    QString participantId;                   // the presenter asked or controlled
    QString grantId;
    QDateTime expiresAt;                     // device clock
    remote_input::SessionState activity;     // while controlling
    bool keyboardAllowed = true;
    KeyboardMode keyboardMode = KeyboardMode::automatic;  // while controlling
    std::optional<SurfaceKind> surfaceKind;
    // ended
    bool granted = false;
    std::optional<EndReason> reason;
    std::optional<ErrorKind> error;
};

struct PresenterState {
    PresenterPhase phase = PresenterPhase::notSharing;
    bool controllable = false;
    bool hostRefused = false;  // the backend refused this device as a host
    std::optional<RemoteControlGrant> grant;
    int moreRequests = 0;
    bool ownWindow = false;
    bool requestEnded = false;
    std::optional<ErrorKind> error;
    QDateTime expiresAt;
    remote_input::SessionState activity;
    bool hotkeyRegistered = false;
    bool hotkeyUnavailable = false;
    std::optional<EndReason> reason;  // ended
};

struct RemoteControlDeps {
    QString callId;
    QString userId;
    std::shared_ptr<calls::RoomVideoCall> call;
    std::shared_ptr<RemoteControlRepository> repository;
    std::shared_ptr<calls::CallRepository> calls;
    std::shared_ptr<calls::CallEventHub> events;
    std::shared_ptr<TimerFactory> timers;
    std::shared_ptr<RemoteControlOverlay> overlay;
    std::shared_ptr<RevokeHotkey> hotkey;
    std::shared_ptr<RemoteControlSafety> safety;  // may be null
    // Where a hang-up finds this call's grants to end before the device leaves; may be null.
    std::shared_ptr<calls::CallLeaveSteps> leaveSteps;
    RemoteControlTimings timings;
    // The banner's words for a presenter state (status, stop, hot key, time left).
    std::function<OverlayTexts(const PresenterState &, const QString &chord)> bannerTexts;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
};

class RemoteControlController : public QObject {
    Q_OBJECT
public:
    explicit RemoteControlController(RemoteControlDeps deps);
    ~RemoteControlController() override;
    void start();
    void dispose();

    const ViewerState &viewer() const { return _viewer; }
    const PresenterState &presenter() const { return _presenter; }
    const QString &callId() const { return _d.callId; }
    const QString &userId() const { return _d.userId; }
    QList<RemoteControlGrant> grants() const;
    bool canRequest(const QString &participantId) const;
    bool sharesWindow() const;

    // Viewer.
    void requestControl(const QString &participantId);
    void cancelRequest();
    void stopControl();
    void setKeyboardMode(KeyboardMode mode);
    remote_input::RemoteInputViewer *inputViewer() const { return _inputViewer.get(); }

    // Presenter.
    void allow(const QString &grantId, bool allowKeyboard, int minutes);
    void deny(const QString &grantId);
    // Ends this device's control with a presenter reason.
    void stop(EndReason reason = EndReason::presenterStopped);

Q_SIGNALS:
    void changed();
    // A control session ended on either side (for a notice).
    void viewerEnded(const ViewerState &ended);
    void presenterEnded(const PresenterState &ended);

private:
    QCoro::Task<void> refreshMediaSessions();
    void refresh();
    void refreshViewer();
    void refreshPresenter();
    void registerHost();
    // The device's live media session, the one it is in the call on now when that is known: a
    // device that rejoined keeps its earlier session live for a while.
    std::optional<calls::CallMediaSession> liveSessionOf(const QString &userId, const QString &installationId,
                                                         const QString &sfuSessionId = {}) const;
    QString currentSfuSessionOf(const QString &participantId) const;
    std::optional<calls::CallMediaSession> ownSession() const;
    QCoro::Task<void> runRequest(QString participantId);
    void onViewerRow(const RemoteControlGrant &row);
    QCoro::Task<void> connectViewer();
    void endViewer(bool granted, std::optional<EndReason> reason, std::optional<ErrorKind> error);
    void closeViewerSession();
    void bestEffortStop(const QString &grantId, EndReason reason);
    void startCooldown(const QString &participantId);

    QList<RemoteControlGrant> consentQueue() const;
    QCoro::Task<void> runGrant(RemoteControlGrant grant, bool allowKeyboard, int minutes);
    QCoro::Task<void> startPresenter(RemoteControlGrant grant, ChannelGrant channel, bool allowKeyboard,
                                     QDateTime expiresAt);
    void onPresenterRow(const RemoteControlGrant &row);
    QCoro::Task<void> recheckGrant(QString grantId);
    void onHostState(const remote_input::SessionState &s);
    void endPresenter(std::optional<EndReason> reason, bool revoke);
    // Whether the participant is in the call on this media service session (a participant of
    // the call on another session rejoined: the session of the grant is gone).
    bool inCallOn(const QString &participantId, const QString &sfuSessionId) const;
    // Ends this device's part of a grant whose other side left the call.
    void endWhereTheOtherLeft();
    // A hang-up's step: ends this device's part locally and its grants at the server.
    QCoro::Task<void> endBeforeLeaving();
    // The request the presenter was asked and never answered, taken off her screen.
    std::optional<QString> takeUnanswered();
    void sendBannerTexts();
    void setPresenter(PresenterState s);
    void setViewer(ViewerState s);

    RemoteControlDeps _d;
    std::shared_ptr<RemoteControlGrantFeed> _feed;
    QHash<QString, calls::CallMediaSession> _sessions;  // by id
    bool _mediaFetching = false, _mediaFollowUp = false;
    int _generation = 0;
    bool _live = false;
    std::shared_ptr<void> _eventSub;
    std::vector<QMetaObject::Connection> _connections;

    ViewerState _viewer;
    bool _requesting = false;
    std::shared_ptr<calls::CallInputLink> _viewerLink;
    std::unique_ptr<remote_input::RemoteInputViewer> _inputViewer;
    std::vector<remote_input::Subscription> _viewerSubs;
    std::optional<RemoteControlGrant> _viewerRow;
    QString _presenterSfuSession;  // the asked presenter's media service session
    std::unique_ptr<Timer> _connectTimer, _graceTimer, _cooldownTimer;
    qint64 _clockOffsetMs = 0;

    PresenterState _presenter;
    QSet<QString> _answered;
    std::optional<QString> _hostRegisteredFor;  // media session id registered as host
    bool _registering = false;
    std::optional<QString> _sharedSourceId;
    std::unique_ptr<remote_input::RemoteInputHost> _host;
    std::shared_ptr<remote_input::ControlSession> _hostSession;
    std::shared_ptr<calls::CallInputLink> _hostLink;
    QString _controllerParticipant, _controllerSfuSession;  // whom the host session serves
    std::vector<remote_input::Subscription> _hostSubs;
    std::vector<QMetaObject::Connection> _chrome;
    std::unique_ptr<Timer> _startTimer, _bannerTimer, _endedTimer, _viewerEndTimer, _recheckTimer;
    bool _overlayShown = false, _hotkeyArmed = false, _startedReported = false;
    quint64 _exitHook = 0;
    quint64 _leaveStep = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery::remote_control
