#pragma once

// An agent's direct message seen from the app: the strip of its sessions above the timeline, the
// chip above the composer that picks which session gets new messages (with two running sessions
// or more), the note in a thread whose session ended with the sessions to hand it on to, and the
// question before a reply in such a thread. All show nothing for any other conversation, and
// keep the DM fresh every 30 s while shown and online.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>

#include "vantery/core/providers/provider_container.h"

class QHBoxLayout;
class QTimer;
class QToolButton;

namespace vantery::agents {

class AgentDmController;

// The base of the three views: finds the DM of its conversation (once the list knows it), holds
// its state and refreshes it every 30 s while shown and online.
class AgentDmView : public QWidget {
    Q_OBJECT
public:
    AgentDmView(ProviderContainer &container, QString conversationId, QWidget *parent);

protected:
    virtual void paintState() = 0;
    std::shared_ptr<AgentDmController> dm() const { return _dm; }
    ProviderContainer &container() const { return _container; }
    const QString &conversationId() const { return _conversationId; }
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    // Called by subclasses at the end of their constructor.
    void start();

private:
    void find();
    ProviderContainer &_container;
    QString _conversationId;
    std::shared_ptr<AgentDmController> _dm;
    QTimer *_refresher = nullptr;
    std::vector<ProviderSubscription> _subs;
};

class AgentDmStrip final : public AgentDmView {
    Q_OBJECT
public:
    AgentDmStrip(ProviderContainer &container, QString conversationId, std::function<void(QString)> go,
                 QWidget *parent = nullptr);

private:
    void paintState() override;
    std::function<void(QString)> _go;
    QHBoxLayout *_row = nullptr;
};

class AgentDmTargetChip final : public AgentDmView {
    Q_OBJECT
public:
    AgentDmTargetChip(ProviderContainer &container, QString conversationId, QWidget *parent = nullptr);

private:
    void paintState() override;
    QToolButton *_button = nullptr;
    QWidget *_wrap = nullptr;
};

class AgentThreadNote final : public AgentDmView {
    Q_OBJECT
public:
    AgentThreadNote(ProviderContainer &container, QString conversationId, QString rootId, QWidget *parent = nullptr);

private:
    void paintState() override;
    QString _rootId;
    QWidget *_body = nullptr;
};

// Whether a reply in this thread first asks to hand it on: an agent DM whose thread's session
// ended while another runs.
bool agentReplyNeedsHandOn(ProviderContainer &container, const QString &conversationId, const QString &rootId);
// Asks (when needed) which running session takes the thread, hands it on, then sends in every
// case: after a skip, a dismissal, a hand-on that failed or at once without a question.
QCoro::Task<void> agentReplyWithHandOn(QPointer<QWidget> context, ProviderContainer *container, QString conversationId,
                                       QString rootId, std::function<void()> send);

}  // namespace vantery::agents
