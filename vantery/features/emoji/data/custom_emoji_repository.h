#pragma once

// Custom emoji operations: the backend ("files-emoji" and four procedures) and the repository the
// screens use, which mirrors each successful change into the organisation database at once.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/models/emoji/custom_emoji.h"

namespace vantery {

class SignedLinkClient;
class SupabaseClient;
namespace local_db {
class OrgDatabase;
}

struct CustomEmojiUrls {
    QUrl stillUrl;
    std::optional<QUrl> animUrl;
    std::optional<QDateTime> expiresAt;
    friend bool operator==(const CustomEmojiUrls &, const CustomEmojiUrls &) = default;
};

class CustomEmojiRepository {
public:
    virtual ~CustomEmojiRepository() = default;
    // The new emoji row as the backend returned it.
    virtual QCoro::Task<QJsonObject> upload(QByteArray bytes, QString contentType, QString name, QString orgId) = 0;
    virtual QCoro::Task<std::optional<QJsonObject>> rename(QString id, QString name) = 0;
    virtual QCoro::Task<void> retire(QString id) = 0;
    virtual QCoro::Task<void> purge(QString id) = 0;
    virtual QCoro::Task<void> setPolicy(QString orgId, EmojiPolicy policy) = 0;
    // Signed links by emoji id; ids the backend knows no links for are absent.
    virtual QCoro::Task<QHash<QString, CustomEmojiUrls>> urls(QStringList ids) = 0;
};

class SupabaseCustomEmojiRepository final : public CustomEmojiRepository {
public:
    SupabaseCustomEmojiRepository(SupabaseClient *client, std::shared_ptr<SignedLinkClient> uploads)
        : _client(client), _uploads(std::move(uploads)) {}
    QCoro::Task<QJsonObject> upload(QByteArray bytes, QString contentType, QString name, QString orgId) override;
    QCoro::Task<std::optional<QJsonObject>> rename(QString id, QString name) override;
    QCoro::Task<void> retire(QString id) override;
    QCoro::Task<void> purge(QString id) override;
    QCoro::Task<void> setPolicy(QString orgId, EmojiPolicy policy) override;
    QCoro::Task<QHash<QString, CustomEmojiUrls>> urls(QStringList ids) override;

private:
    QCoro::Task<QJsonObject> invoke(QJsonObject body);
    QCoro::Task<QJsonValue> rpc(QString name, QJsonObject params);
    QCoro::Task<void> put(QUrl url, QJsonObject headers, QByteArray bytes, QString contentType);
    SupabaseClient *_client;
    std::shared_ptr<SignedLinkClient> _uploads;
};

class LocalCustomEmojiRepository final : public CustomEmojiRepository {
public:
    using NowFn = std::function<QDateTime()>;
    LocalCustomEmojiRepository(std::shared_ptr<CustomEmojiRepository> remote, std::shared_ptr<local_db::OrgDatabase> db,
                               NowFn now)
        : _remote(std::move(remote)), _db(std::move(db)), _now(std::move(now)) {}
    QCoro::Task<QJsonObject> upload(QByteArray bytes, QString contentType, QString name, QString orgId) override;
    QCoro::Task<std::optional<QJsonObject>> rename(QString id, QString name) override;
    QCoro::Task<void> retire(QString id) override;
    QCoro::Task<void> purge(QString id) override;
    QCoro::Task<void> setPolicy(QString orgId, EmojiPolicy policy) override;
    QCoro::Task<QHash<QString, CustomEmojiUrls>> urls(QStringList ids) override;

private:
    std::shared_ptr<CustomEmojiRepository> _remote;
    std::shared_ptr<local_db::OrgDatabase> _db;
    NowFn _now;
};

// A failure of a custom emoji call as the app error, worded by its problem when the code names one.
AppException mapCustomEmojiError(std::exception_ptr error);

}  // namespace vantery
