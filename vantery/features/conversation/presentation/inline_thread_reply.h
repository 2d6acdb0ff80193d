#pragma once

// The composer of one thread under its card in the Threads inbox: replies go through the
// thread's timeline controller as in the thread panel, and a close control beside it.

#include <QtWidgets/QWidget>
#include <functional>
#include <optional>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/providers/provider_container.h"

class QToolButton;

namespace vantery {

namespace composer {
class Composer;
}

struct InlineThreadReplyInputs {
    QString conversationId;
    QString rootId;
    QHash<QString, MemberProfile> members;
    QString myId;
    std::function<void()> close;
};

class InlineThreadReply final : public QWidget {
    Q_OBJECT
public:
    InlineThreadReply(ProviderContainer &container, InlineThreadReplyInputs inputs, QWidget *parent = nullptr);

    const QString &rootId() const { return _in.rootId; }
    composer::Composer *composer() const { return _composer; }
    QToolButton *closeButton() const { return _close; }
    bool composerEnabled() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    ProviderContainer &_container;
    InlineThreadReplyInputs _in;
    composer::Composer *_composer;
    QToolButton *_close;
    ProviderSubscription _controllerSub;
    // Focused the first time it can take a reply, once for as long as it lives.
    bool _focusedOnce = false;
    std::optional<QString> _newestId;
};

}  // namespace vantery
