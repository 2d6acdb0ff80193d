/*
 * Turns whatever a lower layer threw into the one error form the user sees. AppException::from
 * rethrows the held exception, and the handler that matches its type hands auth, PostgREST and
 * edge-function errors to a helper that picks by error code. The result is either worded by a
 * text-table key, or a server error that carries the service's message and no app wording. The
 * converted exception goes along as the cause.
 */
#include "vantery/core/errors/app_exception.h"

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/function_error.h"
#include "vantery/core/errors/sqlite_exception.h"

namespace vantery {

// The key is captured by value and the table is read at each call, so one error can later be shown
// in another language.
LocalizedText localizedError(ErrorTextKey key) {
    return [key](const AppLocalizations &l10n) { return errorKeyText(l10n, key); };
}

AppException::AppException(std::optional<QString> serverMessage, LocalizedText localized, bool isServer,
                           std::optional<QString> code, std::exception_ptr cause)
    : _serverMessage(std::move(serverMessage)),
      _localized(std::move(localized)),
      _isServer(isServer),
      _code(std::move(code)),
      _cause(std::move(cause)) {}

// Only this constructor sets _textKey; _isServer stays false and the server message stays empty.
AppException::AppException(ErrorTextKey key, std::optional<QString> code, std::exception_ptr cause)
    : _localized(localizedError(key)), _code(std::move(code)), _cause(std::move(cause)), _textKey(key) {}

namespace {

// The nullptr makes an empty LocalizedText, which must be tested before it is called.
AppException serverError(std::optional<QString> message, std::optional<QString> code, const std::exception_ptr &cause) {
    return AppException(std::move(message), nullptr, true, std::move(code), cause);
}

AppException fromAuth(const AuthException &e, const std::exception_ptr &cause) {
    const QString code = e.code.value_or(QString());
    struct Rule {
        const char *code;
        ErrorTextKey key;
    };
    static const Rule rules[] = {
        {"invalid_credentials", ErrorTextKey::InvalidCredentials},
        {"email_not_confirmed", ErrorTextKey::EmailNotConfirmed},
        {"over_request_rate_limit", ErrorTextKey::RateLimited},
        {"over_email_send_rate_limit", ErrorTextKey::RateLimited},
        {"weak_password", ErrorTextKey::WeakPassword},
        {"same_password", ErrorTextKey::SamePassword},
        {"user_banned", ErrorTextKey::UserBanned},
    };
    if (e.code) {
        for (const Rule &r : rules) {
            if (code == QLatin1String(r.code)) {
                return AppException(r.key, e.code, cause);
            }
        }
    }
    // Refusals without a listed code are told by status and text: 400 with "INVALID LOGIN" becomes
    // InvalidCredentials, while 401 with "invalid token" stays a server error.
    if (e.statusCode == QLatin1String("400") && e.message.toLower().contains(QLatin1String("invalid"))) {
        return AppException(ErrorTextKey::InvalidCredentials, e.code, cause);
    }
    return serverError(e.message, e.code, cause);
}

AppException fromPostgrest(const PostgrestException &e, const std::exception_ptr &cause) {
    const QString code = e.code.value_or(QString());
    if (e.code && code == QLatin1String("42501")) {
        if (e.message == QLatin1String("org_read_only")) {
            // The code is replaced, so callers see org_read_only here just as they do from an edge
            // function.
            return AppException(ErrorTextKey::OrgReadOnlyMember, QStringLiteral("org_read_only"), cause);
        }
        return AppException(ErrorTextKey::PermissionDenied, e.code, cause);
    }
    if (e.code && code == QLatin1String("23505")) {
        return AppException(ErrorTextKey::NameTaken, e.code, cause);
    }
    if (e.code && code == QLatin1String("P0002")) {
        return AppException(ErrorTextKey::NotFound, e.code, cause);
    }
    // SQLSTATEs for an invalid parameter value and a failed check: here the database's message is
    // passed on, unlike for the codes above.
    if (e.code && (code == QLatin1String("22023") || code == QLatin1String("23514"))) {
        return serverError(e.message, e.code, cause);
    }
    // The message is dropped but the code stays: PGRST301 gives Generic with code PGRST301.
    return AppException(ErrorTextKey::Generic, e.code, cause);
}

AppException fromFunction(const FunctionException &e, const std::exception_ptr &cause) {
    const FunctionError parsed = FunctionError::parse(e);
    const QString code = parsed.code.value_or(QString());
    if (parsed.code) {
        if (code == QLatin1String("org_read_only")) {
            return AppException(ErrorTextKey::OrgReadOnlyMember, parsed.code, cause);
        }
        if (code == QLatin1String("rate_limited")) {
            return AppException(ErrorTextKey::RateLimited, parsed.code, cause);
        }
        if (code == QLatin1String("unauthorized")) {
            return AppException(ErrorTextKey::SignInRequired, parsed.code, cause);
        }
    }
    return serverError(parsed.message, parsed.code, cause);
}

}  // namespace

std::shared_ptr<const AppException> AppException::from(const std::exception_ptr &error) {
    const auto made = [](AppException e) { return std::make_shared<const AppException>(std::move(e)); };
    // Rethrowing a null exception_ptr is undefined, so null is answered first, with a null cause.
    if (!error) {
        return made(AppException(ErrorTextKey::Generic, std::nullopt, error));
    }
    // Rethrowing is how the held type is found. The handler for AuthException also takes its
    // subclasses, such as AuthRetryableFetchException.
    try {
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        // The caught object is the one `error` owns: keeping `error` alive keeps it valid.
        return std::shared_ptr<const AppException>(std::make_shared<const std::exception_ptr>(error), &e);
    } catch (const AuthException &e) {
        return made(fromAuth(e, error));
    } catch (const PostgrestException &e) {
        return made(fromPostgrest(e, error));
    } catch (const FunctionException &e) {
        return made(fromFunction(e, error));
    } catch (const local_db::SqliteException &e) {
        constexpr int kSqliteFull = 13;  // SQLITE_FULL: the disk or the user's quota is full
        if (e.primaryCode() == kSqliteFull) {
            // Nothing keeps it unless its writer says so (keptWriteFailure): the words say it was
            // not made, never that it goes on by itself.
            return made(AppException(ErrorTextKey::DiskFullNotSaved, QStringLiteral("disk_full"), error));
        }
    } catch (...) {
    }
    // Errors without a handler of their own, such as TimeoutException, end here, and so does a
    // store error that is not a full disk, as its handler does not return.
    return made(AppException(ErrorTextKey::Generic, std::nullopt, error));
}

}  // namespace vantery
