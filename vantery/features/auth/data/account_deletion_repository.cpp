/*
 * Deletes the user's account through a backend function and lists the organisations that stand in
 * the way. Failures of deleteAccount() go through mapAccountDeleteError(), which picks a text by
 * error code and attaches the organisations to a last_owner refusal. The unsent-change helpers
 * turn a count that may fail into an optional warning.
 */
#include "vantery/features/auth/data/account_deletion_repository.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/function_error.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/features/auth/data/auth_errors.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// Reads leniently, so that one odd entry does not lose the others. A value that is not an array
// gives an empty list, and the refusal is then still reported as last_owner.
QList<OwnedOrg> ownedOrgsOf(const QJsonValue &orgs) {
    QList<OwnedOrg> out;
    for (const QJsonValue &v : orgs.toArray()) {
        const QJsonObject o = v.toObject();
        if (!v.isObject() || !o.value(QLatin1String("id")).isString()) {
            continue;
        }
        const QJsonValue name = o.value(QLatin1String("name"));
        QString nameText;
        if (name.isString()) {
            nameText = name.toString();
        } else if (name.isDouble() || name.isBool()) {
            // A name that is not text is still shown: 7 becomes "7" and true becomes "true". A
            // null or absent name stays empty.
            nameText = name.toVariant().toString();
        } else if (name.isObject() || name.isArray()) {
            nameText = QString::fromUtf8(QJsonDocument::fromVariant(name.toVariant()).toJson(QJsonDocument::Compact));
        }
        out.append({o.value(QLatin1String("id")).toString(), nameText});
    }
    return out;
}

}  // namespace

// The message is passed as a function of the localisations, so its language is chosen when the
// text is asked for and not when the error is made.
LastOwnerException::LastOwnerException(QList<OwnedOrg> orgs, std::exception_ptr cause)
    : AppException(
          std::nullopt, [](const AppLocalizations &l) { return l.settingsAccountDeleteBlockedTitle(); }, false,
          QStringLiteral("last_owner"), std::move(cause)),
      _orgs(std::move(orgs)) {}

std::exception_ptr mapAccountDeleteError(const std::exception_ptr &error) {
    // Captures `error` by reference, so it must run before mapAccountDeleteError() returns.
    return mapFunctionFailure(error, [&error](const FunctionError &parsed) -> std::exception_ptr {
        const QString code = parsed.code.value_or(QString());
        if (code == QLatin1String("wrong_password")) {
            return appErrorWith([](const AppLocalizations &l) { return l.settingsAccountDeletePasswordWrong(); }, code,
                                error);
        }
        if (code == QLatin1String("last_owner")) {
            return std::make_exception_ptr(
                LastOwnerException(ownedOrgsOf(parsed.details.value(QLatin1String("orgs"))), error));
        }
        // The password is the one field deleteAccount() sends, so a rejected request is shown as
        // an empty password.
        if (code == QLatin1String("invalid_request")) {
            return appErrorWith([](const AppLocalizations &l) { return l.settingsAccountDeletePasswordEmpty(); }, code,
                                error);
        }
        if (code == QLatin1String("forbidden")) {
            return std::make_exception_ptr(AppException(ErrorTextKey::PermissionDenied, code, error));
        }
        // Null leaves a code without its own text to mapFunctionFailure().
        return nullptr;
    });
}

QCoro::Task<void> SupabaseAccountDeletionRepository::deleteAccount(QString password) {
    try {
        const QJsonObject body{{QStringLiteral("password"), password}};
        co_await _client->invokeFunction(QStringLiteral("account-delete"), body);
    } catch (...) {
        std::rethrow_exception(mapAccountDeleteError(std::current_exception()));
    }
}

QCoro::Task<QList<OwnedOrg>> SupabaseAccountDeletionRepository::blockers() {
    QList<OwnedOrg> out;
    try {
        const QJsonValue answer = co_await _client->rpc(QStringLiteral("account_delete_blockers"));
        for (const QJsonValue &v : answer.toArray()) {
            const QJsonObject o = v.toObject();
            // The rpc names its fields org_id and org_name, unlike the id and name in the
            // last_owner details. Missing fields become empty strings.
            out.append({o.value(QLatin1String("org_id")).toString(), o.value(QLatin1String("org_name")).toString()});
        }
    } catch (...) {
        std::rethrow_exception(toAppError(std::current_exception()));
    }
    co_return out;
}

// Takes the counter by value, so the callable lives in the coroutine frame for as long as the task
// it started.
QCoro::Task<int> countUnsentChanges(UnsentChangesCounter counter) {
    try {
        // Awaited inside the try, so a failure during the count is caught as well as one from the
        // call itself, such as that of an empty std::function.
        co_return co_await counter();
    } catch (...) {
    }
    co_return 0;
}

std::optional<QString> unsentChangesWarning(const AppLocalizations &l10n, int count) {
    if (count <= 0) {
        return std::nullopt;
    }
    return l10n.settingsAccountDeleteUnsent(count);
}

const Provider<std::shared_ptr<AccountDeletionRepository>> accountDeletionRepositoryProvider(
    QStringLiteral("accountDeletionRepositoryProvider"), [](Ref &ref) -> std::shared_ptr<AccountDeletionRepository> {
        // The repository keeps a plain pointer to the client and does not own it.
        return std::make_shared<SupabaseAccountDeletionRepository>(ref.watch(supabaseClientProvider));
    });

}  // namespace vantery
