#pragma once

// The live meetings of the current organisation, kept current from the messages table, and the
// live meeting of one conversation (the conversation list marks its rows with it).

#include <memory>
#include <optional>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/calls/domain/meeting_summary.h"

namespace vantery {
namespace local_db {
class GeneratedDatabase;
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

}  // namespace vantery::calls
