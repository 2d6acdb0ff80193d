#pragma once

// The backend side of saved GIFs (table "user_gifs" and its procedures) and of the GIF
// settings (the user's autoplay choice, the organisation's switch and rating).

#include <QCoroTask>
#include <memory>

#include "vantery/features/gifs/domain/gif_records.h"

namespace vantery {
class SupabaseClient;
}

namespace vantery::gifs {

class UserGifsRepository {
public:
    virtual ~UserGifsRepository() = default;
    // Both lists, newest first, from at most 250 rows; the flag is set.
    virtual QCoro::Task<SavedGifs> fetch() = 0;
    // "favorites_full" when the backend holds the limit.
    virtual QCoro::Task<void> addFavorite(SavedGif gif) = 0;
    virtual QCoro::Task<void> remove(SavedGifKind kind, QString provider, QString id) = 0;
    virtual QCoro::Task<void> clearRecent() = 0;
};

class SupabaseUserGifsRepository final : public UserGifsRepository {
public:
    explicit SupabaseUserGifsRepository(SupabaseClient *client) : _client(client) {}
    QCoro::Task<SavedGifs> fetch() override;
    QCoro::Task<void> addFavorite(SavedGif gif) override;
    QCoro::Task<void> remove(SavedGifKind kind, QString provider, QString id) override;
    QCoro::Task<void> clearRecent() override;

private:
    SupabaseClient *_client;
};

class GifSettingsRepository {
public:
    virtual ~GifSettingsRepository() = default;
    virtual QCoro::Task<GifAutoplay> fetchAutoplay(QString userId) = 0;
    virtual QCoro::Task<void> setAutoplay(QString userId, GifAutoplay autoplay) = 0;
    virtual QCoro::Task<OrgGifSettings> fetchOrg(QString orgId) = 0;
    virtual QCoro::Task<void> setOrgEnabled(QString orgId, bool enabled) = 0;
    virtual QCoro::Task<void> setOrgRating(QString orgId, GifContentRating rating) = 0;
};

class SupabaseGifSettingsRepository final : public GifSettingsRepository {
public:
    explicit SupabaseGifSettingsRepository(SupabaseClient *client) : _client(client) {}
    QCoro::Task<GifAutoplay> fetchAutoplay(QString userId) override;
    QCoro::Task<void> setAutoplay(QString userId, GifAutoplay autoplay) override;
    QCoro::Task<OrgGifSettings> fetchOrg(QString orgId) override;
    QCoro::Task<void> setOrgEnabled(QString orgId, bool enabled) override;
    QCoro::Task<void> setOrgRating(QString orgId, GifContentRating rating) override;

private:
    QCoro::Task<void> updateOrg(QString orgId, QJsonObject changes);
    SupabaseClient *_client;
};

// The error of a full favourites list.
std::exception_ptr favoritesFullError(std::exception_ptr cause = nullptr);

}  // namespace vantery::gifs
