/*
 * Reads an item's feedback record from the local database and makes the server calls around it.
 * The two watches wrap a QueryWatch on feedback_items and pass on a result only when it differs
 * from the last one; built without a database, they report an empty value at once. The server
 * calls first check for a database, a call function and a connection, and then treat failures in
 * two ways: the optional reads turn a missing procedure into no answer, while stopping reports
 * turns refusals into worded errors. NoFeedbackHostRepository gives the same empty answers without
 * any dependencies.
 */
#include "vantery/features/work/data/feedback_host_repository.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/local_db/mappers/server_values.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/features/work/data/work_item_store.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

// The exception is rethrown here because its type can be examined only by catching it. The pointer
// must hold an exception, since rethrowing an empty one is undefined. Anything other than a
// PostgrestException gives false.
bool isMissingFunction(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const PostgrestException &e) {
        return e.code == QStringLiteral("PGRST202") || e.code == QStringLiteral("42883");
    } catch (...) {
        return false;
    }
}

// Only a PostgrestException is caught, so any other exception leaves through the rethrow
// unchanged. The original error travels along in the coded refusals.
void throwFeedbackHostError(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const PostgrestException &e) {
        const QString aal2 = QStringLiteral("aal2_required");
        // The step-up marker may arrive as the message or as the code, so both are compared. This
        // runs before the code checks, so a refusal with code 42501 and this message asks for the
        // step-up instead of reporting a missing admin role.
        if (e.message == aal2 || e.code == aal2) {
            throw AppException(std::nullopt, [](const AppLocalizations &l) { return l.feedbackHostStepUpBody(); },
                               false, aal2, error);
        }
        if (isMissingFunction(error)) {
            throw AppException(std::nullopt,
                               [](const AppLocalizations &l) { return l.feedbackHostErrorUnavailable(); }, false,
                               QStringLiteral("feedback_unavailable"), error);
        }
        if (e.code == QStringLiteral("42501")) {
            throw AppException(std::nullopt, [](const AppLocalizations &l) { return l.feedbackHostErrorNotAdmin(); },
                               false, QStringLiteral("feedback_not_project_admin"), error);
        }
        // Backend errors with no wording of their own here get the general conversion.
        throw AppException(*AppException::from(error));
    }
}

// The set of table names tells the watch which changes concern it and must match the tables in the
// SQL. A query extended by a join would need the joined table added there too.
FeedbackItemWatch::FeedbackItemWatch(local_db::OrgDatabase &db, const QString &workItemId)
    : watch_(std::make_unique<local_db::QueryWatch>(
          db,
          QStringLiteral("SELECT id, work_item_id, reporter_name, org_name, org_label, kind, severity, device, "
                         "plus_ones, state FROM feedback_items WHERE work_item_id = ? LIMIT 1"),
          local_db::SqlArgs{workItemId}, QSet<QString>{QStringLiteral("feedback_items")})) {
    connect(watch_.get(), &local_db::QueryWatch::resultChanged, this, [this] {
        const auto &result = watch_->result();
        std::optional<FeedbackItem> next;
        if (!result.rows.empty()) {
            next = feedbackItemFromRow(rowMapOf(result.columns, result.rows.front()));
        }
        // An equal result is dropped, with two exceptions: the first result is announced even when
        // there is no row, because hasValue() is still false, and a result after a failure is
        // announced even if unchanged, so that listeners learn of the recovery.
        if (hasValue() && next == item_ && !error()) {
            return;
        }
        item_ = std::move(next);
        emitChanged();
    });
    connect(watch_.get(), &local_db::QueryWatch::failed, this, [this] { emitFailed(watch_->lastError()); });
}

// The signal goes out during construction, before anyone can connect, so an owner has to look at
// hasValue() instead of waiting for a change. watch_ stays null.
FeedbackItemWatch::FeedbackItemWatch() { emitChanged(); }

// Defined here because the header only forward-declares QueryWatch, and a unique_ptr needs the
// complete type to delete it.
FeedbackItemWatch::~FeedbackItemWatch() = default;

// Selects a constant and stops at the first row, as only existence matters.
AnyFeedbackWatch::AnyFeedbackWatch(local_db::OrgDatabase &db)
    : watch_(std::make_unique<local_db::QueryWatch>(db, QStringLiteral("SELECT 1 FROM feedback_items LIMIT 1"),
                                                    local_db::SqlArgs{},
                                                    QSet<QString>{QStringLiteral("feedback_items")})) {
    connect(watch_.get(), &local_db::QueryWatch::resultChanged, this, [this] {
        const bool next = !watch_->result().rows.empty();
        // any_ starts as false, so without the hasValue() test a first result of "none" would look
        // unchanged and never be announced.
        if (hasValue() && next == any_ && !error()) {
            return;
        }
        any_ = next;
        emitChanged();
    });
    connect(watch_.get(), &local_db::QueryWatch::failed, this, [this] { emitFailed(watch_->lastError()); });
}

AnyFeedbackWatch::AnyFeedbackWatch() { emitChanged(); }

AnyFeedbackWatch::~AnyFeedbackWatch() = default;

// The watch receives a reference, not a share in the database's ownership.
std::unique_ptr<FeedbackItemWatch> LocalFeedbackHostRepository::watchItem(const QString &workItemId) const {
    return deps_.db ? std::make_unique<FeedbackItemWatch>(*deps_.db, workItemId) : std::make_unique<FeedbackItemWatch>();
}

std::unique_ptr<AnyFeedbackWatch> LocalFeedbackHostRepository::watchAny() const {
    return deps_.db ? std::make_unique<AnyFeedbackWatch>(*deps_.db) : std::make_unique<AnyFeedbackWatch>();
}

// Gives nullopt where the call cannot be made or the server lacks the procedure. The strings are
// taken by value because a coroutine's reference parameters could dangle after it suspends. An
// empty offline function counts as being online.
QCoro::Task<std::optional<QJsonValue>> LocalFeedbackHostRepository::optionalCall(QString name, QString workItemId) const {
    if (!deps_.db || !deps_.rpc || (deps_.offline && deps_.offline())) {
        co_return std::nullopt;
    }
    QJsonObject params{{QStringLiteral("p_work_item_id"), workItemId}};
    std::exception_ptr failure;
    try {
        auto calling = deps_.rpc(name, params);
        QJsonValue answer = co_await std::move(calling);
        co_return answer;
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the missing procedure is swallowed. Any other failure, such as XX000, reaches the
    // caller as the exception it was.
    if (isMissingFunction(failure)) {
        co_return std::nullopt;
    }
    std::rethrow_exception(failure);
}

QCoro::Task<std::optional<QHash<QString, FeedbackQuestionMark>>> LocalFeedbackHostRepository::questionMarks(
    QString workItemId) const {
    auto calling = optionalCall(QStringLiteral("feedback_question_marks"), workItemId);
    const std::optional<QJsonValue> answer = co_await std::move(calling);
    // No answer differs from an empty table: nullopt means the server gave nothing to go by, an
    // empty hash that it answered without usable rows.
    if (!answer) {
        co_return std::nullopt;
    }
    co_return feedbackMarksFromRows(local_db::toOrderedJson(*answer));
}

QCoro::Task<std::optional<QHash<QString, FeedbackRelayTemplate>>> LocalFeedbackHostRepository::relays(
    QString workItemId) const {
    auto calling = optionalCall(QStringLiteral("feedback_item_relays"), workItemId);
    const std::optional<QJsonValue> answer = co_await std::move(calling);
    if (!answer) {
        co_return std::nullopt;
    }
    co_return feedbackRelaysFromRows(local_db::toOrderedJson(*answer));
}

// await-safe: its one caller, the feedback panel, awaits it at once and holds this repository (a shared pointer)
QCoro::Task<void> LocalFeedbackHostRepository::stopReports(QString workItemId) const {
    // Unlike the optional reads, this action may not fail silently, so the same conditions throw
    // here. As this is a coroutine, the exception surfaces when the task is awaited.
    if (!deps_.db || !deps_.rpc || (deps_.offline && deps_.offline())) {
        throw WorkNeedsConnection();
    }
    QJsonObject params{{QStringLiteral("p_work_item_id"), workItemId}};
    std::exception_ptr failure;
    try {
        auto calling = deps_.rpc(QStringLiteral("feedback_block_reporter"), params);
        co_await std::move(calling);
    } catch (...) {
        failure = std::current_exception();
    }
    // throwFeedbackHostError does not return, so the pull below runs only after the server has
    // accepted the stop. An error from the pull itself is not reworded.
    if (failure) {
        throwFeedbackHostError(failure);
    }
    if (deps_.pull) {
        auto pulling = deps_.pull();
        co_await std::move(pulling);
    }
}

std::unique_ptr<FeedbackItemWatch> NoFeedbackHostRepository::watchItem(const QString &) const {
    return std::make_unique<FeedbackItemWatch>();
}

std::unique_ptr<AnyFeedbackWatch> NoFeedbackHostRepository::watchAny() const {
    return std::make_unique<AnyFeedbackWatch>();
}

QCoro::Task<std::optional<QHash<QString, FeedbackQuestionMark>>> NoFeedbackHostRepository::questionMarks(QString) const {
    co_return std::nullopt;
}

QCoro::Task<std::optional<QHash<QString, FeedbackRelayTemplate>>> NoFeedbackHostRepository::relays(QString) const {
    co_return std::nullopt;
}

QCoro::Task<void> NoFeedbackHostRepository::stopReports(QString) const {
    throw WorkNeedsConnection();
    // Never reached, but it makes this function a coroutine. Without it the exception would be
    // thrown at the call instead of being kept in the task until awaited.
    co_return;
}

}  // namespace vantery::work
