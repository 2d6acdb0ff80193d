#pragma once

// The call's own desktop window (960×640, at least 480×400) with the question asked before
// leaving a call by closing it.

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

#include "vantery/core/providers/provider.h"
#include "vantery/features/calls/application/call_popout.h"

namespace vantery::calls {

// What a call window shows for a call: the call screen (bound by the composition).
using CallWindowContent = std::function<QWidget *(const QString &callId, bool answer)>;

class CallPopoutWindow : public QWidget {
    Q_OBJECT
public:
    CallPopoutWindow(const CallWindowRequest &request, CallWindowContent content);
    void showCall(const QString &callId, bool answer);
    qint64 viewId() const { return _viewId; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    CallWindowContent _content;
    std::function<void()> _onCloseRequest;
    QWidget *_shown = nullptr;
    qint64 _viewId;
    bool _destroying = false;
    friend class QtCallWindow;
};

// Windows of this desktop over `content`; unavailable while no content is bound.
std::shared_ptr<CallWindows> createDesktopCallWindows(CallWindowContent content);

// "Leave the call?" with Cancel and Leave; true for Leave.
// How the app quits from the call window when Qt closes the windows for a quit (that close is not
// the user's: it must neither decline a ring nor ask to leave). Unset, such a close is accepted.
void setQuitForCallWindow(std::function<void()> quit);

QCoro::Task<bool> askToLeaveCall(QWidget *over);

extern const Provider<CallWindowContent> callWindowContentProvider;
// Where the call windows come from; the composition puts the app's extra windows in place.
extern const Provider<std::shared_ptr<CallWindows>> callWindowsProvider;
extern const Provider<std::shared_ptr<CallPopoutController>> callPopoutProvider;
extern const Provider<std::shared_ptr<CallPresenter>> callPresenterProvider;
// Where the presenter sends a call shown in the main window (bound by the app's router).
extern const Provider<std::function<void(const QString &location)>> callMainWindowNavigatorProvider;

}  // namespace vantery::calls
