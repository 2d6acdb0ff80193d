/*
 * Searches work items in two stages and reports through a callback. The device's hits go out first
 * as an incomplete result, then the server's rows are parsed into hits, merged with the device's
 * and sent as the final result. Stop words, being offline and a failed request each end the search
 * early with a complete result of their own. The merge ranks by score band, and within a band it
 * keeps the order in which the hits arrived.
 */
#include "vantery/features/work/data/work_search.h"

#include <QtCore/QJsonObject>
#include <QtCore/QSet>

#include "vantery/core/local_db/mappers/server_values.h"
#include "vantery/features/work/data/work_remote.h"

namespace vantery::work {

WorkSearchHit WorkSearchHit::fromRow(const WorkRow &row) {
    WorkSearchHit hit;
    hit.id = rowString(row, "id");
    // The id and kind are read without a fallback here, while a missing key, title or score
    // becomes an empty text or 0. onDevice and pending stay false, because they describe the
    // device's copy and not the row.
    hit.kind = parseWorkRefKind(rowValue(row, "kind"));
    hit.projectId = rowStringOrNull(row, "project_id");
    hit.key = rowStringOrNull(row, "key").value_or(QString());
    hit.number = rowIntOrNull(row, "number");
    hit.title = rowStringOrNull(row, "title").value_or(QString());
    hit.snippet = rowStringOrNull(row, "snippet");
    hit.statusCategory = tryParseWorkStatusCategory(rowValue(row, "status_category"));
    hit.score = rowDoubleOrNull(row, "score").value_or(0);
    hit.titleHighlight = rowStringOrNull(row, "title_highlight");
    hit.updatedAt = rowTimeOrNull(row, "updated_at");
    return hit;
}

std::optional<WorkStatusCategory> initiativeStatusCategory(const QString &status) {
    if (status == QLatin1String("planned")) {
        return WorkStatusCategory::notStarted;
    }
    if (status == QLatin1String("active")) {
        return WorkStatusCategory::started;
    }
    return tryParseWorkStatusCategory(Json(status.toStdString()));
}

QList<WorkSearchHit> mergeWorkSearchHits(const QList<WorkSearchHit> &device, const QList<WorkSearchHit> &server) {
    QList<WorkSearchHit> pending;
    for (const WorkSearchHit &hit : device) {
        // Device hits that are already synced are dropped from the merge, so such an item shows up
        // only if the server returned it.
        if (hit.pending) {
            pending.push_back(hit);
        }
    }
    QSet<QString> seen;
    QList<WorkSearchHit> strong;
    QList<WorkSearchHit> rest;
    for (const WorkSearchHit &hit : server) {
        if (seen.contains(hit.id)) {
            continue;
        }
        seen.insert(hit.id);
        WorkSearchHit taken = hit;
        for (const WorkSearchHit &local : pending) {
            if (local.id == hit.id) {
                taken = local;
                // The local copy takes the server's score, since the band is chosen from it: a
                // local hit scored 0 that the server rates 950 still lands among the strong ones.
                taken.score = hit.score;
                break;
            }
        }
        taken.onDevice = false;
        (taken.score >= 900 ? strong : rest).push_back(taken);
    }
    QList<WorkSearchHit> out = strong;
    for (const WorkSearchHit &local : pending) {
        if (seen.contains(local.id)) {
            continue;
        }
        seen.insert(local.id);
        WorkSearchHit taken = local;
        taken.onDevice = true;
        out.push_back(taken);
    }
    out += rest;
    return out;
}

std::shared_ptr<LocalWorkSearchRepository> LocalWorkSearchRepository::noWorkSearch() {
    return std::make_shared<LocalWorkSearchRepository>(WorkSearchDeps{});
}

// await-safe: every caller awaits it at once and holds this repository (a shared pointer) meanwhile
QCoro::Task<void> LocalWorkSearchRepository::search(QString text, std::function<bool(const WorkSearchResults &)> emit) {
    // The empty functions of noWorkSearch stop here. The order of the tests matters, because
    // calling an empty std::function throws.
    if (!deps_.deviceHits || !deps_.terms || deps_.terms(text).isEmpty()) {
        emit(WorkSearchResults{{}, true, false});
        co_return;
    }
    QList<WorkSearchHit> device;
    try {
        auto searching = deps_.deviceHits(text);
        device = co_await std::move(searching);
    } catch (...) {
        device.clear();
    }
    if (deps_.offline && deps_.offline()) {
        emit(WorkSearchResults{device, true, true});
        co_return;
    }
    // This is the one emit whose answer counts: the others are the last step of their path.
    // Returning false here saves the server request.
    if (!emit(WorkSearchResults{device, false, false})) {
        co_return;
    }
    QList<WorkSearchHit> server;
    std::exception_ptr failure;
    try {
        std::shared_ptr<WorkRemote> remote = deps_.remote();
        auto asking = remote->search(deps_.orgId, text, kServerPageSize, std::nullopt);
        const QList<QJsonObject> rows = co_await std::move(asking);
        for (const QJsonObject &row : rows) {
            server.push_back(WorkSearchHit::fromRow(local_db::toOrderedJson(row)));
        }
    } catch (...) {
        // A row that fails to parse ends up here as well as a failed request, and the rows read so
        // far are then left out of the result.
        failure = std::current_exception();
    }
    if (failure) {
        if (deps_.requestFailed) {
            deps_.requestFailed(failure);
        }
        emit(WorkSearchResults{device, true, true});
        co_return;
    }
    if (deps_.requestSucceeded) {
        deps_.requestSucceeded();
    }
    emit(WorkSearchResults{mergeWorkSearchHits(device, server), true, false});
}

}  // namespace vantery::work
