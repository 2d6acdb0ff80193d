/*
 * Gives the installation a lasting random id, read from the preferences or created on first use,
 * and wraps it as a request header.
 */
#include "vantery/core/device/installation_id.h"

#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"

#include <QtCore/QUuid>

namespace vantery {

QString installationIdOf(PrefsStore &store) {
    const QString key = QString::fromLatin1(kInstallationIdKey);
    if (auto stored = store.getString(key); stored && !stored->isEmpty()) {
        return *stored;
    }
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Not awaited: a failed write only means a new id at the next start.
    [](PrefsStore &s, QString k, QString v) -> QCoro::Task<void> {
        // Nobody awaits this task, so failures end here. Key and value are parameters because the
        // coroutine keeps those, while captures would go with the temporary lambda; the store is
        // only referenced and must outlive the write.
        try {
            co_await s.setString(k, v);
        } catch (...) {
        }
    }(store, key, id);
    return id;
}

std::optional<QMap<QString, QString>> supabaseHeaders(const QString &id) {
    if (id.isEmpty()) {
        return std::nullopt;
    }
    return QMap<QString, QString>{{QString::fromLatin1(kInstallationHeader), id}};
}

const Provider<QString> installationIdProvider(QStringLiteral("installationIdProvider"), [](Ref &ref) {
    return installationIdOf(*ref.watch(prefsStoreProvider));
});

}  // namespace vantery
