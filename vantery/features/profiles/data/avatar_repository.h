#pragma once

// The avatar service ("files-avatar"): presigned uploads confirmed by the service, signed
// download links, removal. Every failure comes out through mapAvatarError.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <memory>
#include <optional>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/profiles/domain/avatar_target.h"

namespace vantery {

class SignedLinkClient;
class SupabaseClient;

struct AvatarUrl {
    QString url;
    QDateTime expiresAt;
};

class AvatarRepository {
public:
    virtual ~AvatarRepository() = default;
    // The new stored key.
    virtual QCoro::Task<QString> upload(QByteArray bytes, QString contentType, std::optional<QString> id,
                                        AvatarTarget target) = 0;
    // By lookup text; none for an item without a picture; references without an answered item
    // are absent.
    virtual QCoro::Task<QHash<QString, std::optional<AvatarUrl>>> download(QList<AvatarRef> refs) = 0;
    virtual QCoro::Task<void> remove(AvatarTarget target, std::optional<QString> id) = 0;
};

class SupabaseAvatarRepository final : public AvatarRepository {
public:
    SupabaseAvatarRepository(SupabaseClient *client, std::shared_ptr<SignedLinkClient> uploads)
        : _client(client), _uploads(std::move(uploads)) {}
    QCoro::Task<QString> upload(QByteArray bytes, QString contentType, std::optional<QString> id,
                                AvatarTarget target) override;
    QCoro::Task<QHash<QString, std::optional<AvatarUrl>>> download(QList<AvatarRef> refs) override;
    QCoro::Task<void> remove(AvatarTarget target, std::optional<QString> id) override;

private:
    QCoro::Task<QJsonObject> invoke(QJsonObject body);
    QCoro::Task<void> put(QUrl url, QJsonObject headers, QByteArray bytes, QString contentType);
    SupabaseClient *_client;
    std::shared_ptr<SignedLinkClient> _uploads;
};

// The app error of a failure of the avatar service.
AppException mapAvatarError(std::exception_ptr error);

// The client of presigned uploads (the app's signed-link client).
extern const Provider<std::shared_ptr<SignedLinkClient>> avatarUploadHttpProvider;
extern const Provider<std::shared_ptr<AvatarRepository>> avatarRepositoryProvider;

}  // namespace vantery
