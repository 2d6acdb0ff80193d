#pragma once

// How a thrown error becomes a replay result, the codes stored for permanent failures, and
// the closed-database test the queue uses to tell a shut store from a real fault.

#include <QtCore/QString>
#include <exception>
#include <optional>

#include "vantery/core/outbox/outbox_entry.h"

namespace vantery::outbox {

// A text given as an error's cause (for example an upload's "HTTP 503" line).
class CauseText : public std::exception {
public:
    explicit CauseText(QString text_) : text(std::move(text_)) {}
    const char *what() const noexcept override { return "cause text"; }
    QString text;
};

OutboxResult classifyOutboxError(const std::exception_ptr &error);
// The attachment handler's name for the same rule.
inline OutboxResult replayErrorResult(const std::exception_ptr &error) { return classifyOutboxError(error); }

bool isTransientError(const std::exception_ptr &error);
QString genericErrorCode(const std::exception_ptr &error);
std::optional<int> httpStatusOf(const std::exception_ptr &error);
std::optional<QString> postgresCodeOf(const std::exception_ptr &error);
// Follows AppException causes that are errors (not texts) to the innermost one.
std::exception_ptr unwrapOutboxError(const std::exception_ptr &error);
// The raw server code (page and schedule handlers).
QString serverErrorCode(const std::exception_ptr &error);
bool isClosedDatabaseError(const std::exception_ptr &error);

}  // namespace vantery::outbox
