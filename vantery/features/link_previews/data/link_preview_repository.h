#pragma once

// The app's side of link previews: the backend's "link-preview" function (previews of a
// draft's links, image download addresses, fresh code-host cards), the removal procedure and
// the one local write of a message's previews.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/chat/link_preview.h"
#include "vantery/features/link_previews/domain/composer_link_preview.h"

namespace vantery {

class SupabaseClient;
namespace local_db {
class OrgDatabase;
}

// Fresh code-host previews: message id -> link -> preview.
using GitHubCards = QHash<QString, QHash<QString, LinkPreview>>;

class LinkPreviewRepository {
public:
    virtual ~LinkPreviewRepository() = default;
    virtual QCoro::Task<QList<ComposerLinkPreview>> preview(QString conversationId, QStringList urls) = 0;
    virtual QCoro::Task<std::optional<QList<LinkPreview>>> remove(QString messageId, QString url) = 0;
    virtual QCoro::Task<QHash<QString, QUrl>> imageLinks(QStringList messageIds) = 0;
    virtual QCoro::Task<GitHubCards> gitHubCards(QStringList messageIds) = 0;
};

// Every failure is raised as the app's error (AppException).
class SupabaseLinkPreviewRepository final : public LinkPreviewRepository {
public:
    using LanguageFn = std::function<QString()>;
    static inline const QString kFunction = QStringLiteral("link-preview");

    SupabaseLinkPreviewRepository(SupabaseClient *client, LanguageFn language);

    QCoro::Task<QList<ComposerLinkPreview>> preview(QString conversationId, QStringList urls) override;
    QCoro::Task<std::optional<QList<LinkPreview>>> remove(QString messageId, QString url) override;
    QCoro::Task<QHash<QString, QUrl>> imageLinks(QStringList messageIds) override;
    QCoro::Task<GitHubCards> gitHubCards(QStringList messageIds) override;

private:
    QCoro::Task<QJsonObject> call(QJsonObject body);
    SupabaseClient *_client;
    LanguageFn _language;
};

// Sets only the row's link_previews column: NULL for an absent or empty list.
QCoro::Task<void> writeMessageLinkPreviews(std::shared_ptr<local_db::OrgDatabase> db, QString messageId,
                                           std::optional<QList<LinkPreview>> previews);

}  // namespace vantery
