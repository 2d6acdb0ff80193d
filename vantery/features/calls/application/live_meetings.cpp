#include "vantery/features/calls/application/live_meetings.h"

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/history/local_message.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery::calls {

LiveMeetingsStream::LiveMeetingsStream(std::shared_ptr<local_db::GeneratedDatabase> database, NowFn now)
    : _database(std::move(database)), _now(std::move(now)) {
    const qint64 cutOff =
        (_now().toUTC().toMSecsSinceEpoch() - kLiveMeetingHorizonSeconds * 1000) * 1000;  // microseconds
    _watch = _database->watch(liveMeetingsSql(), {cutOff}, {QStringLiteral("messages")});
    connect(_watch.get(), &local_db::QueryWatch::resultChanged, this, &LiveMeetingsStream::take);
}

LiveMeetingsStream::~LiveMeetingsStream() = default;

void LiveMeetingsStream::take() {
    LiveMeetings next = liveMeetingsFrom(_watch->result(), _now());
    if (state() && *state() == next) return;
    setState(std::move(next));
}

const Provider<std::shared_ptr<LiveMeetingsStream>> liveMeetingsProvider(
    QStringLiteral("liveMeetingsProvider"), [](Ref &ref) -> std::shared_ptr<LiveMeetingsStream> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        if (!orgId) return nullptr;
        auto db = ref.watch(local_db::orgDbProvider(*orgId));
        return std::make_shared<LiveMeetingsStream>(db, ref.watch(clockProvider));
    });

const ProviderFamily<std::optional<LiveMeeting>, QString> liveMeetingProvider(
    QStringLiteral("liveMeetingProvider"), [](Ref &ref, const QString &conversationId) -> std::optional<LiveMeeting> {
        const auto stream = ref.watch(liveMeetingsProvider);
        if (!stream || !stream->state()) return std::nullopt;
        if (const LiveMeeting *m = stream->state()->of(conversationId)) return *m;
        return std::nullopt;
    });

MeetingCardStream::MeetingCardStream(std::shared_ptr<local_db::OrgDatabase> database, const QString &callId)
    : _database(std::move(database)) {
    static const QString sql = QStringLiteral(
        "SELECT * FROM messages WHERE kind = 'meeting' AND call_session_id = ?1 AND deleted_at IS NULL "
        "ORDER BY created_at DESC LIMIT 1");
    _watch = _database->watch(sql, {callId}, {QStringLiteral("messages")});
    connect(_watch.get(), &local_db::QueryWatch::resultChanged, this, &MeetingCardStream::take);
}

MeetingCardStream::~MeetingCardStream() = default;

void MeetingCardStream::take() {
    MeetingCardState next;
    next.loaded = true;
    const std::vector<local_db::MessageRow> rows = local_db::watchedRows(_database->messages(), *_watch);
    if (!rows.empty()) {
        Message message = sync::messageFromRow(rows.front());
        MeetingSummary summary = MeetingSummary::parse(message.body);
        next.card = MeetingCard{std::move(message), std::move(summary)};
    }
    if (state() == next) return;
    setState(std::move(next));
}

std::shared_ptr<MeetingCardStream> watchMeetingCardForCall(std::shared_ptr<local_db::OrgDatabase> database,
                                                           const QString &callId) {
    return std::make_shared<MeetingCardStream>(std::move(database), callId);
}

const ProviderFamily<std::shared_ptr<MeetingCardStream>, QString> meetingCardForCallProvider(
    QStringLiteral("meetingCardForCallProvider"),
    [](Ref &ref, const QString &callId) -> std::shared_ptr<MeetingCardStream> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        if (!orgId) return nullptr;
        return watchMeetingCardForCall(ref.watch(local_db::orgDbProvider(*orgId)), callId);
    });

std::optional<MeetingCard> currentMeetingCard(const std::shared_ptr<MeetingCardStream> &stream) {
    if (!stream) return std::nullopt;
    return stream->state().card;
}

}  // namespace vantery::calls
