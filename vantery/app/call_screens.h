#pragma once

#include <QtCore/QString>
#include <optional>

namespace vantery {

class ProviderContainer;

// A meeting's title: its channel's name ("# general") once the conversation list has it.
std::optional<QString> meetingChannelName(ProviderContainer &container, const QString &conversationId);

// Registers "CallScreen" ("/call/:id", "?answer=1" answers a ring). Idempotent.
void registerCallScreens();

}  // namespace vantery
