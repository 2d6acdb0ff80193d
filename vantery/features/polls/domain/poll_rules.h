#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <optional>

namespace vantery {
struct Message;
}

namespace vantery::polls {

// Only the member who sent a poll closes it, and only while it is open: not deleted, a member's
// (not an app's) supported poll card, no closed time in its state, its closing time not reached.
bool canClosePoll(const Message &message, const std::optional<QString> &userId, const QDateTime &now);

// The message carries a member's supported poll card.
bool isMemberPoll(const Message &message);

}  // namespace vantery::polls
