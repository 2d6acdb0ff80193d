/*
 * Turns a valid poll draft into a JSON payload and a text body and sends both through the
 * timeline.
 */
#include "vantery/features/polls/application/poll_sending.h"

#include <QtCore/QJsonDocument>

#include "vantery/features/messages/application/timeline/room_timeline_controller.h"

namespace vantery::polls {

QJsonObject pollPayloadJson(const PollDraft &draft, const QDateTime &now) {
    // Goes through JSON text to get from the payload's own JSON type to Qt's.
    return QJsonDocument::fromJson(QByteArray::fromStdString(draft.toPayload(now).toJson().dump())).object();
}

QCoro::Task<bool> sendPollDraft(messages::RoomTimelineController &timeline, PollDraft draft, QDateTime now) {
    // Check and payload use the same now, so no closing time can pass between them.
    if (!draft.check(now).isValid()) {
        co_return false;
    }
    const QJsonObject payload = pollPayloadJson(draft, now);
    const QString body = pollFallback(draft.cleanQuestion());
    auto sending = timeline.sendPoll(payload, body);
    co_await std::move(sending);
    co_return true;
}

}  // namespace vantery::polls
