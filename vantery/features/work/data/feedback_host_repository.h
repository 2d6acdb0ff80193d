#pragma once

// What the screens of an item made from an in-app report need of its feedback origin: the
// local feedback record, whether the organisation has any, and three server calls (question
// marks, relayed message templates, stopping further reports from the reporter).

#include <QCoroTask>
#include <QtCore/QJsonValue>
#include <QtCore/QObject>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/work/feedback_item.h"
#include "vantery/features/work/data/work_watch.h"

namespace vantery::local_db {
class OrgDatabase;
class QueryWatch;
}  // namespace vantery::local_db

namespace vantery::work {

// PGRST202 (unknown to the REST layer) or 42883 (undefined function): the server lacks it.
bool isMissingFunction(const std::exception_ptr &error);
// The user-facing error of a refused stop; rethrows what is no backend error.
[[noreturn]] void throwFeedbackHostError(const std::exception_ptr &error);

// One item's feedback record, re-read on every change of feedback_items; `changed` only when it differs.
class FeedbackItemWatch : public WorkWatchBase {
    Q_OBJECT
public:
    FeedbackItemWatch(local_db::OrgDatabase &db, const QString &workItemId);
    // No item, given at once and never again.
    FeedbackItemWatch();
    ~FeedbackItemWatch() override;
    const std::optional<FeedbackItem> &item() const { return item_; }

private:
    std::unique_ptr<local_db::QueryWatch> watch_;
    std::optional<FeedbackItem> item_;
};

// Whether the organisation has any feedback item on the device.
class AnyFeedbackWatch : public WorkWatchBase {
    Q_OBJECT
public:
    explicit AnyFeedbackWatch(local_db::OrgDatabase &db);
    // None, given at once and never again.
    AnyFeedbackWatch();
    ~AnyFeedbackWatch() override;
    bool any() const { return any_; }

private:
    std::unique_ptr<local_db::QueryWatch> watch_;
    bool any_ = false;
};

struct FeedbackHostDeps {
    std::shared_ptr<local_db::OrgDatabase> db;  // none: no organisation, or a guest
    // One procedure call: name and parameters in order.
    std::function<QCoro::Task<QJsonValue>(QString, QJsonObject)> rpc;
    std::function<bool()> offline;
    std::function<QCoro::Task<void>()> pull;  // the sync engine's pull ("feedback"); may be empty
};

class FeedbackHostRepository {
public:
    virtual ~FeedbackHostRepository() = default;
    virtual std::unique_ptr<FeedbackItemWatch> watchItem(const QString &workItemId) const = 0;
    virtual std::unique_ptr<AnyFeedbackWatch> watchAny() const = 0;
    // None offline, without the procedure on the server, or without an organisation.
    virtual QCoro::Task<std::optional<QHash<QString, FeedbackQuestionMark>>> questionMarks(QString workItemId) const = 0;
    virtual QCoro::Task<std::optional<QHash<QString, FeedbackRelayTemplate>>> relays(QString workItemId) const = 0;
    // WorkNeedsConnection offline; waits for the pull that brings the item's new state.
    virtual QCoro::Task<void> stopReports(QString workItemId) const = 0;
};

class LocalFeedbackHostRepository final : public FeedbackHostRepository {
public:
    explicit LocalFeedbackHostRepository(FeedbackHostDeps deps) : deps_(std::move(deps)) {}
    std::unique_ptr<FeedbackItemWatch> watchItem(const QString &workItemId) const override;
    std::unique_ptr<AnyFeedbackWatch> watchAny() const override;
    QCoro::Task<std::optional<QHash<QString, FeedbackQuestionMark>>> questionMarks(QString workItemId) const override;
    QCoro::Task<std::optional<QHash<QString, FeedbackRelayTemplate>>> relays(QString workItemId) const override;
    QCoro::Task<void> stopReports(QString workItemId) const override;

private:
    QCoro::Task<std::optional<QJsonValue>> optionalCall(QString name, QString workItemId) const;
    FeedbackHostDeps deps_;
};

// For guests and while no organisation is current: no item, none at all, no answers, and stopping
// reports needs a connection.
class NoFeedbackHostRepository final : public FeedbackHostRepository {
public:
    std::unique_ptr<FeedbackItemWatch> watchItem(const QString &workItemId) const override;
    std::unique_ptr<AnyFeedbackWatch> watchAny() const override;
    QCoro::Task<std::optional<QHash<QString, FeedbackQuestionMark>>> questionMarks(QString workItemId) const override;
    QCoro::Task<std::optional<QHash<QString, FeedbackRelayTemplate>>> relays(QString workItemId) const override;
    QCoro::Task<void> stopReports(QString workItemId) const override;
};

}  // namespace vantery::work
