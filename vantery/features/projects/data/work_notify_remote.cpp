/*
 * Reads and writes the signed-in user's notification settings through PostgREST: one JSON value
 * per user in user_settings and one level per project in project_user_settings. Each operation
 * takes the user id from the current session and describes its query as a callback, which sendTo
 * builds and runs under the request limits. Both writes update first, insert when no row came
 * back, and update again when the insert meets a duplicate key. Errors leave the operations
 * through WorkException::rethrowMapped, so callers handle one mapped form.
 */
#include "vantery/features/projects/data/work_notify_remote.h"

#include <QtCore/QJsonArray>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/connection_loss.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/auth_client.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/postgrest_query.h"
#include "vantery/core/supabase/supabase_client.h"

namespace vantery::projects {

namespace {

// Takes both arguments by value so that they live in the coroutine's frame. The query gets only a
// raw pointer to the signal, and the shared pointer held here keeps it alive until the answer is
// in.
QCoro::Task<QJsonValue> runNotifyQuery(PostgrestQuery query, std::shared_ptr<AbortSignal> abort) {
    query.abortWith(abort.get());
    QJsonValue answer = co_await query.execute();
    co_return answer;
}

// Accepts a single object or a list of rows. Null and an empty list both give no value, since
// toArray on anything but an array is empty.
std::optional<QJsonObject> firstNotifyRow(const QJsonValue &answer) {
    if (answer.isObject()) return answer.toObject();
    const QJsonArray rows = answer.toArray();
    if (rows.isEmpty()) return std::nullopt;
    return rows.first().toObject();
}

// 23505 is PostgreSQL's unique violation. An exception_ptr can only be examined by throwing it
// again; all other errors give false.
bool isDuplicate(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const PostgrestException &e) {
        return e.code == QStringLiteral("23505");
    } catch (...) {
        return false;
    }
}

}  // namespace

SupabaseWorkNotifyRemote::SupabaseWorkNotifyRemote(ClientReader client, RequestLimits limits)
    : client_(std::move(client)), limits_(std::move(limits)) {}

QCoro::Task<QJsonValue> SupabaseWorkNotifyRemote::send(std::function<void(PostgrestQuery &)> build) const {
    auto sending = sendTo(QStringLiteral("project_user_settings"), std::move(build));
    QJsonValue answer = co_await std::move(sending);
    co_return answer;
}

// Throws before any request is made when there is no session or its user id is empty, so no query
// runs with a blank user filter.
QString SupabaseWorkNotifyRemote::me() const {
    const auto &session = client_()->auth().currentSession();
    if (!session || session->userId().isEmpty()) throw AuthSessionMissingException();
    return session->userId();
}

QCoro::Task<QJsonObject> SupabaseWorkNotifyRemote::fetchPrefs() {
    try {
        const QString user = me();
        const std::function<void(PostgrestQuery &)> read = [user](PostgrestQuery &q) {
            q.select(QStringLiteral("work_notify")).eq(QStringLiteral("user_id"), user).maybeSingle();
        };
        auto reading = sendTo(QStringLiteral("user_settings"), read);
        const QJsonValue answer = co_await std::move(reading);
        const std::optional<QJsonObject> row = firstNotifyRow(answer);
        // A user without a row and a row whose value is null both read as an empty object.
        QJsonObject prefs = row ? row->value(QLatin1String("work_notify")).toObject() : QJsonObject();
        co_return prefs;
    } catch (...) {
        work::WorkException::rethrowMapped(std::current_exception());
    }
}

QCoro::Task<void> SupabaseWorkNotifyRemote::savePrefs(QJsonObject workNotify) {
    try {
        const QString user = me();
        const std::function<void(PostgrestQuery &)> update = [user, workNotify](PostgrestQuery &q) {
            // The select makes the update return the rows it changed. Without it, an update that
            // matched nothing would look the same as one that worked, and the insert below would
            // not know when to run.
            q.update(QJsonObject{{QStringLiteral("work_notify"), workNotify}}).eq(QStringLiteral("user_id"), user).select();
        };
        auto updating = sendTo(QStringLiteral("user_settings"), update);
        const QJsonValue updated = co_await std::move(updating);
        if (firstNotifyRow(updated)) co_return;
        const QJsonObject fresh{{QStringLiteral("user_id"), user}, {QStringLiteral("work_notify"), workNotify}};
        const std::function<void(PostgrestQuery &)> insert = [fresh](PostgrestQuery &q) { q.insert(fresh); };
        // C++ does not allow co_await inside a catch handler, so the error is kept here and the
        // second update runs after the block.
        std::exception_ptr refused;
        try {
            auto inserting = sendTo(QStringLiteral("user_settings"), insert);
            co_await std::move(inserting);
        } catch (...) {
            refused = std::current_exception();
        }
        if (!refused) co_return;
        if (!isDuplicate(refused)) std::rethrow_exception(refused);
        // Another device made the row meanwhile.
        auto again = sendTo(QStringLiteral("user_settings"), update);
        co_await std::move(again);
    } catch (...) {
        work::WorkException::rethrowMapped(std::current_exception());
    }
}

// The limits decide when the request runs and supply its abort signal, so they receive a function
// and not a started query. Each call of that function works on its own copy of the query.
QCoro::Task<QJsonValue> SupabaseWorkNotifyRemote::sendTo(QString table, std::function<void(PostgrestQuery &)> build) const {
    PostgrestQuery query = client_()->from(table);
    build(query);
    std::function<QCoro::Task<QJsonValue>(std::shared_ptr<AbortSignal>)> request =
        [query](std::shared_ptr<AbortSignal> abort) { return runNotifyQuery(query, std::move(abort)); };
    QJsonValue answer = co_await limits_.run<QJsonValue>(std::move(request));
    co_return answer;
}

// Returns the row as stored. The callbacks capture their values by copy, which lets the same
// update be sent a second time.
QCoro::Task<QJsonObject> SupabaseWorkNotifyRemote::setProjectNotify(QString projectId, work::ProjectNotifyLevel level) {
    try {
        const auto &session = client_()->auth().currentSession();
        if (!session || session->userId().isEmpty()) throw AuthSessionMissingException();
        const QString me = session->userId();
        const QString wire = work::wireName(level);
        const std::function<void(PostgrestQuery &)> update = [projectId, me, wire](PostgrestQuery &q) {
            q.update(QJsonObject{{QStringLiteral("notify"), wire}})
                .eq(QStringLiteral("project_id"), projectId)
                .eq(QStringLiteral("user_id"), me)
                .select();
        };
        auto updating = send(update);
        const QJsonValue updated = co_await std::move(updating);
        if (auto row = firstNotifyRow(updated)) co_return *row;
        const QJsonObject fresh{{QStringLiteral("project_id"), projectId},
                                {QStringLiteral("user_id"), me},
                                {QStringLiteral("notify"), wire}};
        const std::function<void(PostgrestQuery &)> insert = [fresh](PostgrestQuery &q) { q.insert(fresh).select().single(); };
        std::exception_ptr refused;
        std::optional<QJsonObject> inserted;
        try {
            auto inserting = send(insert);
            const QJsonValue answer = co_await std::move(inserting);
            inserted = firstNotifyRow(answer);
        } catch (...) {
            refused = std::current_exception();
        }
        // Only a duplicate key leads on to the second update; any other failure is thrown on to
        // the outer handler and mapped there.
        if (refused && !isDuplicate(refused)) std::rethrow_exception(refused);
        if (inserted) co_return *inserted;
        // Another device made the row meanwhile.
        auto again = send(update);
        const QJsonValue retried = co_await std::move(again);
        if (auto row = firstNotifyRow(retried)) co_return *row;
        // Neither the insert nor the second update produced a row, for instance because the row
        // was removed in between. This is reported as not found, not as an empty result.
        throw PostgrestException(QStringLiteral("not found"), QStringLiteral("P0002"));
    } catch (...) {
        work::WorkException::rethrowMapped(std::current_exception());
    }
}

const Provider<std::shared_ptr<WorkNotifyRemote>> workNotifyRemoteProvider(
    QStringLiteral("workNotifyRemoteProvider"), [](Ref &ref) -> std::shared_ptr<WorkNotifyRemote> {
        ProviderContainer *container = &ref.container();
        auto loss = ref.watch(connectionLossProvider);
        auto timers = ref.read(timerFactoryProvider);
        // The client is looked up in the container on each use and not stored, so the remote works
        // with whatever the provider holds at that time. The container must outlive the remote.
        return std::make_shared<SupabaseWorkNotifyRemote>([container] { return container->read(supabaseClientProvider); },
                                                          RequestLimits(std::move(loss), std::move(timers)));
    });

}  // namespace vantery::projects
