/*
 * Defines two families of errors for broker calls. Those derived from BrokerException describe a
 * request that failed and carry its operation with an optional status and code; the argument and
 * state errors derive from the standard logic errors instead. A handler for BrokerException
 * therefore does not catch the second family. Subclasses vary kindName() and text(), and what()
 * follows them.
 */
#pragma once

// The broker client's errors. Their texts carry the operation, the status and the broker's
// error code, never a request or an answer body.

#include <QtCore/QString>

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "vantery/features/calls/engine/realtime_log.h"

namespace vantery::calls {

class BrokerException : public std::exception, public LogSafeCoded {
public:
    BrokerException(QString operation, std::optional<int> status = std::nullopt, std::optional<QString> errorCode = std::nullopt,
                    std::optional<QString> errorDescription = std::nullopt);
    const QString &operation() const { return _operation; }
    std::optional<int> status() const { return _status; }
    const std::optional<QString> &errorCode() const { return _errorCode; }
    // Left out of text() and logSafeCode(), so a caller that wants it has to read it here.
    const std::optional<QString> &errorDescription() const { return _errorDescription; }

    virtual QString kindName() const { return QStringLiteral("BrokerException"); }
    // "SessionGoneException(tracks/new, status: 410, errorCode: session_error)"
    virtual QString text() const;
    const char *what() const noexcept override;
    // "HTTP 403", or "HTTP 410 session_error".
    std::optional<QString> logSafeCode() const override;

private:
    QString _operation;
    std::optional<int> _status;
    std::optional<QString> _errorCode;
    std::optional<QString> _errorDescription;
    // Holds the bytes behind the pointer from what(), which is const and so needs this to be
    // mutable.
    mutable std::string _what;
};

// Makes a kind that differs from the base only in type and name. The inherited constructors keep
// the base's defaults, and #Name makes the printed name match the class.
#define VANTERY_BROKER_ERROR(Name)                                       \
    class Name : public BrokerException {                                \
    public:                                                              \
        using BrokerException::BrokerException;                          \
        QString kindName() const override { return QStringLiteral(#Name); } \
    };

VANTERY_BROKER_ERROR(BrokerUnauthorizedException)
VANTERY_BROKER_ERROR(BrokerForbiddenException)
VANTERY_BROKER_ERROR(SessionGoneException)
VANTERY_BROKER_ERROR(BrokerResponseException)
VANTERY_BROKER_ERROR(BrokerNetworkException)
#undef VANTERY_BROKER_ERROR

class BrokerTimeoutException : public BrokerNetworkException {
public:
    // Being a BrokerNetworkException, a timeout is also caught by handlers for that type, so its
    // own handler has to come first. No status or code is passed on.
    BrokerTimeoutException(QString operation, std::chrono::milliseconds timeout)
        : BrokerNetworkException(std::move(operation)), _timeout(timeout) {}
    std::chrono::milliseconds timeout() const { return _timeout; }
    QString kindName() const override { return QStringLiteral("BrokerTimeoutException"); }
    QString text() const override;
    // With neither status nor code the base would return nullopt, so a fixed word is given.
    std::optional<QString> logSafeCode() const override { return QStringLiteral("timeout"); }

private:
    std::chrono::milliseconds _timeout;
};

class BrokerProtocolException : public BrokerException {
public:
    // The status is required here, unlike in the base.
    BrokerProtocolException(QString operation, int status, QString detail)
        : BrokerException(std::move(operation), status), _detail(std::move(detail)) {}
    const QString &detail() const { return _detail; }
    QString kindName() const override { return QStringLiteral("BrokerProtocolException"); }
    QString text() const override;

private:
    QString _detail;
};

// A call the client refused before sending: a bad argument or a disposed client.
class BrokerArgumentError : public std::invalid_argument {
public:
    // For the name "sdp" and the message "is empty" what() reads: "sdp" is empty.
    BrokerArgumentError(const QString &name, const QString &message)
        : std::invalid_argument((u'"' + name + QStringLiteral("\" ") + message).toStdString()), name(name), message(message) {}
    QString name;
    QString message;
};

class BrokerStateError : public std::logic_error {
public:
    explicit BrokerStateError(const QString &message) : std::logic_error(message.toStdString()) {}
};

}  // namespace vantery::calls
