// A device that queues a message with a PDF and replays it against the standalone stand-in,
// killing itself at a chosen step, for attachment_kill_test.
//   attachment_kill_child <db file> <backend url> <anon key> <log file> <kill at> <message id>
// kill at: "ticket" (the ticket recorded, before the PUT), "put" (the PUT recorded, before the
// completion), "complete" (the completion recorded, before the send), "send" (the send answered,
// before the final writes), "finish" (the final writes committed), or "none".
// Log lines (each one write(2)): "queued", "put", "ticket", "result <result>", "done".

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoroTimer>
#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <cstdio>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/files/signed_link_client.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/outbox/blobs/outbox_blobs.h"
#include "vantery/core/outbox/outbox_views.h"
#include "vantery/core/supabase/auth_client.h"
#include "vantery/core/supabase/http_client.h"
#include "vantery/core/supabase/session_storage.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/features/files/data/file_repository.h"
#include "vantery/features/messages/data/attachment_send_handler.h"
#include "vantery/features/messages/data/chat_remote.h"

namespace {

using namespace vantery;
using namespace vantery::messages;

// Stays -1 until main opens the log, which happens before the event loop starts, so every
// coroutine finds it open.
int logFd = -1;
// The step named on the command line. Any value that no dieAt call passes, such as "none", lets
// the child run to its end.
QString killAt;

// The bytes go straight to the descriptor with no stdio buffer in between, so a line logged just
// before SIGKILL is already with the kernel and stays in the file. A failed or short write is
// ignored.
void logLine(const QString &line) {
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    [[maybe_unused]] const ssize_t n = ::write(logFd, bytes.constData(), size_t(bytes.size()));
}

// SIGKILL cannot be caught: no destructor runs, no open transaction is rolled back in code and the
// database is not closed, so the next run opens the file just as a crash leaves it. The "killed"
// line has to come first, since nothing after the signal is certain to run.
void dieAt(const char *step) {
    if (killAt == QLatin1String(step)) {
        logLine(QStringLiteral("killed ") + QLatin1String(step));
        ::kill(::getpid(), SIGKILL);
    }
}

// 3145745 bytes. The number is odd, so chunks of any power of two above one byte end with a
// shorter last chunk. The file row, the payload and the blob all take their size from here and
// must agree.
constexpr qint64 kBytes = 3 * 1048576 + 17;

// Passes each call on to the real repository and adds log lines and kill points at the borders
// between upload steps. A step's kill point sits at the start of the following call, when the
// caller has finished its own work after the earlier step.
class KillingFiles final : public FileRepository {
public:
    explicit KillingFiles(std::shared_ptr<FileRepository> real) : _real(std::move(real)) {}
    QCoro::Task<UploadTicket> requestUpload(QString contentType, QString conversationId, QString fileName,
                                            std::optional<files::ImageMeta> image, qint64 sizeBytes,
                                            std::optional<files::ThumbnailUpload> thumbnail, bool pageImage) override {
        // Logged before the request goes out, so the line counts tickets asked for, not tickets
        // granted. A run that resumes with a recorded ticket adds no second line.
        logLine(QStringLiteral("ticket"));
        auto asking =
            _real->requestUpload(contentType, conversationId, fileName, image, sizeBytes, thumbnail, pageImage);
        UploadTicket t = co_await std::move(asking);
        co_return t;
    }
    // Carries neither a log line nor a kill point; the "put" line and the "ticket" kill belong to
    // putStream.
    QCoro::Task<void> put(UploadTicket ticket, QByteArray bytes, ProgressFn onProgress) override {
        co_await _real->put(std::move(ticket), std::move(bytes), std::move(onProgress));
    }
    QCoro::Task<void> putStream(UploadTicket ticket, ChunkSource chunks, qint64 length,
                                ProgressFn onProgress) override {
        // The kill comes before the log line, so a child killed at "ticket" leaves no "put" line,
        // and a "put" line means the upload call was really reached.
        dieAt("ticket");
        logLine(QStringLiteral("put"));
        auto putting = _real->putStream(std::move(ticket), std::move(chunks), length, std::move(onProgress));
        co_await std::move(putting);
    }
    QCoro::Task<void> complete(QString fileId, std::optional<qint64> durationMs) override {
        // By now putStream has returned and the completion has not been asked for, so the backend
        // may hold the bytes of a file that is still incomplete.
        dieAt("put");
        auto completing = _real->complete(fileId, durationMs);
        co_await std::move(completing);
    }
    QCoro::Task<DownloadLink> downloadLink(QString fileId, bool inlineDisposition) override {
        auto asking = _real->downloadLink(fileId, inlineDisposition);
        DownloadLink l = co_await std::move(asking);
        co_return l;
    }
    QCoro::Task<QHash<QString, std::optional<QUrl>>> thumbnailLinks(QStringList ids) override {
        auto asking = _real->thumbnailLinks(ids);
        QHash<QString, std::optional<QUrl>> l = co_await std::move(asking);
        co_return l;
    }
    QCoro::Task<QHash<QString, FileInfo>> fetchInfo(QStringList ids) override {
        auto asking = _real->fetchInfo(ids);
        QHash<QString, FileInfo> l = co_await std::move(asking);
        co_return l;
    }
    QCoro::Task<QByteArray> fetchBytes(QString fileId, qint64 maxBytes) override {
        auto asking = _real->fetchBytes(fileId, maxBytes);
        QByteArray b = co_await std::move(asking);
        co_return b;
    }

private:
    std::shared_ptr<FileRepository> _real;
};

// Wraps the one send call with a kill point on either side: before it the backend knows nothing of
// the message, after it the message has been answered for while the local rows still say pending.
class KillingSend final : public MessageSendRemote {
public:
    explicit KillingSend(std::shared_ptr<MessageSendRemote> real) : _real(std::move(real)) {}
    QCoro::Task<QJsonObject> send(QString body, std::optional<QString> broadcastId, std::optional<QString> code,
                                  std::optional<QString> codeLanguage, QString conversationId, QString fileId,
                                  QString id, std::optional<QStringList> linkPreviews, QStringList mentions,
                                  std::optional<QString> parentId, std::optional<QString> replyToId,
                                  std::optional<QList<SentFileRef>> files) override {
        dieAt("complete");
        auto sending = _real->send(body, broadcastId, code, codeLanguage, conversationId, fileId, id, linkPreviews,
                                   mentions, parentId, replyToId, files);
        QJsonObject row = co_await std::move(sending);
        // The answered row dies with the process. The outbox entry is still queued, so the next
        // run has to cope with a message id the backend has already accepted.
        dieAt("send");
        co_return row;
    }

private:
    std::shared_ptr<MessageSendRemote> _real;
};

// The rows and the entry the message store writes for a message with one PDF.
// await-safe: its one caller awaits it at once and holds the database (`db`) meanwhile
QCoro::Task<void> queueOnce(local_db::OrgDatabase &db, QString messageId) {
    // A restart after a kill finds the entry of the earlier run and goes on with it instead of
    // queueing twice. The count covers the whole outbox, not just this message id.
    auto counting = db.customSelect(QStringLiteral("SELECT count(*) FROM outbox"));
    const auto held = co_await std::move(counting);
    if (std::get<qint64>(held.rows.front().front()) > 0) {
        co_return;
    }
    // Derived from the message id, so each restart names the same file: an id ending in
    // 000000000042 gives 0f0f0f0f-0f0f-4f0f-8f0f-000000000042. Message ids that share their last
    // 12 characters would share the file id too.
    const QString fileId = QStringLiteral("0f0f0f0f-0f0f-4f0f-8f0f-") + messageId.right(12);
    // The organisation and the user id below must equal the orgId and userId that run puts in the
    // handler's context.
    const QString org = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
    const QString general = QStringLiteral("cccccccc-cccc-4ccc-8ccc-000000000001");
    const QString bob = QStringLiteral("22222222-2222-4222-8222-222222222222");
    // Both rows, the entry and the blob are written through one transaction. A process that dies
    // before the commit leaves an empty outbox, and the next run queues everything afresh.
    auto tx = db.transaction();
    local_db::SqlArgs fileRow{fileId, org, general, bob, kBytes};
    auto insertFile = tx->customUpdate(
        QStringLiteral("INSERT INTO files (id, org_id, conversation_id, uploaded_by, file_name, content_type, "
                       "size_bytes, status, purpose, created_at, updated_at, local_state) VALUES (?, ?, ?, ?, "
                       "'report.pdf', 'application/pdf', ?, 'pending', 'message', 1, 1, 'pending')"),
        std::move(fileRow));
    co_await std::move(insertFile);
    local_db::SqlArgs messageRow{messageId, org, general, bob, fileId};
    auto insertMessage = tx->customUpdate(
        QStringLiteral("INSERT INTO messages (id, org_id, conversation_id, sender_id, kind, body, file_id, created_at, "
                       "mention_ids, reply_count, local_state) VALUES (?, ?, ?, ?, 'text', 'the report', ?, 1, '[]', "
                       "0, 'pending')"),
        std::move(messageRow));
    co_await std::move(insertMessage);
    // The file id fills %1 inside quotes, the size fills %2 without them, so it parses as a
    // number: "size_bytes":3145745. The local_id must be the id of the file row inserted above.
    local_db::JsonMap payload = local_db::JsonMap::parse(
        QStringLiteral(R"({"message":{"body":"the report","parent_id":null,"reply_to_id":null,"code":null,)"
                       R"("code_language":null,"mentions":[]},"file":{"local_id":"%1","name":"report.pdf",)"
                       R"("content_type":"application/pdf","size_bytes":%2}})")
            .arg(fileId)
            .arg(kBytes)
            .toStdString());
    auto inserting =
        outbox::insertOutboxEntry(*tx, outbox::OutboxOp::sendMessageWithAttachment, messageId,
                                  QStringLiteral("messages"), payload, std::nullopt, general, std::nullopt, 1);
    // The blob is stored under the entry's sequence number, so the entry has to be inserted first.
    const qint64 seq = co_await std::move(inserting);
    QByteArray bytes(kBytes, 'r');
    auto storing = outbox::writeOutboxBlob(db, seq, bytes, std::nullopt, tx.get());
    co_await std::move(storing);
    co_await tx->commit();
    logLine(QStringLiteral("queued"));
}

QCoro::Task<int> run(QStringList args) {
    // The key is the same in every run; with another one a restarted child could not read the
    // database its predecessor left.
    auto executor = local_db::openEncryptedExecutor(args.at(1), QByteArray(32, 'a'));
    auto db = std::make_shared<local_db::OrgDatabase>(executor);
    co_await db->ensureOpen();
    const QUrl url(args.at(2));
    SupabaseClientOptions o;
    o.url = url;
    o.anonKey = args.at(3);
    o.http = std::make_shared<QtHttpClient>();
    // The session lives in memory and ends with the process, so every start signs in again before
    // it replays.
    o.storage = std::make_shared<MemorySessionStorage>();
    o.timers = systemTimerFactory();
    o.now = [] { return QDateTime::currentDateTimeUtc(); };
    o.autoRefreshToken = false;
    auto client = std::make_unique<SupabaseClient>(std::move(o));
    const QString email = QStringLiteral("bob@example.test");
    const QString password = QStringLiteral("bob-pass-1");
    auto signingIn = client->auth().signInWithPassword(email, password);
    co_await std::move(signingIn);
    const QString messageId = args.at(6);
    auto queueing = queueOnce(*db, messageId);
    co_await std::move(queueing);

    // The remotes below read the client through this plain pointer. It stays valid because
    // `client` is declared before them and is destroyed after them when the coroutine ends.
    SupabaseClient *raw = client.get();
    auto http = std::make_shared<QtSignedLinkClient>(url);
    AttachmentSendContext c;
    c.database = db;
    auto files = std::make_shared<KillingFiles>(
        std::make_shared<SupabaseFileRepository>([raw] { return raw; }, http, nullptr, nullptr));
    c.files = [files] { return std::static_pointer_cast<FileRepository>(files); };
    c.remote = std::make_shared<KillingSend>(
        std::make_shared<SupabaseMessageSendRemote>([raw] { return raw; }, RequestLimits()));
    // Not wrapped, so calls made through the chat remote have no kill point and no log line.
    c.chat = std::make_shared<SupabaseChatRemote>([raw] { return raw; }, RequestLimits());
    c.userId = QStringLiteral("22222222-2222-4222-8222-222222222222");
    c.orgId = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
    AttachmentSendHandler handler(std::move(c));
    // Bounds the retries: 20 attempts with 200 ms after each transient result make at most 4
    // seconds of pauses, besides the time the calls take.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Read again for each attempt, so the replay sees what the attempt before it recorded in
        // the entry.
        auto reading = outbox::outboxEntriesFor(*db, QStringLiteral("messages"), messageId);
        const auto entries = co_await std::move(reading);
        if (entries.empty()) {
            break;
        }
        auto replaying = handler.replay(entries.front());
        const outbox::OutboxResult result = co_await std::move(replaying);
        logLine(QStringLiteral("result ") + result.toString());
        if (result.kind == outbox::OutboxResult::Kind::done) {
            // The handler has reported success but the entry is not yet deleted, so the next run
            // replays a message whose work is complete.
            dieAt("finish");
            QList<qint64> seqs{entries.front().seq};
            auto deleting = outbox::deleteOutboxEntries(*db, seqs);
            co_await std::move(deleting);
            break;
        }
        // A result that is neither done nor transient ends the loop and leaves the entry as the
        // handler left it.
        if (result.kind != outbox::OutboxResult::Kind::transient) {
            break;
        }
        auto pausing = QCoro::sleepFor(std::chrono::milliseconds(200));
        co_await std::move(pausing);
    }
    // Reached however the loop ended, including after a refusal or the last attempt, and the exit
    // code is 0 as well. The "result" lines tell which outcome it was.
    logLine(QStringLiteral("done"));
    co_await executor->close();
    co_return 0;
}

// await-safe: `rc` is main's, which runs the event loop (and so every resumption of this) until it returns
QCoro::Task<void> main2(QStringList args, int &rc) {
    // Nobody awaits this coroutine, so an exception leaving it would reach no one. Each failure
    // becomes exit code 1, and the exit call below runs on both paths, without which the event
    // loop would go on.
    try {
        rc = co_await run(std::move(args));
    } catch (...) {
        std::fprintf(stderr, "attachment child: failed\n");
        rc = 1;
    }
    QCoreApplication::exit(rc);
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // Six arguments and the program name, so run may read up to args.at(6) without a further
    // check.
    if (argc != 7) {
        std::fprintf(stderr, "usage: attachment_kill_child <db> <url> <anon key> <log> <kill at> <message id>\n");
        return 2;
    }
    // Appending lets a killed child and its successors share one log, in the order they ran.
    logFd = ::open(argv[4], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (logFd < 0) {
        return 2;
    }
    killAt = QString::fromLocal8Bit(argv[5]);
    int rc = 0;
    // Started from the event loop because an exit requested before exec has begun has no effect.
    // The returned task is dropped; a QCoro coroutine starts at once and carries on without it.
    QTimer::singleShot(0, &app, [&] { main2(app.arguments(), rc); });
    return app.exec();
}
