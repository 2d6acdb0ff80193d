#pragma once

// The live meetings of the current organisation, kept current from the messages table, and the
// live meeting of one conversation (the conversation list marks its rows with it); the meeting
// message of one call.

#include <memory>
#include <optional>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/models/chat/message.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/calls/domain/meeting_summary.h"

namespace vantery {
namespace local_db {
class GeneratedDatabase;
class OrgDatabase;
class QueryWatch;
}  // namespace local_db
}  // namespace vantery

namespace vantery::calls {

// None before the first result; a new value only when the meetings changed.
class LiveMeetingsStream final : public Controller<std::optional<LiveMeetings>> {
    Q_OBJECT
public:
    // The query's cut-off is taken once, now; the day limit itself is applied at every result.
    LiveMeetingsStream(std::shared_ptr<local_db::GeneratedDatabase> database, NowFn now);
    ~LiveMeetingsStream() override;

private:
    void take();
    std::shared_ptr<local_db::GeneratedDatabase> _database;
    NowFn _now;
    std::unique_ptr<local_db::QueryWatch> _watch;
};

// None without a current organisation.
extern const Provider<std::shared_ptr<LiveMeetingsStream>> liveMeetingsProvider;
// The live meeting of one conversation; none while unknown. Rebuilds only when that entry changes.
extern const ProviderFamily<std::optional<LiveMeeting>, QString> liveMeetingProvider;

// A call's meeting message and its summary.
struct MeetingCard {
    Message message;
    MeetingSummary summary;
    bool operator==(const MeetingCard &other) const { return message == other.message && summary == other.summary; }
};

// Whether the first result came, and the card it found (none: the call has no meeting message).
struct MeetingCardState {
    bool loaded = false;
    std::optional<MeetingCard> card;
    bool operator==(const MeetingCardState &) const = default;
};

// The newest meeting message of one call, thread replies included; a new value only when it changed.
class MeetingCardStream final : public Controller<MeetingCardState> {
    Q_OBJECT
public:
    MeetingCardStream(std::shared_ptr<local_db::OrgDatabase> database, const QString &callId);
    ~MeetingCardStream() override;

private:
    void take();
    std::shared_ptr<local_db::OrgDatabase> _database;
    std::unique_ptr<local_db::QueryWatch> _watch;
};

std::shared_ptr<MeetingCardStream> watchMeetingCardForCall(std::shared_ptr<local_db::OrgDatabase> database,
                                                           const QString &callId);
// None without a current organisation.
extern const ProviderFamily<std::shared_ptr<MeetingCardStream>, QString> meetingCardForCallProvider;
// The card's current value: none until it is known.
std::optional<MeetingCard> currentMeetingCard(const std::shared_ptr<MeetingCardStream> &stream);

}  // namespace vantery::calls
