/*
 * Carries the reads and writes of work items, initiatives, sprints, releases and filters to the
 * backend, as PostgREST table queries or stored procedures. An operation builds a query or a
 * parameter object, sends it through bounded() or procedure(), which run it under the request
 * limits, and turns the JSON answer into records. Errors go through WorkException::rethrowMapped
 * at the operation's edge, while the inner helpers let them pass unmapped. Rows of mirrored tables
 * are cut to the service's text limits before they become records. The provider at the end wires
 * in client, limits, clock and time zone.
 */
#include "vantery/features/work/data/work_remote.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/connection_loss.h"
#include "vantery/core/device/time_zone_source.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/local_db/mappers/server_values.h"
#include "vantery/core/local_db/mappers/service_text_limits.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/auth_client.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/postgrest_query.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/features/work/data/work_watch.h"

namespace vantery::work {

namespace {

// Query and signal are taken by value so that they live in this coroutine's frame until the answer
// arrives. abortWith gets a raw pointer, which the abort parameter keeps valid meanwhile.
QCoro::Task<QJsonValue> runQuery(PostgrestQuery query, std::shared_ptr<AbortSignal> abort) {
    query.abortWith(abort.get());
    QJsonValue answer = co_await query.execute();
    co_return answer;
}

// The counterpart of runQuery for procedures. The signal is held by the frame in the same way; the
// client is a plain pointer and must outlive the request.
QCoro::Task<QJsonValue> runProcedure(SupabaseClient *client, QString name, QByteArray params,
                                     std::shared_ptr<AbortSignal> abort) {
    QJsonValue answer = co_await client->rpcJson(std::move(name), std::move(params), abort.get());
    co_return answer;
}

// Takes a single object or a list of rows. An empty list, null or a scalar gives nullopt, which
// callers read as "no row matched".
std::optional<QJsonObject> firstRow(const QJsonValue &answer) {
    if (answer.isObject()) {
        return answer.toObject();
    }
    const QJsonArray rows = answer.toArray();
    return rows.isEmpty() ? std::nullopt : std::optional<QJsonObject>(rows.first().toObject());
}

QJsonObject objectOf(const QJsonValue &value) { return value.isObject() ? value.toObject() : QJsonObject(); }

QJsonArray listOf(const QJsonValue &value) { return value.isArray() ? value.toArray() : QJsonArray(); }

// Unwraps a value that may come alone or as the first element of a list; an empty list becomes
// null.
QJsonValue singleOf(const QJsonValue &value) {
    if (value.isArray()) {
        const QJsonArray list = value.toArray();
        return list.isEmpty() ? QJsonValue() : list.first();
    }
    return value;
}

// Accepts "abc", ["abc"], {"id": "abc"} and [{"id": "abc"}], all giving abc. Anything else, a
// numeric id included, throws, so callers do not receive an empty id.
QString idOf(const QJsonValue &value) {
    const QJsonValue one = singleOf(value);
    if (one.isString()) {
        return one.toString();
    }
    if (one.isObject() && one.toObject().value(QStringLiteral("id")).isString()) {
        return one.toObject().value(QStringLiteral("id")).toString();
    }
    throw PostgrestException(QStringLiteral("no id returned"), QStringLiteral("P0002"));
}

// Reads a version that comes as a number or as text: 7 and "7" both give 7. Null, a missing field
// or unreadable text gives 1.
qint64 intOf(const QJsonValue &value) {
    if (value.isDouble()) {
        return static_cast<qint64>(value.toDouble());
    }
    if (value.isString()) {
        bool ok = false;
        const qint64 n = value.toString().toLongLong(&ok);
        if (ok) {
            return n;
        }
    }
    return 1;
}

// 23505 is PostgreSQL's code for a broken unique constraint. The pointer must not be null, since
// rethrowing a null exception_ptr is undefined; callers test it first.
bool isUniqueViolation(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const PostgrestException &e) {
        return e.code == QStringLiteral("23505");
    } catch (...) {
        return false;
    }
}

Json ordered(const QJsonValue &value) { return local_db::toOrderedJson(value); }

// nullopt becomes an explicit JSON null, so the parameter is still present in the call.
Json textOrNull(const std::optional<QString> &text) { return text ? Json(text->toStdString()) : Json(); }

WorkRow rowOf(const QJsonObject &object) { return local_db::toOrderedJson(object); }

// A row of a mirrored table as the mirror keeps it: the screens draw these answers straight,
// so a text past the service's limit for its field is cut here as it is for the stored row.
WorkRow rowOf(const QJsonObject &object, const QString &mirroredTable) {
    // The table must be one the mirror has a mapping for, as the mapping is dereferenced here.
    return rowOf(local_db::cutToServiceLimits(*local_db::mirrorOf(mirroredTable).mapping, object));
}

// The records of a list the service answered. A row the reader fails on is left out with a log
// line: rows other members' clients wrote (or an older service stored) reach everyone, and one
// must hide only itself, never the list; the next read takes it again once mended. A list with
// rows and none readable fails.
template <class Read>
auto readableRows(const QJsonArray &rows, Read read) {
    QList<decltype(read(QJsonObject()))> out;
    std::exception_ptr last;
    for (const QJsonValue &value : rows) {
        const QJsonObject row = objectOf(value);
        try {
            out.push_back(read(row));
        } catch (...) {
            last = std::current_exception();
            logUnreadableWorkRow(rowOf(row), last);
        }
    }
    // Three rows with one unreadable give two records; three unreadable rows rethrow the last
    // error; no rows at all give an empty list without an error.
    if (out.isEmpty() && last) std::rethrow_exception(last);
    return out;
}

// Crosses between the two JSON libraries by way of text. A value that is not an object becomes {}.
QJsonObject qjsonOf(const Json &object) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(object.is_object() ? object.dump() : "{}")).object();
}

// The device's own time (not the app clock), for the marks the user makes now.
QString readNow() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

}  // namespace

// Two arguments may be empty: without now, when() takes the system time, and without a zone source
// it sends no time zone.
SupabaseWorkRemote::SupabaseWorkRemote(ClientReader client, RequestLimits limits, NowFn now,
                                       std::shared_ptr<DeviceTimeZoneSource> zone)
    : client_(std::move(client)), limits_(std::move(limits)), now_(std::move(now)), zone_(std::move(zone)) {}

// Reads the session at the moment of the call, so a change of user shows in the next operation. A
// session with an empty user id counts as signed out.
QString SupabaseWorkRemote::currentUserId() const {
    const auto &session = client_()->auth().currentSession();
    if (!session || session->userId().isEmpty()) {
        throw AuthSessionMissingException();
    }
    return session->userId();
}

// The build function runs once, here, before the request is handed to the limits. Errors are not
// mapped at this level.
QCoro::Task<QJsonValue> SupabaseWorkRemote::bounded(QString table, Build build) const {
    PostgrestQuery query = client_()->from(table);
    build(query);
    // The request owns the finished query and gives runQuery a copy, together with the signal it
    // receives for that run.
    std::function<QCoro::Task<QJsonValue>(std::shared_ptr<AbortSignal>)> request =
        [query](std::shared_ptr<AbortSignal> abort) { return runQuery(query, std::move(abort)); };
    QJsonValue answer = co_await limits_.run<QJsonValue>(std::move(request));
    co_return answer;
}

QCoro::Task<QJsonValue> SupabaseWorkRemote::procedure(QString name, Json params) const {
    // The client is asked for on each call instead of being kept as a member, so the next call
    // sees a replaced one.
    SupabaseClient *client = client_();
    const QByteArray body = QByteArray::fromStdString(params.dump());
    std::function<QCoro::Task<QJsonValue>(std::shared_ptr<AbortSignal>)> request =
        [client, name, body](std::shared_ptr<AbortSignal> abort) {
            return runProcedure(client, name, body, std::move(abort));
        };
    QJsonValue answer = co_await limits_.run<QJsonValue>(std::move(request));
    co_return answer;
}

// The parameters query() and search() add to their own: the current time in UTC with milliseconds
// and, when known, the device's zone. An unknown zone is left out, not sent as null.
QCoro::Task<Json> SupabaseWorkRemote::when() const {
    Json out = Json::object();
    const QDateTime now = now_ ? now_() : systemNow();
    out["p_now"] = now.toUTC().toString(Qt::ISODateWithMs).toStdString();
    if (zone_) {
        auto looking = zone_->localZone();
        const std::optional<QString> zone = co_await std::move(looking);
        if (zone) {
            out["p_time_zone"] = zone->toStdString();
        }
    }
    co_return out;
}

// Gives the row only if the signed-in user reported it, which lets insertItem tell its own earlier
// insert from an id that is in use elsewhere.
QCoro::Task<std::optional<QJsonObject>> SupabaseWorkRemote::ownItem(QString id) const {
    // fetchItem is not const, though it only calls the const bounded(). It maps its own errors, so
    // they pass through the mapping a second time in insertItem.
    auto fetching = const_cast<SupabaseWorkRemote *>(this)->fetchItem(id);
    const std::optional<QJsonObject> row = co_await std::move(fetching);
    if (row && row->value(QStringLiteral("reporter_id")).toString() == currentUserId()) {
        co_return row;
    }
    co_return std::nullopt;
}

// An update that matches no row is not an error for PostgREST. Selecting the id makes the answer
// show whether one matched, and an empty answer is turned into P0002. Callers do the mapping.
QCoro::Task<void> SupabaseWorkRemote::updateRow(QString table, QString id, QJsonObject changes) const {
    const Build build = [id, changes](PostgrestQuery &q) {
        q.update(changes).eq(QStringLiteral("id"), id).select(QStringLiteral("id"));
    };
    auto updating = bounded(table, build);
    const QJsonValue answer = co_await std::move(updating);
    if (!firstRow(answer)) {
        throw PostgrestException(QStringLiteral("not found"), QStringLiteral("P0002"));
    }
}

// Can be repeated with the same row: if an earlier attempt was stored but its answer got lost, the
// second insert breaks the unique constraint and the stored row is returned as success. This
// relies on the caller putting the id into the row.
QCoro::Task<QJsonObject> SupabaseWorkRemote::insertItem(QJsonObject row) {
    try {
        const QString id = row.value(QStringLiteral("id")).toString();
        // The error is kept and dealt with after the handler, because a coroutine cannot co_await
        // inside a catch block and the lookup of the stored row has to.
        std::exception_ptr failure;
        std::optional<QJsonObject> stored;
        try {
            const Build build = [row](PostgrestQuery &q) { q.insert(row).select(); };
            auto inserting = bounded(QStringLiteral("work_items"), build);
            const QJsonValue answer = co_await std::move(inserting);
            stored = firstRow(answer);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && !isUniqueViolation(failure)) {
            std::rethrow_exception(failure);
        }
        if (stored) {
            co_return *stored;
        }
        // Reached after a unique violation, or when the insert succeeded but answered without a
        // row.
        auto looking = ownItem(id);
        const std::optional<QJsonObject> own = co_await std::move(looking);
        if (own) {
            co_return *own;
        }
        // The id exists but the row is not the user's own, so the violation itself is passed on.
        if (failure) {
            std::rethrow_exception(failure);
        }
        // No error, no row in the answer and no own row to be found: reported with the same code
        // as a taken id.
        throw PostgrestException(QStringLiteral("work item id taken"), QStringLiteral("23505"));
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

// An id that matches no row is an ordinary answer, nullopt, and not an error.
QCoro::Task<std::optional<QJsonObject>> SupabaseWorkRemote::fetchItem(QString id) {
    try {
        const Build build = [id](PostgrestQuery &q) { q.select().eq(QStringLiteral("id"), id).limit(1); };
        auto fetching = bounded(QStringLiteral("work_items"), build);
        const QJsonValue answer = co_await std::move(fetching);
        co_return firstRow(answer);
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

QCoro::Task<std::optional<QJsonObject>> SupabaseWorkRemote::patchItem(QString id, QJsonObject changes) {
    // Nothing to change turns into a plain read, so the caller gets the current row in both cases.
    // It stands outside the try because fetchItem maps its own errors.
    if (changes.isEmpty()) {
        auto fetching = fetchItem(id);
        std::optional<QJsonObject> row = co_await std::move(fetching);
        co_return row;
    }
    try {
        const Build build = [id, changes](PostgrestQuery &q) {
            q.update(changes).eq(QStringLiteral("id"), id).select();
        };
        auto patching = bounded(QStringLiteral("work_items"), build);
        const QJsonValue answer = co_await std::move(patching);
        // A missing row gives nullopt here, whereas updateRow throws for it.
        co_return firstRow(answer);
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

// Saves only if the stored version is still baseVersion. With base 4: stored 4 is updated and the
// row's version returned; stored 6 leaves the row alone and gives a conflict with the stored text
// and 6; no row gives DescriptionGone.
QCoro::Task<DescriptionOutcome> SupabaseWorkRemote::saveDescription(QString id, QString description,
                                                                   qint64 baseVersion) {
    try {
        const QString columns = QStringLiteral("id, description, description_version");
        // The version is a condition of the update itself, so comparison and write cannot be split
        // by another writer. The new version is not set here but read from the returned row.
        const Build update = [id, description, baseVersion, columns](PostgrestQuery &q) {
            q.update(QJsonObject{{QStringLiteral("description"), description}})
                .eq(QStringLiteral("id"), id)
                .eq(QStringLiteral("description_version"), QString::number(baseVersion))
                .select(columns);
        };
        auto saving = bounded(QStringLiteral("work_items"), update);
        const QJsonValue savedAnswer = co_await std::move(saving);
        const std::optional<QJsonObject> saved = firstRow(savedAnswer);
        if (saved) {
            co_return DescriptionSaved{intOf(saved->value(QStringLiteral("description_version")))};
        }
        // The update matched nothing, which has several causes; this read tells them apart.
        const Build read = [id, columns](PostgrestQuery &q) { q.select(columns).eq(QStringLiteral("id"), id).limit(1); };
        auto reading = bounded(QStringLiteral("work_items"), read);
        const QJsonValue readAnswer = co_await std::move(reading);
        const std::optional<QJsonObject> current = firstRow(readAnswer);
        if (!current) {
            co_return DescriptionGone{};
        }
        const qint64 version = intOf(current->value(QStringLiteral("description_version")));
        // The row is there at the expected version and still was not updated, so the write was
        // refused: 42501 is PostgreSQL's code for missing privilege.
        if (version == baseVersion) {
            throw PostgrestException(QStringLiteral("description not editable"), QStringLiteral("42501"));
        }
        co_return DescriptionConflict{current->value(QStringLiteral("description")).toString(), version};
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

// Updates the user's row first and inserts one only if there was none. Turning watching off stores
// false instead of deleting the row, which is why watchers() filters on the column.
QCoro::Task<void> SupabaseWorkRemote::setWatching(QString itemId, bool watching) {
    try {
        const QString me = currentUserId();
        const Build update = [itemId, me, watching](PostgrestQuery &q) {
            q.update(QJsonObject{{QStringLiteral("watching"), watching}})
                .eq(QStringLiteral("work_item_id"), itemId)
                .eq(QStringLiteral("user_id"), me)
                .select(QStringLiteral("id"));
        };
        auto updating = bounded(QStringLiteral("work_item_watchers"), update);
        const QJsonValue updated = co_await std::move(updating);
        // The update selects the id, so a non-empty list means the row existed and now holds the
        // new value.
        if (!listOf(updated).isEmpty()) {
            co_return;
        }
        std::exception_ptr failure;
        try {
            const QJsonObject row{{QStringLiteral("work_item_id"), itemId},
                                  {QStringLiteral("user_id"), me},
                                  {QStringLiteral("watching"), watching}};
            const Build insert = [row](PostgrestQuery &q) { q.insert(row); };
            auto inserting = bounded(QStringLiteral("work_item_watchers"), insert);
            co_await std::move(inserting);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (!isUniqueViolation(failure)) {
                std::rethrow_exception(failure);
            }
            // Another request created the row between the update and the insert. Updating once
            // more makes the value asked for here the stored one.
            auto again = bounded(QStringLiteral("work_item_watchers"), update);
            co_await std::move(again);
        }
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

// The stored ends are those normalizedLinkEnds returns, so callers should take them from the
// returned link and not from their own arguments.
QCoro::Task<WorkLink> SupabaseWorkRemote::link(QString fromItemId, QString toItemId, WorkLinkKind kind) {
    try {
        const auto [from, to] = normalizedLinkEnds(fromItemId, toItemId, kind);
        const QJsonObject row{{QStringLiteral("from_item_id"), from},
                              {QStringLiteral("to_item_id"), to},
                              {QStringLiteral("kind"), wireName(kind)}};
        const Build build = [row](PostgrestQuery &q) { q.insert(row).select().single(); };
        auto inserting = bounded(QStringLiteral("work_item_links"), build);
        const QJsonValue answer = co_await std::move(inserting);
        co_return WorkLink::fromRow(rowOf(objectOf(singleOf(answer)), QStringLiteral("work_item_links")));
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

// The answer is not looked at, so removing a link that no longer exists counts as success.
QCoro::Task<void> SupabaseWorkRemote::unlink(QString linkId) {
    try {
        const Build build = [linkId](PostgrestQuery &q) { q.remove().eq(QStringLiteral("id"), linkId); };
        auto removing = bounded(QStringLiteral("work_item_links"), build);
        co_await std::move(removing);
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

QCoro::Task<void> SupabaseWorkRemote::linkDoc(QString itemId, QString pageId) {
    try {
        std::exception_ptr failure;
        try {
            const QJsonObject row{{QStringLiteral("work_item_id"), itemId}, {QStringLiteral("page_id"), pageId}};
            const Build build = [row](PostgrestQuery &q) { q.insert(row); };
            auto inserting = bounded(QStringLiteral("work_item_pages"), build);
            co_await std::move(inserting);
        } catch (...) {
            failure = std::current_exception();
        }
        // An existing link is what the caller wanted, so the unique violation is dropped and the
        // call can be repeated.
        if (failure && !isUniqueViolation(failure)) {
            std::rethrow_exception(failure);
        }
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

// The link is found by its pair of item and page, so the caller needs no id of the link row.
QCoro::Task<void> SupabaseWorkRemote::unlinkDoc(QString itemId, QString pageId) {
    try {
        const Build build = [itemId, pageId](PostgrestQuery &q) {
            q.remove().eq(QStringLiteral("work_item_id"), itemId).eq(QStringLiteral("page_id"), pageId);
        };
        auto removing = bounded(QStringLiteral("work_item_pages"), build);
        co_await std::move(removing);
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

// Goes through updateRow, so an item that cannot be updated throws instead of passing silently.
QCoro::Task<void> SupabaseWorkRemote::rerank(QString itemId, QString rank) {
    try {
        auto updating = updateRow(QStringLiteral("work_items"), itemId, QJsonObject{{QStringLiteral("rank"), rank}});
        co_await std::move(updating);
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

QCoro::Task<void> SupabaseWorkRemote::linkEpic(QString itemId, std::optional<QString> initiativeId) {
    try {
        // nullopt has to be written as null to clear the column; leaving the field out would keep
        // the old initiative.
        const QJsonObject changes{
            {QStringLiteral("initiative_id"), initiativeId ? QJsonValue(*initiativeId) : QJsonValue()}};
        auto updating = updateRow(QStringLiteral("work_items"), itemId, changes);
        co_await std::move(updating);
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

// Project, type and status travel in one call, so the client sends no half-finished move. All four
// parameters are strings and the status comes second: swapped arguments would compile.
QCoro::Task<void> SupabaseWorkRemote::move(QString itemId, QString statusId, QString targetProjectId, QString typeId) {
    try {
        Json p = Json::object();
        p["p_item_id"] = itemId.toStdString();
        p["p_target_project_id"] = targetProjectId.toStdString();
        p["p_type_id"] = typeId.toStdString();
        p["p_status_id"] = statusId.toStdString();
        auto calling = procedure(QStringLiteral("move_work_item"), std::move(p));
        co_await std::move(calling);
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

// The status comes before the type, both as strings, so the order at the call site matters as in
// move().
QCoro::Task<void> SupabaseWorkRemote::changeType(QString itemId, QString statusId, QString typeId) {
    try {
        Json p = Json::object();
        p["p_item_id"] = itemId.toStdString();
        p["p_type_id"] = typeId.toStdString();
        p["p_status_id"] = statusId.toStdString();
        auto calling = procedure(QStringLiteral("change_item_type"), std::move(p));
        co_await std::move(calling);
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

QCoro::Task<void> SupabaseWorkRemote::convert(QString itemId, std::optional<QString> parentId, QString statusId,
                                              QString typeId) {
    try {
        Json p = Json::object();
        p["p_item_id"] = itemId.toStdString();
        p["p_type_id"] = typeId.toStdString();
        p["p_status_id"] = statusId.toStdString();
        // Without a parent the parameter goes out as null and is still part of the call.
        p["p_parent_id"] = textOrNull(parentId);
        auto calling = procedure(QStringLiteral("convert_work_item"), std::move(p));
        co_await std::move(calling);
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

QCoro::Task<void> SupabaseWorkRemote::deleteItem(QString itemId) {
    try {
        Json p = Json::object();
        p["p_item_id"] = itemId.toStdString();
        auto calling = procedure(QStringLiteral("delete_work_item"), std::move(p));
        co_await std::move(calling);
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

// One patch for all ids in a single request. An empty list of ids is sent as well; there is no
// early return as in markInboxRead.
QCoro::Task<void> SupabaseWorkRemote::bulkUpdate(QStringList ids, QJsonObject patch) {
    try {
        Json p = Json::object();
        p["p_ids"] = fromStrings(ids);
        p["p_patch"] = ordered(patch);
        auto calling = procedure(QStringLiteral("bulk_update_work_items"), std::move(p));
        co_await std::move(calling);
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

QCoro::Task<QStringList> SupabaseWorkRemote::watchers(QString itemId) {
    try {
        // Rows with watching false remain in the table and are filtered out here. user_id as
        // second sort key gives a fixed order to rows with the same created_at.
        const Build build = [itemId](PostgrestQuery &q) {
            q.select(QStringLiteral("user_id"))
                .eq(QStringLiteral("work_item_id"), itemId)
                .eq(QStringLiteral("watching"), QStringLiteral("true"))
                .order(QStringLiteral("created_at"), false, false)
                .order(QStringLiteral("user_id"), false, false);
        };
        auto reading = bounded(QStringLiteral("work_item_watchers"), build);
        const QJsonValue answer = co_await std::move(reading);
        QStringList out;
        for (const QJsonValue &row : listOf(answer)) {
            out.push_back(row.toObject().value(QStringLiteral("user_id")).toString());
        }
        co_return out;
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

// Pages by id, not by offset: passing the lowest id received so far continues with the older
// events, and events added meanwhile do not shift the pages.
QCoro::Task<QList<WorkEvent>> SupabaseWorkRemote::history(QString itemId, std::optional<qint64> beforeId) {
    try {
        const Build build = [itemId, beforeId](PostgrestQuery &q) {
            q.select().eq(QStringLiteral("work_item_id"), itemId);
            if (beforeId) {
                q.lt(QStringLiteral("id"), QString::number(*beforeId));
            }
            q.order(QStringLiteral("id"), false).limit(50);
        };
        auto reading = bounded(QStringLiteral("work_item_events"), build);
        const QJsonValue answer = co_await std::move(reading);
        // Unreadable rows are left out, so a page with fewer than 50 events is not necessarily the
        // last one.
        co_return readableRows(listOf(answer), [](const QJsonObject &row) { return WorkEvent::fromRow(rowOf(row)); });
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

QCoro::Task<WorkBacklinks> SupabaseWorkRemote::backlinks(QString itemId) {
    try {
        Json p = Json::object();
        p["p_work_item_id"] = itemId.toStdString();
        auto calling = procedure(QStringLiteral("work_item_backlinks"), std::move(p));
        const QJsonValue answer = co_await std::move(calling);
        // An answer that is not an object reaches fromJson as an empty one.
        co_return WorkBacklinks::fromJson(rowOf(objectOf(answer)));
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

QCoro::Task<WorkBacklinks> SupabaseWorkRemote::initiativeBacklinks(QString initiativeId) {
    try {
        Json p = Json::object();
        p["p_initiative_id"] = initiativeId.toStdString();
        auto calling = procedure(QStringLiteral("initiative_backlinks"), std::move(p));
        const QJsonValue answer = co_await std::move(calling);
        co_return WorkBacklinks::fromJson(rowOf(objectOf(answer)));
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

// Unreadable rows are dropped, so the result may be shorter than refs and must be matched by
// content, not by position.
QCoro::Task<QList<WorkRefPeek>> SupabaseWorkRemote::refPeeks(QString orgId, QStringList refs) {
    try {
        Json p = Json::object();
        p["p_org_id"] = orgId.toStdString();
        p["p_refs"] = fromStrings(refs);
        auto calling = procedure(QStringLiteral("work_ref_peeks"), std::move(p));
        const QJsonValue answer = co_await std::move(calling);
        co_return readableRows(listOf(answer), [](const QJsonObject &row) {
            return WorkRefPeek::fromRow(rowOf(row, QStringLiteral("work_items")));
        });
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

// Asks for one page. The cursor is null for the first one and otherwise the nextCursor of the page
// before, passed back unchanged.
QCoro::Task<WorkQueryPage> SupabaseWorkRemote::query(WorkFilter filter, std::optional<QString> cursor, int limit,
                                                      QString orgId, WorkSort sort) {
    try {
        Json p = Json::object();
        p["p_filter"] = filter.toJson();
        p["p_sort"] = sort.toJson();
        p["p_cursor"] = fromOptional(cursor);
        p["p_limit"] = limit;
        p["p_org_id"] = orgId.toStdString();
        auto stamping = when();
        const Json at = co_await std::move(stamping);
        // Time and zone are merged into the parameters; they come from when(), so p_time_zone may
        // be missing.
        for (auto it = at.begin(); it != at.end(); ++it) {
            p[it.key()] = it.value();
        }
        auto calling = procedure(QStringLiteral("query_work_items"), std::move(p));
        const QJsonValue answer = co_await std::move(calling);
        WorkQueryPage page;
        // The answer is either a bare list or an object with "items" and "next_cursor". Only the
        // second form can lead to a further page.
        const QJsonArray items = answer.isArray() ? answer.toArray() : objectOf(answer).value(QLatin1String("items")).toArray();
        page.items = readableRows(items, [](const QJsonObject &row) {
            return WorkItemSummary::fromRow(rowOf(row, QStringLiteral("work_items")));
        });
        if (!answer.isArray()) {
            const QJsonValue next = objectOf(answer).value(QLatin1String("next_cursor"));
            // A null or missing cursor leaves nextCursor unset, which marks the end. The number of
            // items does not, since unreadable rows are left out.
            if (next.isString()) {
                page.nextCursor = next.toString();
            }
        }
        co_return page;
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

QCoro::Task<std::optional<WorkKeyTarget>> SupabaseWorkRemote::resolveKey(QString orgId, QString key, qint64 number) {
    try {
        Json p = Json::object();
        p["p_org_id"] = orgId.toStdString();
        p["p_key"] = key.toStdString();
        p["p_number"] = number;
        auto calling = procedure(QStringLiteral("resolve_work_item_key"), std::move(p));
        QJsonValue answer = co_await std::move(calling);
        if (answer.isArray()) {
            const QJsonArray list = answer.toArray();
            answer = list.isEmpty() ? QJsonValue() : list.first();
        }
        const QJsonObject object = objectOf(answer);
        // An answer without an id, or with a null one, means the key leads to no item; this
        // becomes nullopt instead of an error.
        if (!object.contains(QLatin1String("id")) || object.value(QLatin1String("id")).isNull()) {
            co_return std::nullopt;
        }
        co_return WorkKeyTarget::fromJson(rowOf(object));
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

QCoro::Task<QString> SupabaseWorkRemote::createFromMessage(QString messageId, QJsonObject fields, QString projectId) {
    try {
        Json p = Json::object();
        p["p_message_id"] = messageId.toStdString();
        p["p_project_id"] = projectId.toStdString();
        p["p_fields"] = ordered(fields);
        auto calling = procedure(QStringLiteral("create_item_from_message"), std::move(p));
        const QJsonValue answer = co_await std::move(calling);
        // An answer without an id throws, so a returned string is an id the service sent.
        co_return idOf(answer);
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

QCoro::Task<QString> SupabaseWorkRemote::shareComment(QString messageId) {
    try {
        Json p = Json::object();
        p["p_message_id"] = messageId.toStdString();
        auto calling = procedure(QStringLiteral("share_item_comment"), std::move(p));
        const QJsonValue answer = co_await std::move(calling);
        co_return idOf(answer);
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

// Returns the rows as plain JSON, neither cut to the text limits nor made into records; that is
// left to the caller. An element that is not an object stays in the list as an empty one.
QCoro::Task<QList<QJsonObject>> SupabaseWorkRemote::search(QString orgId, QString query, int limit,
                                                           std::optional<QString> projectId) {
    try {
        Json p = Json::object();
        p["p_org_id"] = orgId.toStdString();
        p["p_query"] = query.toStdString();
        p["p_filter"] = nullptr;
        p["p_limit"] = limit;
        p["p_project_id"] = textOrNull(projectId);
        auto stamping = when();
        const Json extra = co_await std::move(stamping);
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            p[it.key()] = it.value();
        }
        auto calling = procedure(QStringLiteral("search_work_items"), std::move(p));
        const QJsonValue answer = co_await std::move(calling);
        QList<QJsonObject> out;
        for (const QJsonValue &e : listOf(answer)) {
            out.push_back(objectOf(e));
        }
        co_return out;
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

// For procedures that take one id. param becomes the JSON key, so it must be the procedure's exact
// parameter name. Errors are left for the caller to map.
QCoro::Task<QJsonValue> SupabaseWorkRemote::byId(QString name, const char *param, QString id) const {
    Json p = Json::object();
    p[param] = id.toStdString();
    auto calling = procedure(std::move(name), std::move(p));
    QJsonValue answer = co_await std::move(calling);
    co_return answer;
}

// Updates a filter that has an id and inserts one that has none. The returned record is the stored
// row, so its id is the one to keep.
QCoro::Task<SavedFilter> SupabaseWorkRemote::saveFilter(SavedFilter filter) {
    try {
        // The values shared by both ways. A filter without a view stores an empty object, not
        // null. Organisation and project are added for the insert alone, so an update leaves them
        // as they are.
        const QJsonObject values{
            {QStringLiteral("name"), filter.name},
            {QStringLiteral("filter"), QJsonValue(qjsonOf(filter.filter.toJson()))},
            {QStringLiteral("view"), QJsonValue(filter.view ? qjsonOf(filter.view->toJson()) : QJsonObject())},
            {QStringLiteral("shared"), filter.shared}};
        if (!filter.id.isEmpty()) {
            const QString id = filter.id;
            const Build update = [id, values](PostgrestQuery &q) { q.update(values).eq(QStringLiteral("id"), id).select(); };
            auto updating = bounded(QStringLiteral("saved_filters"), update);
            const QJsonValue updated = co_await std::move(updating);
            if (const std::optional<QJsonObject> row = firstRow(updated)) {
                co_return SavedFilter::fromRow(rowOf(*row, QStringLiteral("saved_filters")));
            }
        }
        // Also reached when the update matched no row, for example because the filter was deleted
        // meanwhile. It is then stored anew without its old id, so the result's id can differ from
        // the one passed in.
        QJsonObject row = values;
        row.insert(QStringLiteral("org_id"), filter.orgId);
        row.insert(QStringLiteral("project_id"), filter.projectId ? QJsonValue(*filter.projectId) : QJsonValue());
        const Build insert = [row](PostgrestQuery &q) { q.insert(row).select().single(); };
        auto inserting = bounded(QStringLiteral("saved_filters"), insert);
        const QJsonValue stored = co_await std::move(inserting);
        co_return SavedFilter::fromRow(rowOf(objectOf(singleOf(stored)), QStringLiteral("saved_filters")));
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

// As with unlink, a filter that is already gone is not reported.
QCoro::Task<void> SupabaseWorkRemote::deleteFilter(QString id) {
    try {
        const Build build = [id](PostgrestQuery &q) { q.remove().eq(QStringLiteral("id"), id); };
        auto removing = bounded(QStringLiteral("saved_filters"), build);
        co_await std::move(removing);
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

QCoro::Task<QList<ProjectDirectoryEntry>> SupabaseWorkRemote::projectDirectory(QString orgId) {
    try {
        const Build build = [orgId](PostgrestQuery &q) {
            // The entries are built from these columns alone, so a field added to
            // ProjectDirectoryEntry needs its column here.
            q.select(QStringLiteral("id, org_id, channel_id, channel_name, key, archived_at"))
                .eq(QStringLiteral("org_id"), orgId)
                .order(QStringLiteral("key"), true, false);
        };
        auto reading = bounded(QStringLiteral("project_directory"), build);
        const QJsonValue answer = co_await std::move(reading);
        co_return readableRows(listOf(answer),
                               [](const QJsonObject &row) { return ProjectDirectoryEntry::fromRow(rowOf(row)); });
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

QCoro::Task<void> SupabaseWorkRemote::markInboxRead(QStringList ids) {
    // Nothing to mark, so neither a session nor a request is needed.
    if (ids.isEmpty()) {
        co_return;
    }
    try {
        // Only the user's own rows, whatever ids the caller names.
        const QString me = currentUserId();
        const QJsonObject changes{{QStringLiteral("read_at"), readNow()}};
        const Build build = [ids, me, changes](PostgrestQuery &q) {
            // The condition on a null read_at keeps the first reading time: rows already read are
            // not touched, and a repeated call changes nothing.
            q.update(changes)
                .in(QStringLiteral("id"), ids)
                .eq(QStringLiteral("user_id"), me)
                .is(QStringLiteral("read_at"), QStringLiteral("null"));
        };
        auto updating = bounded(QStringLiteral("work_inbox"), build);
        co_await std::move(updating);
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

// The same marking without a list of ids. The organisation filter is combined with the user and
// unread conditions, so the rows without an organisation are again only the user's own.
QCoro::Task<void> SupabaseWorkRemote::markAllInboxRead(QString orgId) {
    try {
        const QString me = currentUserId();
        const QJsonObject changes{{QStringLiteral("read_at"), readNow()}};
        const Build build = [orgId, me, changes](PostgrestQuery &q) {
            // The device counts rows without an organisation as the organisation's: so does this.
            q.update(changes)
                .orFilter(QStringLiteral("(org_id.eq.") + orgId + QStringLiteral(",org_id.is.null)"))
                .eq(QStringLiteral("user_id"), me)
                .is(QStringLiteral("read_at"), QStringLiteral("null"));
        };
        auto updating = bounded(QStringLiteral("work_inbox"), build);
        co_await std::move(updating);
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

QCoro::Task<Initiative> SupabaseWorkRemote::createInitiative(QString orgId, QString description, QString name,
                                                             std::optional<QString> ownerId,
                                                             std::optional<WorkDate> startDate, InitiativeStatus status,
                                                             std::optional<WorkDate> targetDate) {
    try {
        QJsonObject row{{QStringLiteral("org_id"), orgId},
                        {QStringLiteral("name"), name},
                        {QStringLiteral("description"), description},
                        {QStringLiteral("status"), wireName(status)}};
        // The owner goes in the insert: a second update could fail after the row exists.
        if (ownerId) {
            row.insert(QStringLiteral("owner_id"), *ownerId);
        }
        // Unset dates are left out and not sent as null, so the columns take their defaults in the
        // database.
        if (startDate) {
            row.insert(QStringLiteral("start_date"), startDate->toJson());
        }
        if (targetDate) {
            row.insert(QStringLiteral("target_date"), targetDate->toJson());
        }
        const Build insert = [row](PostgrestQuery &q) { q.insert(row).select().single(); };
        auto inserting = bounded(QStringLiteral("initiatives"), insert);
        const QJsonValue inserted = co_await std::move(inserting);
        const QJsonObject stored = objectOf(singleOf(inserted));
        co_return Initiative::fromRow(rowOf(stored, QStringLiteral("initiatives")));
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

// The keys of changes are column names. A missing initiative throws through updateRow.
QCoro::Task<void> SupabaseWorkRemote::updateInitiative(QString id, QJsonObject changes) {
    try {
        auto updating = updateRow(QStringLiteral("initiatives"), id, changes);
        co_await std::move(updating);
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

// Sends the project alone; the other fields of the sprint come from the returned row.
QCoro::Task<Sprint> SupabaseWorkRemote::createSprint(QString projectId) {
    try {
        const QJsonObject row{{QStringLiteral("project_id"), projectId}};
        const Build insert = [row](PostgrestQuery &q) { q.insert(row).select().single(); };
        auto inserting = bounded(QStringLiteral("sprints"), insert);
        const QJsonValue stored = co_await std::move(inserting);
        co_return Sprint::fromRow(rowOf(objectOf(singleOf(stored)), QStringLiteral("sprints")));
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

QCoro::Task<SprintStartPlan> SupabaseWorkRemote::previewSprintStart(QString sprintId) {
    try {
        auto calling = byId(QStringLiteral("sprint_start_preview"), "p_sprint_id", sprintId);
        const QJsonValue answer = co_await std::move(calling);
        co_return SprintStartPlan::fromJson(rowOf(objectOf(answer)));
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

// The end date comes before the start date in the parameters and both have the same type, so
// swapped dates would compile.
QCoro::Task<void> SupabaseWorkRemote::startSprint(QString sprintId, WorkDate endsOn, std::optional<QString> goal,
                                                  WorkDate startsOn) {
    try {
        Json p = Json::object();
        p["p_sprint_id"] = sprintId.toStdString();
        p["p_starts_on"] = startsOn.toJson().toStdString();
        p["p_ends_on"] = endsOn.toJson().toStdString();
        p["p_goal"] = textOrNull(goal);
        auto calling = procedure(QStringLiteral("start_sprint"), std::move(p));
        co_await std::move(calling);
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

QCoro::Task<SprintCompletion> SupabaseWorkRemote::completeSprint(QString sprintId, SprintCarryTo carryTo) {
    try {
        Json p = Json::object();
        p["p_sprint_id"] = sprintId.toStdString();
        p["p_carry_to"] = wireName(carryTo).toStdString();
        auto calling = procedure(QStringLiteral("complete_sprint"), std::move(p));
        const QJsonValue answer = co_await std::move(calling);
        // The answer may be the object itself or a list holding it; singleOf takes either. An
        // empty list reaches fromJson as an empty object.
        co_return SprintCompletion::fromJson(rowOf(objectOf(singleOf(answer))));
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

// The description comes before the name, and a plain QString converts to the optional, so swapped
// arguments would compile. Unset fields are left out of the insert as in createInitiative.
QCoro::Task<Release> SupabaseWorkRemote::createRelease(QString projectId, std::optional<QString> description,
                                                       QString name, std::optional<WorkDate> startDate,
                                                       std::optional<WorkDate> targetDate) {
    try {
        QJsonObject row{{QStringLiteral("project_id"), projectId}, {QStringLiteral("name"), name}};
        if (description) {
            row.insert(QStringLiteral("description"), *description);
        }
        if (startDate) {
            row.insert(QStringLiteral("start_date"), startDate->toJson());
        }
        if (targetDate) {
            row.insert(QStringLiteral("target_date"), targetDate->toJson());
        }
        const Build insert = [row](PostgrestQuery &q) { q.insert(row).select().single(); };
        auto inserting = bounded(QStringLiteral("releases"), insert);
        const QJsonValue stored = co_await std::move(inserting);
        co_return Release::fromRow(rowOf(objectOf(singleOf(stored)), QStringLiteral("releases")));
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

QCoro::Task<void> SupabaseWorkRemote::releaseVersion(QString releaseId, std::optional<QString> moveOpenTo,
                                                     WorkDate releasedOn) {
    try {
        Json p = Json::object();
        p["p_release_id"] = releaseId.toStdString();
        p["p_released_on"] = releasedOn.toJson().toStdString();
        // Null when no target release is given; the parameter is sent in both cases.
        p["p_move_open_to"] = textOrNull(moveOpenTo);
        auto calling = procedure(QStringLiteral("release_version"), std::move(p));
        co_await std::move(calling);
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

// Uses a procedure where updateInitiative updates the table, so there is no check here for a row
// that matched nothing: a missing release shows only if the procedure itself fails.
QCoro::Task<void> SupabaseWorkRemote::updateRelease(QString releaseId, QJsonObject changes) {
    try {
        Json p = Json::object();
        p["p_release_id"] = releaseId.toStdString();
        p["p_changes"] = ordered(changes);
        auto calling = procedure(QStringLiteral("update_release"), std::move(p));
        co_await std::move(calling);
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

// Reopening, archiving and restoring are procedures that take the release id alone. Their answers
// are dropped, so a caller learns of failure only by the exception.
QCoro::Task<void> SupabaseWorkRemote::reopenRelease(QString releaseId) {
    try {
        auto calling = byId(QStringLiteral("reopen_release"), "p_release_id", releaseId);
        co_await std::move(calling);
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

QCoro::Task<void> SupabaseWorkRemote::archiveRelease(QString releaseId) {
    try {
        auto calling = byId(QStringLiteral("archive_release"), "p_release_id", releaseId);
        co_await std::move(calling);
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

QCoro::Task<void> SupabaseWorkRemote::restoreRelease(QString releaseId) {
    try {
        auto calling = byId(QStringLiteral("restore_release"), "p_release_id", releaseId);
        co_await std::move(calling);
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

QCoro::Task<SprintReport> SupabaseWorkRemote::sprintReport(QString sprintId) {
    try {
        auto calling = byId(QStringLiteral("sprint_report"), "p_sprint_id", sprintId);
        const QJsonValue answer = co_await std::move(calling);
        co_return SprintReport::fromJson(rowOf(objectOf(singleOf(answer))));
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

QCoro::Task<BurnUp> SupabaseWorkRemote::burnUp(QString releaseId) {
    try {
        auto calling = byId(QStringLiteral("release_burnup"), "p_release_id", releaseId);
        const QJsonValue answer = co_await std::move(calling);
        co_return BurnUp::fromJson(rowOf(objectOf(singleOf(answer))));
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

QCoro::Task<Velocity> SupabaseWorkRemote::velocity(QString projectId) {
    try {
        Json p = Json::object();
        p["p_project_id"] = projectId.toStdString();
        // The number of sprints is fixed here; callers cannot choose it.
        p["p_sprints"] = 6;
        auto calling = procedure(QStringLiteral("velocity"), std::move(p));
        const QJsonValue answer = co_await std::move(calling);
        co_return Velocity::fromJson(rowOf(objectOf(singleOf(answer))));
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

QCoro::Task<ReleaseNotesResult> SupabaseWorkRemote::generateNotes(QString releaseId, QString locale,
                                                                  std::optional<qint64> pageVersion) {
    try {
        Json p = Json::object();
        p["p_release_id"] = releaseId.toStdString();
        p["p_locale"] = locale.toStdString();
        // Without a page version an explicit null is sent, so the procedure can tell "none" from a
        // number.
        p["p_page_version"] = pageVersion ? Json(*pageVersion) : Json();
        auto calling = procedure(QStringLiteral("generate_release_notes"), std::move(p));
        const QJsonValue answer = co_await std::move(calling);
        co_return ReleaseNotesResult::fromJson(rowOf(objectOf(singleOf(answer))));
    } catch (...) {
        WorkException::rethrowMapped(std::current_exception());
    }
}

// Loss and clock are watched, so a change in them builds a new remote; timers and zone source are
// only read at creation.
const Provider<std::shared_ptr<WorkRemote>> workRemoteProvider(
    QStringLiteral("workRemoteProvider"), [](Ref &ref) -> std::shared_ptr<WorkRemote> {
        ProviderContainer *container = &ref.container();
        auto loss = ref.watch(connectionLossProvider);
        auto timers = ref.read(timerFactoryProvider);
        auto clock = ref.watch(clockProvider);
        // The client is looked up in the container at each request, not captured. The lambda holds
        // a plain pointer, so the container must outlive the remote.
        SupabaseWorkRemote::ClientReader client = [container] { return container->read(supabaseClientProvider); };
        auto zone = ref.read(deviceTimeZoneSourceProvider);
        return std::make_shared<SupabaseWorkRemote>(std::move(client), RequestLimits(std::move(loss), std::move(timers)),
                                                    std::move(clock), std::move(zone));
    });

}  // namespace vantery::work
