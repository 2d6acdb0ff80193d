/*
 * Changes custom emoji on the server first and then copies the result into the local database. The
 * remote class talks to an edge function for uploads and links and to database procedures for the
 * rest, and its failures pass through one mapping that turns backend codes into app exceptions.
 * The local class wraps it: it awaits the server's answer, and only then writes the row or the
 * changed columns. A refused change throws at that wait, so the local copy is left as it was.
 */
#include "vantery/features/emoji/data/custom_emoji_repository.h"

#include "vantery/core/files/signed_link_client.h"
#include "vantery/core/files/signed_upload.h"

#include <QtCore/QJsonArray>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/function_error.h"
#include "vantery/core/local_db/mappers/server_values.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/supabase/http_client.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

const QString kFunction = QStringLiteral("files-emoji");

// An answer of the emoji service that lacks what the client relies on.
class EmojiAnswerError : public std::runtime_error {
public:
    EmojiAnswerError() : std::runtime_error("custom emoji: unexpected answer") {}
};

// Database times are microseconds since 1970: 1,500 ms becomes 1,500,000. The source has
// millisecond precision, so the last three digits are zero.
qint64 microsOf(const QDateTime &t) { return t.toMSecsSinceEpoch() * 1000; }

// The least an answer must have to be stored as a row. The local repository asks this before it
// writes, because the remote one may pass on answers of another shape.
bool isEmojiRow(const QJsonObject &row) {
    return row.value(QLatin1String("id")).isString() && row.value(QLatin1String("org_id")).isString();
}

}  // namespace

// Turns whatever was thrown into an app exception. One that is already an app exception returns
// unchanged, so an error can pass through here twice without losing its meaning. Function errors
// carry a code and an HTTP status, while database procedures put the code in the message and give
// no status. A code that names no known emoji problem, or an error without a code, gets the
// general conversion at the end.
AppException mapCustomEmojiError(std::exception_ptr error) {
    std::optional<QString> code;
    std::optional<int> status;
    try {
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        return e;
    } catch (const FunctionException &e) {
        code = FunctionError::parse(e).code;
        status = e.status;
    } catch (const PostgrestException &e) {
        code = e.message;
    } catch (...) {
    }
    if (code) {
        if (const std::optional<CustomEmojiProblem> problem = customEmojiProblemFromCode(*code, status)) {
            return customEmojiProblemException(*problem, error);
        }
    }
    return *AppException::from(error);
}

QCoro::Task<QJsonObject> SupabaseCustomEmojiRepository::invoke(QJsonObject body) {
    auto calling = _client->invokeFunction(kFunction, body);
    const QJsonValue answer = co_await std::move(calling);
    // An answer that is not an object becomes an empty one, so callers only need to test for the
    // keys they want.
    co_return answer.isObject() ? answer.toObject() : QJsonObject{};
}

// The common path of the procedure calls below. They need no error handling of their own, as a
// failure leaves here already mapped.
QCoro::Task<QJsonValue> SupabaseCustomEmojiRepository::rpc(QString name, QJsonObject params) {
    QJsonValue answer;
    std::exception_ptr failure;
    try {
        auto calling = _client->rpc(name, params);
        answer = co_await std::move(calling);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        throw mapCustomEmojiError(failure);
    }
    co_return answer;
}

QCoro::Task<void> SupabaseCustomEmojiRepository::put(QUrl url, QJsonObject headers, QByteArray bytes,
                                                     QString contentType) {
    UploadTicket ticket;
    ticket.url = url;
    // The content type is sent with the bytes and is the same one `upload` announced when it asked
    // for the ticket. The ticket's own headers follow it.
    ticket.headers.append({QStringLiteral("Content-Type"), contentType});
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        ticket.headers.append({it.key(), it.value().toString()});
    }
    std::exception_ptr refused;
    try {
        auto putting = putPresigned(*_uploads, ticket, bytes);
        co_await std::move(putting);
    } catch (const AppException &e) {
        // Only a refusal by the store is reworded below. Other app exceptions, which already say
        // what went wrong, go on unchanged.
        if (e.code() != QStringLiteral("put_failed")) {
            throw;
        }
        refused = std::current_exception();
    }
    if (refused) {
        // The object store refused the bytes: the upload did not go through.
        throw FunctionException(400, QJsonObject{{QStringLiteral("error"),
                                                  QJsonObject{{QStringLiteral("code"), QStringLiteral("upload_failed")}}}});
    }
}

// Three steps that depend on each other: ask for a ticket, put the bytes at its address, then
// report completion with the same upload id. A failure in one skips the rest, and a single mapping
// at the end covers them all.
QCoro::Task<QJsonObject> SupabaseCustomEmojiRepository::upload(QByteArray bytes, QString contentType, QString name,
                                                               QString orgId) {
    std::exception_ptr failure;
    QJsonObject result;
    try {
        const QJsonObject ask{{QStringLiteral("action"), QStringLiteral("upload")},
                              {QStringLiteral("org_id"), orgId},
                              {QStringLiteral("name"), name},
                              {QStringLiteral("content_type"), contentType},
                              {QStringLiteral("size_bytes"), qint64(bytes.size())}};
        auto asking = invoke(ask);
        const QJsonObject answer = co_await std::move(asking);
        const QJsonValue uploadId = answer.value(QLatin1String("upload_id"));
        // Checked before any bytes are sent, since the upload could not be completed without the
        // id.
        if (!uploadId.isString()) {
            throw EmojiAnswerError();
        }
        const QJsonValue ticketValue = answer.value(QLatin1String("upload"));
        // The ticket may be nested under "upload" or lie flat in the answer itself; both forms are
        // read from here on in the same way.
        const QJsonObject ticket = ticketValue.isObject() ? ticketValue.toObject() : answer;
        const QJsonValue url = ticket.value(QLatin1String("url"));
        if (!url.isString()) {
            throw EmojiAnswerError();
        }
        auto putting = put(QUrl(url.toString()), ticket.value(QLatin1String("headers")).toObject(), bytes, contentType);
        co_await std::move(putting);
        const QJsonObject complete{{QStringLiteral("action"), QStringLiteral("complete")},
                                   {QStringLiteral("upload_id"), uploadId}};
        auto completing = invoke(complete);
        const QJsonObject done = co_await std::move(completing);
        const QJsonValue emoji = done.value(QLatin1String("emoji"));
        // The row may likewise come wrapped in "emoji" or bare. Its content is not checked here,
        // so the caller decides whether it can be stored.
        result = emoji.isObject() ? emoji.toObject() : done;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        throw mapCustomEmojiError(failure);
    }
    co_return result;
}

// None means the rename succeeded but the server sent no row back. A refused rename throws
// instead, so none must not be read as a failure.
QCoro::Task<std::optional<QJsonObject>> SupabaseCustomEmojiRepository::rename(QString id, QString name) {
    auto calling = rpc(QStringLiteral("rename_custom_emoji"), {{QStringLiteral("p_id"), id}, {QStringLiteral("p_name"), name}});
    const QJsonValue answer = co_await std::move(calling);
    if (answer.isObject()) {
        co_return answer.toObject();
    }
    co_return std::nullopt;
}

QCoro::Task<void> SupabaseCustomEmojiRepository::retire(QString id) {
    auto calling = rpc(QStringLiteral("retire_custom_emoji"), {{QStringLiteral("p_id"), id}});
    co_await std::move(calling);
}

QCoro::Task<void> SupabaseCustomEmojiRepository::purge(QString id) {
    auto calling = rpc(QStringLiteral("purge_custom_emoji"), {{QStringLiteral("p_id"), id}});
    co_await std::move(calling);
}

QCoro::Task<void> SupabaseCustomEmojiRepository::setPolicy(QString orgId, EmojiPolicy policy) {
    auto calling = rpc(QStringLiteral("set_org_emoji_policy"),
                       {{QStringLiteral("p_org_id"), orgId}, {QStringLiteral("p_policy"), emojiPolicyName(policy)}});
    co_await std::move(calling);
}

QCoro::Task<QHash<QString, CustomEmojiUrls>> SupabaseCustomEmojiRepository::urls(QStringList ids) {
    QHash<QString, CustomEmojiUrls> out;
    // An empty list needs no request.
    if (ids.isEmpty()) {
        co_return out;
    }
    std::exception_ptr failure;
    QJsonObject answer;
    try {
        const QJsonObject body{{QStringLiteral("action"), QStringLiteral("urls")},
                               {QStringLiteral("ids"), QJsonArray::fromStringList(ids)}};
        auto asking = invoke(body);
        answer = co_await std::move(asking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        throw mapCustomEmojiError(failure);
    }
    const QJsonValue inner = answer.value(QLatin1String("urls"));
    // Accepts {"urls": {"a": ...}} as well as {"a": ...} directly.
    const QJsonObject links = inner.isObject() ? inner.toObject() : answer;
    for (auto it = links.begin(); it != links.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QJsonValue still = entry.value(QLatin1String("still_url"));
        // An entry without a still link is left out rather than failing the batch: if "a" has
        // links and "b" is null, the result holds only "a". Callers must expect fewer entries than
        // ids asked.
        if (!it.value().isObject() || !still.isString()) {
            continue;
        }
        CustomEmojiUrls urls;
        urls.stillUrl = QUrl(still.toString());
        const QJsonValue anim = entry.value(QLatin1String("anim_url"));
        if (anim.isString()) {
            urls.animUrl = QUrl(anim.toString());
        }
        const QJsonValue expires = entry.value(QLatin1String("expires_at"));
        if (expires.isString()) {
            const QDateTime at = QDateTime::fromString(expires.toString(), Qt::ISODateWithMs);
            // A missing or unreadable time leaves `expiresAt` at its default, and the links are
            // still returned. A valid one is converted to UTC whatever offset it came with.
            if (at.isValid()) {
                urls.expiresAt = at.toUTC();
            }
        }
        out.insert(it.key(), urls);
    }
    co_return out;
}

QCoro::Task<QJsonObject> LocalCustomEmojiRepository::upload(QByteArray bytes, QString contentType, QString name,
                                                            QString orgId) {
    // The repository may go while the server answers (an organisation switch): after a wait only
    // what is taken here is read.
    const std::shared_ptr<local_db::OrgDatabase> db = _db;
    const NowFn clock = _now;
    auto uploading = _remote->upload(bytes, contentType, name, orgId);
    const QJsonObject row = co_await std::move(uploading);
    // An answer that is not a full row is returned to the caller but not stored, so the emoji is
    // then absent from the local table until something else writes it.
    if (isEmojiRow(row)) {
        auto writing = local_db::upsertRows(*db, QStringLiteral("custom_emoji"), {row}, clock());
        co_await std::move(writing);
    }
    co_return row;
}

QCoro::Task<std::optional<QJsonObject>> LocalCustomEmojiRepository::rename(QString id, QString name) {
    // The repository may go while the server answers (an organisation switch): after a wait only
    // what is taken here is read.
    const std::shared_ptr<local_db::OrgDatabase> db = _db;
    const NowFn clock = _now;
    auto renaming = _remote->rename(id, name);
    const std::optional<QJsonObject> row = co_await std::move(renaming);
    // Read after the answer, so the local time marks when the change was known to be accepted, not
    // when it was asked for.
    const QDateTime now = clock();
    if (row && isEmojiRow(*row)) {
        auto writing = local_db::upsertRows(*db, QStringLiteral("custom_emoji"), {*row}, now);
        co_await std::move(writing);
    } else {
        // Without a row from the server, the name is changed by hand, with one instant for both
        // time columns. An id that is not in the table matches nothing, so no partial row is
        // created.
        auto writing = db->customUpdate(
            QStringLiteral("UPDATE custom_emoji SET name = ?1, renamed_at = ?2, server_updated_at = ?2 WHERE id = ?3"),
            {name, microsOf(now), id});
        co_await std::move(writing);
    }
    co_return row;
}

QCoro::Task<void> LocalCustomEmojiRepository::retire(QString id) {
    // The repository may go while the server answers (an organisation switch): after a wait only
    // what is taken here is read.
    const std::shared_ptr<local_db::OrgDatabase> db = _db;
    const NowFn clock = _now;
    auto retiring = _remote->retire(id);
    co_await std::move(retiring);
    // The row stays, only marked as retired, and its picture keys are untouched.
    auto writing = db->customUpdate(
        QStringLiteral("UPDATE custom_emoji SET retired_at = ?1, server_updated_at = ?1 WHERE id = ?2"),
        {microsOf(clock()), id});
    co_await std::move(writing);
}

QCoro::Task<void> LocalCustomEmojiRepository::purge(QString id) {
    // The repository may go while the server answers (an organisation switch): after a wait only
    // what is taken here is read.
    const std::shared_ptr<local_db::OrgDatabase> db = _db;
    const NowFn clock = _now;
    auto purging = _remote->purge(id);
    co_await std::move(purging);
    // One instant for every column; a purged emoji is always retired too, keeping an earlier retirement.
    const qint64 now = microsOf(clock());
    // Clearing both keys leaves the emoji without a picture to load. COALESCE keeps an earlier
    // retirement: retired at 5 and purged at 9 stays 5 and 9, while an emoji never retired gets 9
    // in both columns.
    auto writing = db->customUpdate(
        QStringLiteral("UPDATE custom_emoji SET purged_at = ?1, server_updated_at = ?1, still_key = NULL, "
                       "anim_key = NULL, retired_at = COALESCE(retired_at, ?1) WHERE id = ?2"),
        {now, id});
    co_await std::move(writing);
}

QCoro::Task<void> LocalCustomEmojiRepository::setPolicy(QString orgId, EmojiPolicy policy) {
    // The repository may go while the server answers (an organisation switch): after the wait only
    // what is taken here is read.
    const std::shared_ptr<local_db::OrgDatabase> db = _db;
    auto setting = _remote->setPolicy(orgId, policy);
    co_await std::move(setting);
    // Only the policy column changes. No time is written, which is why this method takes no copy
    // of the clock.
    auto writing = db->customUpdate(QStringLiteral("UPDATE org SET emoji_policy = ?1 WHERE id = ?2"),
                                    {emojiPolicyName(policy), orgId});
    co_await std::move(writing);
}

// Links expire, so they are passed through and never written to the database. Nothing of this
// object is read after the wait.
QCoro::Task<QHash<QString, CustomEmojiUrls>> LocalCustomEmojiRepository::urls(QStringList ids) {
    auto asking = _remote->urls(ids);
    co_return co_await std::move(asking);
}

}  // namespace vantery
