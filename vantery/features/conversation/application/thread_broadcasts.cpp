#include "vantery/features/conversation/application/thread_broadcasts.h"

#include <QtCore/QRegularExpression>

#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/models/chat/message_text.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {
QSet<QString> idsFrom(const local_db::SqlResultSet &rows) {
    QSet<QString> out;
    for (const auto &row : rows.rows) {
        if (!row.empty()) {
            if (const auto *id = std::get_if<QString>(&row[0])) out.insert(*id);
        }
    }
    return out;
}
}  // namespace

const ProviderFamily<std::shared_ptr<BroadcastRepliesStream>, QString> threadBroadcastRepliesProvider(
    QStringLiteral("threadBroadcastRepliesProvider"),
    [](Ref &ref, const QString &rootId) -> std::shared_ptr<BroadcastRepliesStream> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        if (!orgId) return nullptr;
        auto db = ref.watch(local_db::orgDbProvider(*orgId));
        if (!db) return nullptr;
        return std::make_shared<BroadcastRepliesStream>(
            db,
            QStringLiteral("SELECT broadcast_of_id FROM messages WHERE broadcast_root_id = ? "
                           "AND deleted_at IS NULL AND broadcast_of_id IS NOT NULL"),
            local_db::SqlArgs{rootId}, QSet<QString>{QStringLiteral("messages")}, &idsFrom);
    });

std::optional<QString> broadcastExcerpt(const std::optional<Message> &root, const QString &standIn) {
    if (!root || root->deletedAt) return std::nullopt;
    QString text = messagePlainText(root->body).trimmed();
    const qsizetype lineBreak = text.indexOf(QLatin1Char('\n'));
    if (lineBreak >= 0) text = text.left(lineBreak);
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    text.replace(spaces, QStringLiteral(" "));
    if (text.isEmpty()) return standIn.isEmpty() ? std::nullopt : std::optional<QString>(standIn);
    if (text.size() <= 120) return text;
    return text.left(120);
}

QString broadcastLabel(const AppLocalizations &l10n, const std::optional<Message> &root, const QString &standIn) {
    if (root && !root->deletedAt && root->kind == MessageKind::meeting) return l10n.messagesBroadcastLabelMeeting();
    const std::optional<QString> excerpt = broadcastExcerpt(root, standIn);
    if (!excerpt) return l10n.messagesBroadcastLabelNoRoot();
    return l10n.messagesBroadcastLabel(*excerpt);
}

QString broadcastSentLabel(const AppLocalizations &l10n, const std::optional<QString> &channelName) {
    if (channelName) return l10n.messagesBroadcastSentToChannel(*channelName);
    return l10n.messagesBroadcastSentToConversation();
}

}  // namespace vantery
