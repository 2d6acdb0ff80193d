#pragma once

// The media error family and the classifiers of platform errors.

#include <QtCore/QString>

#include <exception>
#include <stdexcept>

#include "vantery/core/errors/common_errors.h"

namespace vantery::calls {

class MediaException : public std::runtime_error, public SelfDescribingError {
public:
    MediaException(QString message, std::exception_ptr cause = nullptr)
        : std::runtime_error("media exception"), _message(std::move(message)), _cause(std::move(cause)) {}
    const QString &message() const { return _message; }
    const std::exception_ptr &cause() const { return _cause; }
    virtual QString typeName() const = 0;
    // "<type>: <message>" and " (cause: <cause type>)" when there is one.
    QString text() const;
    QString safeLogText(const CauseDescriber &describeCause) const override;

private:
    QString _message;
    std::exception_ptr _cause;
};

#define VANTERY_MEDIA_EXCEPTION(Name, Base)                                                   \
    class Name : public Base {                                                                \
    public:                                                                                   \
        using Base::Base;                                                                     \
        QString typeName() const override { return QStringLiteral(#Name); }                   \
    };

VANTERY_MEDIA_EXCEPTION(MediaCaptureException, MediaException)
VANTERY_MEDIA_EXCEPTION(MediaPermissionDeniedException, MediaException)
VANTERY_MEDIA_EXCEPTION(DevicesExhaustedException, MediaException)
VANTERY_MEDIA_EXCEPTION(ScreenSourceNotFoundException, MediaException)
VANTERY_MEDIA_EXCEPTION(ScreenCapturePermissionException, MediaPermissionDeniedException)

class ScreenSourcesException : public MediaException {
public:
    ScreenSourcesException(QString message, std::exception_ptr cause = nullptr, bool noScreensListed = false)
        : MediaException(std::move(message), std::move(cause)), noScreensListed(noScreensListed) {}
    QString typeName() const override { return QStringLiteral("ScreenSourcesException"); }
    bool noScreensListed = false;
};

// An invalid argument given by the caller ("Choose a ScreenSource first: ...").
class ArgumentError : public std::invalid_argument {
public:
    explicit ArgumentError(QString message_, QString name_ = {})
        : std::invalid_argument("argument error"), message(std::move(message_)), name(std::move(name_)) {}
    QString message;
    QString name;
};

// A time limit ran out ("getUserMedia did not complete", 30 s).
class MediaTimeoutError : public std::runtime_error {
public:
    MediaTimeoutError(QString message_, int ms) : std::runtime_error("timeout"), message(std::move(message_)), milliseconds(ms) {}
    QString message;
    int milliseconds;
};

// The lower-cased text the classifiers read: the native kind and text, or the message.
QString errorTextOf(const std::exception_ptr &error);
QString errorTypeName(const std::exception_ptr &error);
bool isPermissionError(const std::exception_ptr &error);
bool isSourceNotFoundError(const std::exception_ptr &error);

}  // namespace vantery::calls
