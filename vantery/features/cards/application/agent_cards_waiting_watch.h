#pragma once

// The live summary of the agent cards waiting for the signed-in member of the current
// organisation: re-read when messages, answers, conversations or apps change in the local
// database, and once more a second after the earliest waiting card closes.

#include <QtCore/QObject>
#include <memory>

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/cards/domain/agent_cards_waiting.h"

class QTimer;

namespace vantery {

struct Message;
namespace local_db {
class OrgDatabase;
class QueryWatch;
}  // namespace local_db

// The candidate rows of `userId`. A card state that is not valid JSON counts as open rather than
// failing the whole query.
std::unique_ptr<local_db::QueryWatch> watchAgentCardRows(local_db::OrgDatabase &db, const QString &userId);
// Its query (parameters: the user, the status "rejected"). It reads only the messages with a card,
// never the whole history, as it runs on every change.
QString agentCardRowsSql();
QList<AgentCardRow> agentCardRowsOf(const local_db::QueryWatch &watch);

class AgentCardsWaitingController final : public Controller<AgentCardsWaiting> {
    Q_OBJECT
public:
    // Follows `db` for `userId`; `isMine` and `now` are read at each recomputation.
    AgentCardsWaitingController(std::shared_ptr<local_db::OrgDatabase> db, QString userId,
                                std::function<bool(const QString &)> isMine, std::function<QDateTime()> now);
    ~AgentCardsWaitingController() override;
    void recompute();

private:
    std::shared_ptr<local_db::OrgDatabase> _db;
    std::unique_ptr<local_db::QueryWatch> _rows;
    std::function<bool(const QString &)> _isMine;
    std::function<QDateTime()> _now;
    QTimer *_timer;
};

// Empty without an organisation or a signed-in user.
extern const Provider<std::shared_ptr<AgentCardsWaitingController>> agentCardsWaitingProvider;

// Whether the message is a waiting question of the member's agent (read once, not watched).
bool canDismissAgentQuestion(ProviderContainer &container, const Message &message);

}  // namespace vantery
