/*
 * Lets a test drive and inspect the running app over a local socket when VANTERY_TEST_HOOKS is
 * defined; otherwise startTestHooks is empty. The server cuts what arrives into lines, and answer
 * takes each line as a JSON request, picks the work by its op and writes one JSON line back. The
 * work uses the container's own providers, so it meets the same databases and outbox as the app.
 * Requests run as separate coroutines, so a quick one can be answered before an earlier slow one.
 */
#include "vantery/main/test_hooks.h"

#ifdef VANTERY_TEST_HOOKS

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDateTime>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include "vantery/core/keychain/key_store.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/lifecycle/local_db_location.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/open/local_copy_reading.h"
#include "vantery/core/local_db/paths/local_db_key_names.h"
#include "vantery/core/local_db/retention/storage_choices.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/schema/user_database.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/messages/data/chat_payloads.h"

namespace vantery {

namespace {

// Stores a message and queues its sending in one transaction, so the row and its outbox entry are
// committed together. The container is read before the first wait, and the shared pointers keep
// the database and the outbox alive across the waits.
QCoro::Task<QJsonObject> sendLocally(ProviderContainer *container, QJsonObject request) {
    // The organisation on screen unless the request names another one.
    std::optional<QString> orgId = container->read(local_db::localDataCurrentOrgIdProvider);
    if (const QString named = request.value(QLatin1String("org_id")).toString(); !named.isEmpty()) {
        orgId = named;
    }
    const std::optional<QString> userId = container->read(local_db::localDataUserIdProvider);
    if (!orgId || !userId) {
        co_return QJsonObject{{QStringLiteral("error"), QStringLiteral("no organisation on screen")}};
    }
    const QString conversationId = request.value(QLatin1String("conversation_id")).toString();
    const QString messageId = request.value(QLatin1String("message_id")).toString();
    messages::SendMessagePayload payload;
    payload.body = request.value(QLatin1String("body")).toString();
    std::shared_ptr<local_db::OrgDatabase> db = container->read(local_db::orgDbProvider(*orgId));
    std::shared_ptr<outbox::Outbox> outbox = container->read(outbox::outboxProvider(*orgId));
    auto tx = db->transaction();
    // created_at is written in microseconds: 1700000000000 ms becomes 1700000000000000.
    const qint64 now = QDateTime::currentMSecsSinceEpoch() * 1000;
    // Five values serve seven columns: kind and local_state are literals in the statement, so the
    // fifth value, now, fills created_at.
    const local_db::SqlArgs args{messageId, conversationId, *userId, payload.body, now};
    auto inserting = tx->customStatement(
        QStringLiteral("INSERT INTO messages (id, conversation_id, sender_id, body, kind, created_at, local_state) "
                       "VALUES (?, ?, ?, ?, 'text', ?, 'pending')"),
        args);
    co_await std::move(inserting);
    const messages::ChatWrite write = messages::ChatWrite::send(conversationId, messageId, payload);
    auto queueing = messages::enqueueChatWrite(*outbox, write, std::nullopt, tx.get());
    const qint64 seq = co_await std::move(queueing);
    auto committing = tx->commit();
    co_await std::move(committing);
    co_return QJsonObject{{QStringLiteral("seq"), seq}, {QStringLiteral("org_id"), *orgId}};
}

QCoro::Task<QJsonObject> keepOnDevice(ProviderContainer *container, bool keep) {
    std::shared_ptr<local_db::UserDatabase> userDb = container->read(local_db::userDbProvider);
    if (!userDb) {
        co_return QJsonObject{{QStringLiteral("error"), QStringLiteral("signed out")}};
    }
    // The stored choices are read first and a changed copy is saved, so the new value is applied
    // on top of what the user already had.
    auto reading = local_db::readStorageChoices(*userDb);
    const local_db::StorageChoices choices = co_await std::move(reading);
    const local_db::StorageChoices changed = choices.copyWith({}, keep);
    auto saving = local_db::saveStorageChoices(*userDb, changed, QDateTime::currentDateTimeUtc());
    co_await std::move(saving);
    co_return QJsonObject{{QStringLiteral("ok"), true}};
}

// What the test probe reads in a stopped app's files, read here from a running app, whose
// databases the file layer refuses to every other process: a connection of its own that only
// reads, on a thread of the pool.
QCoro::Task<QJsonObject> readDatabase(ProviderContainer *container, QJsonObject request) {
    QString userId = request.value(QLatin1String("user_id")).toString();
    if (userId.isEmpty()) {
        userId = container->read(local_db::localDataUserIdProvider).value_or(QString());
    }
    if (userId.isEmpty()) {
        co_return QJsonObject{{QStringLiteral("error"), QStringLiteral("signed out")}};
    }
    // "user" picks the user's own database; other text is taken as the id of an organisation.
    const QString which = request.value(QLatin1String("db")).toString();
    QStringList statements;
    // One entry that is not a string refuses the whole request before a file is looked up. A
    // missing list counts as empty and passes.
    for (const QJsonValue &sql : request.value(QLatin1String("sql")).toArray()) {
        if (!sql.isString()) {
            co_return QJsonObject{{QStringLiteral("error"), QStringLiteral("sql is a list of statements")}};
        }
        statements.append(sql.toString());
    }
    const bool user = which == QLatin1String("user");
    // The location checks both ids are UUIDs before it builds a path from them.
    std::shared_ptr<local_db::LocalDbLocation> location = container->read(local_db::localDbLocationProvider);
    auto locating = user ? location->userDb(userId) : location->orgDb(userId, which);
    const QString file = co_await std::move(locating);
    // Chosen by the same flag as the path, because the key has to belong to the file that is
    // opened.
    const QString keyName =
        user ? local_db::LocalDbKeyNames::user(userId) : local_db::LocalDbKeyNames::org(userId, which);
    std::shared_ptr<local_db::KeyStore> keys = container->read(local_db::keyStoreProvider);
    auto readingKey = keys->read(keyName);
    const std::optional<QByteArray> key = co_await std::move(readingKey);
    const bool exists = QFileInfo::exists(file);
    // Without the file or its key there is nothing to open, and the answer tells which of the two
    // is there.
    if (!key || !exists) {
        co_return local_db::localCopyAnswer(exists, key.has_value(), {});
    }
    // The job runs on another thread, so it gets its own copies of the path, the key and the
    // statements and touches neither the container nor this coroutine's locals.
    QFuture<local_db::LocalCopyReading> reading =
        QtConcurrent::run([file, key = *key, statements] { return local_db::readLocalCopy(file, key, statements); });
    const local_db::LocalCopyReading read = co_await std::move(reading);
    QJsonObject answer = local_db::localCopyAnswer(true, true, read.results);
    // The error is added beside the results, so what the reading returned is not lost.
    if (!read.error.isEmpty()) {
        answer.insert(QStringLiteral("error"), read.error);
    }
    co_return answer;
}

// await-safe: each branch reads `container` only before its one wait, after which only `socket` is
QCoro::Task<void> answer(ProviderContainer *container, QPointer<QLocalSocket> socket, QByteArray line) {
    QJsonObject reply;
    try {
        // A line that is not a JSON object gives an empty request; its op is then empty too and
        // ends at "unknown op".
        const QJsonObject request = QJsonDocument::fromJson(line).object();
        const QString op = request.value(QLatin1String("op")).toString();
        if (op == QLatin1String("send")) {
            auto sending = sendLocally(container, request);
            reply = co_await std::move(sending);
        } else if (op == QLatin1String("current_org")) {
            const std::optional<QString> orgId = container->read(local_db::localDataCurrentOrgIdProvider);
            reply = QJsonObject{{QStringLiteral("org_id"), orgId ? QJsonValue(*orgId) : QJsonValue()}};
        } else if (op == QLatin1String("read")) {
            auto reading = readDatabase(container, request);
            reply = co_await std::move(reading);
        } else if (op == QLatin1String("keep_on_device")) {
            // A missing value, or one that is not a boolean, counts as true.
            auto saving = keepOnDevice(container, request.value(QLatin1String("value")).toBool(true));
            reply = co_await std::move(saving);
        } else {
            reply = QJsonObject{{QStringLiteral("error"), QStringLiteral("unknown op")}};
        }
    } catch (...) {
        // The caller does not await this task, so a failure has to become a reply here, or the
        // client would wait for a line that never comes.
        reply = QJsonObject{{QStringLiteral("error"), safeErrorText(std::current_exception())}};
    }
    // The client may have gone during a wait. The QPointer is null once the socket is deleted, and
    // the reply is then dropped.
    if (socket) {
        socket->write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
        socket->flush();
    }
}

}  // namespace

void startTestHooks(ProviderContainer &container) {
    const QString path = qEnvironmentVariable("VANTERY_TEST_HOOKS_SOCKET");
    if (path.isEmpty()) {
        return;
    }
    // As a child of the container, the server is deleted along with it.
    auto *server = new QLocalServer(&container);
    // On Unix a crashed run can leave its socket file behind, and listen would then fail because
    // the name is taken.
    QLocalServer::removeServer(path);
    if (!server->listen(path)) {
        logSafe(QStringLiteral("test hooks: cannot listen: ") + server->errorString());
        return;
    }
    ProviderContainer *owner = &container;
    QObject::connect(server, &QLocalServer::newConnection, server, [server, owner] {
        // One signal can stand for several waiting connections, so the queue is emptied each time.
        while (QLocalSocket *socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, owner] {
                // A line that arrives in two parts stays buffered until its newline is there, and
                // several lines arriving at once are each answered.
                while (socket->canReadLine()) {
                    auto answering = answer(owner, QPointer<QLocalSocket>(socket), socket->readLine().trimmed());
                    Q_UNUSED(answering);  // runs on by itself and writes its answer
                }
            });
        }
    });
}

}  // namespace vantery

#else

namespace vantery {
// The signature is the same as above, so callers need no condition of their own.
void startTestHooks(ProviderContainer &) {}
}  // namespace vantery

#endif
