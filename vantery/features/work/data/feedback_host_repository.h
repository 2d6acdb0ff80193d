#pragma once

// What the screens of an item made from an in-app report need of its feedback origin: the
// local feedback record, whether the organisation has any, and three server calls (question
// marks, relayed message templates, stopping further reports from the reporter).

#include <QCoroTask>
#include <QtCore/QJsonValue>
#include <QtCore/QObject>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/work/feedback_item.h"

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
class FeedbackItemWatch : public QObject {
    Q_OBJECT
public:
    FeedbackItemWatch(local_db::OrgDatabase &db, const QString &workItemId);
    ~FeedbackItemWatch() override;
    bool hasValue() const { return hasValue_; }
    const std::optional<FeedbackItem> &item() const { return item_; }

Q_SIGNALS:
    void changed();

private:
    std::unique_ptr<local_db::QueryWatch> watch_;
    std::optional<FeedbackItem> item_;
    bool hasValue_ = false;
};

// Whether the organisation has any feedback item on the device.
class AnyFeedbackWatch : public QObject {
    Q_OBJECT
public:
    explicit AnyFeedbackWatch(local_db::OrgDatabase &db);
    ~AnyFeedbackWatch() override;
    bool hasValue() const { return hasValue_; }
    bool any() const { return any_; }

Q_SIGNALS:
    void changed();

private:
    std::unique_ptr<local_db::QueryWatch> watch_;
    bool any_ = false;
    bool hasValue_ = false;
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
    explicit FeedbackHostRepository(FeedbackHostDeps deps) : deps_(std::move(deps)) {}
    // False for the stand-in of guests and of no organisation: it watches nothing.
    bool isLocal() const { return deps_.db != nullptr; }

    std::unique_ptr<FeedbackItemWatch> watchItem(const QString &workItemId) const;
    std::unique_ptr<AnyFeedbackWatch> watchAny() const;
    // None offline, without the procedure on the server, or for the stand-in.
    QCoro::Task<std::optional<QHash<QString, FeedbackQuestionMark>>> questionMarks(QString workItemId) const;
    QCoro::Task<std::optional<QHash<QString, FeedbackRelayTemplate>>> relays(QString workItemId) const;
    // WorkNeedsConnection offline; waits for the pull that brings the item's new state.
    QCoro::Task<void> stopReports(QString workItemId) const;

private:
    QCoro::Task<std::optional<QJsonValue>> optionalCall(QString name, QString workItemId) const;
    FeedbackHostDeps deps_;
};

}  // namespace vantery::work
