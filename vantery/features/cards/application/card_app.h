#pragma once

// The app behind an app card, from the organisation's app directory.

#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/apps/app_directory.h"

namespace vantery {

struct Message;

struct CardApp {
    std::optional<QString> name;  // none when the app is not in the directory
    QString appId;
    std::optional<OrgApp> app;
    // Disabled or deleted, or installed with a status other than active.
    bool inactive = false;
    bool operator==(const CardApp &) const = default;
};

// None for a message no app sent.
std::optional<CardApp> cardAppOf(const Message &message, const AppDirectory &apps);

}  // namespace vantery
