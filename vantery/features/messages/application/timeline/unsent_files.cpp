/*
 * Keeps the table of files by message id that rows read until the message is stored, and registers
 * one shared instance that stays alive without watchers.
 */
#include "vantery/features/messages/application/timeline/unsent_files.h"

#include "vantery/core/providers/provider_container.h"

namespace vantery::messages {

void UnsentFiles::put(const QString &messageId, QList<FileInfo> files) {
    // An empty list leaves no entry, so count() covers only messages that have files.
    if (files.isEmpty()) {
        _files.remove(messageId);
        return;
    }
    _files.insert(messageId, std::move(files));
}

void UnsentFiles::drop(const QString &messageId) { _files.remove(messageId); }

const Provider<std::shared_ptr<UnsentFiles>> unsentFilesProvider(
    QStringLiteral("unsentFilesProvider"), [](Ref &) { return std::make_shared<UnsentFiles>(); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::messages
