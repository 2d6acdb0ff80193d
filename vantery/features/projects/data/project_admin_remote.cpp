/*
 * Sends each change of a project's configuration to Supabase, either as a stored procedure call
 * through `rpc` or as a table request through `table` and `updateOne`. The public methods share
 * one path: refuse when offline, build the parameters or the row, then await the request, which
 * runs under `limits_` with an abort signal. Failures raised during that work pass through
 * `rethrowGuarded`, so callers see mapped errors instead of raw backend ones. `saveColumns` and
 * `setProjectTypes` first read the stored rows and then send just the differences. The provider at
 * the end wires in the client, the connectivity state, the clock and the limits.
 */
#include "vantery/features/projects/data/project_admin_remote.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/connection_loss.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/postgrest_query.h"
#include "vantery/core/supabase/supabase_client.h"

namespace vantery::projects {

namespace {

using work::Json;

// The coroutine frame owns both the query and the shared pointer to the signal. The query gets a
// bare pointer from `abort.get()`, so the signal has to stay alive in this frame until the answer
// is in.
QCoro::Task<QJsonValue> runAdminQuery(PostgrestQuery query, std::shared_ptr<AbortSignal> abort) {
    query.abortWith(abort.get());
    QJsonValue answer = co_await query.execute();
    co_return answer;
}

// Counterpart of `runAdminQuery` for procedures: the frame holds `abort` for as long as the call
// uses its bare pointer. The client is not owned here and has to outlive the call.
QCoro::Task<QJsonValue> runAdminProcedure(SupabaseClient *client, QString name, QByteArray params,
                                          std::shared_ptr<AbortSignal> abort) {
    QJsonValue answer = co_await client->rpcJson(std::move(name), std::move(params), abort.get());
    co_return answer;
}

// An argument error leaves as it is; everything else as a work or application error.
[[noreturn]] void rethrowGuarded(const std::exception_ptr &error) {
    // Throwing the stored error again lets the catch clauses sort it by type. Both ways out throw,
    // and with `[[noreturn]]` the coroutines that return a value need no `co_return` after their
    // catch block.
    try {
        std::rethrow_exception(error);
    } catch (const ProjectAdminArgumentError &) {
        throw;
    } catch (...) {
        work::WorkException::rethrowMapped(error);
    }
}

// Gathers all the refused names before throwing, so one error reports them together: changes to
// `name`, `foo` and `bar` with just `name` allowed give the invalid value "foo, bar". An empty
// list of changes passes.
void onlyColumns(const QList<QPair<QString, QJsonValue>> &changes, const QSet<QString> &allowed, const QString &message) {
    QStringList outside;
    for (const auto &change : changes)
        if (!allowed.contains(change.first)) outside.append(change.first);
    if (!outside.isEmpty()) throw ProjectAdminArgumentError(QStringLiteral("fields"), outside.join(QStringLiteral(", ")), message);
}

// A column given twice keeps its last value, because `insert` replaces: ("name", "A") followed by
// ("name", "B") becomes {"name": "B"}.
QJsonObject objectOfChanges(const QList<QPair<QString, QJsonValue>> &changes) {
    QJsonObject out;
    for (const auto &change : changes) out.insert(change.first, change.second);
    return out;
}

// Accepts a single object as well as a list of rows, since the answer's shape depends on how the
// query was built. Null, an empty list, or a list whose first element is not an object gives no
// row; `toArray` turns anything that is not a list into an empty one.
std::optional<QJsonObject> firstRowOf(const QJsonValue &answer) {
    if (answer.isObject()) return answer.toObject();
    const QJsonArray rows = answer.toArray();
    if (rows.isEmpty() || !rows.first().isObject()) return std::nullopt;
    return rows.first().toObject();
}

// The `fromRow` readers of the work models take the `Json` type, not Qt's, so the object crosses
// over as compact JSON text.
work::WorkRow workRowOf(const QJsonObject &object) {
    return Json::parse(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString());
}

// The value travels inside a one-element array because a Qt JSON document has an object or an
// array at its top. A plain text "x" is written as ["x"], parsed, and taken out again as the first
// element; null works the same way.
QJsonValue qjsonOf(const Json &value) {
    const QByteArray text = QByteArray::fromStdString(Json::array({value}).dump());
    return QJsonDocument::fromJson(text).array().first();
}

int wholeNumber(const QJsonValue &value) {
    if (value.isDouble()) return int(value.toDouble());
    if (value.isString()) {
        bool ok = false;
        const int n = value.toString().toInt(&ok);
        return ok ? n : 0;
    }
    return 0;
}

// Keeps "no number" apart from 0, which `wholeNumber` does not. A null limit therefore compares
// equal to an absent one and different from a limit of 0.
std::optional<qint64> optionalNumber(const QJsonValue &value) {
    if (value.isDouble()) return qint64(value.toDouble());
    return std::nullopt;
}

QJsonValue textOrNull(const std::optional<QString> &text) { return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null); }

// Absent, empty and blank texts all become null, so "  Done " is stored as "Done" and "   " as
// null. `textOrNull` in contrast passes an empty or padded text on unchanged.
QJsonValue trimmedOrNull(const std::optional<QString> &text) {
    const QString t = text.value_or(QString()).trimmed();
    return t.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(t);
}

// 23505 is PostgreSQL's code for a broken unique constraint. This has to look at the raw error:
// once `rethrowGuarded` has mapped it, the `PostgrestException` clause may no longer match.
bool isUniqueViolation(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const PostgrestException &e) {
        return e.code == QStringLiteral("23505");
    } catch (...) {
        return false;
    }
}

// The parameters go out as finished bytes and are not turned into a `QJsonObject`, which would
// sort the keys.
QByteArray paramsOf(const Json &params) { return QByteArray::fromStdString(params.dump()); }

}  // namespace

// The base class is initialised first, so it copies the text out of `message_` before the last
// initialiser moves that string into the member.
ProjectAdminArgumentError::ProjectAdminArgumentError(QString name_, QString invalidValue_, QString message_)
    : std::invalid_argument(message_.toStdString()),
      name(std::move(name_)),
      invalidValue(std::move(invalidValue_)),
      message(std::move(message_)) {}

// Nothing is called here. The client, the connectivity state and the time are fetched when an
// operation needs them, so a long-lived remote works with current values.
SupabaseProjectAdminRemote::SupabaseProjectAdminRemote(ClientReader client, OfflineReader offline, NowFn now,
                                                       RequestLimits limits)
    : client_(std::move(client)), offline_(std::move(offline)), now_(std::move(now)), limits_(std::move(limits)) {}

// An empty reader counts as online. The operations call this before their `try`, so
// `WorkNeedsConnection` skips the mapping; as they are coroutines, it reaches whoever awaits the
// task.
void SupabaseProjectAdminRemote::checkOnline() const {
    if (offline_ && offline_()) throw work::WorkNeedsConnection();
}

// Wraps the call in a function that `limits_` starts with its own abort signal. The lambda is not
// a coroutine itself: it hands copies of the name and parameters to `runAdminProcedure`, so a
// running request does not depend on the lambda's captures staying alive.
QCoro::Task<QJsonValue> SupabaseProjectAdminRemote::rpc(QString name, QByteArray params) const {
    SupabaseClient *client = client_();
    std::function<QCoro::Task<QJsonValue>(std::shared_ptr<AbortSignal>)> request =
        [client, name, params](std::shared_ptr<AbortSignal> abort) {
            return runAdminProcedure(client, name, params, std::move(abort));
        };
    QJsonValue answer = co_await limits_.run<QJsonValue>(std::move(request));
    co_return answer;
}

// `build` adds the operation and its filters once, before the request is handed to `limits_`. The
// lambda then passes the query by value into `runAdminQuery`, whose frame keeps it during the
// wait.
QCoro::Task<QJsonValue> SupabaseProjectAdminRemote::table(QString name, Build build) const {
    PostgrestQuery query = client_()->from(name);
    build(query);
    std::function<QCoro::Task<QJsonValue>(std::shared_ptr<AbortSignal>)> request =
        [query](std::shared_ptr<AbortSignal> abort) { return runAdminQuery(query, std::move(abort)); };
    QJsonValue answer = co_await limits_.run<QJsonValue>(std::move(request));
    co_return answer;
}

// Updates by id and insists that a row was hit. `select()` asks for the changed rows back; without
// it, an id that matches nothing would look like a success, since an update of zero rows is no
// error for the database.
QCoro::Task<QJsonObject> SupabaseProjectAdminRemote::updateOne(QString tableName, QString id, QJsonObject values) const {
    const Build build = [id, values](PostgrestQuery &q) { q.update(values).eq(QStringLiteral("id"), id).select(); };
    auto updating = table(tableName, build);
    const QJsonValue answer = co_await std::move(updating);
    const std::optional<QJsonObject> row = firstRowOf(answer);
    // Reached when the answer is an empty list, for example after the row was deleted meanwhile.
    // P0002 is PostgreSQL's "no data found" code, so the failure takes the same path as one sent
    // by the server.
    if (!row) throw PostgrestException(QStringLiteral("not found"), QStringLiteral("P0002"));
    QJsonObject copy = *row;
    co_return copy;
}

// Works through the accepted shapes in turn. For [{"id": "p1"}] the list branch calls this again
// with the object, which then yields "p1".
QString SupabaseProjectAdminRemote::idOf(const QJsonValue &answer) {
    if (answer.isString()) return answer.toString();
    if (answer.isObject() && answer.toObject().value(QStringLiteral("id")).isString())
        return answer.toObject().value(QStringLiteral("id")).toString();
    if (answer.isArray() && !answer.toArray().isEmpty()) {
        const QJsonValue first = answer.toArray().first();
        // A list inside a list is not followed, so the recursion goes one level deep at most.
        if (!first.isArray()) return idOf(first);
    }
    // Null, a number, an empty list and an object whose id is not a text, such as {"id": 5}, all
    // end here.
    throw PostgrestException(QStringLiteral("no project id in the answer"), QStringLiteral("format"));
}

// `idOf` runs inside the `try`, so an answer without a readable id reaches the caller as a mapped
// error, just like a failed request.
QCoro::Task<QString> SupabaseProjectAdminRemote::enable(QString channelId, QString key, QString templateKey) {
    checkOnline();
    try {
        Json params = Json::object();
        params["p_channel_id"] = channelId.toStdString();
        params["p_key"] = key.toStdString();
        params["p_template_key"] = templateKey.toStdString();
        // The options are sent as an empty object, not as null.
        params["p_options"] = Json::object();
        auto calling = rpc(QStringLiteral("enable_project"), paramsOf(params));
        const QJsonValue answer = co_await std::move(calling);
        const QString id = idOf(answer);
        co_return id;
    } catch (...) {
        rethrowGuarded(std::current_exception());
    }
}

// The answer's content is dropped: finishing without an exception is the sign of success. The
// other procedure calls that return nothing work this way too.
QCoro::Task<void> SupabaseProjectAdminRemote::archive(QString projectId) {
    checkOnline();
    try {
        Json params = Json::object();
        params["p_project_id"] = projectId.toStdString();
        auto calling = rpc(QStringLiteral("archive_project"), paramsOf(params));
        co_await std::move(calling);
    } catch (...) {
        rethrowGuarded(std::current_exception());
    }
}

QCoro::Task<void> SupabaseProjectAdminRemote::restore(QString projectId) {
    checkOnline();
    try {
        Json params = Json::object();
        params["p_project_id"] = projectId.toStdString();
        auto calling = rpc(QStringLiteral("restore_project"), paramsOf(params));
        co_await std::move(calling);
    } catch (...) {
        rethrowGuarded(std::current_exception());
    }
}

// Sends the whole definition in a single call, so there is no step here at which just part of the
// workflow has been sent.
QCoro::Task<void> SupabaseProjectAdminRemote::applyWorkflow(QString projectId, WorkflowDefinition definition) {
    checkOnline();
    try {
        Json params = Json::object();
        // PostgREST matches a procedure's arguments by name, so these keys are part of the
        // contract with the database. This procedure takes `p_project`, whereas archiving and
        // restoring use `p_project_id`.
        params["p_project"] = projectId.toStdString();
        // Written as it is built: the keys keep their order.
        params["p_workflow_def"] = definition.toJson();
        auto calling = rpc(QStringLiteral("apply_workflow"), paramsOf(params));
        co_await std::move(calling);
    } catch (...) {
        rethrowGuarded(std::current_exception());
    }
}

QCoro::Task<bool> SupabaseProjectAdminRemote::keyAvailable(QString orgId, QString key) {
    checkOnline();
    try {
        Json params = Json::object();
        params["p_org_id"] = orgId.toStdString();
        params["p_key"] = key.toStdString();
        auto calling = rpc(QStringLiteral("project_key_available"), paramsOf(params));
        const QJsonValue answer = co_await std::move(calling);
        // Just a JSON true counts as available. Null, 1 or the text "true" gives false, so an
        // unexpected answer never reports a key as free.
        const bool available = answer.isBool() && answer.toBool();
        co_return available;
    } catch (...) {
        rethrowGuarded(std::current_exception());
    }
}

// The key is sent exactly as given: it is neither trimmed nor checked here, so a refusal has to
// come from the server.
QCoro::Task<void> SupabaseProjectAdminRemote::renameKey(QString projectId, QString newKey) {
    checkOnline();
    try {
        Json params = Json::object();
        params["p_project_id"] = projectId.toStdString();
        params["p_new_key"] = newKey.toStdString();
        auto calling = rpc(QStringLiteral("rename_project_key"), paramsOf(params));
        co_await std::move(calling);
    } catch (...) {
        rethrowGuarded(std::current_exception());
    }
}

// Addressed by organisation, not by project, and like `renameKey` it passes the new text on
// unchanged.
QCoro::Task<void> SupabaseProjectAdminRemote::renameInitiativePrefix(QString orgId, QString newPrefix) {
    checkOnline();
    try {
        Json params = Json::object();
        params["p_org_id"] = orgId.toStdString();
        params["p_new_prefix"] = newPrefix.toStdString();
        auto calling = rpc(QStringLiteral("rename_initiative_prefix"), paramsOf(params));
        co_await std::move(calling);
    } catch (...) {
        rethrowGuarded(std::current_exception());
    }
}

// Columns are checked before the connection, so a wrong name is reported even when offline and
// before anything is sent. A new setting has to be added to `allowed` before it can be saved here.
QCoro::Task<void> SupabaseProjectAdminRemote::updateSettings(QString projectId, QList<QPair<QString, QJsonValue>> changes) {
    static const QSet<QString> allowed{QStringLiteral("sprints_enabled"),    QStringLiteral("releases_enabled"),
                                       QStringLiteral("calendar_enabled"),   QStringLiteral("estimate_scale"),
                                       QStringLiteral("estimate_values"),    QStringLiteral("sprint_length_days"),
                                       QStringLiteral("board_done_days"),    QStringLiteral("default_type_id"),
                                       QStringLiteral("time_zone")};
    onlyColumns(changes, allowed, QStringLiteral("not a settings column"));
    checkOnline();
    // An empty change list ends as a success without a request, though not while offline, because
    // the connection check comes first.
    if (changes.isEmpty()) co_return;
    try {
        auto updating = updateOne(QStringLiteral("projects"), projectId, objectOfChanges(changes));
        co_await std::move(updating);
    } catch (...) {
        rethrowGuarded(std::current_exception());
    }
}

// Brings the stored columns in line with the list: insert, update, then delete. With A, B, C
// stored at 0, 1, 2 and the list B, new, A, column B moves to 0, the new one is inserted at 1 and
// A moves to 2; C is deleted if `baseIds` holds it and stays otherwise. The requests run one after
// another, not in one transaction, so a failure leaves the earlier ones in effect.
QCoro::Task<void> SupabaseProjectAdminRemote::saveColumns(QString projectId, QList<work::BoardColumn> columns,
                                                          QSet<QString> baseIds) {
    checkOnline();
    try {
        const Build read = [projectId](PostgrestQuery &q) {
            q.select(QStringLiteral("id, name, position, wip_limit")).eq(QStringLiteral("project_id"), projectId);
        };
        auto reading = table(QStringLiteral("board_columns"), read);
        const QJsonArray current = (co_await std::move(reading)).toArray();
        QHash<QString, QJsonObject> byId;
        // The hash has no defined iteration order; this list lets the deletions follow the order
        // in which the rows were read.
        QStringList readOrder;
        for (const QJsonValue &row : current) {
            const QString id = row.toObject().value(QStringLiteral("id")).toString();
            byId.insert(id, row.toObject());
            readOrder.append(id);
        }
        QSet<QString> kept;
        for (qsizetype i = 0; i < columns.size(); ++i) {
            const work::BoardColumn &column = columns[i];  // await-safe: into `columns`, this frame's own
            QJsonObject payload;
            payload.insert(QStringLiteral("name"), trimmedOrNull(column.name));
            // The place in the list decides the position, so reordering the list is all a caller
            // does to move a column.
            payload.insert(QStringLiteral("position"), int(i));
            payload.insert(QStringLiteral("wip_limit"),
                           column.wipLimit ? QJsonValue(double(*column.wipLimit)) : QJsonValue(QJsonValue::Null));
            // await-safe: into `byId`, this frame's own, unchanged in the loop; the insert's wait continues
            const auto found = byId.constFind(column.id);
            // Covers a new column and also one whose stored row has gone since the screen loaded.
            // The row carries no id, so `column.id` is not reused.
            if (found == byId.constEnd()) {
                QJsonObject row = payload;
                row.insert(QStringLiteral("project_id"), projectId);
                const Build insert = [row](PostgrestQuery &q) { q.insert(row); };
                auto inserting = table(QStringLiteral("board_columns"), insert);
                co_await std::move(inserting);
                continue;
            }
            // Must come before the comparison below: an unchanged column skips the update, and
            // without this mark the deletion loop would take it for a removed one.
            kept.insert(column.id);
            const QJsonObject &now = *found;
            // Compares against the payload, not the raw column, so a name that differs just by
            // outer spaces, "Done " against a stored "Done", causes no request.
            const bool same = now.value(QStringLiteral("name")) == payload.value(QStringLiteral("name")) &&
                              wholeNumber(now.value(QStringLiteral("position"))) == int(i) &&
                              optionalNumber(now.value(QStringLiteral("wip_limit"))) == column.wipLimit;
            if (same) continue;
            const QString id = column.id;
            const Build update = [id, payload](PostgrestQuery &q) { q.update(payload).eq(QStringLiteral("id"), id); };
            auto updating = table(QStringLiteral("board_columns"), update);
            co_await std::move(updating);
        }
        // Deletions come last, after the inserts and updates have succeeded, so an earlier failure
        // removes nothing.
        for (const QString &id : readOrder) {
            if (kept.contains(id) || !baseIds.contains(id)) continue;
            const Build remove = [id](PostgrestQuery &q) { q.remove().eq(QStringLiteral("id"), id); };
            auto removing = table(QStringLiteral("board_columns"), remove);
            co_await std::move(removing);
        }
    } catch (...) {
        rethrowGuarded(std::current_exception());
    }
}

// An empty id means a new field, any other id an update. The shared payload leaves out the project
// and the kind, which just the insert adds, so saving an existing field cannot change either.
QCoro::Task<work::CustomFieldDef> SupabaseProjectAdminRemote::saveField(work::CustomFieldDef field) {
    checkOnline();
    try {
        QJsonObject payload;
        payload.insert(QStringLiteral("name"), field.name.trimmed());
        QJsonArray options;
        for (const work::CustomFieldOption &option : field.options) options.append(qjsonOf(option.toJson()));
        payload.insert(QStringLiteral("options"), options);
        // No type list is stored as null and an empty list as [], so the two stay distinguishable
        // in the database.
        payload.insert(QStringLiteral("type_ids"),
                       field.typeIds ? QJsonValue(QJsonArray::fromStringList(*field.typeIds)) : QJsonValue(QJsonValue::Null));
        payload.insert(QStringLiteral("required_on_create"), field.requiredOnCreate);
        payload.insert(QStringLiteral("position"), field.position);
        if (!field.id.isEmpty()) {
            // An update that finds no row fails: it never brings a deleted field back as new.
            QJsonObject values = payload;
            // An update also writes the archive time held by the given field. A caller should pass
            // the field with its current `archivedAt`, or the save changes the archived state as
            // well.
            values.insert(QStringLiteral("archived_at"), qjsonOf(work::writeWorkTime(field.archivedAt)));
            auto updating = updateOne(QStringLiteral("custom_field_defs"), field.id, values);
            const QJsonObject row = co_await std::move(updating);
            co_return work::CustomFieldDef::fromRow(workRowOf(row));
        }
        QJsonObject row = payload;
        row.insert(QStringLiteral("project_id"), field.projectId);
        row.insert(QStringLiteral("kind"), work::wireName(field.kind));
        // `single()` asks for one object in place of a list, and `select()` for the stored row,
        // which brings back values set by the database such as the id.
        const Build insert = [row](PostgrestQuery &q) { q.insert(row).select().single(); };
        auto inserting = table(QStringLiteral("custom_field_defs"), insert);
        const QJsonValue answer = co_await std::move(inserting);
        // If the answer holds no row, `fromRow` gets an empty object.
        co_return work::CustomFieldDef::fromRow(workRowOf(firstRowOf(answer).value_or(QJsonObject())));
    } catch (...) {
        rethrowGuarded(std::current_exception());
    }
}

// The row stays in the table and just gets an archive time. `updateOne` makes an unknown id an
// error.
QCoro::Task<void> SupabaseProjectAdminRemote::archiveField(QString fieldId) {
    checkOnline();
    try {
        // An empty clock function falls back to the system time. Both are brought to UTC before
        // formatting.
        const QDateTime now = (now_ ? now_() : QDateTime::currentDateTimeUtc()).toUTC();
        QJsonObject values;
        // Parsing and formatting with the work-time helpers gives the timestamp the text form
        // these helpers define, in place of Qt's own.
        values.insert(QStringLiteral("archived_at"), work::formatWorkTime(work::parseWorkTime(now)));
        auto updating = updateOne(QStringLiteral("custom_field_defs"), fieldId, values);
        co_await std::move(updating);
    } catch (...) {
        rethrowGuarded(std::current_exception());
    }
}

// Splits on the id like `saveField`: empty inserts, otherwise `updateOne` fails if the label no
// longer exists. A missing colour is written as null, so saving without one clears the stored
// colour.
QCoro::Task<work::Label> SupabaseProjectAdminRemote::saveLabel(work::Label label) {
    checkOnline();
    try {
        QJsonObject payload;
        payload.insert(QStringLiteral("name"), label.name.trimmed());
        payload.insert(QStringLiteral("color"), textOrNull(label.color));
        if (!label.id.isEmpty()) {
            auto updating = updateOne(QStringLiteral("labels"), label.id, payload);
            const QJsonObject row = co_await std::move(updating);
            co_return work::Label::fromRow(workRowOf(row));
        }
        QJsonObject row = payload;
        row.insert(QStringLiteral("project_id"), label.projectId);
        const Build insert = [row](PostgrestQuery &q) { q.insert(row).select().single(); };
        auto inserting = table(QStringLiteral("labels"), insert);
        const QJsonValue answer = co_await std::move(inserting);
        co_return work::Label::fromRow(workRowOf(firstRowOf(answer).value_or(QJsonObject())));
    } catch (...) {
        rethrowGuarded(std::current_exception());
    }
}

// Removes the row for good, unlike `archiveField`. The answer is not examined, so deleting a label
// that is already gone succeeds.
QCoro::Task<void> SupabaseProjectAdminRemote::deleteLabel(QString labelId) {
    checkOnline();
    try {
        const Build remove = [labelId](PostgrestQuery &q) { q.remove().eq(QStringLiteral("id"), labelId); };
        auto removing = table(QStringLiteral("labels"), remove);
        co_await std::move(removing);
    } catch (...) {
        rethrowGuarded(std::current_exception());
    }
}

// Follows the same plan as `saveColumns`, but a row is identified by project and type together.
// With types T1 and T2 stored at 0 and 1 and the list T2, T3, type T2 moves to 0 and T3 is
// inserted at 1; T1 is deleted if `baseTypeIds` holds it. Here too the requests are separate, so a
// failure keeps the earlier changes.
QCoro::Task<void> SupabaseProjectAdminRemote::setProjectTypes(QString projectId, QList<work::ProjectType> types,
                                                              QSet<QString> baseTypeIds) {
    checkOnline();
    try {
        const Build read = [projectId](PostgrestQuery &q) {
            q.select(QStringLiteral("type_id, workflow_id, position")).eq(QStringLiteral("project_id"), projectId);
        };
        auto reading = table(QStringLiteral("project_types"), read);
        const QJsonArray current = (co_await std::move(reading)).toArray();
        QHash<QString, QJsonObject> byType;
        QStringList readOrder;
        for (const QJsonValue &row : current) {
            const QString typeId = row.toObject().value(QStringLiteral("type_id")).toString();
            byType.insert(typeId, row.toObject());
            readOrder.append(typeId);
        }
        // Filled before any write. The type ids come from the caller and are stored as given, so
        // the list alone tells which rows to keep.
        QSet<QString> listed;
        for (const work::ProjectType &t : types) listed.insert(t.typeId);
        for (qsizetype j = 0; j < types.size(); ++j) {
            const work::ProjectType &entry = types[j];  // await-safe: into `types`, this frame's own
            // await-safe: into `byType`, this frame's own, unchanged in the loop; the insert's wait continues
            const auto found = byType.constFind(entry.typeId);
            if (found == byType.constEnd()) {
                QJsonObject row;
                row.insert(QStringLiteral("project_id"), projectId);
                row.insert(QStringLiteral("type_id"), entry.typeId);
                row.insert(QStringLiteral("workflow_id"), entry.workflowId);
                row.insert(QStringLiteral("position"), int(j));
                const Build insert = [row](PostgrestQuery &q) { q.insert(row); };
                auto inserting = table(QStringLiteral("project_types"), insert);
                co_await std::move(inserting);
                continue;
            }
            // A row with the same workflow at the same position needs no request; a change in
            // either one sends both values.
            if (found->value(QStringLiteral("workflow_id")).toString() == entry.workflowId &&
                wholeNumber(found->value(QStringLiteral("position"))) == int(j))
                continue;
            QJsonObject values;
            values.insert(QStringLiteral("workflow_id"), entry.workflowId);
            values.insert(QStringLiteral("position"), int(j));
            const QString typeId = entry.typeId;
            // Both filters are needed: the type id alone would also match the rows of other
            // projects that use the same type. The deletion below needs the pair for the same
            // reason.
            const Build update = [projectId, typeId, values](PostgrestQuery &q) {
                q.update(values).eq(QStringLiteral("project_id"), projectId).eq(QStringLiteral("type_id"), typeId);
            };
            auto updating = table(QStringLiteral("project_types"), update);
            co_await std::move(updating);
        }
        for (const QString &typeId : readOrder) {
            // A stored type that is missing from the list but was not in `baseTypeIds` stays, as
            // the caller never saw it and so cannot have meant to remove it.
            if (listed.contains(typeId) || !baseTypeIds.contains(typeId)) continue;
            const Build remove = [projectId, typeId](PostgrestQuery &q) {
                q.remove().eq(QStringLiteral("project_id"), projectId).eq(QStringLiteral("type_id"), typeId);
            };
            auto removing = table(QStringLiteral("project_types"), remove);
            co_await std::move(removing);
        }
    } catch (...) {
        rethrowGuarded(std::current_exception());
    }
}

// Creates the type for the organisation and returns the stored row. No project is linked to it
// here; that takes a `project_types` row, which `setProjectTypes` writes.
QCoro::Task<work::WorkItemType> SupabaseProjectAdminRemote::createType(QString orgId, QString name, QString icon,
                                                                       std::optional<QString> color,
                                                                       work::WorkItemLevel level) {
    checkOnline();
    try {
        QJsonObject row;
        row.insert(QStringLiteral("org_id"), orgId);
        row.insert(QStringLiteral("name"), name.trimmed());
        row.insert(QStringLiteral("icon"), icon);
        row.insert(QStringLiteral("color"), textOrNull(color));
        row.insert(QStringLiteral("level"), work::wireName(level));
        const Build insert = [row](PostgrestQuery &q) { q.insert(row).select().single(); };
        auto inserting = table(QStringLiteral("work_item_types"), insert);
        const QJsonValue answer = co_await std::move(inserting);
        co_return work::WorkItemType::fromRow(workRowOf(firstRowOf(answer).value_or(QJsonObject())));
    } catch (...) {
        rethrowGuarded(std::current_exception());
    }
}

// The level is not among the allowed columns, so it stays as set by `createType`. Archiving a type
// goes through here, by a change of `archived_at`. The checks run in the same order as in
// `updateSettings`.
QCoro::Task<void> SupabaseProjectAdminRemote::updateType(QString typeId, QList<QPair<QString, QJsonValue>> changes) {
    static const QSet<QString> allowed{QStringLiteral("name"), QStringLiteral("icon"), QStringLiteral("color"),
                                       QStringLiteral("position"), QStringLiteral("archived_at")};
    onlyColumns(changes, allowed, QStringLiteral("not a type column"));
    checkOnline();
    if (changes.isEmpty()) co_return;
    try {
        auto updating = updateOne(QStringLiteral("work_item_types"), typeId, objectOfChanges(changes));
        co_await std::move(updating);
    } catch (...) {
        rethrowGuarded(std::current_exception());
    }
}

QCoro::Task<void> SupabaseProjectAdminRemote::addAdmin(QString projectId, QString userId) {
    checkOnline();
    try {
        QJsonObject row;
        row.insert(QStringLiteral("project_id"), projectId);
        row.insert(QStringLiteral("user_id"), userId);
        const Build insert = [row](PostgrestQuery &q) { q.insert(row); };
        // Holds the raw error of the insert, so that `isUniqueViolation` can judge it before the
        // outer catch maps it. Any other refusal is thrown again and takes the usual path.
        std::exception_ptr refused;
        try {
            auto inserting = table(QStringLiteral("project_admins"), insert);
            co_await std::move(inserting);
        } catch (...) {
            refused = std::current_exception();
        }
        // Already an admin: nothing to do.
        if (refused && !isUniqueViolation(refused)) std::rethrow_exception(refused);
    } catch (...) {
        rethrowGuarded(std::current_exception());
    }
}

// Filters on both project and user, so the user's admin rows in other projects stay. Removing
// someone who is not an admin matches no row and succeeds.
QCoro::Task<void> SupabaseProjectAdminRemote::removeAdmin(QString projectId, QString userId) {
    checkOnline();
    try {
        const Build remove = [projectId, userId](PostgrestQuery &q) {
            q.remove().eq(QStringLiteral("project_id"), projectId).eq(QStringLiteral("user_id"), userId);
        };
        auto removing = table(QStringLiteral("project_admins"), remove);
        co_await std::move(removing);
    } catch (...) {
        rethrowGuarded(std::current_exception());
    }
}

const Provider<std::shared_ptr<ProjectAdminRemote>> projectAdminRemoteProvider(
    QStringLiteral("projectAdminRemoteProvider"), [](Ref &ref) -> std::shared_ptr<ProjectAdminRemote> {
        // The two readers below run long after this builder has returned, so they capture the
        // container and not `ref`. It is a bare pointer: the container has to outlive the remote.
        ProviderContainer *container = &ref.container();
        auto loss = ref.watch(connectionLossProvider);
        auto timers = ref.read(timerFactoryProvider);
        // Looked up at each request, so a client replaced later is used without building a new
        // remote.
        SupabaseProjectAdminRemote::ClientReader client = [container] { return container->read(supabaseClientProvider); };
        SupabaseProjectAdminRemote::OfflineReader offline = [container] {
            // Just the `offline` state blocks an operation; with any other state the request is
            // tried and may still fail on the network.
            return container->read(connectivityProvider) == ConnectivityState::offline;
        };
        return std::make_shared<SupabaseProjectAdminRemote>(std::move(client), std::move(offline),
                                                            [] { return QDateTime::currentDateTimeUtc(); },
                                                            RequestLimits(std::move(loss), std::move(timers)));
    });

}  // namespace vantery::projects
