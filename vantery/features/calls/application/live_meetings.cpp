#include "vantery/features/calls/application/live_meetings.h"

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/providers/provider_container.h"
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

}  // namespace vantery::calls
