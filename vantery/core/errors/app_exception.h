#pragma once

#include <QtCore/QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace vantery {

class AppLocalizations;

// Produces a user text in the language of the given table.
using LocalizedText = std::function<QString(const AppLocalizations &)>;

// The error keys of the text table that the error model uses.
enum class ErrorTextKey {
    DiskFull,          // a write the full disk refused that the app keeps and stores by itself later
    DiskFullNotSaved,  // a write the full disk refused and nothing keeps: it was not made
    DiskFullMadeHere,  // made at the service, while the full disk kept this device's copy back
    EmailNotConfirmed,
    Generic,
    InvalidCredentials,
    NameTaken,
    NotFound,
    OrgReadOnlyMember,
    OrgReadOnlyAdmin,
    PermissionDenied,
    RateLimited,
    SamePassword,
    SignInRequired,
    UserBanned,
    WeakPassword,
};

// The text of `key` in `l10n`.
QString errorKeyText(const AppLocalizations &l10n, ErrorTextKey key);
// A LocalizedText that reads `key`.
LocalizedText localizedError(ErrorTextKey key);
// The English text table, looked up once per process.
const AppLocalizations &englishL10n();

// The one error type that reaches the user. Feature error families derive from it.
// Immutable. Its what() is a fixed text: the server's message never leaks through it.
// An error of a lower layer that knows the words it is shown with: a setting the full disk
// refused is kept and written by itself once there is room, or not made.
class WordedError {
public:
    virtual ~WordedError() = default;
    virtual std::optional<ErrorTextKey> words() const = 0;
};

class AppException : public std::exception {
public:
    AppException(std::optional<QString> serverMessage, LocalizedText localized, bool isServer,
                 std::optional<QString> code, std::exception_ptr cause = nullptr);
    // An app error worded by a text-table key.
    AppException(ErrorTextKey key, std::optional<QString> code, std::exception_ptr cause = nullptr);

    // Converts any error. An AppException of any subclass comes back as the very object
    // `error` holds, with its type, so a caller can still tell a feature's error family.
    static std::shared_ptr<const AppException> from(const std::exception_ptr &error);

    const std::optional<QString> &serverMessage() const { return _serverMessage; }
    const LocalizedText &localized() const { return _localized; }
    bool isServer() const { return _isServer; }
    const std::optional<QString> &code() const { return _code; }
    const std::exception_ptr &cause() const { return _cause; }
    // The text-table key behind `localized`, when it was made from one.
    std::optional<ErrorTextKey> textKey() const { return _textKey; }

    // The user text in `l10n`'s language; a server error without app wording shows errorGeneric.
    QString messageIn(const AppLocalizations &l10n) const;
    // The English user text.
    QString message() const;
    // Diagnostic form; holds the server's message for server errors. Never logged: logs use
    // safeErrorText, which shows the code only.
    QString toString() const;

    const char *what() const noexcept override { return "AppException"; }

private:
    std::optional<QString> _serverMessage;
    LocalizedText _localized;
    bool _isServer = false;
    std::optional<QString> _code;
    std::exception_ptr _cause;
    std::optional<ErrorTextKey> _textKey;
};

}  // namespace vantery
