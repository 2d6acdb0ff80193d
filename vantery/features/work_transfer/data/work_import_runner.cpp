/*
 * Sends import rows to the backend in batches and folds the answers into one ImportReport.
 * WorkImportRunner::run slices the rows, awaits importBatch for one slice at a time and passes
 * each answer through ImportBatchResult::fromJson before merging it. The reading helpers take
 * missing or null fields as absent but throw ImportAnswerError on a wrong type, while unfamiliar
 * status and warning words fall back to a default. RpcWorkImportRemote does the network call under
 * its request limits.
 */
#include "vantery/features/work_transfer/data/work_import_runner.h"

#include <QtCore/QJsonArray>
#include <QtCore/QUuid>
#include <cmath>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/connection_loss.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/supabase_client.h"

namespace vantery::work_transfer {

using work::Json;

Json ImportCreate::toJson() const {
    Json out = Json::object();
    out["sprints"] = sprints;
    out["releases"] = releases;
    out["labels"] = labels;
    out["options"] = options;
    return out;
}

// Keys go out in the order they are set here, and a test expects dry_run to come first.
Json ImportOptions::toJson() const {
    Json out = Json::object();
    out["dry_run"] = dryRun;
    out["import_id"] = importId.toStdString();
    out["final"] = finalBatch;
    out["create"] = create.toJson();
    out["source"] = source.toStdString();
    return out;
}

// The match is exact, so "OK", a missing status or a number all read as error. A row is thus never
// taken as imported on an answer that is not understood.
ImportRowStatus parseImportRowStatus(const QJsonValue &v) {
    const QString s = v.isString() ? v.toString() : QString();
    if (s == QLatin1String("ok")) return ImportRowStatus::ok;
    if (s == QLatin1String("exists")) return ImportRowStatus::exists;
    return ImportRowStatus::error;
}

// As with rows, anything but the two known words reads as the failing status.
ImportParentStatus parseImportParentStatus(const QJsonValue &v) {
    const QString s = v.isString() ? v.toString() : QString();
    if (s == QLatin1String("linked")) return ImportParentStatus::linked;
    if (s == QLatin1String("missing")) return ImportParentStatus::missing;
    return ImportParentStatus::failed;
}

ImportWarningCode parseImportWarningCode(const QJsonValue &v) {
    // The position in this list is cast straight to ImportWarningCode, so it must keep the order
    // of the enum: "sprint_completed" is at 2, which is sprintCompleted. A word not listed gives
    // -1 and becomes unknown.
    static const QStringList wire{"user_unknown", "user_not_in_channel", "sprint_completed", "sprints_off", "releases_off",
                                  "estimates_off"};
    const int i = v.isString() ? int(wire.indexOf(v.toString())) : -1;
    return i < 0 ? ImportWarningCode::unknown : ImportWarningCode(i);
}

namespace {

[[noreturn]] void typeError(const char *what) { throw ImportAnswerError(std::string("import answer: bad ") + what); }

// A missing or null list reads as empty, so callers can loop over the result without a check; any
// other non-array throws.
QJsonArray listOf(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return {};
    if (!v.isArray()) typeError(key);
    return v.toArray();
}

QJsonObject objectOf(const QJsonValue &v, const char *what) {
    if (!v.isObject()) typeError(what);
    return v.toObject();
}

std::optional<QString> textOf(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isString()) typeError(key);
    return v.toString();
}

// Whole by truncation; a number out of range fails the read rather than wrapping.
std::optional<qint64> wholeOf(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isDouble()) typeError(key);
    const double d = std::trunc(v.toDouble());
    // The bound lies just below 2^53, where a double still holds every whole number exactly, and
    // it keeps the cast to qint64 defined. 2.9 becomes 2, while 1e300 throws.
    if (!std::isfinite(d) || std::fabs(d) > 9.0e15) typeError(key);
    return qint64(d);
}

// A row without a number gets 0. The range is checked before narrowing, since wholeOf lets through
// values that do not fit an int.
int rowOf(const QJsonObject &o) {
    const auto n = wholeOf(o, "row");
    if (n && (*n > INT32_MAX || *n < INT32_MIN)) typeError("row");
    return n ? int(*n) : 0;
}

void checkBool(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isUndefined() && !v.isNull() && !v.isBool()) typeError(key);
}

QList<ImportCreatedEntry> entries(const QJsonObject &created, const char *key) {
    QList<ImportCreatedEntry> out;
    for (const QJsonValue &v : listOf(created, key)) {
        const QJsonObject e = objectOf(v, key);
        ImportCreatedEntry entry;
        // Both fields are read before value_or chooses, so a "label" of the wrong type throws even
        // when "name" is present.
        entry.name = textOf(e, "name").value_or(textOf(e, "label").value_or(QString()));
        entry.id = textOf(e, "id");
        entry.fieldId = textOf(e, "field_id");
        out.append(entry);
    }
    return out;
}

// Keeps the first entry for each pair of field id and lower-cased name, so entries of `a` win over
// those of `b`, with their spelling and id.
QList<ImportCreatedEntry> mergeEntries(const QList<ImportCreatedEntry> &a, const QList<ImportCreatedEntry> &b) {
    QList<ImportCreatedEntry> out;
    QSet<QString> keys;
    for (const QList<ImportCreatedEntry> *list : {&a, &b})
        for (const ImportCreatedEntry &e : *list) {
            // "Sprint 5" and "sprint 5" without a field both give "-:sprint 5" and collapse into
            // one. "High" under fields f1 and f2 gives "ff1:high" and "ff2:high", so both stay.
            // The leading letter keeps an empty field id apart from none.
            const QString key = (e.fieldId ? QStringLiteral("f") + *e.fieldId : QStringLiteral("-")) + QLatin1Char(':') + e.name.toLower();
            if (keys.contains(key)) continue;
            keys.insert(key);
            out.append(e);
        }
    return out;
}

}  // namespace

ImportCreated ImportCreated::merge(const ImportCreated &o) const {
    return ImportCreated{mergeEntries(sprints, o.sprints), mergeEntries(releases, o.releases), mergeEntries(labels, o.labels),
                         mergeEntries(options, o.options)};
}

// Reads whose result is cast to void are type checks only: the value is not kept, but a wrong type
// still rejects the whole answer. Nothing partial is returned, because the first bad value throws.
ImportBatchResult ImportBatchResult::fromJson(const QJsonObject &answer) {
    checkBool(answer, "dry_run");
    checkBool(answer, "final");
    (void)textOf(answer, "import_id");
    ImportBatchResult out;
    for (const QJsonValue &v : listOf(answer, "results")) {
        const QJsonObject r = objectOf(v, "results");
        ImportRowResult row;
        row.row = rowOf(r);
        row.id = textOf(r, "id");
        row.status = parseImportRowStatus(r.value(QLatin1String("status")));
        (void)wholeOf(r, "number");
        row.error = textOf(r, "error");
        for (const QJsonValue &w : listOf(r, "warnings")) {
            const QJsonObject wo = objectOf(w, "warnings");
            row.warnings.append(ImportWarning{textOf(wo, "field").value_or(QString()),
                                              parseImportWarningCode(wo.value(QLatin1String("code")))});
        }
        out.rows.append(row);
    }
    for (const QJsonValue &v : listOf(answer, "parents")) {
        const QJsonObject p = objectOf(v, "parents");
        ImportParentResult parent;
        parent.row = rowOf(p);
        parent.id = textOf(p, "id").value_or(QString());
        (void)textOf(p, "parent_id");
        parent.status = parseImportParentStatus(p.value(QLatin1String("status")));
        parent.error = textOf(p, "error");
        out.parents.append(parent);
    }
    const QJsonValue created = answer.value(QLatin1String("created"));
    if (!created.isUndefined() && !created.isNull()) {
        const QJsonObject c = objectOf(created, "created");
        out.created = ImportCreated{entries(c, "sprints"), entries(c, "releases"), entries(c, "labels"), entries(c, "options")};
    }
    const QJsonValue totals = answer.value(QLatin1String("totals"));
    if (!totals.isUndefined() && !totals.isNull()) {
        const QJsonObject t = objectOf(totals, "totals");
        // The totals are checked but not stored; the report's figures come from the row and parent
        // lists.
        for (const char *k : {"imported", "failed", "existing", "parents_linked", "parents_failed", "parents_pending"})
            (void)wholeOf(t, k);
    }
    return out;
}

QList<ImportRowResult> ImportReport::refused() const {
    QList<ImportRowResult> out;
    for (const ImportRowResult &r : rows)
        if (r.status == ImportRowStatus::error) out.append(r);
    return out;
}

// Refused rows without an id are left out, so this set can be smaller than refused().
QSet<QString> ImportReport::refusedIds() const {
    QSet<QString> out;
    for (const ImportRowResult &r : refused())
        if (r.id) out.insert(*r.id);
    return out;
}

// A refused row is excluded even when it carries warnings, so refused() and warned() never share a
// row.
QList<ImportRowResult> ImportReport::warned() const {
    QList<ImportRowResult> out;
    for (const ImportRowResult &r : rows)
        if (r.status != ImportRowStatus::error && !r.warnings.isEmpty()) out.append(r);
    return out;
}

namespace {

// `abort` is held by value because rpcJson gets only the raw pointer, and the signal has to live
// until the awaited call ends.
QCoro::Task<QJsonObject> callImport(RpcWorkImportRemote::ClientReader client, QByteArray params,
                                    std::shared_ptr<AbortSignal> abort) {
    SupabaseClient *c = client();
    if (!c) throw std::runtime_error("import_work_items: no backend client");
    const QString name = QStringLiteral("import_work_items");
    QJsonValue answer = co_await c->rpcJson(name, params, abort.get());
    // Any answer other than an object is turned into an exception here. Within a run it reaches
    // the caller as the cause of an ImportInterrupted.
    if (!answer.isObject()) {
        const char *type = answer.isArray() ? "List" : answer.isNull() ? "Null" : answer.isString() ? "String"
                           : answer.isDouble() ? "Number" : answer.isBool() ? "Boolean" : "Undefined";
        throw std::logic_error(std::string("import_work_items returned ") + type);
    }
    QJsonObject out = answer.toObject();
    co_return out;
}

}  // namespace

QCoro::Task<QJsonObject> RpcWorkImportRemote::importBatch(QString projectId, Json rows, Json options) {
    Json params = Json::object();
    params["p_project_id"] = projectId.toStdString();
    params["p_rows"] = std::move(rows);
    params["p_options"] = std::move(options);
    const QByteArray body = QByteArray::fromStdString(params.dump());
    // The request captures its own copies of the client reader and the body, so it does not depend
    // on this function's locals or on the object's fields.
    ClientReader client = _client;
    std::function<QCoro::Task<QJsonObject>(std::shared_ptr<AbortSignal>)> request =
        [client, body](std::shared_ptr<AbortSignal> abort) { return callImport(client, body, std::move(abort)); };
    QJsonObject answer = co_await _limits.run<QJsonObject>(std::move(request));
    co_return answer;
}

const Provider<std::shared_ptr<WorkImportRemote>> workImportRemoteProvider(
    QStringLiteral("workImportRemoteProvider"), [](Ref &ref) -> std::shared_ptr<WorkImportRemote> {
        ProviderContainer *container = &ref.container();
        auto loss = ref.watch(connectionLossProvider);
        auto timers = ref.read(timerFactoryProvider);
        // The client is looked up in the container at each request, not once when the remote is
        // built. The captured pointer requires the container to outlive the remote.
        return std::make_shared<RpcWorkImportRemote>([container] { return container->read(supabaseClientProvider); },
                                                     RequestLimits(std::move(loss), std::move(timers),
                                                                   RpcWorkImportRemote::batchTimeLimit));
    });

QCoro::Task<ImportReport> WorkImportRunner::run(QString projectId, QList<ImportRow> rows, ImportCreate create, bool dryRun,
                                                std::function<bool()> isCancelled,
                                                std::function<void(ImportProgress)> onProgress, QString source) {
    // Checked before the first progress call and before anything is sent.
    if (rows.size() > maxRows) throw std::invalid_argument("rows: more than 5000");
    const QString importId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ImportReport report;
    const int total = int(rows.size());
    int done = 0;
    if (onProgress) onProgress(ImportProgress{0, total});
    // Rounds up, with at least one batch: 250 rows give 1, 251 give 2, and 0 rows still give 1, so
    // even an empty import sends a batch marked final.
    const int batches = std::max(1, (total + batchSize - 1) / batchSize);
    for (int b = 0; b < batches; ++b) {
        // Cancelling takes effect only between batches. The report returned then holds the batches
        // already answered, with `complete` still false.
        if (isCancelled && isCancelled()) {
            ImportReport stopped = report;
            co_return stopped;
        }
        ImportOptions options{dryRun, importId, b == batches - 1, create, source};
        // mid() shortens the last slice: with 251 rows, the second batch starts at 250 and holds 1
        // row.
        const QList<ImportRow> batch = rows.mid(qsizetype(b) * batchSize, batchSize);
        QJsonObject answer;
        try {
            Json list = Json::array();
            for (const ImportRow &r : batch) list.push_back(r.toJson());
            Json optionsJson = options.toJson();
            auto call = _remote->importBatch(projectId, std::move(list), std::move(optionsJson));
            answer = co_await std::move(call);
        } catch (...) {
            // `report` holds just the batches before this one, and the original exception travels
            // along as the cause.
            throw ImportInterrupted(report, std::current_exception());
        }
        // Parsing stands outside the try block, so an unreadable answer leaves as
        // ImportAnswerError and not as ImportInterrupted.
        const ImportBatchResult result = ImportBatchResult::fromJson(answer);
        report.rows += result.rows;
        report.parents += result.parents;
        // A label or sprint named in several batches' answers ends up in the report once.
        report.created = report.created.merge(result.created);
        done += int(batch.size());
        if (onProgress) onProgress(ImportProgress{done, total});
    }
    report.complete = true;
    co_return report;
}

}  // namespace vantery::work_transfer
