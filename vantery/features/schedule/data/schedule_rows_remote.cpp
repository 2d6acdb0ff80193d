/*
 * Runs reads and writes by id as PostgREST queries under the request limits. Each public method
 * describes its query in a build callback and passes it to bounded, which opens the table, applies
 * the callback and lets the limits start the request with an abort signal. The JSON answer then
 * returns to the method, which reduces it to a row, an optional row or a flag. The provider at the
 * end supplies the client reader and the limits that the methods share.
 */
#include "vantery/features/schedule/data/schedule_rows_remote.h"

#include <QtCore/QJsonArray>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/connection_loss.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/postgrest_query.h"
#include "vantery/core/supabase/supabase_client.h"

namespace vantery::schedule {

namespace {

// Takes the query and the signal by value, so the coroutine frame owns both until the answer
// arrives; abortWith gets only a raw pointer, which the shared pointer held here keeps valid.
QCoro::Task<QJsonValue> runQuery(PostgrestQuery query, std::shared_ptr<AbortSignal> abort) {
    query.abortWith(abort.get());
    QJsonValue answer = co_await query.execute();
    co_return answer;
}

// toArray turns anything that is not an array into an empty one, so a null answer also reads as no
// row.
std::optional<QJsonObject> firstRow(const QJsonValue &answer) {
    const QJsonArray rows = answer.toArray();
    return rows.isEmpty() ? std::nullopt : std::optional<QJsonObject>(rows.first().toObject());
}

}  // namespace

SupabaseScheduleRowsRemote::SupabaseScheduleRowsRemote(ClientReader client, RequestLimits limits)
    : client_(std::move(client)), limits_(std::move(limits)) {}

QCoro::Task<QJsonValue> SupabaseScheduleRowsRemote::bounded(ScheduleTable table,
                                                            std::function<void(PostgrestQuery &)> build) {
    // The client is read anew for each request instead of being stored once.
    PostgrestQuery query = client_()->from(tableName(table));
    build(query);
    // This lambda is not a coroutine itself: it copies its captures into the parameters of
    // runQuery, so the running task does not depend on the lambda staying alive.
    std::function<QCoro::Task<QJsonValue>(std::shared_ptr<AbortSignal>)> request =
        [query](std::shared_ptr<AbortSignal> abort) { return runQuery(query, std::move(abort)); };
    QJsonValue answer = co_await limits_.run<QJsonValue>(std::move(request));
    co_return answer;
}

QCoro::Task<std::optional<QJsonObject>> SupabaseScheduleRowsRemote::fetch(ScheduleTable table, QString id) {
    const std::function<void(PostgrestQuery &)> build = [id](PostgrestQuery &q) {
        q.select().eq(QStringLiteral("id"), id);
    };
    const QJsonValue answer = co_await bounded(table, build);
    co_return firstRow(answer);
}

QCoro::Task<QJsonObject> SupabaseScheduleRowsRemote::insert(ScheduleTable table, QJsonObject row) {
    // single() asks for one object instead of an array, which is why the answer is read with
    // toObject and not through firstRow.
    const std::function<void(PostgrestQuery &)> build = [row](PostgrestQuery &q) { q.insert(row).select().single(); };
    const QJsonValue answer = co_await bounded(table, build);
    co_return answer.toObject();
}

QCoro::Task<std::optional<QJsonObject>> SupabaseScheduleRowsRemote::update(ScheduleTable table, QString id,
                                                                           QJsonObject patch) {
    // The trailing select() makes the server send back the changed rows; an id that matches
    // nothing gives an empty array, hence none.
    const std::function<void(PostgrestQuery &)> build = [id, patch](PostgrestQuery &q) {
        q.update(patch).eq(QStringLiteral("id"), id).select();
    };
    const QJsonValue answer = co_await bounded(table, build);
    co_return firstRow(answer);
}

QCoro::Task<bool> SupabaseScheduleRowsRemote::remove(ScheduleTable table, QString id) {
    // Asks for the ids of the deleted rows, because their presence is the only sign here that
    // something was deleted: one id back gives true, an empty array false.
    const std::function<void(PostgrestQuery &)> build = [id](PostgrestQuery &q) {
        q.remove().eq(QStringLiteral("id"), id).select(QStringLiteral("id"));
    };
    const QJsonValue answer = co_await bounded(table, build);
    co_return !answer.toArray().isEmpty();
}

const Provider<std::shared_ptr<ScheduleRowsRemote>> scheduleRowsRemoteProvider(
    QStringLiteral("scheduleRowsRemoteProvider"), [](Ref &ref) -> std::shared_ptr<ScheduleRowsRemote> {
        ProviderContainer *container = &ref.container();
        auto loss = ref.watch(connectionLossProvider);
        auto timers = ref.read(timerFactoryProvider);
        // Holds a plain pointer to the container, so the container must outlive the remote built
        // here.
        SupabaseScheduleRowsRemote::ClientReader client = [container] {
            return container->read(supabaseClientProvider);
        };
        return std::make_shared<SupabaseScheduleRowsRemote>(std::move(client),
                                                            RequestLimits(std::move(loss), std::move(timers)));
    });

}  // namespace vantery::schedule
