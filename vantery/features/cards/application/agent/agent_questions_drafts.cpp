/*
 * Holds one draft per message in memory and emits changed with the message id when a draft is
 * edited, so that views can follow it. Moving between pages, setting a value and clearing create
 * the draft on first use, while seeding replaces it whole.
 */
#include "vantery/features/cards/application/agent/agent_questions_drafts.h"

#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery {

const Provider<std::shared_ptr<AgentQuestionsDrafts>> agentQuestionsDraftsProvider(
    QStringLiteral("agentQuestionsDraftsProvider"),
    [](Ref &ref) -> std::shared_ptr<AgentQuestionsDrafts> {
        ref.watch(currentOrgIdProvider);
        ref.watch(currentUserIdProvider);
        return std::make_shared<AgentQuestionsDrafts>();
    },
    ProviderLifetime::KeepAlive);

AgentQuestionsDraft AgentQuestionsDrafts::go(const QString &messageId, int page, bool fromReview) {
    AgentQuestionsDraft &d = _drafts[messageId];
    d.page = page;
    d.fromReview = fromReview;
    Q_EMIT changed(messageId);
    return d;
}

void AgentQuestionsDrafts::set(const QString &messageId, const QString &id, const QJsonValue &value) {
    AgentQuestionsDraft &d = _drafts[messageId];
    if (value.isUndefined()) {
        // Removing an id that has no value changes nothing, so no signal is sent.
        if (!d.values.remove(id)) return;
    } else {
        d.values.insert(id, value);
    }
    Q_EMIT changed(messageId);
}

void AgentQuestionsDrafts::clear(const QString &messageId) {
    AgentQuestionsDraft &d = _drafts[messageId];
    // Clearing keeps the seeded revision: a draft filled from revision 7 loses its values and page
    // but still says 7.
    d = AgentQuestionsDraft{{}, 0, false, d.seededRevision};
    Q_EMIT changed(messageId);
}

void AgentQuestionsDrafts::seed(const QString &messageId, AgentQuestionValues values, int page, qint64 revision) {
    _drafts[messageId] = AgentQuestionsDraft{std::move(values), page, false, revision};
    Q_EMIT changed(messageId);
}

}  // namespace vantery
