#pragma once

// The full screen of one call ("/call/:id", "?answer=1" to answer a ring): loading, ringing
// out or in, connecting and the ended summary with their status texts and round buttons, then,
// in the call, the pre-join view of a meeting not joined yet or the in-call view.
// Keys: "call-avatar", "call-title", "call-status", "call-retry", "call-cancel", "call-decline",
// "call-accept", "call-close".

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/calls/domain/call_state.h"
#include "vantery/features/calls/presentation/call_controls.h"
#include "vantery/features/calls/presentation/call_notices.h"

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace vantery::calls {

class CallController;
class InCallView;
class MeetingChatDock;
class PreJoinView;

// What another feature puts around the call screen's content (a strip above it); none shows
// the content as it is. The app's composition sets it.
using CallScreenWrap = std::function<QWidget *(ProviderContainer &container, QWidget *content)>;
extern const Provider<CallScreenWrap> callScreenWrapProvider;

// Where a call shows; pop-out when the call's own window shows it.
enum class CallLocation { mainWindow, popout };

// A status line of a call I started to several people: "Ben: ringing".
QString callParticipantLine(const AppLocalizations &texts, const QString &name, CallParticipantState state);
// The title: a meeting's channel, else who I called, else who called me ("Call" without a record).
// With `memberForm` each person reads as a notification names them ("Ben (member)"): the window's
// title, which the desktop draws beside its own, where a caller named as the app must not pass
// for it.
QString callTitle(const AppLocalizations &texts, const std::optional<CallSnapshot> &snapshot, const QString &me,
                  const CallPeople &people, const std::optional<QString> &channelName, bool memberForm = false);

class CallScreen : public QWidget {
    Q_OBJECT
public:
    struct Env {
        ProviderContainer *container = nullptr;
        GoFn go;
        // The name of a meeting's channel, when the conversation list knows it.
        std::function<std::optional<QString>(const QString &conversationId)> channelName;
        // Inside the call's own window: its title follows the call's ("… – Call").
        std::function<void(const QString &title)> setWindowTitle;
        // Closes the call's own window; none in the main window.
        std::function<void()> closeWindow;
        // Back in the main window: to where the call was opened from. None in the call's own
        // window, which shows its call only.
        std::function<void()> back;
        // Opens a conversation of another organisation than the current one, switching to it
        // (the main window's close of a call made there).
        std::function<void(const QString &orgId, const QString &conversationId, bool isDm)> openInOrg;
        std::shared_ptr<TimerFactory> timers;
    };

    CallScreen(Env env, QString callId, bool answer, QWidget *parent = nullptr);
    ~CallScreen() override;

    // What another feature shows on a meeting's pre-join view above its controls (the notes
    // banners, without sound); none when it has nothing.
    using PreJoinBanners = std::function<QWidget *(ProviderContainer &container, const QString &callId)>;
    static void setPreJoinBanners(PreJoinBanners make);

    const QString &callId() const { return _callId; }
    // Back is refused while ringing, connecting and in the call.
    bool allowsBack() const;
    // The desktop's Back (Alt+Left, the mouse's back button): nothing while refused, else back
    // to where the call was opened from. True when it went back.
    bool goBack();
    QString title() const { return _title; }
    InCallView *inCallView() const { return _inCall; }
    CallController *controller() const { return _controller.get(); }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void refreshStatus(const CallState &state);
    void showInCall(const CallState &state);
    void close();
    CallPeople people() const;

    Env _env;
    QString _callId;
    bool _answer;
    QString _title;
    std::shared_ptr<CallController> _controller;
    ProviderSubscription _keep;
    ProviderSubscription _pictures;  // the members' photos stay loaded while the call shows
    ProviderSubscription _members;
    QString _membersOrg;
    QStackedWidget *_pages;
    QWidget *_status;
    QVBoxLayout *_statusColumn = nullptr;
    QWidget *_statusBody = nullptr;
    QObject *_picturesWatched = nullptr;  // whose arrivals redraw the ring's photo
    PreJoinView *_preJoin = nullptr;
    InCallView *_inCall = nullptr;
    MeetingChatDock *_chatDock = nullptr;  // a meeting's chat, owned by the in-call view
    bool _joinedFromHere = false;
    QString _lastWindowTitle;
};

}  // namespace vantery::calls
