#pragma once

#include "vantery/core/providers/provider.h"

#include <QtCore/QMap>
#include <QtCore/QString>

#include <optional>

namespace vantery {

class PrefsStore;

// The preferences key of the installation id.
inline constexpr auto kInstallationIdKey = "push.installation_id";
// The request header that carries it.
inline constexpr auto kInstallationHeader = "x-vantery-installation";

// The installation id stored in `store`; a new random UUID is made and stored (without
// waiting for the write) when none or an empty text is stored.
QString installationIdOf(PrefsStore &store);

// The one installation header for `id`; none for an empty id.
std::optional<QMap<QString, QString>> supabaseHeaders(const QString &id);

// The installation id of the store of prefsStoreProvider.
extern const Provider<QString> installationIdProvider;

}  // namespace vantery
