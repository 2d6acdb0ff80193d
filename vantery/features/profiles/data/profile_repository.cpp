/*
 * Reads and writes the profile, the member overrides and the push preview as table queries. Each
 * public method builds a query or calls a reader, then hands the running task to fromApp, which
 * awaits it and replaces any failure with an AppException. Writes of names use mapProfileError,
 * everything else viaFrom. The public methods are not coroutines themselves: they pass their
 * arguments by value into the coroutines that do the work.
 */
#include "vantery/features/profiles/data/profile_repository.h"

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// The result is kept in an optional because it is produced inside the try block and returned after
// it. T therefore needs no default constructor, but it must be movable.
template <class T>
QCoro::Task<T> fromApp(QCoro::Task<T> task, AppException (*map)(std::exception_ptr)) {
    std::exception_ptr failure;
    std::optional<T> value;
    try {
        value = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        throw map(failure);
    }
    co_return std::move(*value);
}

// A separate overload, since there is no value of type void to store in the optional.
QCoro::Task<void> fromApp(QCoro::Task<void> task, AppException (*map)(std::exception_ptr)) {
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        throw map(failure);
    }
}

// Gives AppException::from the plain function signature that fromApp takes as its mapper.
AppException viaFrom(std::exception_ptr e) { return *AppException::from(e); }

QCoro::Task<MyProfile> readProfile(SupabaseClient *client, QString userId) {
    // The query lives in this frame: execute() reads it again after its request.
    PostgrestQuery query = client->from(QStringLiteral("profiles"));
    query.select(QStringLiteral("id, display_name, avatar_key")).eq(QStringLiteral("id"), userId).single();
    auto running = query.execute();
    const QJsonValue row = co_await std::move(running);
    co_return MyProfile::fromRow(row.toObject());
}

// A member row is found by organisation and user together; either filter alone could match several
// rows, which single() does not accept.
QCoro::Task<OrgOverride> readOverride(SupabaseClient *client, QString orgId, QString userId) {
    PostgrestQuery query = client->from(QStringLiteral("org_members"));
    query.select(QStringLiteral("org_id, display_name, avatar_key"))
        .eq(QStringLiteral("org_id"), orgId)
        .eq(QStringLiteral("user_id"), userId)
        .single();
    auto running = query.execute();
    const QJsonValue row = co_await std::move(running);
    co_return OrgOverride::fromRow(row.toObject());
}

// Takes the query by value so that it lives in this coroutine's frame until the request has ended.
// An update that matches no row is not noticed here.
QCoro::Task<void> run(PostgrestQuery query) {
    auto running = query.execute();
    co_await std::move(running);
}

// Asks for a column of the updated row, so that an update which reached none can be told from a
// save. With run() a guest's rename would look as if it had worked; through updatedRow it fails
// with 42501.
QCoro::Task<void> runOne(PostgrestQuery query) {
    query.select(QStringLiteral("user_id"));
    auto updating = updatedRow(std::move(query));
    co_await std::move(updating);
}

// A user may have no settings row, hence maybeSingle(). Without one the lookup of `push_preview`
// is undefined, and parsePushPreview decides what that means.
QCoro::Task<PushPreview> readPreview(SupabaseClient *client, QString userId) {
    PostgrestQuery query = client->from(QStringLiteral("user_settings"));
    query.select(QStringLiteral("push_preview")).eq(QStringLiteral("user_id"), userId).maybeSingle();
    auto running = query.execute();
    const QJsonValue row = co_await std::move(running);
    co_return parsePushPreview(row.toObject().value(QLatin1String("push_preview")));
}

}  // namespace

// Looks at the code only, not at which constraint failed. It therefore suits writes whose check is
// the name length; setPushPreview uses viaFrom, so its failures never speak of names.
AppException mapProfileError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const PostgrestException &e) {
        if (e.code == QStringLiteral("23514")) {
            return AppException(
                std::nullopt, [](const AppLocalizations &t) { return t.profileNameLength(100); }, false,
                QStringLiteral("23514"), error);
        }
    } catch (...) {
    }
    return *AppException::from(error);
}

QCoro::Task<MyProfile> SupabaseProfileRepository::fetchMyProfile(QString userId) {
    return fromApp(readProfile(_client, userId), &viaFrom);
}

QCoro::Task<OrgOverride> SupabaseProfileRepository::fetchOrgOverride(QString orgId, QString userId) {
    return fromApp(readOverride(_client, orgId, userId), &viaFrom);
}

// Stores the trimmed name: "  Ann Lee " becomes "Ann Lee".
QCoro::Task<void> SupabaseProfileRepository::updateDisplayName(QString userId, QString name) {
    PostgrestQuery query = _client->from(QStringLiteral("profiles"));
    query.update(QJsonObject{{QStringLiteral("display_name"), name.trimmed()}}).eq(QStringLiteral("id"), userId);
    return fromApp(run(std::move(query)), &mapProfileError);
}

// No name and a blank one both trim to an empty string, which is sent as JSON null: "   " clears
// the override, while " Boss " stores "Boss".
QCoro::Task<void> SupabaseProfileRepository::setOrgDisplayName(QString orgId, QString userId,
                                                               std::optional<QString> name) {
    const QString trimmed = name.value_or(QString()).trimmed();
    PostgrestQuery query = _client->from(QStringLiteral("org_members"));
    query.update(QJsonObject{{QStringLiteral("display_name"), trimmed.isEmpty() ? QJsonValue() : QJsonValue(trimmed)}})
        .eq(QStringLiteral("org_id"), orgId)
        .eq(QStringLiteral("user_id"), userId);
    return fromApp(runOne(std::move(query)), &mapProfileError);
}

QCoro::Task<PushPreview> SupabaseProfileRepository::fetchPushPreview(QString userId) {
    return fromApp(readPreview(_client, userId), &viaFrom);
}

QCoro::Task<void> SupabaseProfileRepository::setPushPreview(QString userId, PushPreview value) {
    PostgrestQuery query = _client->from(QStringLiteral("user_settings"));
    query.update(QJsonObject{{QStringLiteral("push_preview"), wireName(value)}}).eq(QStringLiteral("user_id"), userId);
    return fromApp(run(std::move(query)), &viaFrom);
}

const Provider<std::shared_ptr<ProfileRepository>> profileRepositoryProvider(
    QStringLiteral("profileRepositoryProvider"), [](Ref &ref) -> std::shared_ptr<ProfileRepository> {
        return std::make_shared<SupabaseProfileRepository>(ref.watch(supabaseClientProvider));
    });

}  // namespace vantery
