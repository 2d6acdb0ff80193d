#include "vantery/features/calls/application/meeting_chat.h"

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/calls/application/live_meetings.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery::calls {

LatestMeetingReplyStream::LatestMeetingReplyStream(std::shared_ptr<local_db::GeneratedDatabase> database,
                                                   const QString &rootId, const std::optional<QString> &userId) {
    // One's own replies never count as news.
    static const QString anyone =
        QStringLiteral("SELECT MAX(created_at) FROM messages WHERE parent_id = ?1 AND deleted_at IS NULL");
    static const QString others = anyone + QStringLiteral(" AND (sender_id IS NULL OR sender_id <> ?2)");
    local_db::SqlArgs args{rootId};
    if (userId) args.push_back(*userId);
    _watch = database->watch(userId ? others : anyone, std::move(args), {QStringLiteral("messages")});
    connect(_watch.get(), &local_db::QueryWatch::resultChanged, this, &LatestMeetingReplyStream::take);
}

LatestMeetingReplyStream::~LatestMeetingReplyStream() = default;

void LatestMeetingReplyStream::take() {
    LatestReplyState next;
    next.loaded = true;
    const local_db::SqlResultSet &result = _watch->result();
    if (!result.rows.empty() && !result.rows.front().empty()) {
        const local_db::SqlValue &value = result.rows.front().front();
        if (const auto *n = std::get_if<qint64>(&value)) next.latest = *n;
    }
    if (state() == next) return;
    setState(next);
}

std::shared_ptr<LatestMeetingReplyStream> watchLatestMeetingReply(std::shared_ptr<local_db::GeneratedDatabase> database,
                                                                  const QString &rootId,
                                                                  const std::optional<QString> &userId) {
    return std::make_shared<LatestMeetingReplyStream>(std::move(database), rootId, userId);
}

void MeetingChatSeen::seed(std::optional<qint64> time) {
    if (state()) return;
    setState(time.value_or(0));
}

void MeetingChatSeen::seen(std::optional<qint64> time) {
    if (!time || (state() && *state() >= *time)) return;
    setState(time);
}

MeetingChatLatest latestOf(const std::shared_ptr<LatestMeetingReplyStream> &stream) {
    if (!stream) return std::optional<qint64>();  // nothing to load: no replies
    if (!stream->state().loaded) return std::nullopt;
    return stream->state().latest;
}

bool meetingChatUnread(const MeetingChatLatest &latest, const std::optional<qint64> &seen) {
    if (!latest || !*latest || !seen) return false;
    return *seen < **latest;
}

const ProviderFamily<std::shared_ptr<LatestMeetingReplyStream>, QString> meetingChatLatestReplyProvider(
    QStringLiteral("meetingChatLatestReplyProvider"),
    [](Ref &ref, const QString &rootId) -> std::shared_ptr<LatestMeetingReplyStream> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        if (!orgId) return nullptr;
        return watchLatestMeetingReply(ref.watch(local_db::orgDbProvider(*orgId)), rootId,
                                       ref.watch(currentUserIdProvider));
    });

// Follows only the card's message id, not each change of its summary.
const ProviderFamily<std::optional<QString>, QString> meetingChatRootProvider(
    QStringLiteral("meetingChatRootProvider"), [](Ref &ref, const QString &callId) -> std::optional<QString> {
        const std::optional<MeetingCard> card = currentMeetingCard(ref.watch(meetingCardForCallProvider(callId)));
        if (!card) return std::nullopt;
        return card->message.id;
    });

const ProviderFamily<MeetingChatLatest, QString> meetingChatLatestForCallProvider(
    QStringLiteral("meetingChatLatestForCallProvider"), [](Ref &ref, const QString &callId) -> MeetingChatLatest {
        const std::optional<QString> root = ref.watch(meetingChatRootProvider(callId));
        if (!root) return std::nullopt;
        return latestOf(ref.watch(meetingChatLatestReplyProvider(*root)));
    });

const ProviderFamily<std::shared_ptr<MeetingChatSeen>, QString> meetingChatSeenProvider(
    QStringLiteral("meetingChatSeenProvider"),
    [](Ref &, const QString &) { return std::make_shared<MeetingChatSeen>(); }, ProviderLifetime::KeepAlive);

const ProviderFamily<bool, QString> meetingChatUnreadProvider(
    QStringLiteral("meetingChatUnreadProvider"), [](Ref &ref, const QString &callId) -> bool {
        const auto seen = ref.watch(meetingChatSeenProvider(callId));
        return meetingChatUnread(ref.watch(meetingChatLatestForCallProvider(callId)), seen->state());
    });

}  // namespace vantery::calls
