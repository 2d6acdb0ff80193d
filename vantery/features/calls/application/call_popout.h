#pragma once

// A call in a window of its own while the main window keeps its place: at most one pop-out,
// showing one call, re-targeted to another call, asking before leaving when closed during a
// call, ending the call when closed, closing when the call ends (with the outcome as a toast in
// the main window unless it ended plainly, and a join again for a meeting left for the
// connection). And where a call is shown: its pop-out, else the main window's "/call/<id>"
// route (callWindowRedirect keeps the main window where it was).

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/calls/domain/call_state.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {
class ProviderContainer;
class Router;
}  // namespace vantery

namespace vantery::calls {

class CallController;

inline const QSize kPopoutSize{960, 640};
inline const QSize kPopoutMinimumSize{480, 400};

// One extra window of the desktop.
class CallWindow {
public:
    virtual ~CallWindow() = default;
    virtual qint64 viewId() const = 0;
    virtual void activate() = 0;
    virtual void setTitle(const QString &title) = 0;
    // Shows another call in the same window.
    virtual void showCall(const QString &callId, bool answer) = 0;
    virtual void destroy() = 0;
};

struct CallWindowRequest {
    QString title;
    QSize size = kPopoutSize;
    QSize minimumSize = kPopoutMinimumSize;
    QString callId;
    bool answer = false;
    std::function<void()> onCloseRequest;
};

// Opens the extra windows; none where the desktop has none (or no call screen is bound).
class CallWindows {
public:
    virtual ~CallWindows() = default;
    virtual bool isAvailable() const = 0;
    // None when no window could be made.
    virtual std::unique_ptr<CallWindow> open(const CallWindowRequest &request) = 0;
};

struct CallPopout {
    QString callId;
    qint64 viewId = 0;
    bool answer = false;
    bool operator==(const CallPopout &) const = default;
};

// A toast of the main window, with an action when `actionLabel` is set.
struct CallNotice {
    QString key;
    QString text;
    QString actionLabel;
    std::function<void()> action;
};

class CallPopoutController : public Controller<std::optional<CallPopout>> {
    Q_OBJECT
public:
    using ControllerOf = std::function<std::shared_ptr<CallController>(const QString &callId)>;
    using Toast = std::function<void(const CallNotice &notice)>;
    using Rejoin = std::function<void(const QString &callId)>;
    using LeavePrompt = std::function<QCoro::Task<bool>()>;

    CallPopoutController(std::shared_ptr<CallWindows> windows, ControllerOf controllerOf, Toast toast,
                         std::function<QString()> fallbackTitle);
    ~CallPopoutController() override;

    bool isAvailable() const { return _windows && _windows->isAvailable(); }
    bool wantsWindow(const QString &callId) const { return isAvailable() && !_noWindow.contains(callId); }
    // False only when no window could be used.
    bool open(const QString &callId, bool answer);
    void closeWindow();
    QCoro::Task<void> requestClose();
    bool raise(const QString &callId);
    void raiseAny();
    void setTitle(const QString &title);
    // The texts of the user's language for the end notice; English until set.
    void setTexts(std::function<AppLocalizations()> texts) { _texts = std::move(texts); }
    // What the end notice's Join runs; without it no join is offered.
    void setRejoin(Rejoin rejoin) { _rejoin = std::move(rejoin); }
    // Returns the function that detaches it again.
    std::function<void()> attachLeavePrompt(LeavePrompt prompt);
    // The signed-in user changed: earlier failures are forgotten and the window closes.
    void userChanged();
    bool prompting() const { return _prompting; }

private:
    void follow(const QString &callId);
    QCoro::Task<void> handleEnd(CallPopout shown);
    // The one way a window closes once its call ended: it closes and the user is told why.
    void closeEnded(const std::shared_ptr<CallController> &controller);
    bool joinedForPrompt(const CallState &s) const;

    std::shared_ptr<CallWindows> _windows;
    ControllerOf _controllerOf;
    Toast _toast;
    std::function<QString()> _fallbackTitle;
    std::function<AppLocalizations()> _texts;
    Rejoin _rejoin;
    std::unique_ptr<CallWindow> _window;
    std::optional<QString> _title;
    QSet<QString> _noWindow;
    QMetaObject::Connection _follow;
    std::shared_ptr<CallController> _followed;
    std::optional<CallPhase> _followedPhase;
    std::shared_ptr<LeavePrompt> _prompt;
    bool _prompting = false;
};

// Shows a call: its pop-out when one can be used, else the main window's route.
class CallPresenter {
public:
    virtual ~CallPresenter() = default;
    virtual void show(const QString &callId, bool answer = false) = 0;
};

class RouterCallPresenter final : public CallPresenter {
public:
    RouterCallPresenter(std::shared_ptr<CallPopoutController> popout, std::function<void(const QString &)> navigate,
                        std::function<void(const QString &key, const QString &text)> toast);
    void show(const QString &callId, bool answer = false) override;
    // The texts of the user's language for its notices; English until set.
    void setTexts(std::function<AppLocalizations()> texts) { _texts = std::move(texts); }

private:
    std::shared_ptr<CallPopoutController> _popout;
    std::function<void(const QString &)> _navigate;
    std::function<void(const QString &, const QString &)> _toast;
    std::function<AppLocalizations()> _texts;
};

// "/call/<id>" (and "?answer=1") for the main window.
QString callLocation(const QString &callId, bool answer);

// The main router's first redirect: a location "/call/<id>" that belongs in the pop-out is
// shown there (once per call and answer flag per turn) and the main window keeps its place.
std::optional<QString> callWindowRedirect(const QString &requested, const std::optional<QString> &currentLocation,
                                          bool signedIn, CallPopoutController &popout,
                                          const std::shared_ptr<CallPresenter> &presenter,
                                          std::function<void(const QString &)> restoreCurrent);

}  // namespace vantery::calls
