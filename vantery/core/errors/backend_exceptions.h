#pragma once

#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

namespace vantery {

// Errors that the backend client raises, one family per service. The app never shows
// their messages to users: AppException::from turns them into app errors.

// The platform's timeout error: `duration` is the time limit that ran out, when known.
class TimeoutException : public std::runtime_error {
public:
    explicit TimeoutException(QString message_ = {},
                              std::optional<std::chrono::milliseconds> duration_ = std::nullopt)
        : std::runtime_error("timeout"), message(std::move(message_)), duration(duration_) {}
    QString message;
    std::optional<std::chrono::milliseconds> duration;
};

// The HTTP client's client-error family: the request got no answer (refused, reset,
// lost, TLS failure, cut body). `uri` never holds a query.
class HttpClientException : public std::runtime_error {
public:
    explicit HttpClientException(QString message_, QString uri_ = {})
        : std::runtime_error("http client error"), message(std::move(message_)), uri(std::move(uri_)) {}
    QString message;
    QString uri;
};

// The auth service answered with an error (or could not be reached).
class AuthException : public std::runtime_error {
public:
    AuthException(QString message_, QString statusCode_ = {}, std::optional<QString> code_ = std::nullopt)
        : std::runtime_error("auth error"),
          message(std::move(message_)),
          statusCode(std::move(statusCode_)),
          code(std::move(code_)) {}
    QString message;
    QString statusCode;           // the HTTP status as text, e.g. "400"
    std::optional<QString> code;  // the auth error code, e.g. "invalid_credentials"
};

// An auth error answered by the service itself.
class AuthApiException : public AuthException {
public:
    using AuthException::AuthException;
};

// The auth service could not be reached; worth retrying.
class AuthRetryableFetchException : public AuthException {
public:
    using AuthException::AuthException;
};

// An operation that needs a session found none.
class AuthSessionMissingException : public AuthException {
public:
    AuthSessionMissingException() : AuthException(QStringLiteral("Auth session missing!"), QStringLiteral("400")) {}
};

// A PostgREST error body: {code, message, details, hint}.
class PostgrestException : public std::runtime_error {
public:
    PostgrestException(QString message_, std::optional<QString> code_ = std::nullopt, QJsonValue details_ = {},
                       QJsonValue hint_ = {}, int status_ = 0)
        : std::runtime_error("postgrest error"),
          message(std::move(message_)),
          code(std::move(code_)),
          details(std::move(details_)),
          hint(std::move(hint_)),
          status(status_) {}
    QString message;
    std::optional<QString> code;  // SQLSTATE or PGRST code
    QJsonValue details;
    QJsonValue hint;
    int status;  // HTTP status, 0 when unknown
};

// An edge function answered with a non-success status.
class FunctionException : public std::runtime_error {
public:
    FunctionException(int status_, QJsonValue details_ = {}, QString reasonPhrase_ = {})
        : std::runtime_error("function error"),
          status(status_),
          details(std::move(details_)),
          reasonPhrase(std::move(reasonPhrase_)) {}
    int status;
    QJsonValue details;  // the parsed JSON body (or its text)
    QString reasonPhrase;
};

// The edge function could not be reached; `inner` is what failed underneath.
class FunctionFetchException : public std::runtime_error {
public:
    explicit FunctionFetchException(std::exception_ptr inner_)
        : std::runtime_error("function fetch error"), inner(std::move(inner_)) {}
    std::exception_ptr inner;
};

// The storage service answered with an error.
class StorageException : public std::runtime_error {
public:
    StorageException(QString message_, QString statusCode_ = {}, QString error_ = {})
        : std::runtime_error("storage error"),
          message(std::move(message_)),
          statusCode(std::move(statusCode_)),
          error(std::move(error_)) {}
    QString message;
    QString statusCode;
    QString error;
};

}  // namespace vantery
