/*
 * Turns error keys and exceptions into text from a given language table. An exception's own text
 * function comes first; without one, a server error gets the generic text and any other error its
 * stored message. message() runs the same steps with a shared English table, and toString() builds
 * on that for errors not from the server.
 */
#include "vantery/core/errors/app_exception.h"

#include "vantery/core/l10n/locale.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/app_localizations_lookup.h"

namespace vantery {

namespace {
// The administrators' read-only text, once the table has it; until then the members' text.
template <class Table>
QString orgReadOnlyAdminText(const Table &l10n) {
    // The check depends on the template parameter, so a table without this method selects the else
    // branch at compile time. In an ordinary function the missing method would be a compile error.
    if constexpr (requires { l10n.errorOrgReadOnlyAdmin(); }) {
        return l10n.errorOrgReadOnlyAdmin();
    } else {
        return l10n.errorOrgReadOnlyMember();
    }
}
}  // namespace

QString errorKeyText(const AppLocalizations &l10n, ErrorTextKey key) {
    switch (key) {
        case ErrorTextKey::DiskFull:
            return l10n.errorDiskFull();
        case ErrorTextKey::DiskFullNotSaved:
            return l10n.errorDiskFullNotSaved();
        case ErrorTextKey::DiskFullMadeHere:
            return l10n.errorDiskFullMadeHere();
        case ErrorTextKey::EmailNotConfirmed:
            return l10n.errorEmailNotConfirmed();
        case ErrorTextKey::Generic:
            return l10n.errorGeneric();
        case ErrorTextKey::InvalidCredentials:
            return l10n.errorInvalidCredentials();
        case ErrorTextKey::NameTaken:
            return l10n.errorNameTaken();
        case ErrorTextKey::NotFound:
            return l10n.errorNotFound();
        case ErrorTextKey::OrgReadOnlyMember:
            return l10n.errorOrgReadOnlyMember();
        case ErrorTextKey::OrgReadOnlyAdmin:
            return orgReadOnlyAdminText(l10n);
        case ErrorTextKey::PermissionDenied:
            return l10n.errorPermissionDenied();
        case ErrorTextKey::RateLimited:
            return l10n.errorRateLimited();
        case ErrorTextKey::SamePassword:
            return l10n.errorSamePassword();
        case ErrorTextKey::SignInRequired:
            return l10n.errorSignInRequired();
        case ErrorTextKey::UserBanned:
            return l10n.errorUserBanned();
        case ErrorTextKey::WeakPassword:
            return l10n.errorWeakPassword();
    }
    // Reached when key matches no case, for example a number cast to the enum.
    return l10n.errorGeneric();
}

const AppLocalizations &englishL10n() {
    static const AppLocalizations table = lookupAppLocalizations(Locale(QStringLiteral("en")));
    return table;
}

QString AppException::messageIn(const AppLocalizations &l10n) const {
    if (_localized) {
        return _localized(l10n);
    }
    // The server's own wording is kept out of the displayed text; toString() does include it.
    if (_isServer) {
        return errorKeyText(l10n, ErrorTextKey::Generic);
    }
    return _serverMessage.value_or(QString());
}

QString AppException::message() const { return messageIn(englishL10n()); }

// Missing parts print as "null" or as nothing: with no code, text function or message, a
// non-server error gives "AppException(null): ".
QString AppException::toString() const {
    const QString code = _code.value_or(QStringLiteral("null"));
    if (_isServer) {
        return QStringLiteral("AppException(") + code + QStringLiteral(", server): ") +
               _serverMessage.value_or(QStringLiteral("null"));
    }
    return QStringLiteral("AppException(") + code + QStringLiteral("): ") + message();
}

}  // namespace vantery
