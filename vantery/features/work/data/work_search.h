#pragma once

// Work search: the device's hits at once, then the server's merged with them. Items edited on
// the device and not yet synced keep their local data in the merged list.

#include <QCoroTask>
#include <QtCore/QList>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/work/work_enums.h"
#include "vantery/core/models/work/work_keys.h"

namespace vantery::work {

class WorkRemote;

struct WorkSearchHit {
    QString id;
    WorkRefKind kind = WorkRefKind::item;
    std::optional<QString> projectId;
    QString key;
    std::optional<qint64> number;
    QString title;
    std::optional<QString> snippet;
    std::optional<WorkStatusCategory> statusCategory;
    bool onDevice = false;
    double score = 0;
    std::optional<QString> titleHighlight;
    std::optional<WorkTime> updatedAt;
    bool pending = false;

    // A hit of the server's search_work_items answer.
    static WorkSearchHit fromRow(const WorkRow &row);
    friend bool operator==(const WorkSearchHit &, const WorkSearchHit &) = default;
};

struct WorkSearchResults {
    QList<WorkSearchHit> hits;
    bool complete = false;
    bool deviceOnly = false;
    friend bool operator==(const WorkSearchResults &, const WorkSearchResults &) = default;
};

// "planned" not started, "active" started, else a category wire name; anything else none.
std::optional<WorkStatusCategory> initiativeStatusCategory(const QString &status);
// Strong server hits (score 900 or more), then pending device hits the server did not return,
// then the other server hits; a pending device hit the server returned keeps its local data.
QList<WorkSearchHit> mergeWorkSearchHits(const QList<WorkSearchHit> &device, const QList<WorkSearchHit> &server);

struct WorkSearchDeps {
    QString orgId;
    // The query's search terms (none for stop words and punctuation only).
    std::function<QStringList(const QString &)> terms;
    // The device's hits for a text, at most 30; a failure counts as none.
    std::function<QCoro::Task<QList<WorkSearchHit>>(QString)> deviceHits;
    std::function<std::shared_ptr<WorkRemote>()> remote;
    std::function<bool()> offline;
    std::function<void()> requestSucceeded;
    std::function<void(std::exception_ptr)> requestFailed;
};

class LocalWorkSearchRepository {
public:
    static constexpr int kServerPageSize = 30;
    explicit LocalWorkSearchRepository(WorkSearchDeps deps) : deps_(std::move(deps)) {}
    // The search while no organisation is current: one empty, complete result for any text.
    static std::shared_ptr<LocalWorkSearchRepository> noWorkSearch();
    // Emits each result in turn; `emit` returning false cancels the rest.
    QCoro::Task<void> search(QString text, std::function<bool(const WorkSearchResults &)> emit);

private:
    WorkSearchDeps deps_;
};

}  // namespace vantery::work
