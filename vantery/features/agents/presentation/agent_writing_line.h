#pragma once

// "Ada's helper is writing…" under a conversation or one of its threads while a personal agent
// of the organisation writes there; nothing otherwise. The first writer is named.

#include <QtWidgets/QLabel>

#include "vantery/core/providers/provider_container.h"

namespace vantery::agents {

class AgentWritingLine final : public QLabel {
    Q_OBJECT
public:
    // `threadId` empty: the conversation itself.
    AgentWritingLine(ProviderContainer &container, QString conversationId, QString threadId, QWidget *parent = nullptr);

private:
    void refresh();
    ProviderContainer &_container;
    QString _conversationId;
    QString _threadId;
    std::vector<ProviderSubscription> _subs;
};

}  // namespace vantery::agents
