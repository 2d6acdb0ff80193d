/*
 * Turns errors from the invitation calls into one exception type with a reason and a text for the
 * user. InviteException::from is the way in: it reads the code through AppException, maps it to an
 * InviteFailure, and picks the wording with textFor, which hands weak passwords on to
 * weakPasswordText. Texts are functions of the localizations, so the language is chosen when a
 * text is shown, not when the error is made.
 */
#include "vantery/features/invites/domain/invite_exception.h"

#include "vantery/l10n/app_localizations.h"

namespace vantery {

InviteFailure inviteFailureFromCode(const std::optional<QString> &code) {
    // A missing code becomes an empty string, which matches no name below and ends as other.
    // notForThisAccount is not produced here; from sets it.
    const QString c = code.value_or(QString());
    if (c == QLatin1String("invalid_invite")) {
        return InviteFailure::invalidInvite;
    }
    if (c == QLatin1String("account_exists")) {
        return InviteFailure::accountExists;
    }
    if (c == QLatin1String("weak_password")) {
        return InviteFailure::weakPassword;
    }
    if (c == QLatin1String("rate_limited")) {
        return InviteFailure::rateLimited;
    }
    return InviteFailure::other;
}

QString toString(InviteFailure failure) {
    switch (failure) {
        case InviteFailure::invalidInvite:
            return QStringLiteral("invalidInvite");
        case InviteFailure::accountExists:
            return QStringLiteral("accountExists");
        case InviteFailure::weakPassword:
            return QStringLiteral("weakPassword");
        case InviteFailure::rateLimited:
            return QStringLiteral("rateLimited");
        case InviteFailure::notForThisAccount:
            return QStringLiteral("notForThisAccount");
        // Listed without a default, so a compiler that checks switches over enums can point out a
        // value added later.
        case InviteFailure::other:
            break;
    }
    return QStringLiteral("other");
}

InviteException::InviteException(InviteFailure failure, std::optional<QString> code, LocalizedText text,
                                 std::exception_ptr cause)
    : AppException(std::nullopt, std::move(text), false, std::move(code), std::move(cause)), _failure(failure) {}

QString InviteException::toString() const {
    // The qualified name is needed: inside the class, plain toString finds this member and hides
    // the free function.
    return QStringLiteral("InviteException(") + vantery::toString(_failure) + QStringLiteral("): ") +
           messageIn(englishL10n());
}

LocalizedText InviteException::weakPasswordText(std::optional<QString> serverMessage) {
    const QString m = serverMessage.value_or(QString());
    struct Rule {
        const char *marker;
        LocalizedText text;
    };
    // Tried in order, case-sensitively, and the first marker found wins: "Use at least 10
    // characters" gives the too-short text. The limits 10 and 72 are fixed here, not read from the
    // message, so they must be kept in step with the server's rules.
    static const Rule rules[] = {
        {"Use at least", [](const AppLocalizations &l) { return l.authNewPasswordTooShort(10); }},
        {"Use at most", [](const AppLocalizations &l) { return l.authNewPasswordTooLong(72); }},
        {"too common", [](const AppLocalizations &l) { return l.invitesErrorPasswordCommon(); }},
        {"too repetitive", [](const AppLocalizations &l) { return l.invitesErrorPasswordRepetitive(); }},
        {"email address", [](const AppLocalizations &l) { return l.invitesErrorPasswordHasEmail(); }},
    };
    for (const Rule &r : rules) {
        if (m.contains(QLatin1String(r.marker))) {
            return r.text;
        }
    }
    return localizedError(ErrorTextKey::WeakPassword);
}

LocalizedText InviteException::textFor(InviteFailure failure, std::optional<QString> serverMessage) {
    switch (failure) {
        case InviteFailure::invalidInvite:
            return [](const AppLocalizations &l) { return l.invitesErrorInvalid(); };
        case InviteFailure::accountExists:
            return [](const AppLocalizations &l) { return l.invitesErrorAccountExists(); };
        case InviteFailure::weakPassword:
            // The only case that looks at the server's message; the others have a fixed text.
            return weakPasswordText(std::move(serverMessage));
        case InviteFailure::rateLimited:
            return localizedError(ErrorTextKey::RateLimited);
        case InviteFailure::notForThisAccount:
            return [](const AppLocalizations &l) { return l.invitesErrorNotForThisAccount(); };
        case InviteFailure::other:
            break;
    }
    return localizedError(ErrorTextKey::Generic);
}

std::exception_ptr InviteException::from(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const InviteException &) {
        // Handing back the same pointer makes a second pass through from harmless: failure, text
        // and cause stay as they were.
        return error;
    } catch (...) {
    }
    const auto base = AppException::from(error);
    // This code is tested ahead of the named ones; an absent code is unequal to it and falls
    // through to other.
    const InviteFailure failure = base->code() == QStringLiteral("42501") ? InviteFailure::notForThisAccount
                                                                          : inviteFailureFromCode(base->code());
    const std::optional<QString> message = base->isServer() ? base->serverMessage() : std::nullopt;
    // An unknown code with a server message gets the generic text, so the raw message is not
    // shown; an unknown failure without one keeps the wording AppException chose.
    LocalizedText text = (failure != InviteFailure::other || (base->isServer() && message)) ? textFor(failure, message)
                                                                                            : base->localized();
    if (!text) {
        text = localizedError(ErrorTextKey::Generic);
    }
    // The first error travels along as the cause.
    return std::make_exception_ptr(InviteException(failure, base->code(), std::move(text), error));
}

}  // namespace vantery
