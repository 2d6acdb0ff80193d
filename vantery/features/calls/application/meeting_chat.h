#pragma once

// The meeting chat's unseen replies: the newest reply in the meeting message's thread, the time
// of the newest one the user has seen in this call, and whether newer ones arrived. Times are
// the messages table's creation times (microseconds).

#include <QtCore/QString>
#include <memory>
#include <optional>

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"

namespace vantery {
namespace local_db {
class GeneratedDatabase;
class QueryWatch;
}  // namespace local_db
}  // namespace vantery

namespace vantery::calls {

// Whether the first result came, and the newest reply's time (none: no reply yet).
struct LatestReplyState {
    bool loaded = false;
    std::optional<qint64> latest;
    bool operator==(const LatestReplyState &) const = default;
};

// The newest reply to `rootId` that is not deleted and, when the user is known, not the user's own.
class LatestMeetingReplyStream final : public Controller<LatestReplyState> {
    Q_OBJECT
public:
    LatestMeetingReplyStream(std::shared_ptr<local_db::GeneratedDatabase> database, const QString &rootId,
                             const std::optional<QString> &userId);
    ~LatestMeetingReplyStream() override;

private:
    void take();
    std::unique_ptr<local_db::QueryWatch> _watch;
};

std::shared_ptr<LatestMeetingReplyStream> watchLatestMeetingReply(std::shared_ptr<local_db::GeneratedDatabase> database,
                                                                  const QString &rootId,
                                                                  const std::optional<QString> &userId);

// The seen marker of one call: the newest reply time the user has seen, none at first. It never
// moves backwards.
class MeetingChatSeen final : public Controller<std::optional<qint64>> {
    Q_OBJECT
public:
    // Only the first seed acts; none counts as 0, so every reply counts until seen.
    void seed(std::optional<qint64> time);
    void seen(std::optional<qint64> time);
};

// A newest-reply value: none while loading, else the time or none without replies.
using MeetingChatLatest = std::optional<std::optional<qint64>>;

// None without a current organisation.
extern const ProviderFamily<std::shared_ptr<LatestMeetingReplyStream>, QString> meetingChatLatestReplyProvider;
// Loading until the call's meeting card is known, then the newest reply of its thread.
extern const ProviderFamily<MeetingChatLatest, QString> meetingChatLatestForCallProvider;
// Lives as long as the container: reopening the chat in the same call keeps the baseline.
extern const ProviderFamily<std::shared_ptr<MeetingChatSeen>, QString> meetingChatSeenProvider;
extern const ProviderFamily<bool, QString> meetingChatUnreadProvider;

// What a newest-reply stream holds now.
MeetingChatLatest latestOf(const std::shared_ptr<LatestMeetingReplyStream> &stream);
// True when a newest reply is known and the seen marker, once set, is earlier.
bool meetingChatUnread(const MeetingChatLatest &latest, const std::optional<qint64> &seen);

}  // namespace vantery::calls
