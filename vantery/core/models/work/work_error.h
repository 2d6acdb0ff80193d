#pragma once

// The one error vocabulary of work operations. The backend starts the message of a refusal with
// a code's wire name ("work_archived", optionally ":" and a detail); refused queued writes keep
// that text as their error code, which the refused-changes screens parse back.

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <exception>
#include <functional>
#include <optional>

#include "vantery/core/errors/app_exception.h"

namespace vantery::work {

enum class WorkErrorCode {
    featureOff,
    notChannel,
    projectExists,
    keyInvalid,
    keyTaken,
    archived,
    transitionNotAllowed,
    transitionRequires,
    adminsOnly,
    guestField,
    memberNotInChannel,
    levelInvalid,
    parentOtherProject,
    typeNotInProject,
    customInvalid,
    estimateInvalid,
    sprintCompleted,
    sprintActiveExists,
    releaseNameTaken,
    releaseArchived,
    releaseDatesOrder,
    limitReached,
    descriptionConflict,
    importInvalid,
    workflowInvalid,
    itemNotFound,
    rankInvalid,
    bulkInvalid,
    needsConnection,
    agentAssignee,
    needsInvalid,
};
inline constexpr int kWorkErrorCodeCount = 31;

QString wireName(WorkErrorCode code);
// The code whose wire name equals the text exactly.
std::optional<WorkErrorCode> workErrorCodeByWire(const QString &text);
// "WorkErrorCode.archived".
QString toString(WorkErrorCode code);

class WorkError {
public:
    explicit WorkError(WorkErrorCode code, std::optional<QString> detail = std::nullopt);

    WorkErrorCode code() const { return _code; }
    const std::optional<QString> &detail() const { return _detail; }
    // The wire name, or the wire name, ":" and the detail.
    QString wire() const;
    // The field names of a transitionRequires detail; empty for every other error.
    QStringList requiredFields() const;
    QString toString() const { return QStringLiteral("WorkError(") + wire() + QLatin1Char(')'); }

    static std::optional<WorkError> parse(const std::optional<QString> &text);
    // The work error any thrown error carries, or none.
    static std::optional<WorkError> from(const std::exception_ptr &error);

    friend bool operator==(const WorkError &, const WorkError &) = default;

private:
    WorkErrorCode _code;
    std::optional<QString> _detail;
};

class WorkException : public AppException {
public:
    explicit WorkException(WorkError error, std::exception_ptr cause = nullptr, LocalizedText text = {});

    const WorkError &error() const { return _error; }
    QString toString() const { return QStringLiteral("WorkException(") + _error.wire() + QLatin1Char(')'); }
    const char *what() const noexcept override { return "WorkException"; }

    // The error a work operation rethrows: a work error found in `error` becomes a WorkException
    // with it as cause; a WorkException stays as it is; anything else becomes an AppException.
    [[noreturn]] static void rethrowMapped(const std::exception_ptr &error);
    static std::exception_ptr map(const std::exception_ptr &error);

private:
    WorkError _error;
};

// An online-only work operation tried while offline.
class WorkNeedsConnection : public WorkException {
public:
    WorkNeedsConnection();
    const char *what() const noexcept override { return "WorkNeedsConnection"; }
};

bool isNeedsConnection(const std::exception_ptr &error);

// The user text of a work error; `customFieldName` names custom fields of a required-fields error.
QString workErrorText(const AppLocalizations &l10n, const WorkError &error,
                      const std::function<std::optional<QString>(const QString &)> &customFieldName = {});

}  // namespace vantery::work
