/*
 * Resolves the app behind a message's card, with its name and whether it is inactive; a message
 * without an app id gives nothing.
 */
#include "vantery/features/cards/application/card_app.h"

#include "vantery/core/models/chat/message.h"

namespace vantery {

std::optional<CardApp> cardAppOf(const Message &message, const AppDirectory &apps) {
    if (!message.appId) return std::nullopt;
    CardApp out;
    out.appId = *message.appId;
    out.app = apps.app(message.appId);
    // An app absent from the directory still gives a result, carrying its id but no name taken
    // from there.
    if (out.app) {
        out.name = out.app->name;
        out.inactive = out.app->disabledAt.has_value() || out.app->deletedAt.has_value();
    }
    // A missing installation does not make the app inactive.
    if (const std::optional<AppInstallation> installed = apps.installationOf(*message.appId)) {
        out.inactive = out.inactive || installed->status != AppInstallStatus::active;
    }
    return out;
}

}  // namespace vantery
