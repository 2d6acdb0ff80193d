/*
 * Turns a watched query on the local database into the state of a controller. The SQL narrows
 * messages to candidates, the rows are mapped by column position, and agentCardsWaitingFrom
 * derives the summary from them, the ownership test and the time. Changed results and the timer
 * both lead to recompute, which sets the next timer itself. The provider ties this to the current
 * organisation, member, app directory and clock.
 */
#include "vantery/features/cards/application/agent_cards_waiting_watch.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonArray>
#include <QtCore/QTimer>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/models/chat/message.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/apps/application/app_directory_providers.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/cards/domain/my_card_answer.h"

namespace vantery {

namespace {

using local_db::SqlValue;

std::optional<QString> textOf(const SqlValue &v) {
    if (const auto *s = std::get_if<QString>(&v)) return *s;
    return std::nullopt;
}

// Gives Undefined for absent or malformed text, which stays distinct from a stored JSON null.
QJsonValue decode(const std::optional<QString> &text) {
    if (!text) return QJsonValue(QJsonValue::Undefined);
    QJsonParseError error;
    // QJsonDocument holds an array or object at the top, so the brackets let a bare value through:
    // 5 becomes [5] and yields 5. The size check refuses empty text, which gives [], and "1,2",
    // which gives two elements.
    const QJsonDocument doc = QJsonDocument::fromJson((QStringLiteral("[") + *text + QStringLiteral("]")).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || doc.array().size() != 1) return QJsonValue(QJsonValue::Undefined);
    return doc.array().at(0);
}

}  // namespace

// The column order is a contract with agentCardRowsOf, which reads by index. A row is either in
// the agent's own conversation or a reply in a channel thread. An answer by the user hides the
// card unless its status equals ?2, so a rejected answer leaves it waiting.
QString agentCardRowsSql() {
    // json_extract raises an error on malformed text, so it runs only inside the CASE. With no
    // ELSE, invalid text yields NULL, which passes the IS NULL test.
    return QStringLiteral(
            "SELECT m.id, m.conversation_id, m.parent_id, m.app_id, m.card, a.id AS agent_app_id, c.agent_app_id AS "
            "dm_agent_app_id FROM messages m JOIN conversations c ON c.id = m.conversation_id JOIN apps a ON a.id = "
            "m.app_id WHERE a.kind = 'agent' AND m.agent_session_id IS NOT NULL AND (c.agent_app_id = m.app_id OR "
            "(c.agent_app_id IS NULL AND c.kind = 'channel' AND m.parent_id IS NOT NULL)) AND m.card IS NOT NULL AND "
            "m.deleted_at IS NULL AND (m.card_state IS NULL OR CASE WHEN json_valid(m.card_state) THEN "
            "json_extract(m.card_state, '$.closed_at') END IS NULL) AND NOT EXISTS (SELECT 1 FROM card_responses r "
            "WHERE r.message_id = m.id AND r.user_id = ?1 AND r.status <> ?2)");
}

std::unique_ptr<local_db::QueryWatch> watchAgentCardRows(local_db::OrgDatabase &db, const QString &userId) {
    // The parameters bind to ?1 and ?2 in this order. The table list names the four tables the
    // query reads; keep both in step when the SQL changes.
    return db.watch(
        agentCardRowsSql(), {userId, QStringLiteral("rejected")},
        {QStringLiteral("messages"), QStringLiteral("card_responses"), QStringLiteral("conversations"),
         QStringLiteral("apps")});
}

QList<AgentCardRow> agentCardRowsOf(const local_db::QueryWatch &watch) {
    QList<AgentCardRow> rows;
    for (const auto &r : watch.result().rows) {
        AgentCardRow row;
        row.id = textOf(r[0]).value_or(QString());
        row.conversationId = textOf(r[1]).value_or(QString());
        row.parentId = textOf(r[2]);
        row.appId = textOf(r[3]);
        row.card = decode(textOf(r[4]));
        row.agentAppId = textOf(r[5]).value_or(QString());
        // The query lets a conversation's agent id through only when it equals the message's app,
        // so a non-null value here means the agent's own conversation.
        row.isDm = textOf(r[6]).has_value();
        rows.append(std::move(row));
    }
    return rows;
}

AgentCardsWaitingController::AgentCardsWaitingController(std::shared_ptr<local_db::OrgDatabase> db, QString userId,
                                                         std::function<bool(const QString &)> isMine,
                                                         std::function<QDateTime()> now)
    : _db(std::move(db)), _isMine(std::move(isMine)), _now(std::move(now)), _timer(new QTimer(this)) {
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, &AgentCardsWaitingController::recompute);
    // Without a database no query is watched, and recompute then treats the rows as empty.
    if (_db) {
        _rows = watchAgentCardRows(*_db, userId);
        connect(_rows.get(), &local_db::QueryWatch::resultChanged, this, &AgentCardsWaitingController::recompute);
    }
}

// Defined here because the header only forward-declares QueryWatch, and destroying the unique_ptr
// needs the complete type.
AgentCardsWaitingController::~AgentCardsWaitingController() = default;

void AgentCardsWaitingController::recompute() {
    // Stopped first, so a deadline from earlier rows can't outlast them; it is set again below
    // only if some card still has a closing time.
    _timer->stop();
    const QList<AgentCardRow> rows = _rows && _rows->hasResult() ? agentCardRowsOf(*_rows) : QList<AgentCardRow>();
    if (rows.isEmpty()) {
        if (!(state() == AgentCardsWaiting{})) setState({});
        return;
    }
    const QDateTime now = _now ? _now() : QDateTime::currentDateTimeUtc();
    AgentCardsWaiting next = agentCardsWaitingFrom(rows, _isMine, now);
    // A second after the earliest card closes it drops out, without a database change; a distant
    // time is reached in steps of at most a day.
    if (next.nextClose) _timer->start(cardTimerDelay(now, *next.nextClose, 1000));
    // A wake-up that changes nothing only sets the timer again and notifies nobody. This comes
    // after the timer because next is moved away here.
    if (!(next == state())) setState(std::move(next));
}

const Provider<std::shared_ptr<AgentCardsWaitingController>> agentCardsWaitingProvider(
    QStringLiteral("agentCardsWaitingProvider"), [](Ref &ref) -> std::shared_ptr<AgentCardsWaitingController> {
        const std::optional<QString> orgId = ref.watch(local_db::localDataCurrentOrgIdProvider);
        const std::optional<QString> userId = ref.watch(currentUserIdProvider);
        // The database is opened only when both ids are known; otherwise the controller gets null
        // and stays empty.
        std::shared_ptr<local_db::OrgDatabase> db = orgId && userId ? ref.watch(local_db::orgDbProvider(*orgId)) : nullptr;
        const NowFn clock = ref.watch(clockProvider);
        AppDirectory apps;
        try {
            apps = ref.watch(appsProvider);
        } catch (...) {
            // No directory yet: no agent is known to be the member's.
        }
        // Captures copies of the directory and user id, so the test does not depend on this call's
        // locals. An unknown app counts as not the member's.
        auto isMine = [apps, userId](const QString &agentAppId) {
            const std::optional<OrgApp> app = apps.app(agentAppId);
            return app && app->isPersonalAgentOf(userId);
        };
        auto controller = std::make_shared<AgentCardsWaitingController>(
            db, userId.value_or(QString()), std::move(isMine), [clock] {
                return clock ? clock() : QDateTime::currentDateTimeUtc();
            });
        return controller;
    });

bool canDismissAgentQuestion(ProviderContainer &container, const Message &message) {
    // Checked before the summary, which may still list a message that has just been deleted.
    if (message.deletedAt) return false;
    const std::shared_ptr<AgentCardsWaitingController> waiting = container.read(agentCardsWaitingProvider);
    return waiting && waiting->state().questionIds.contains(message.id);
}

}  // namespace vantery
