#pragma once

// Notes in a joined call: a banner per capture that is on ("Being transcribed by ..."), with
// its stop for whoever may stop it; the "more" menu's "Add notes" (the member's agent session
// picker, then the start under the second-factor step-up) and "Stop notes"; one chime when
// captures come on, however many at once, and never twice for one capture in a run.
// Keys: "call-notes-banner-<capture>", "call-notes-dot", "call-notes-stop", "call-notes-add",
// "call-notes-stop-menu"; toasts "call-notes-error", "call-notes-refused-<code>".

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/calls/application/call_captures.h"
#include "vantery/features/calls/presentation/call_controls.h"

class QVBoxLayout;

namespace vantery::calls {

class CallCaptureBanners : public QWidget {
    Q_OBJECT
public:
    // With `announce`, captures coming on sound the chime; `beforeChime` runs first each time.
    CallCaptureBanners(ProviderContainer &container, QString callId, bool announce, QWidget *parent = nullptr,
                       std::function<void()> beforeChime = {});
    const QString &callId() const { return _callId; }

Q_SIGNALS:
    // The notes actions may have changed.
    void rulesChanged();

private:
    void rebuild();
    void announce();

    ProviderContainer &_container;
    QString _callId;
    bool _announce;
    std::function<void()> _beforeChime;
    QVBoxLayout *_column;
    QList<QWidget *> _shown;
    ProviderSubscription _rules;
    ProviderSubscription _captures;
};

// The 10 px red recording dot in an 18 px box.
QPixmap recordingDot(qreal devicePixelRatio);

// "Add notes" while the user may add them; "Stop notes" while a notes capture is on and the
// user may stop it.
// Worded in the language of `context`.
QList<CallExtraAction> callNotesMoreActions(const QWidget *context, ProviderContainer &container, const QString &callId);

// The flows never throw: every failure is a toast at `context` (none without a toast host).
// A call window may outlive the container at the quit: the flows look at `container` after each wait.
QCoro::Task<void> addCallNotes(QPointer<QWidget> context, QPointer<ProviderContainer> container, QString callId);
// The start once a session is chosen; `requestId` is made once per confirmation.
QCoro::Task<void> startCallNotes(QPointer<QWidget> context, QPointer<ProviderContainer> container, QString callId,
                                 QString sessionId, QString requestId);
QCoro::Task<void> stopCallCapture(QPointer<QWidget> context, ProviderContainer *container, CallCapture capture);

// Joined calls get the banners (with the chime) and the menu's notes actions.
void installCallNotesInCalls(ProviderContainer &container);

}  // namespace vantery::calls
