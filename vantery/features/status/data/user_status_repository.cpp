/*
 * Carries out the status operations as Supabase procedure calls, each of them passing through
 * call(). Reads check the shape of the answer and convert it to models; writes wait for completion
 * and drop the answer. Errors become AppExceptions in two places: call() converts those of the
 * request, and each read converts those of its own parsing, which runs after call() has returned.
 */
#include "vantery/features/status/data/user_status_repository.h"

#include <QtCore/QJsonArray>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/local_db/mappers/service_text_limits.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/supabase_client.h"

namespace vantery {

namespace {

// An answer of the wrong shape.
class StatusShapeError : public std::runtime_error {
public:
    // Thrown inside the try blocks of the reads, so callers receive it as an AppException.
    StatusShapeError() : std::runtime_error("status: unexpected answer") {}
};

// An unset time becomes an explicit JSON null, so its key stays in the parameters.
QJsonValue timeOrNull(const std::optional<QDateTime> &t) { return t ? QJsonValue(wireTime(*t)) : QJsonValue(); }
template <class T>
QJsonValue orNull(const std::optional<T> &v) {
    return v ? QJsonValue(*v) : QJsonValue();
}

// A JSON null is not an array and throws too, so an empty result has to arrive as [].
QJsonArray listOf(const QJsonValue &v) {
    if (!v.isArray()) {
        throw StatusShapeError();
    }
    return v.toArray();
}

// A member's status as the service keeps it: its text and emoji are shown beside his name
// wherever it is drawn.
QJsonObject cutStatus(QJsonObject row) {
    // Works on the row taken by value, so the caller's object is untouched. The limit is looked up
    // by column name for each string value. size() counts UTF-16 units, so many emoji count as two
    // in this test.
    for (auto it = row.begin(); it != row.end(); ++it) {
        if (!it.value().isString()) continue;
        const int limit = local_db::serviceTextLimit("user_statuses", it.key());
        if (it.value().toString().size() > limit) it.value() = local_db::cutToCharacters(it.value().toString(), limit);
    }
    return row;
}

}  // namespace

// The name and parameters are taken by value so that they live in the coroutine while it is
// suspended. The client is fetched inside the try, so a failure to obtain it is converted like a
// failed request.
QCoro::Task<QJsonValue> SupabaseUserStatusRepository::call(QString name, QJsonObject params) {
    QJsonValue answer;
    std::exception_ptr failure;
    try {
        SupabaseClient *client = _client();
        auto rpc = client->rpc(name, params);
        answer = co_await std::move(rpc);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        throw *AppException::from(failure);
    }
    co_return answer;
}

QCoro::Task<MyStatusSettings> SupabaseUserStatusRepository::fetchMySettings() {
    auto running = call(QStringLiteral("my_status_settings"), {});
    const QJsonValue answer = co_await std::move(running);
    try {
        const QJsonArray rows = listOf(answer);
        // No row means default settings, not an error. Rows after the first are ignored, and a
        // first element that is not an object is read as an empty one.
        co_return rows.isEmpty() ? MyStatusSettings{} : MyStatusSettings::fromRow(rows.first().toObject());
    } catch (...) {
        throw *AppException::from(std::current_exception());
    }
}

// The result holds just the users whose rows came back and could be parsed, so callers must expect
// missing ids. An empty list makes no request. The repository must stay alive until the task ends,
// because call() is used again after each await.
QCoro::Task<QHash<QString, UserStatus>> SupabaseUserStatusRepository::fetchStatuses(QStringList ids) {
    QHash<QString, UserStatus> out;
    for (qsizetype from = 0; from < ids.size(); from += kChunk) {
        const QJsonObject params{{QStringLiteral("p_user_ids"), QJsonArray::fromStringList(ids.mid(from, kChunk))}};
        auto running = call(QStringLiteral("user_statuses_for"), params);
        const QJsonValue answer = co_await std::move(running);
        // Covers the parsing alone; what call() throws is already an AppException.
        try {
            for (const QJsonValue &row : listOf(answer)) {
                if (!row.isObject()) {
                    throw StatusShapeError();
                }
                if (auto status = UserStatus::fromRow(cutStatus(row.toObject()))) {
                    // If a user appears twice, the later row replaces the earlier one.
                    out.insert(status->userId, *status);
                }
            }
        } catch (...) {
            throw *AppException::from(std::current_exception());
        }
    }
    co_return out;
}

QCoro::Task<void> SupabaseUserStatusRepository::setStatus(std::optional<ManualAvailability> availability,
                                                          std::optional<QString> text, std::optional<QString> emoji,
                                                          std::optional<QDateTime> clearsAt) {
    // The four keys are sent on every call, with null for an unset argument, so a caller cannot
    // leave a field unmentioned.
    const QJsonObject params{
        {QStringLiteral("p_availability"), availability ? QJsonValue(wireName(*availability)) : QJsonValue()},
        {QStringLiteral("p_text"), orNull(text)},
        {QStringLiteral("p_emoji"), orNull(emoji)},
        {QStringLiteral("p_clears_at"), timeOrNull(clearsAt)},
    };
    co_await call(QStringLiteral("set_my_status"), params);
}

QCoro::Task<void> SupabaseUserStatusRepository::setDnd(std::optional<QDateTime> until) {
    const QJsonObject params{{QStringLiteral("p_until"), timeOrNull(until)}};
    co_await call(QStringLiteral("set_my_dnd"), params);
}

QCoro::Task<void> SupabaseUserStatusRepository::setDndSettings(std::optional<bool> followHours,
                                                               std::optional<bool> promptShown) {
    // Each flag has three states on the wire: true, false, or null when unset.
    const QJsonObject params{{QStringLiteral("p_follow_hours"), orNull(followHours)},
                             {QStringLiteral("p_prompt_shown"), orNull(promptShown)}};
    co_await call(QStringLiteral("set_my_dnd_settings"), params);
}

QCoro::Task<QStringList> SupabaseUserStatusRepository::pausedCallees(QString callId) {
    const QJsonObject params{{QStringLiteral("p_call_id"), callId}};
    auto running = call(QStringLiteral("call_paused_callees"), params);
    const QJsonValue answer = co_await std::move(running);
    QStringList out;
    try {
        // Elements may be plain strings or objects, so "u1" and {"id": "u1"} both give "u1". Other
        // kinds and empty objects are skipped without an error.
        for (const QJsonValue &v : listOf(answer)) {
            if (v.isString()) {
                out.append(v.toString());
            } else if (v.isObject() && !v.toObject().isEmpty()) {
                // QJsonObject is ordered by key, so this is the value of the alphabetically first
                // key, whatever order the server used. It is copied out while the temporary object
                // still exists.
                const QJsonValue first = *v.toObject().begin();
                out.append(first.isString() ? first.toString() : first.toVariant().toString());
            }
        }
    } catch (...) {
        throw *AppException::from(std::current_exception());
    }
    co_return out;
}

QCoro::Task<void> SupabaseUserStatusRepository::heartbeat(std::optional<QString> orgId,
                                                          std::optional<QString> timeZone) {
    QJsonObject params{{QStringLiteral("p_time_zone"), orNull(timeZone)}};
    // Without an organisation the key is left out altogether, whereas an unset time zone is sent
    // as null.
    if (orgId) {
        params.insert(QStringLiteral("p_org"), *orgId);
    }
    co_await call(QStringLiteral("status_heartbeat"), params);
}

const Provider<std::shared_ptr<UserStatusRepository>> userStatusRepositoryProvider(
    QStringLiteral("userStatusRepositoryProvider"),
    [](Ref &ref) -> std::shared_ptr<UserStatusRepository> {
        // The closure keeps a bare pointer, so the container must outlive the repository. Reading
        // the client at each call means the repository does not hold on to one client.
        ProviderContainer *container = &ref.container();
        return std::make_shared<SupabaseUserStatusRepository>(
            [container] { return container->read(supabaseClientProvider); });
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
