#pragma once

// The GIF feature's services and state: the service client and repository, saved GIFs, the
// autoplay choice, the organisation's GIF settings and whether GIFs are offered at all.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <memory>
#include <optional>

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/gifs/data/gif_repository.h"
#include "vantery/features/gifs/data/user_gifs_repository.h"
#include "vantery/features/gifs/domain/gif_records.h"

namespace vantery {
class HttpClient;
class PrefsStore;
class GifAnimationBudget;
}  // namespace vantery

namespace vantery::gifs {

// The service settings of this build (environment first); registers the key as a log secret
// and the media hosts for every URL check.
extern const Provider<GifServiceConfig> gifServiceConfigProvider;
extern const Provider<QString> klipyApiKeyProvider;
// The HTTP client GIF requests and pictures go through.
extern const Provider<std::shared_ptr<HttpClient>> gifHttpProvider;
// Null without a service key.
extern const Provider<std::shared_ptr<GifProvider>> gifProviderProvider;
// Null without a service key.
extern const Provider<std::shared_ptr<GifRepository>> gifRepositoryProvider;
extern const Provider<std::shared_ptr<UserGifsRepository>> userGifsRepositoryProvider;
extern const Provider<std::shared_ptr<GifSettingsRepository>> gifSettingsRepositoryProvider;

class SavedGifsController final : public Controller<SavedGifs> {
    Q_OBJECT
public:
    using NowFn = std::function<QDateTime()>;
    SavedGifsController(std::optional<QString> userId, std::shared_ptr<UserGifsRepository> repo,
                        std::shared_ptr<PrefsStore> prefs, NowFn now = {});
    ~SavedGifsController() override;

    // Reads the backend unless the last read is younger than `minIntervalSecs`.
    QCoro::Task<void> refresh(qint64 minIntervalSecs = 0);
    QCoro::Task<void> setFavorite(SavedGif gif, bool on);
    QCoro::Task<void> remove(SavedGifKind kind, SavedGif gif);
    QCoro::Task<void> clearRecent();
    // After a GIF was sent: first in the recent list, kept to 50; no backend call.
    void noteSent(const MessageGif &gif);

private:
    QCoro::Task<void> remember();
    void put(SavedGifs next);
    std::optional<QString> _userId;
    std::shared_ptr<UserGifsRepository> _repo;
    std::shared_ptr<PrefsStore> _prefs;
    NowFn _now;
    std::optional<QDateTime> _lastRead;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
extern const Provider<std::shared_ptr<SavedGifsController>> savedGifsProvider;

class GifAutoplayController final : public Controller<GifAutoplay> {
    Q_OBJECT
public:
    GifAutoplayController(std::optional<QString> userId, std::shared_ptr<GifSettingsRepository> repo,
                          std::shared_ptr<PrefsStore> prefs);
    ~GifAutoplayController() override;
    QCoro::Task<void> set(GifAutoplay value);

private:
    QCoro::Task<void> load();
    std::optional<QString> _userId;
    std::shared_ptr<GifSettingsRepository> _repo;
    std::shared_ptr<PrefsStore> _prefs;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
extern const Provider<std::shared_ptr<GifAutoplayController>> gifAutoplayProvider;

class OrgGifSettingsController final : public Controller<std::optional<OrgGifSettings>> {
    Q_OBJECT
public:
    void set(std::optional<OrgGifSettings> value);
};
// The local organisation row's GIF columns; none without a row.
extern const ProviderFamily<std::shared_ptr<OrgGifSettingsController>, QString> orgGifSettingsRowProvider;
// The current organisation's settings; enabled with pg13 when unknown.
extern const Provider<OrgGifSettings> orgGifSettingsLiveProvider;
extern const Provider<GifContentRating> gifRatingProvider;
// False without a service key; else whether the organisation allows GIFs.
extern const Provider<bool> gifsAvailableProvider;
// At most 12 GIFs animate at once across the app.
extern const Provider<std::shared_ptr<GifAnimationBudget>> gifAnimationBudgetProvider;


}  // namespace vantery::gifs
