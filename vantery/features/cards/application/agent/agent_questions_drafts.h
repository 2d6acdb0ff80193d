#pragma once

// The owner's unsent answers to an agent's questions, per card message: the values, the page
// shown, whether the question was opened from the review page, and the revision of a refused
// answer the draft was last filled from. Kept in memory for the organisation and member in
// force; emptied when either changes.

#include <QtCore/QHash>
#include <QtCore/QJsonValue>
#include <QtCore/QObject>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider.h"
#include "vantery/features/cards/domain/agent/agent_questions.h"

namespace vantery {

struct AgentQuestionsDraft {
    AgentQuestionValues values;
    int page = 0;
    bool fromReview = false;
    std::optional<qint64> seededRevision;
};

class AgentQuestionsDrafts final : public QObject {
    Q_OBJECT
public:
    AgentQuestionsDraft draft(const QString &messageId) const { return _drafts.value(messageId); }
    AgentQuestionsDraft go(const QString &messageId, int page, bool fromReview);
    // An undefined value removes the id.
    void set(const QString &messageId, const QString &id, const QJsonValue &value);
    void clear(const QString &messageId);
    void seed(const QString &messageId, AgentQuestionValues values, int page, qint64 revision);
Q_SIGNALS:
    void changed(const QString &messageId);

private:
    QHash<QString, AgentQuestionsDraft> _drafts;
};

extern const Provider<std::shared_ptr<AgentQuestionsDrafts>> agentQuestionsDraftsProvider;

}  // namespace vantery
