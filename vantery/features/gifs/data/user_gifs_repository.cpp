/*
 * Reads and changes a user's saved GIFs, the autoplay choice and the organisation's GIF settings
 * through the Supabase client. Saved GIFs are read from a table but changed through database
 * functions, while the settings are read and updated as table columns. The methods wait inside a
 * try block and pass what they catch to rethrowAsApp(), so callers have a single exception type to
 * handle. Two cases differ: a full favourites list gets its own error code, and updateOrg() lets
 * an existing AppException through unchanged.
 */
#include "vantery/features/gifs/data/user_gifs_repository.h"

#include <QtCore/QJsonArray>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::gifs {

// Keeps the backend error as the cause, while the code "favorites_full" lets callers tell this
// case from other failures without reading the text.
std::exception_ptr favoritesFullError(std::exception_ptr cause) {
    return std::make_exception_ptr(AppException(
        std::nullopt, [](const AppLocalizations &t) { return t.gifsFavoritesFull(kFavoritesLimit); }, false,
        QStringLiteral("favorites_full"), cause));
}

namespace {
// Must be given a caught exception. It throws a copy, because the converted one is shared and
// const. Being noreturn, it lets the code after a catch block rely on the awaited value having
// been set.
[[noreturn]] void rethrowAsApp(std::exception_ptr error) {
    std::shared_ptr<const AppException> app = AppException::from(error);
    throw AppException(*app);
}
}  // namespace

QCoro::Task<SavedGifs> SupabaseUserGifsRepository::fetch() {
    QJsonValue rows;
    try {
        auto query = _client->from(QStringLiteral("user_gifs"))
                         .select(QStringLiteral("kind, provider, provider_id, title, w, h, used_at"))
                         .order(QStringLiteral("used_at"), false)
                         .limit(kSavedRowsLimit)
                         .execute();
        rows = co_await std::move(query);
    } catch (...) {
        rethrowAsApp(std::current_exception());
    }
    SavedGifs out;
    // Marks the result as a real answer, so an empty list from the backend can be told apart from
    // a default SavedGifs.
    out.fromBackend = true;
    for (const QJsonValue &row : rows.toArray()) {
        const std::optional<SavedGif> gif = SavedGif::fromJson(row);
        // A row that cannot be read is skipped, so one bad entry does not cost the user the whole
        // list.
        if (!gif) continue;
        // Any kind other than "favorite" lands in the recent list. Both lists keep the order of
        // the query.
        if (row.toObject().value(QLatin1String("kind")) == QJsonValue(QStringLiteral("favorite"))) {
            out.favorites.append(*gif);
        } else {
            out.recent.append(*gif);
        }
    }
    co_return out;
}

QCoro::Task<void> SupabaseUserGifsRepository::addFavorite(SavedGif gif) {
    const QJsonObject params{{QStringLiteral("p_provider"), gif.provider}, {QStringLiteral("p_id"), gif.id},
                             {QStringLiteral("p_title"), gif.title},       {QStringLiteral("p_w"), gif.w},
                             {QStringLiteral("p_h"), gif.h}};
    // Set for the full-list case alone and thrown after the try block; the other errors leave from
    // inside their handlers.
    std::exception_ptr failure;
    try {
        auto call = _client->rpc(QStringLiteral("add_favorite_gif"), params);
        co_await std::move(call);
    } catch (const PostgrestException &e) {
        // Code 54000 is PostgreSQL's "program limit exceeded", taken here as a full favourites
        // list. A different code leaves `failure` null and goes out through rethrowAsApp() on the
        // next line. That throw is not caught by the catch-all below, because handlers of the same
        // try block do not see each other's exceptions.
        failure = e.code == QStringLiteral("54000") ? favoritesFullError(std::current_exception()) : nullptr;
        if (!failure) rethrowAsApp(std::current_exception());
    } catch (...) {
        rethrowAsApp(std::current_exception());
    }
    if (failure) std::rethrow_exception(failure);
}

// Sends the kind along with provider and id, so the request says which of the two lists is meant.
// No user id is passed, unlike in the settings queries below.
QCoro::Task<void> SupabaseUserGifsRepository::remove(SavedGifKind kind, QString provider, QString id) {
    const QJsonObject params{{QStringLiteral("p_kind"), savedGifKindValue(kind)},
                             {QStringLiteral("p_provider"), provider},
                             {QStringLiteral("p_id"), id}};
    try {
        auto call = _client->rpc(QStringLiteral("remove_user_gif"), params);
        co_await std::move(call);
    } catch (...) {
        rethrowAsApp(std::current_exception());
    }
}

QCoro::Task<void> SupabaseUserGifsRepository::clearRecent() {
    try {
        auto call = _client->rpc(QStringLiteral("clear_recent_gifs"));
        co_await std::move(call);
    } catch (...) {
        rethrowAsApp(std::current_exception());
    }
}

QCoro::Task<GifAutoplay> SupabaseGifSettingsRepository::fetchAutoplay(QString userId) {
    QJsonValue row;
    try {
        auto query = _client->from(QStringLiteral("user_settings"))
                         .select(QStringLiteral("gif_autoplay"))
                         .eq(QStringLiteral("user_id"), userId)
                         .limit(1)
                         .maybeSingle()
                         .execute();
        row = co_await std::move(query);
    } catch (...) {
        rethrowAsApp(std::current_exception());
    }
    const QJsonValue value = row.toObject().value(QLatin1String("gif_autoplay"));
    // A missing row, a null column and a non-string value all become nullopt, which leaves the
    // default to gifAutoplayFromValue().
    co_return gifAutoplayFromValue(value.isString() ? std::optional<QString>(value.toString()) : std::nullopt);
}

// Updates the one column and leaves the user's other settings as they are.
QCoro::Task<void> SupabaseGifSettingsRepository::setAutoplay(QString userId, GifAutoplay autoplay) {
    try {
        auto query = _client->from(QStringLiteral("user_settings"))
                         .update(QJsonObject{{QStringLiteral("gif_autoplay"), gifAutoplayValue(autoplay)}})
                         .eq(QStringLiteral("user_id"), userId)
                         .execute();
        co_await std::move(query);
    } catch (...) {
        rethrowAsApp(std::current_exception());
    }
}

QCoro::Task<OrgGifSettings> SupabaseGifSettingsRepository::fetchOrg(QString orgId) {
    QJsonValue row;
    try {
        auto query = _client->from(QStringLiteral("orgs"))
                         .select(QStringLiteral("gifs_enabled, gif_content_filter"))
                         .eq(QStringLiteral("id"), orgId)
                         .single()
                         .execute();
        row = co_await std::move(query);
    } catch (...) {
        rethrowAsApp(std::current_exception());
    }
    const QJsonObject o = row.toObject();
    // Just an explicit false switches GIFs off: true, null and a missing column all count as
    // enabled.
    co_return OrgGifSettings{o.value(QLatin1String("gifs_enabled")) != QJsonValue(false),
                             gifRatingFromValue(o.value(QLatin1String("gif_content_filter")))};
}

// Shared by the two setters below. `changes` should hold nothing but the columns to change,
// because the whole object is written to the row.
QCoro::Task<void> SupabaseGifSettingsRepository::updateOrg(QString orgId, QJsonObject changes) {
    try {
        auto query = _client->from(QStringLiteral("orgs"))
                         .update(changes)
                         .eq(QStringLiteral("id"), orgId)
                         .select(QStringLiteral("id"));
        auto updating = updatedRow(query);
        co_await std::move(updating);
    } catch (const AppException &) {
        throw;
    } catch (...) {
        rethrowAsApp(std::current_exception());
    }
}

// Sends the switch alone, so a rating changed elsewhere in the meantime is not overwritten;
// setOrgRating() does the same the other way round.
QCoro::Task<void> SupabaseGifSettingsRepository::setOrgEnabled(QString orgId, bool enabled) {
    auto updating = updateOrg(orgId, QJsonObject{{QStringLiteral("gifs_enabled"), enabled}});
    co_await std::move(updating);
}

QCoro::Task<void> SupabaseGifSettingsRepository::setOrgRating(QString orgId, GifContentRating rating) {
    auto updating = updateOrg(orgId, QJsonObject{{QStringLiteral("gif_content_filter"), gifRatingValue(rating)}});
    co_await std::move(updating);
}

}  // namespace vantery::gifs
