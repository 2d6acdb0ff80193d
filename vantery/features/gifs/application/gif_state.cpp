/*
 * Builds the GIF feature's services and holds its state: the user's saved GIFs, the autoplay
 * choice and the organisation's settings. The two user controllers show the copy in the
 * preferences first and then read the backend, whose answer replaces it. setFavorite(), remove(),
 * clearRecent() and set() change the state at once, send the change, and on failure put the old
 * state back and rethrow. Their coroutines hold a copy of `_alive` and look at it after a wait
 * before touching members. Organisation settings are only read, from the local database, and feed
 * the rating and availability providers.
 */
#include "vantery/features/gifs/application/gif_state.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/media/animation_budget.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/http_client.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/orgs/data/local_query.h"

namespace vantery::gifs {

const Provider<GifServiceConfig> gifServiceConfigProvider(
    QStringLiteral("gifServiceConfigProvider"),
    [](Ref &) {
        GifServiceConfig config = gifServiceConfigFromBuild();
        // These two calls are side effects of building the config, so they are done before anyone
        // who watches this provider receives it.
        addLogSecret(config.key);
        setKlipyMediaHosts(config.mediaHosts);
        return config;
    },
    ProviderLifetime::KeepAlive);

const Provider<QString> klipyApiKeyProvider(QStringLiteral("klipyApiKeyProvider"),
                                            [](Ref &ref) { return ref.watch(gifServiceConfigProvider).key; });

const Provider<std::shared_ptr<HttpClient>> gifHttpProvider(
    QStringLiteral("gifHttpProvider"), [](Ref &) -> std::shared_ptr<HttpClient> { return std::make_shared<QtHttpClient>(); },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<GifProvider>> gifProviderProvider(
    QStringLiteral("gifProviderProvider"), [](Ref &ref) -> std::shared_ptr<GifProvider> {
        const QString key = ref.watch(klipyApiKeyProvider);
        const GifServiceConfig config = ref.watch(gifServiceConfigProvider);
        // Without a key or a base address there is no provider; gifRepositoryProvider passes the
        // null on, so its users must expect null too.
        if (key.isEmpty() || config.apiBase.isEmpty()) {
            return nullptr;
        }
        return std::make_shared<KlipyGifProvider>(config.apiBase, key, ref.watch(gifHttpProvider));
    });

const Provider<std::shared_ptr<GifRepository>> gifRepositoryProvider(
    QStringLiteral("gifRepositoryProvider"),
    [](Ref &ref) -> std::shared_ptr<GifRepository> {
        std::shared_ptr<GifProvider> provider = ref.watch(gifProviderProvider);
        if (!provider) {
            return nullptr;
        }
        NowFn now = ref.watch(clockProvider);
        // An empty clock function is replaced by the system clock, so the repository is given one
        // it can call.
        return std::make_shared<GifRepository>(provider, now ? now : NowFn(systemNow));
    },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<UserGifsRepository>> userGifsRepositoryProvider(
    QStringLiteral("userGifsRepositoryProvider"), [](Ref &ref) -> std::shared_ptr<UserGifsRepository> {
        return std::make_shared<SupabaseUserGifsRepository>(ref.watch(supabaseClientProvider));
    });

const Provider<std::shared_ptr<GifSettingsRepository>> gifSettingsRepositoryProvider(
    QStringLiteral("gifSettingsRepositoryProvider"), [](Ref &ref) -> std::shared_ptr<GifSettingsRepository> {
        return std::make_shared<SupabaseGifSettingsRepository>(ref.watch(supabaseClientProvider));
    });

// ---- Saved GIFs ----------------------------------------------------------------------------

SavedGifsController::SavedGifsController(std::optional<QString> userId, std::shared_ptr<UserGifsRepository> repo,
                                         std::shared_ptr<PrefsStore> prefs, NowFn now)
    : _userId(std::move(userId)), _repo(std::move(repo)), _prefs(std::move(prefs)), _now(std::move(now)) {
    // With nobody signed in the lists stay as they start: no cache is read and no refresh is
    // scheduled.
    if (!_userId) {
        return;
    }
    if (_prefs) {
        // The cached lists fill the state before the constructor returns, so something can be
        // shown before the backend answers. Text that can't be parsed is ignored.
        if (const std::optional<QString> text = _prefs->getString(savedGifsPrefsKey(*_userId))) {
            if (auto cached = SavedGifs::fromJsonText(text->toUtf8())) {
                setState(*cached);
            }
        }
    }
    QPointer<SavedGifsController> self(this);
    // Put off to the next turn of the event loop, when construction is finished. Nobody awaits
    // this task, which is why refresh() handles its own errors.
    QTimer::singleShot(0, this, [self] {
        if (self) {
            self->refresh(0);
        }
    });
}

// Waiting coroutines share ownership of the flag, so they can still read it after the controller
// is gone.
SavedGifsController::~SavedGifsController() { *_alive = false; }

void SavedGifsController::put(SavedGifs next) {
    // Setting an equal state is skipped, so listeners aren't told of a change that didn't happen.
    if (next != state()) {
        setState(std::move(next));
    }
}

QCoro::Task<void> SavedGifsController::remember() {
    if (!_userId || !_prefs) {
        co_return;
    }
    // The text is made from the state at the moment of the call; changes during the write need a
    // remember() of their own.
    auto writing = _prefs->setString(savedGifsPrefsKey(*_userId), QString::fromUtf8(state().toJsonText()));
    co_await std::move(writing);
}

QCoro::Task<void> SavedGifsController::refresh(qint64 minIntervalSecs) {
    if (!_userId || !_repo) {
        co_return;
    }
    const QDateTime now = _now ? _now() : QDateTime::currentDateTimeUtc();
    // With an interval of 60, a call 40 seconds after the last read does nothing. With 0, a second
    // read within the same second still goes through, since 0 < 0 is false.
    if (_lastRead && _lastRead->secsTo(now) < minIntervalSecs) {
        co_return;
    }
    // Noted before the fetch, so calls made while it runs are held back as well, and a failed read
    // counts like a successful one.
    _lastRead = now;
    std::shared_ptr<bool> alive = _alive;
    try {
        auto fetching = _repo->fetch();
        SavedGifs fetched = co_await std::move(fetching);
        if (!*alive) {
            co_return;
        }
        // The backend's lists replace the local ones whole; nothing is merged.
        put(fetched);
        auto writing = remember();
        co_await std::move(writing);
    } catch (...) {
        logSafe(QStringLiteral("gifs: Recent and Favorites were not read"), std::current_exception());
    }
}

// await-safe: each branch's wait is followed by `*alive` being looked at before a member (the next member in the text
// is the other branch's)
QCoro::Task<void> SavedGifsController::setFavorite(SavedGif gif, bool on) {
    // The limit is enforced only on lists that came from the backend, and not for a GIF that is
    // already a favorite, since that adds no entry. The exception is kept in the task and reaches
    // the caller when it awaits.
    if (on && !state().isFavorite(gif.id) && state().fromBackend && state().favorites.size() >= kFavoritesLimit) {
        std::rethrow_exception(favoritesFullError());
    }
    // A full copy taken before the edit; a failure puts this back.
    const SavedGifs kept = state();
    SavedGifs next = kept;
    // Removing first also serves adding: a GIF that is already a favorite moves to the front
    // instead of appearing twice.
    next.favorites.removeIf([&](const SavedGif &g) { return g.id == gif.id; });
    if (on) {
        next.favorites.prepend(gif);
    }
    put(next);
    std::shared_ptr<bool> alive = _alive;
    try {
        if (on) {
            auto adding = _repo->addFavorite(gif);
            co_await std::move(adding);
        } else {
            auto removing = _repo->remove(SavedGifKind::favorite, gif.provider, gif.id);
            co_await std::move(removing);
        }
        // If the controller died during the wait, the backend has the change but the local copy is
        // not written, because remember() reads members.
        if (*alive) {
            auto writing = remember();
            co_await std::move(writing);
        }
    } catch (...) {
        if (*alive) {
            put(kept);
        }
        // Rethrown even when the controller is gone, so the caller always learns that the change
        // failed.
        throw;
    }
}

QCoro::Task<void> SavedGifsController::remove(SavedGifKind kind, SavedGif gif) {
    std::shared_ptr<bool> alive = _alive;
    // Favorites take the path of setFavorite(), which does its own rollback and storing; the rest
    // of this method deals with recent GIFs only.
    if (kind == SavedGifKind::favorite) {
        auto unsetting = setFavorite(gif, false);
        co_await std::move(unsetting);
        co_return;
    }
    const SavedGifs kept = state();
    SavedGifs next = kept;
    next.recent.removeIf([&](const SavedGif &g) { return g.id == gif.id; });
    put(next);
    try {
        auto removing = _repo->remove(SavedGifKind::recent, gif.provider, gif.id);
        co_await std::move(removing);
        if (*alive) {
            auto writing = remember();
            co_await std::move(writing);
        }
    } catch (...) {
        if (*alive) {
            put(kept);
        }
        throw;
    }
}

QCoro::Task<void> SavedGifsController::clearRecent() {
    const SavedGifs kept = state();
    SavedGifs next = kept;
    next.recent.clear();
    // The list looks empty before the backend has agreed; an error below brings the old entries
    // back.
    put(next);
    std::shared_ptr<bool> alive = _alive;
    try {
        auto clearing = _repo->clearRecent();
        co_await std::move(clearing);
        if (*alive) {
            auto writing = remember();
            co_await std::move(writing);
        }
    } catch (...) {
        if (*alive) {
            put(kept);
        }
        throw;
    }
}

// Changes only the state and the stored copy; no request goes to the backend from here. A GIF sent
// again moves to the front and the length stays the same, while a new one in a full list pushes
// out the oldest.
void SavedGifsController::noteSent(const MessageGif &gif) {
    SavedGifs next = state();
    next.recent.removeIf([&](const SavedGif &g) { return g.id == gif.id; });
    next.recent.prepend(SavedGif::of(gif));
    while (next.recent.size() > kRecentLimit) {
        next.recent.removeLast();
    }
    put(next);
    // Runs without anyone awaiting it, so a failed write is logged here instead of being lost in
    // the task. The list keeps the new entry either way.
    auto writing = [](QPointer<SavedGifsController> self) -> QCoro::Task<void> {
        try {
            if (self) {
                auto w = self->remember();
                co_await std::move(w);
            }
        } catch (...) {
            logSafe(QStringLiteral("gifs: recent GIFs were not stored"), std::current_exception());
        }
    };
    writing(QPointer<SavedGifsController>(this));
}

const Provider<std::shared_ptr<SavedGifsController>> savedGifsProvider(
    QStringLiteral("savedGifsProvider"), [](Ref &ref) {
        const std::optional<QString> userId = ref.watch(currentUserIdProvider);
        return std::make_shared<SavedGifsController>(userId, ref.watch(userGifsRepositoryProvider),
                                                     ref.watch(prefsStoreProvider), ref.watch(clockProvider));
    });

// ---- Autoplay ------------------------------------------------------------------------------

GifAutoplayController::GifAutoplayController(std::optional<QString> userId, std::shared_ptr<GifSettingsRepository> repo,
                                             std::shared_ptr<PrefsStore> prefs)
    : Controller<GifAutoplay>(GifAutoplay::automatic),
      _userId(std::move(userId)),
      _repo(std::move(repo)),
      _prefs(std::move(prefs)) {
    if (!_userId) {
        return;
    }
    if (_prefs) {
        // Runs before load(), so the last known choice applies while the backend is being asked.
        setState(gifAutoplayFromValue(_prefs->getString(gifAutoplayPrefsKey(*_userId))));
    }
    if (_repo) {
        load();
    }
}

GifAutoplayController::~GifAutoplayController() { *_alive = false; }

QCoro::Task<void> GifAutoplayController::load() {
    std::shared_ptr<bool> alive = _alive;
    // A copy of its own, since `_userId` belongs to the controller and may be gone after a wait.
    const QString userId = *_userId;
    try {
        auto reading = _repo->fetchAutoplay(userId);
        const GifAutoplay value = co_await std::move(reading);
        if (!*alive) {
            co_return;
        }
        if (_prefs) {
            auto writing = _prefs->setString(gifAutoplayPrefsKey(userId), gifAutoplayValue(value));
            co_await std::move(writing);
        }
        // Asked again because the write above was another wait in which the controller may have
        // died.
        if (*alive && state() != value) {
            setState(value);
        }
    } catch (...) {
        logSafe(QStringLiteral("gifs: the autoplay setting was not read"), std::current_exception());
    }
}

QCoro::Task<void> GifAutoplayController::set(GifAutoplay value) {
    if (!_userId) {
        co_return;
    }
    const QString userId = *_userId;
    const GifAutoplay kept = state();
    // Shown before anything is saved; `kept` is what a failure returns to.
    setState(value);
    std::shared_ptr<bool> alive = _alive;
    std::shared_ptr<PrefsStore> prefs = _prefs;
    // The error is carried out of the handler because C++ allows no co_await inside a catch block,
    // and undoing the stored value has to wait for a write.
    std::exception_ptr failure;
    try {
        if (prefs) {
            auto writing = prefs->setString(gifAutoplayPrefsKey(userId), gifAutoplayValue(value));
            co_await std::move(writing);
        }
        if (!*alive) co_return;
        auto saving = _repo->setAutoplay(userId, value);
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    if (*alive) {
        setState(kept);
        // The preferences may already hold the new value when the backend refuses it, so the old
        // one is written back; otherwise the next start would show the refused choice. An error in
        // this write is dropped so that the first one reaches the caller.
        if (prefs) {
            try {
                auto restoring = prefs->setString(gifAutoplayPrefsKey(userId), gifAutoplayValue(kept));
                co_await std::move(restoring);
            } catch (...) {
            }
        }
    }
    std::rethrow_exception(failure);
}

const Provider<std::shared_ptr<GifAutoplayController>> gifAutoplayProvider(
    QStringLiteral("gifAutoplayProvider"), [](Ref &ref) {
        return std::make_shared<GifAutoplayController>(ref.watch(currentUserIdProvider),
                                                       ref.watch(gifSettingsRepositoryProvider),
                                                       ref.watch(prefsStoreProvider));
    });

// ---- Organisation settings ---------------------------------------------------------------

void OrgGifSettingsController::set(std::optional<OrgGifSettings> value) {
    // The query may deliver the same row again; only a real difference is announced.
    if (state() != value) {
        setState(value);
    }
}

const ProviderFamily<std::shared_ptr<OrgGifSettingsController>, QString> orgGifSettingsRowProvider(
    QStringLiteral("orgGifSettingsRowProvider"), [](Ref &ref, const QString &orgId) {
        auto controller = std::make_shared<OrgGifSettingsController>();
        std::shared_ptr<local_db::OrgDatabase> db = ref.watch(local_db::orgDbProvider(orgId));
        // Without a database the controller is still returned, only with no query feeding it, so
        // watchers needn't handle null.
        if (!db) {
            return controller;
        }
        const LocalQuery<std::optional<OrgGifSettings>> query(
            db, QStringLiteral("SELECT gifs_enabled, gif_content_filter FROM org WHERE id = ?1 LIMIT 1"), {orgId},
            {QStringLiteral("org")},
            [](const local_db::SqlResultSet &rs) -> std::optional<OrgGifSettings> {
                if (rs.rows.empty()) {
                    return std::nullopt;
                }
                const auto &row = rs.rows.front();
                // get_if gives null when the column holds another type, such as SQL NULL. A
                // missing flag therefore counts as enabled, 0 as disabled and 1 as enabled; a
                // missing filter is passed on as a null JSON value.
                const auto *enabled = std::get_if<qint64>(&row.at(0));
                const auto *filter = std::get_if<QString>(&row.at(1));
                return OrgGifSettings{!enabled || *enabled != 0,
                                      gifRatingFromValue(filter ? QJsonValue(*filter) : QJsonValue())};
            },
            true);
        QPointer<OrgGifSettingsController> guard(controller.get());
        // The unique_ptr owns the running query. It sits in a shared_ptr so that the dispose
        // callback can be copied and still reach the one owner.
        auto holder = std::make_shared<std::unique_ptr<QObject>>(query.follow(
            [guard](const std::optional<OrgGifSettings> &value) {
                if (guard) {
                    guard->set(value);
                }
            },
            [](std::exception_ptr) {}));
        // Destroys the query's follower together with the provider, so it doesn't go on running
        // for a controller nobody uses.
        ref.onDispose([holder] { holder->reset(); });
        return controller;
    });

const Provider<OrgGifSettings> orgGifSettingsLiveProvider(
    QStringLiteral("orgGifSettingsLiveProvider"), [](Ref &ref) -> OrgGifSettings {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        if (!orgId) {
            return {};
        }
        const std::shared_ptr<OrgGifSettingsController> row = ref.watch(orgGifSettingsRowProvider(*orgId));
        // Until the row has been read, or when the organisation has none, the defaults of
        // OrgGifSettings apply.
        return row && row->state() ? *row->state() : OrgGifSettings{};
    });

const Provider<GifContentRating> gifRatingProvider(
    QStringLiteral("gifRatingProvider"), [](Ref &ref) { return ref.watch(orgGifSettingsLiveProvider).rating; });

const Provider<bool> gifsAvailableProvider(QStringLiteral("gifsAvailableProvider"), [](Ref &ref) {
    // Without a key the answer is no whatever the organisation has set, and its settings aren't
    // even looked up.
    if (ref.watch(klipyApiKeyProvider).isEmpty()) {
        return false;
    }
    return ref.watch(orgGifSettingsLiveProvider).enabled;
});

// Kept alive so that those who watch it share one instance; slots counted in separate budgets
// would not limit each other.
const Provider<std::shared_ptr<GifAnimationBudget>> gifAnimationBudgetProvider(
    QStringLiteral("gifAnimationBudgetProvider"), [](Ref &) { return std::make_shared<GifAnimationBudget>(12); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::gifs
