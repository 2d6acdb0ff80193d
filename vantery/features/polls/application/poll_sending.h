#pragma once

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>

#include "vantery/features/polls/domain/poll_draft.h"

namespace vantery::messages {
class RoomTimelineController;
}

namespace vantery::polls {

// The queued payload of a draft as the timeline's poll send takes it.
QJsonObject pollPayloadJson(const PollDraft &draft, const QDateTime &now);

// Checks the draft again and hands it to the timeline as a poll message; false (and nothing sent)
// when it is not valid at `now`.
QCoro::Task<bool> sendPollDraft(messages::RoomTimelineController &timeline, PollDraft draft, QDateTime now);

}  // namespace vantery::polls
