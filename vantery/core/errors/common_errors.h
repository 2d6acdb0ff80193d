#pragma once

#include <QtCore/QString>

#include <exception>
#include <functional>
#include <stdexcept>
#include <vector>

namespace vantery {

// Describes a wrapped error for a log line: "" for none, else " <- " and its safe text.
using CauseDescriber = std::function<QString(const std::exception_ptr &)>;

// An error that knows its own safe log text. Implementations name their type and codes,
// never their payload, and describe a wrapped error only through `describeCause`.
class SelfDescribingError {
public:
    virtual ~SelfDescribingError() = default;
    virtual QString safeLogText(const CauseDescriber &describeCause) const = 0;
};

// The program reached a state it must not be in (a programming fault).
class StateError : public std::logic_error {
public:
    explicit StateError(QString message_) : std::logic_error("state error"), message(std::move(message_)) {}
    QString message;
};

// An operation that this object or platform does not offer (a programming fault).
class UnsupportedError : public std::logic_error {
public:
    explicit UnsupportedError(QString message_ = {})
        : std::logic_error("unsupported operation"), message(std::move(message_)) {}
    QString message;
};

// The error of waiting on several tasks at once: one entry per task, null where it succeeded.
class ParallelWaitError : public std::exception {
public:
    explicit ParallelWaitError(std::vector<std::exception_ptr> errors_) : errors(std::move(errors_)) {}
    const char *what() const noexcept override { return "parallel wait error"; }
    std::vector<std::exception_ptr> errors;
};

// An error raised asynchronously and handed on together with its stack.
class AsyncError : public std::exception {
public:
    AsyncError(std::exception_ptr error_, QString stack_ = {}) : error(std::move(error_)), stack(std::move(stack_)) {}
    const char *what() const noexcept override { return "async error"; }
    std::exception_ptr error;
    QString stack;
};

}  // namespace vantery
