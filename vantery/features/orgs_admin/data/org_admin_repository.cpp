/*
 * Sends the organisation changes to the backend as table updates, function calls and one database
 * procedure, and turns their failures into errors with a text for the user. The public methods
 * build the request and hand a helper coroutine to guarded(), which passes results through and
 * sends foreign exceptions to mapOrgAdminError(). That function looks for a known rule message or
 * code first and falls back to the general app error. Updates ask for the changed row back, so
 * that one that matched nothing can be told from a success.
 */
#include "vantery/features/orgs_admin/data/org_admin_repository.h"

#include <QtCore/QJsonArray>
#include <QtCore/QTimer>
#include <stdexcept>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/function_error.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// The code and the cause travel with the text, so the original failure is not lost. The input
// errors below have neither.
AppException withText(LocalizedText text, std::optional<QString> code, std::exception_ptr cause = nullptr) {
    return AppException(std::nullopt, std::move(text), false, std::move(code), std::move(cause));
}

// The membership rules' messages the backend raises, and their texts.
std::optional<LocalizedText> ruleText(const QString &message) {
    // These compare the whole message, so they must follow the backend's wording letter for
    // letter. A reworded rule returns nothing here and is then handled by its code or the general
    // fallback.
    if (message == QLatin1String("an org must keep at least one active owner")) {
        return [](const AppLocalizations &t) { return t.adminErrorLastOwner(); };
    }
    if (message == QLatin1String("only an owner can grant, remove or change an owner") ||
        message == QLatin1String("only an owner can remove an owner")) {
        return [](const AppLocalizations &t) { return t.adminErrorOwnerOnly(); };
    }
    if (message == QLatin1String("you cannot change your own role or status")) {
        return [](const AppLocalizations &t) { return t.adminErrorOwnRole(); };
    }
    if (message == QLatin1String("you are not a member of this organization")) {
        return [](const AppLocalizations &t) { return t.adminErrorNotMember(); };
    }
    return std::nullopt;
}

// The codes come from the invite functions' error replies. One not listed gives no text, and the
// caller falls back to the general error.
std::optional<LocalizedText> functionText(const QString &code) {
    if (code == QLatin1String("already_member")) {
        return [](const AppLocalizations &t) { return t.adminErrorAlreadyMember(); };
    }
    if (code == QLatin1String("email_failed")) {
        return [](const AppLocalizations &t) { return t.adminErrorInviteEmailFailed(); };
    }
    if (code == QLatin1String("invite_used")) {
        return [](const AppLocalizations &t) { return t.adminErrorInviteUsed(); };
    }
    if (code == QLatin1String("not_found")) {
        return [](const AppLocalizations &t) { return t.adminErrorInviteNotFound(); };
    }
    if (code == QLatin1String("forbidden")) {
        return [](const AppLocalizations &t) { return t.errorPermissionDenied(); };
    }
    if (code == QLatin1String("invalid_request")) {
        return [](const AppLocalizations &t) { return t.adminErrorInviteRejected(); };
    }
    return std::nullopt;
}

AppException appFallback(const std::exception_ptr &error) { return *AppException::from(error); }

// Runs one backend call; any failure leaves as the mapped app error.
template <class T>
QCoro::Task<T> guarded(QCoro::Task<T> work) {
    // The work has usually started before this runs, since QCoro tasks begin when created. What it
    // throws is stored in its task and comes out at the co_await, inside the try.
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(work);
            co_return;
        } else {
            T result = co_await std::move(work);
            co_return result;
        }
    } catch (const AppException &) {
        // Already has its text, for example from a nested call, so it passes through unchanged.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    throw mapOrgAdminError(failure);
}

// A single-row update: the changed rows' ids come back; none means the row is out of reach.
QCoro::Task<void> updateOne(SupabaseClient *client, QString table, QJsonObject values,
                            QList<QPair<QString, QString>> match) {
    PostgrestQuery query = client->from(table);
    query.update(values);
    // The pairs are combined, so a membership needs both org_id and user_id to match. With an
    // empty list the update would have no filter at all; the callers here pass at least the row's
    // id or that pair.
    for (const auto &[column, value] : match) {
        query.eq(column, value);
    }
    query.select(QStringLiteral("id"));
    auto updating = updatedRow(std::move(query));
    co_await std::move(updating);
}

// The language is mapped to its server language before the tag is taken, so creating and resending
// send the same form.
QJsonValue localeValue(AppLanguage language) { return appLanguage::tag(appLanguage::serverLanguage(language)); }

QCoro::Task<QList<OrgInvite>> fetchInvites(SupabaseClient *client, QString orgId) {
    PostgrestQuery query = client->from(QStringLiteral("invites"));
    // Open means neither consumed nor revoked. Expiry is not filtered: an invitation that ran out
    // yesterday still comes back, with its expires_at for the caller to judge. The null tests need
    // is, because in SQL a comparison with = never matches null.
    query.select(QStringLiteral("id, org_id, email, role, invited_by, created_at, expires_at, locale"))
        .eq(QStringLiteral("org_id"), orgId)
        .is(QStringLiteral("consumed_at"), QStringLiteral("null"))
        .is(QStringLiteral("revoked_at"), QStringLiteral("null"))
        .order(QStringLiteral("created_at"), false);
    const QJsonValue rows = co_await query.execute();
    QList<OrgInvite> out;
    // An answer that is not an array turns into an empty one here, and so into an empty list.
    for (const QJsonValue &row : rows.toArray()) {
        out.append(OrgInvite::fromRow(row.toObject()));
    }
    co_return out;
}

QCoro::Task<IssuedInvite> invokeInvite(SupabaseClient *client, QString name, QJsonObject body) {
    const QJsonValue reply = co_await client->invokeFunction(name, body);
    // A reply that is not an object becomes an empty one, so fromJson() throws for the missing
    // invite_id and guarded() maps that error.
    co_return IssuedInvite::fromJson(reply.toObject());
}

QCoro::Task<QJsonObject> writeThemeColor(SupabaseClient *client, QString orgId, std::optional<QString> color) {
    PostgrestQuery query = client->from(QStringLiteral("orgs"));
    // No colour is sent as an explicit JSON null, which clears the column. The selected columns
    // are the ones the caller then writes to the local store.
    query.update(QJsonObject{{QStringLiteral("theme_color"), color ? QJsonValue(*color) : QJsonValue()}})
        .eq(QStringLiteral("id"), orgId)
        .select(QStringLiteral("id, theme_color, updated_at"));
    auto updating = updatedRow(std::move(query));
    QJsonObject row = co_await std::move(updating);
    co_return row;
}

// Leaving runs as a database procedure and its result is not read, so a failure shows only as an
// exception.
QCoro::Task<void> callLeave(SupabaseClient *client, QString orgId) {
    const QJsonObject params{{QStringLiteral("p_org_id"), orgId}};
    auto calling = client->rpc(QStringLiteral("leave_org"), params);
    co_await std::move(calling);
}

}  // namespace

IssuedInvite IssuedInvite::fromJson(const QJsonObject &json) {
    const QJsonValue id = json.value(QLatin1String("invite_id"));
    const QJsonValue email = json.value(QLatin1String("email"));
    const QJsonValue expires = json.value(QLatin1String("expires_at"));
    // A missing key gives an undefined value, which is not a string either, so absent, null and
    // wrongly typed fields are all refused together.
    if (!id.isString() || !email.isString() || !expires.isString()) {
        throw std::invalid_argument("issued invite: invite_id, email and expires_at must be texts");
    }
    // The time is checked but not kept: the returned invite carries the id and the email.
    if (!QDateTime::fromString(expires.toString(), Qt::ISODateWithMs).isValid()) {
        throw std::invalid_argument("issued invite: expires_at is not a date-time");
    }
    const QJsonValue locale = json.value(QLatin1String("locale"));
    // The locale may be absent or null, but a number, for instance, is refused.
    if (!locale.isUndefined() && !locale.isNull() && !locale.isString()) {
        throw std::invalid_argument("issued invite: locale must be a text");
    }
    // The parsed role and language are dropped. These calls matter only for what parsing does with
    // a bad value.
    parseOrgRole(json.value(QLatin1String("role")));
    if (locale.isString()) {
        appLanguage::fromTag(locale.toString());
    }
    return IssuedInvite{id.toString(), email.toString()};
}

AppException orgNameInvalidError() {
    // The 100 is written out here and has to match kMaxNameLength in OrgAdminActions, or the
    // message names another limit than the one applied.
    return withText([](const AppLocalizations &t) { return t.adminOrgNameInvalid(100); }, std::nullopt);
}

AppException themeColorInvalidError() {
    return withText([](const AppLocalizations &t) { return t.adminThemeColorInvalid(); }, std::nullopt);
}

AppException orgPictureTooLargeError() {
    return withText(
        [](const AppLocalizations &t) {
            // The "2" stands for kMaxPictureBytes, 2,097,152 bytes, and must change together with
            // it.
            return t.adminOrgPictureTooLarge(t.formatFileSizeMegabytes(QStringLiteral("2")));
        },
        std::nullopt);
}

AppException mapOrgAdminError(const std::exception_ptr &error) {
    try {
        // Rethrown so that the handlers can sort it by type. The pointer must hold an exception,
        // since rethrowing a null one is undefined.
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        return e;
    } catch (const PostgrestException &e) {
        // Comes before the code check, so a known rule message gets its own text whatever code
        // came with it.
        if (const auto text = ruleText(e.message)) {
            return withText(*text, e.code, error);
        }
        if (e.code == QLatin1String("23514")) {
            LocalizedText text;
            // The code is the same for several columns, so the message is searched for the
            // column's name. One that names neither offline_max_days nor theme_color is reported
            // as an invalid name.
            if (e.message.contains(QLatin1String("offline_max_days"))) {
                text = [](const AppLocalizations &t) { return t.adminOfflinePolicyInvalid(365); };
            } else if (e.message.contains(QLatin1String("theme_color"))) {
                text = [](const AppLocalizations &t) { return t.adminThemeColorInvalid(); };
            } else {
                text = [](const AppLocalizations &t) { return t.adminOrgNameInvalid(100); };
            }
            return withText(text, QStringLiteral("23514"), error);
        }
        return appFallback(error);
    } catch (const FunctionException &e) {
        const FunctionError parsed = FunctionError::parse(e);
        // Two ways lead to the fallback: the reply had no code, or it had one that functionText()
        // does not know.
        if (parsed.code) {
            if (const auto text = functionText(*parsed.code)) {
                return withText(*text, parsed.code, error);
            }
        }
        return appFallback(error);
    } catch (...) {
        return appFallback(error);
    }
}

QCoro::Task<QList<OrgInvite>> SupabaseOrgAdminRepository::fetchOpenInvites(QString orgId) {
    return guarded(fetchInvites(_client, orgId));
}

QCoro::Task<IssuedInvite> SupabaseOrgAdminRepository::createInvite(QString orgId, QString email, int hours,
                                                                   AppLanguage language, OrgRole role) {
    const QJsonObject body{{QStringLiteral("org_id"), orgId},
                           {QStringLiteral("email"), email.trimmed()},
                           {QStringLiteral("role"), orgRoleName(role)},
                           {QStringLiteral("expires_in_hours"), hours},
                           {QStringLiteral("locale"), localeValue(language)}};
    return guarded(invokeInvite(_client, QStringLiteral("invite-create"), body));
}

QCoro::Task<IssuedInvite> SupabaseOrgAdminRepository::resendInvite(QString id, std::optional<AppLanguage> language) {
    QJsonObject body{{QStringLiteral("invite_id"), id}, {QStringLiteral("expires_in_hours"), kResendHours}};
    // Without a language the key is left out altogether rather than sent as null. The lifetime is
    // the fixed kResendHours, so the hours chosen at creation play no part here.
    if (language) {
        body.insert(QStringLiteral("locale"), localeValue(*language));
    }
    return guarded(invokeInvite(_client, QStringLiteral("invite-resend"), body));
}

QCoro::Task<void> SupabaseOrgAdminRepository::revokeInvite(QString id) {
    // Converted to UTC before formatting, so the text carries its zone: 12:00 at two hours ahead
    // of UTC is sent as 10:00 with a Z. Once revoked_at is set, fetchInvites() no longer returns
    // the row.
    const QString now = _now().toUTC().toString(Qt::ISODateWithMs);
    return guarded(updateOne(_client, QStringLiteral("invites"), QJsonObject{{QStringLiteral("revoked_at"), now}},
                             {{QStringLiteral("id"), id}}));
}

QCoro::Task<void> SupabaseOrgAdminRepository::setActive(QString orgId, QString userId, bool active) {
    // Removing a member keeps the row and marks it deactivated, which is what lets a later restore
    // find it again.
    const QString status = active ? QStringLiteral("active") : QStringLiteral("deactivated");
    return guarded(updateOne(_client, QStringLiteral("org_members"), QJsonObject{{QStringLiteral("status"), status}},
                             {{QStringLiteral("org_id"), orgId}, {QStringLiteral("user_id"), userId}}));
}

QCoro::Task<void> SupabaseOrgAdminRepository::setRole(QString orgId, QString userId, OrgRole role) {
    return guarded(updateOne(_client, QStringLiteral("org_members"),
                             QJsonObject{{QStringLiteral("role"), orgRoleName(role)}},
                             {{QStringLiteral("org_id"), orgId}, {QStringLiteral("user_id"), userId}}));
}

QCoro::Task<void> SupabaseOrgAdminRepository::renameOrg(QString orgId, QString name) {
    // Trimmed here as well, so a caller that does not go through OrgAdminActions::rename() stores
    // the same form.
    return guarded(updateOne(_client, QStringLiteral("orgs"), QJsonObject{{QStringLiteral("name"), name.trimmed()}},
                             {{QStringLiteral("id"), orgId}}));
}

QCoro::Task<QJsonObject> SupabaseOrgAdminRepository::setThemeColor(QString orgId, std::optional<QString> color) {
    return guarded(writeThemeColor(_client, orgId, color));
}

QCoro::Task<std::optional<int>> SupabaseOrgAdminRepository::fetchOfflineMaxDays(QString orgId) {
    return guarded(fetchOrgOfflineMaxDays(_client, orgId));
}

QCoro::Task<void> SupabaseOrgAdminRepository::setOfflineMaxDays(QString orgId, std::optional<int> days) {
    // The test is for presence, not for the number: no value is sent as null and clears the
    // setting, while 0 is sent as 0.
    return guarded(updateOne(_client, QStringLiteral("orgs"),
                             QJsonObject{{QStringLiteral("offline_max_days"), days ? QJsonValue(*days) : QJsonValue()}},
                             {{QStringLiteral("id"), orgId}}));
}

QCoro::Task<void> SupabaseOrgAdminRepository::leaveOrg(QString orgId) { return guarded(callLeave(_client, orgId)); }

const Provider<std::shared_ptr<OrgAdminRepository>> orgAdminRepositoryProvider(
    QStringLiteral("orgAdminRepositoryProvider"), [](Ref &ref) -> std::shared_ptr<OrgAdminRepository> {
        // Both the client and the clock are watched, so a change in either gives a new repository
        // instead of one holding the old client pointer.
        SupabaseClient *client = ref.watch(supabaseClientProvider);
        return std::make_shared<SupabaseOrgAdminRepository>(client, ref.watch(clockProvider));
    });

}  // namespace vantery
