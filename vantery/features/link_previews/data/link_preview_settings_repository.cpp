/*
 * Reads and writes link preview switches and blocked domains through the Supabase client, as
 * coroutines that suspend on each request. Table calls go to "user_settings" and "orgs"; the
 * blocklist is written by a database function. The public organisation setters share one update
 * method, which also checks that a row came back. Failures in a request or in reading its answer
 * leave through a catch block that raises an AppException. The client pointer is held but not
 * deleted here, so the client has to outlive any task still running.
 */
#include "vantery/features/link_previews/data/link_preview_settings_repository.h"

#include <QtCore/QJsonArray>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// Call it only from inside a catch block: std::current_exception() is null elsewhere. Being
// noreturn, it lets the coroutines end in a handler without a co_return of their own.
[[noreturn]] void raiseSettingsApp() { throw *AppException::from(std::current_exception()); }

AppException forbidden() { return AppException(ErrorTextKey::PermissionDenied, QStringLiteral("forbidden")); }

// Only a JSON false counts. Undefined, null, 0 and the text "false" all give false here, so
// callers that negate the result treat a missing setting as switched on.
bool isFalse(const QJsonValue &v) { return v.isBool() && !v.toBool(); }

}  // namespace

// The id is taken by value, here and in the other coroutines, because the coroutine frame then
// owns its copy; a reference could dangle once the call suspends.
QCoro::Task<bool> SupabaseLinkPreviewSettingsRepository::fetchShow(QString userId) {
    try {
        auto reading = _client->from(QStringLiteral("user_settings"))
                           .select(QStringLiteral("link_previews"))
                           .eq(QStringLiteral("user_id"), userId)
                           .maybeSingle()
                           .execute();
        const QJsonValue row = co_await std::move(reading);
        // With no settings row the answer is not an object, toObject() gives an empty one, and the
        // undefined value reads as true: previews show until the user turns them off.
        co_return !isFalse(row.toObject().value(QLatin1String("link_previews")));
    } catch (...) {
        raiseSettingsApp();
    }
}

QCoro::Task<void> SupabaseLinkPreviewSettingsRepository::setShow(QString userId, bool value) {
    try {
        const QJsonObject row{{QStringLiteral("user_id"), userId}, {QStringLiteral("link_previews"), value}};
        auto writing = _client->from(QStringLiteral("user_settings"))
                           .upsert(row, QStringLiteral("user_id"))
                           .select(QStringLiteral("user_id"))
                           .execute();
        const QJsonValue rows = co_await std::move(writing);
        // The select after the upsert asks for the written rows back. An answer without one means
        // that nothing was confirmed as stored, so it is reported as an error, not as success.
        if (!rows.isArray() || rows.toArray().isEmpty()) {
            // Thrown inside the try, so it passes through the handler below like a failure of the
            // request itself.
            throw forbidden();
        }
    } catch (...) {
        raiseSettingsApp();
    }
}

QCoro::Task<link_previews::OrgLinkPreviewSettings> SupabaseLinkPreviewSettingsRepository::fetchOrg(QString orgId) {
    try {
        auto reading = _client->from(QStringLiteral("orgs"))
                           .select(QStringLiteral("link_previews_enabled, link_preview_blocked_domains, embeds_enabled"))
                           .eq(QStringLiteral("id"), orgId)
                           .single()
                           .execute();
        const QJsonObject row = (co_await std::move(reading)).toObject();
        link_previews::OrgLinkPreviewSettings settings;
        settings.enabled = !isFalse(row.value(QLatin1String("link_previews_enabled")));
        settings.embedsEnabled = !isFalse(row.value(QLatin1String("embeds_enabled")));
        // A missing or null column becomes an empty array and leaves the list empty. Entries that
        // are not text are dropped without failing the whole read.
        for (const QJsonValue &d : row.value(QLatin1String("link_preview_blocked_domains")).toArray()) {
            if (d.isString()) {
                settings.blockedDomains.append(d.toString());
            }
        }
        co_return settings;
    } catch (...) {
        raiseSettingsApp();
    }
}

// Writes just the columns in the given object, so each setter leaves the other switch as it is. An
// update that matches no row is no error to the backend, which is why the returned ids have to be
// checked.
QCoro::Task<void> SupabaseLinkPreviewSettingsRepository::updateOrg(QString orgId, QJsonObject values) {
    try {
        auto writing = _client->from(QStringLiteral("orgs"))
                           .update(values)
                           .eq(QStringLiteral("id"), orgId)
                           .select(QStringLiteral("id"))
                           .execute();
        const QJsonValue rows = co_await std::move(writing);
        if (!rows.isArray() || rows.toArray().isEmpty()) {
            throw forbidden();  // the row rules hide organisations the user may not change
        }
    } catch (...) {
        raiseSettingsApp();
    }
}

QCoro::Task<void> SupabaseLinkPreviewSettingsRepository::setOrgEnabled(QString orgId, bool value) {
    // No try block is needed: updateOrg has already turned its failures into AppException.
    auto writing = updateOrg(orgId, QJsonObject{{QStringLiteral("link_previews_enabled"), value}});
    co_await std::move(writing);
}

QCoro::Task<void> SupabaseLinkPreviewSettingsRepository::setOrgEmbedsEnabled(QString orgId, bool value) {
    auto writing = updateOrg(orgId, QJsonObject{{QStringLiteral("embeds_enabled"), value}});
    co_await std::move(writing);
}

// Use the returned list, not the one passed in, as the new state. An answer that is not an array
// gives an empty list.
QCoro::Task<QStringList> SupabaseLinkPreviewSettingsRepository::setBlocklist(QString orgId, QStringList domains) {
    try {
        const QJsonObject params{{QStringLiteral("p_org_id"), orgId},
                                 {QStringLiteral("p_domains"), QJsonArray::fromStringList(domains)}};
        auto calling = _client->rpc(QStringLiteral("set_link_preview_blocklist"), params);
        const QJsonValue saved = co_await std::move(calling);
        QStringList out;
        for (const QJsonValue &d : saved.toArray()) {
            if (d.isString()) {
                out.append(d.toString());
            }
        }
        co_return out;
    } catch (const PostgrestException &e) {
        // Both the code and the message text must match; any other database error takes the
        // general conversion.
        if (e.code == QLatin1String("22023") && e.message.contains(QLatin1String("invalid_blocked_domain"))) {
            // The text is a function of the localizations, so the language is chosen when the
            // message is shown. An exception thrown in one handler does not enter the next handler
            // of the same try, so this one reaches the caller unchanged, with the database error
            // attached as its cause.
            throw AppException(
                std::nullopt, [](const AppLocalizations &t) { return t.adminLinkPreviewBlocklistInvalid(); }, false,
                QStringLiteral("invalid_blocked_domain"), std::current_exception());
        }
        raiseSettingsApp();
    } catch (...) {
        raiseSettingsApp();
    }
}

}  // namespace vantery
