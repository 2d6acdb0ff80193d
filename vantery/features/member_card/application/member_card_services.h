#pragma once

// What the member card needs from the rest of the app: opening a direct conversation and
// going to it. The conversation list and the router bind these where the app is composed.

#include <QCoroTask>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>

#include "vantery/core/providers/provider.h"

namespace vantery {

// Gets or creates the direct conversation with these users in the current organisation and
// yields its id.
using OpenDirectConversation = std::function<QCoro::Task<QString>(QStringList userIds)>;
// Goes to an app location; empty when no router is around.
using GoToLocation = std::function<void(const QString &location)>;

// Unbound, opening fails with an error the card shows (never silently nothing).
extern const Provider<OpenDirectConversation> memberCardOpenDmProvider;
extern const Provider<GoToLocation> memberCardGoToProvider;

}  // namespace vantery
