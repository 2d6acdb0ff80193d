// The attachment sender against the stand-in: a queued file and a set of photos go up through
// the signed links and are sent; every step is recorded before the next call, so replays
// resume, restarts are counted across replays, and a send whose answer was lost is adopted.
#include "vantery/features/messages/data/attachment_send_handler.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/files/file_errors.h"
#include "vantery/core/files/signed_link_client.h"
#include "vantery/core/outbox/blobs/outbox_blobs.h"
#include "vantery/core/outbox/blobs/outbox_files.h"
#include "vantery/core/outbox/outbox_views.h"
#include "vantery/features/files/data/file_repository.h"
#include "vantery/features/files/data/thumbnail_maker.h"
#include "vantery/features/messages/data/attachment_enqueue.h"
#include "vantery/features/messages/data/chat_remote.h"
#include "vantery/features/messages/data/message_store_test_support.h"
#include "vantery/features/messages/data/queued_uploads.h"

namespace vantery::messages {
namespace {

using namespace test_support;
using outbox::JsonMap;
using outbox::OutboxResult;
using vantery::test::kGeneralId;

// The real repository, with PUTs and completions that can be told to fail first.
class ScriptedFiles final : public FileRepository {
public:
    // Wraps the real repository: each override forwards to it, after `putStream` and `complete`
    // have consulted their scripts. Uploads therefore really reach the backend unless a test has
    // told a call to fail.
    explicit ScriptedFiles(std::shared_ptr<FileRepository> real) : _real(std::move(real)) {}
    // Taken from the front, one per `putStream` call; once the list is empty, calls go through.
    // With {403, 403} the first two PUTs are refused and the third reaches the backend.
    QList<int> putStatuses;        // 0: the PUT goes through; -1: it seems to, but sends nothing
    QList<QString> completeCodes;  // a refusal with that code
    // The counters go up on entry, before a script is read or the backend is asked, so failed
    // attempts count too. They run over the whole test and are never reset, which is why some
    // tests compare against an earlier value.
    int requests = 0;
    int puts = 0;
    int completes = 0;

    QCoro::Task<UploadTicket> requestUpload(QString contentType, QString conversationId, QString fileName,
                                            std::optional<files::ImageMeta> image, qint64 sizeBytes,
                                            std::optional<files::ThumbnailUpload> thumbnail, bool pageImage) override {
        ++requests;
        auto asking =
            _real->requestUpload(contentType, conversationId, fileName, image, sizeBytes, thumbnail, pageImage);
        UploadTicket t = co_await std::move(asking);
        co_return t;
    }
    QCoro::Task<void> put(UploadTicket ticket, QByteArray bytes, ProgressFn onProgress) override {
        // Neither counted nor scripted: `puts` and `putStatuses` cover the streamed upload alone.
        co_await _real->put(std::move(ticket), std::move(bytes), std::move(onProgress));
    }
    QCoro::Task<void> putStream(UploadTicket ticket, ChunkSource chunks, qint64 length,
                                ProgressFn onProgress) override {
        ++puts;
        if (!putStatuses.isEmpty()) {
            const int status = putStatuses.takeFirst();
            if (status < 0) {
                // Returning normally without calling the real repository leaves the caller
                // believing in an upload the backend never got. The gap shows up at the next step,
                // when the completion looks for the bytes.
                co_return;  // told it went, but nothing was sent
            }
            if (status != 0) {
                // The exception is built from the HTTP status, and the handler's reaction depends
                // on it: the tests expect 503 to end the replay as transient and 403 to lead to a
                // fresh ticket.
                throw putFailedException(status);
            }
        }
        auto putting = _real->putStream(std::move(ticket), std::move(chunks), length, std::move(onProgress));
        co_await std::move(putting);
    }
    QCoro::Task<void> complete(QString fileId, std::optional<qint64> durationMs) override {
        ++completes;
        if (!completeCodes.isEmpty()) {
            // Thrown before the real completion is asked, so the backend's file row keeps its
            // state, as it would after a refusal.
            throw AppException(std::nullopt, localizedError(ErrorTextKey::Generic), true, completeCodes.takeFirst());
        }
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

// Real JPEG data, because the thumbnail maker has to decode it; the repeated letters other tests
// queue would give no thumbnail. The fill is needed as well, since a new QImage starts with
// uninitialised pixels.
QByteArray jpegOf(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// A free coroutine that takes the path by value: the parameter is copied into the coroutine's
// frame and stays valid while it runs. A lambda coroutine would read its captures from the
// closure, which may be gone by then.
QCoro::Task<std::optional<QString>> folderAt(QString path) {
    std::optional<QString> folder = path;
    co_return folder;
}

class AttachmentSendTest : public ::testing::Test {
protected:
    AttachmentSendTest() {
        // Borrowed from `d`, and captured as a raw pointer by the readers below; it must not be
        // used once `d` is gone.
        SupabaseClient *client = d.org.client.get();
        auto http = std::make_shared<QtSignedLinkClient>(d.org.backend.url());
        files = std::make_shared<ScriptedFiles>(
            std::make_shared<SupabaseFileRepository>([client] { return client; }, http, nullptr, nullptr));
        AttachmentSendContext &c = context;
        c.database = d.org.db;
        // The lambda shares ownership of the same `ScriptedFiles` the tests hold, so scripts set
        // and counters read through `files` are the ones the handler meets.
        auto repository = files;
        c.files = [repository] { return std::static_pointer_cast<FileRepository>(repository); };
        c.remote = std::make_shared<SupabaseMessageSendRemote>([client] { return client; }, RequestLimits());
        c.chat = std::make_shared<SupabaseChatRemote>([client] { return client; }, RequestLimits());
        // Before `::` the compiler looks up namespaces and types only, so `files` here means the
        // namespace and not the member of the same name.
        c.thumbnails = std::make_shared<files::PlatformThumbnailMaker>();
        c.userId = vantery::test::kBobId;
        c.orgId = vantery::test::kOrgId;
        // Reads `skewSecs` at each call, so a test can shift the handler's clock after the handler
        // was built. The shift is in seconds and leaves the backend's time alone.
        c.clock = [this] { return d.org.time->now().addSecs(skewSecs); };
        handler = std::make_unique<AttachmentSendHandler>(c);
    }
    // The sender again, with video tools and an outbox folder (the store queues into it too).
    void withVideo(std::shared_ptr<AttachmentVideoTools> tools) {
        // The handler takes its context by value, so changing `context` does not reach the one
        // built in the constructor; a new handler has to be made once the fields are set. The
        // scripted repository stays the same, so its counters carry over.
        context.video = std::move(tools);
        // Copied into a local so that the lambda owns the path and does not depend on the fixture.
        const QString path = folder.path();
        context.outboxFiles = std::make_shared<outbox::OutboxFiles>([path] { return folderAt(path); });
        handler = std::make_unique<AttachmentSendHandler>(context);
        LocalMessageRepositoryConfig c;
        c.db = d.org.db;
        c.outbox = d.queue;
        c.orgId = vantery::test::kOrgId;
        c.userId = vantery::test::kBobId;
        c.remote = d.remote;
        // The store and the handler must share one `OutboxFiles`: the store puts a queued video's
        // source in that folder, and the handler looks for it there.
        c.outboxFiles = context.outboxFiles;
        d.store = std::make_unique<LocalMessageRepository>(std::move(c));
    }

    outbox::OutboxEntry entryOf(const QString &messageId) {
        // Read anew from the database each time, so the entry carries the progress recorded last.
        // It expects exactly one entry for the message; an entry that was sent is still found,
        // which lets tests read its final step.
        const auto entries = await(outbox::outboxEntriesFor(*d.org.db, QStringLiteral("messages"), messageId));
        EXPECT_EQ(entries.size(), 1u);
        return entries.front();
    }
    // Each call starts from what the database holds, not from an entry kept in memory. Two calls
    // in a row thus behave like a replay that was interrupted and taken up again later.
    OutboxResult replay(const QString &messageId) { return await(handler->replay(entryOf(messageId))); }
    // An entry without progress gives an empty object, so callers can test for keys without a
    // separate check.
    JsonMap progressOf(const QString &messageId) { return entryOf(messageId).progress.value_or(JsonMap::object()); }
    void setProgress(const QString &messageId, const JsonMap &progress) {
        // Puts an entry at a chosen point of the upload without playing the steps that lead there.
        await(outbox::writeOutboxProgress(*d.org.db, entryOf(messageId).seq, progress));
    }

    QString queuePdf(const QByteArray &bytes) {
        OutgoingFile file;
        file.name = QStringLiteral("plan.pdf");
        // The bytes are whatever the test passes, not a real PDF; nothing on this path needs to
        // parse them.
        file.bytes = bytes;
        file.contentType = QStringLiteral("application/pdf");
        MessageDraft draft;
        draft.body = QStringLiteral("the plan");
        const QString id = newUuid();
        await(d.store->sendWithAttachment(kGeneralId, draft, file, id, std::nullopt));
        return id;
    }
    qsizetype backendMessages(const QString &id) {
        // Counted instead of looked up, so that a message sent twice under one id would show as 2.
        qsizetype n = 0;
        for (const QJsonObject &m : d.org.backend.world().rows(QStringLiteral("messages"))) {
            n += m.value(QLatin1String("id")).toString() == id ? 1 : 0;
        }
        return n;
    }

    // Declared first and so destroyed last: the context and the handler hold lambdas with a raw
    // pointer to the client that `d` owns.
    StoreDevice d;
    QTemporaryDir folder;
    AttachmentSendContext context;
    std::shared_ptr<ScriptedFiles> files;
    std::unique_ptr<AttachmentSendHandler> handler;
    int skewSecs = 0;
};

// Video tools that answer as told: re-encode to a small MP4, pass through, fail, lack the
// platform calls, or report an output size.
class ToldVideoTools final : public AttachmentVideoTools {
public:
    enum class Mode { reencode, passThrough, fail, unavailable };
    Mode mode = Mode::reencode;
    // Replaces the size in the answer while the file on disk stays small, so a test can go over
    // the size limit without writing such a file.
    std::optional<qint64> reportedSize;
    // Copied into the run when it begins, so the run counts as canceled from its start; changing
    // the flag later does not touch a run already made.
    bool cancel = false;
    // The ids the handler reported through `sentOriginal`, that is, uploads that went out
    // uncompressed after the encoder failed.
    QStringList notices;
    QStringList outputs;
    // The 4000 and the 1280 x 720 come back in the tests as `duration_ms` and `width` of the
    // stored file.
    AttachmentVideoFacts facts{4000, files::ImageMeta{1280, 720, QStringLiteral("LKO2?U%2Tw=w")}, std::nullopt};

    bool inspects() const override { return true; }
    // Gives the same facts whatever the input, so the queued bytes need not be a playable video.
    QCoro::Task<AttachmentVideoFacts> inspect(QString, QString, QString, qint64) override {
        AttachmentVideoFacts f = facts;
        co_return f;
    }
    class Run final : public VideoCompressionRun {
    public:
        bool canceledFlag = false;
        bool canceled() const override { return canceledFlag; }
        void progress(double) override {}
    };
    std::shared_ptr<VideoCompressionRun> begin(QString, QString, QString) override {
        auto run = std::make_shared<Run>();
        run->canceledFlag = cancel;
        return run;
    }
    QCoro::Task<CompressedAttachmentVideo> compress(QString input, std::shared_ptr<VideoCompressionRun>) override {
        // Kept apart from the general failure below because the handler treats them differently:
        // both send the original, but missing tools give no notice while a broken encoder does.
        // Both throw before a path is added to `outputs`, so there is no file to clean up.
        if (mode == Mode::unavailable) throw VideoToolsUnavailable();
        if (mode == Mode::fail) throw std::runtime_error("encoder broke");
        // Every path written is remembered, so a test can check after the replay that the handler
        // removed the file; the tools themselves never delete it.
        const QString out = outbox::outboxTempVideoPath(QStringLiteral("mp4"));
        outputs << out;
        QFile f(out);
        f.open(QIODevice::WriteOnly);
        // Passing through copies the input unchanged, and the answer then keeps the QuickTime
        // type. Otherwise the output is 5000 bytes, smaller than the 20000 and 30000 byte videos
        // the tests queue, and typed as MP4.
        const QByteArray bytes = mode == Mode::passThrough ? [&] {
            QFile in(input);
            in.open(QIODevice::ReadOnly);
            return in.readAll();
        }()
                                                           : QByteArray(5000, 'e');
        f.write(bytes);
        // QFile buffers its writes, so the file is closed before its path is handed over; the
        // handler could otherwise read it incomplete.
        f.close();
        CompressedAttachmentVideo v{
            out, reportedSize.value_or(bytes.size()),
            mode == Mode::passThrough ? QStringLiteral("video/quicktime") : QStringLiteral("video/mp4"),
            mode == Mode::passThrough};
        co_return v;
    }
    void sentOriginal(QString id) override { notices << id; }
};

QString kindOf(const OutboxResult &r) { return r.toString(); }

TEST_F(AttachmentSendTest, AQueuedFileGoesUpAndIsSentWithItsRowsMovedToTheServerId) {
    // 3145733 bytes, five more than three whole mebibytes: a tail lost on the way into the blobs
    // or up to the backend would make the fetched bytes differ at the end of the test.
    const QByteArray bytes(3 * 1048576 + 5, 'p');
    const QString id = queuePdf(bytes);
    // Until a ticket is granted the message points at a file id made on the device. The replay
    // swaps it for the server's id in the message and the file row alike, which the checks after
    // the replay compare.
    const QString localId = d.org.text(QStringLiteral("SELECT file_id FROM messages WHERE id = ?"), {id});
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT status FROM files WHERE id = ?"), {localId}),
              QStringLiteral("pending"));
    // What the views read while it waits, by its local id.
    const auto queued = await(readQueuedUpload(*d.org.db, localId));
    ASSERT_TRUE(queued);
    EXPECT_FALSE(queued->imageBytes);
    EXPECT_EQ(queued->contentType, QStringLiteral("application/pdf"));

    EXPECT_EQ(replay(id).kind, OutboxResult::Kind::done);
    const QString fileId = d.org.text(QStringLiteral("SELECT file_id FROM messages WHERE id = ?"), {id});
    EXPECT_NE(fileId, localId);
    // The row under the local id has to go, or the file would exist twice on the device, once
    // pending for good.
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT count(*) FROM files WHERE id = ?"), {localId}), QStringLiteral("0"));
    EXPECT_EQ(
        d.org.text(QStringLiteral("SELECT status || ' ' || local_state || ' ' || file_name FROM files WHERE id = ?"),
                   {fileId}),
        QStringLiteral("ready synced plan.pdf"));
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT local_state FROM messages WHERE id = ?"), {id}),
              QStringLiteral("synced"));
    // The queued bytes are dropped after the send. No WHERE is needed, as this message is the only
    // one queued.
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT count(*) FROM outbox_blobs")), QStringLiteral("0"));
    EXPECT_EQ(outbox::jsonText(progressOf(id), "step"), QStringLiteral("sent"));
    // On the backend: one message naming the uploaded, ready file whose bytes are the queued ones.
    const auto sent = d.org.backend.world().row(QStringLiteral("messages"), id);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->value(QLatin1String("file_id")).toString(), fileId);
    EXPECT_EQ(sent->value(QLatin1String("body")).toString(), QStringLiteral("the plan"));
    const auto file = d.org.backend.world().row(QStringLiteral("files"), fileId);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->value(QLatin1String("status")).toString(), QStringLiteral("ready"));
    // The limit of 1 GiB (1 << 30) is far above the file's size, so it cannot be what cuts the
    // answer short.
    EXPECT_EQ(await(files->fetchBytes(fileId, 1LL << 30)), bytes);
    // Gone from the views' queue; a replay of "sent" asks nothing.
    EXPECT_FALSE(await(readQueuedUpload(*d.org.db, localId)));
    const int requests = files->requests;
    EXPECT_EQ(replay(id).kind, OutboxResult::Kind::done);
    EXPECT_EQ(files->requests, requests);
    EXPECT_EQ(backendMessages(id), 1);
}

TEST_F(AttachmentSendTest, APhotoSetSendsEachPartInOrderWithItsAltText) {
    const QByteArray jpeg = jpegOf(640, 480);
    QList<OutgoingPhoto> photos;
    // The second alt text is blank on purpose: it has to arrive as null, not as two spaces. Name
    // and bytes are the same for both photos, so the parts are told apart by position and file id
    // alone.
    for (const char *alt : {"first", "  "}) {
        OutgoingPhoto photo;
        photo.file.name = QStringLiteral("IMG.jpg");
        photo.file.bytes = jpeg;
        photo.file.contentType = QStringLiteral("image/jpeg");
        photo.meta = ImageMeta{640, 480, QStringLiteral("LKO2?U%2Tw=w")};
        photo.alt = QString::fromLatin1(alt);
        photos.append(photo);
    }
    const QString id = newUuid();
    await(d.store->sendWithPhotos(kGeneralId, MessageDraft{}, id, photos));
    // The first part fails its PUT for a moment: the replay stops before the second part.
    files->putStatuses = {503};
    const OutboxResult first = replay(id);
    EXPECT_EQ(first.kind, OutboxResult::Kind::transient) << kindOf(first).toStdString();
    // One request means the second part was not started: parts go one after the other, and a
    // failure in one ends the replay there.
    EXPECT_EQ(files->requests, 1);
    EXPECT_EQ(replay(id).kind, OutboxResult::Kind::done);
    EXPECT_EQ(files->requests, 2);  // the held ticket was used again
    const JsonMap progress = progressOf(id);
    // The progress keeps one element per photo at the photo's own index, so [0] and [1] give the
    // server ids in the order the photos were picked.
    ASSERT_EQ(progress["parts"].size(), 2u);
    const QString a = QString::fromStdString(progress["parts"][0]["file_id"].get<std::string>());
    const QString b = QString::fromStdString(progress["parts"][1]["file_id"].get<std::string>());
    QList<QJsonObject> attached;
    for (const QJsonObject &f : d.org.backend.world().rows(QStringLiteral("message_files"))) {
        if (f.value(QLatin1String("message_id")).toString() == id) attached.append(f);
    }
    ASSERT_EQ(attached.size(), 2);
    // The message's own `file_id` is the first part's, while the whole set is listed in
    // `message_files`.
    EXPECT_EQ(d.org.backend.world().row(QStringLiteral("messages"), id)->value(QLatin1String("file_id")).toString(), a);
    // The local row names both server ids in order, with the alt texts.
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT files FROM messages WHERE id = ?"), {id}),
              QStringLiteral("[{\"id\":\"%1\",\"alt\":\"first\"},{\"id\":\"%2\",\"alt\":null}]").arg(a, b));
    // Each file went with a thumbnail of at most 320 px.
    const auto file = d.org.backend.world().row(QStringLiteral("files"), a);
    ASSERT_TRUE(file);
    // The width is the original's 640, not the thumbnail's, so the facts sent with the ticket
    // describe the full photo.
    EXPECT_EQ(file->value(QLatin1String("width")).toInt(), 640);
    EXPECT_TRUE(file->value(QLatin1String("has_thumbnail")).toBool());
}

TEST_F(AttachmentSendTest, TicketsRestartsAndTheClock) {
    const QString id = queuePdf(QByteArray(1000, 'x'));
    // Builds the stored form of a ticket that runs out `secsLeft` after `now`. Its address is
    // never contacted: the handler should drop the ticket, and the scripted 503 would throw before
    // any connection.
    const auto upload = [](qint64 secsLeft, QDateTime now) {
        UploadTicket t;
        t.url = QUrl(QStringLiteral("http://127.0.0.1:1/never"));
        t.expiresAt = now.addSecs(secsLeft);
        return attachment_send::ticketJson(t);
    };
    const QDateTime now = d.org.time->now();
    // A held ticket with 60 s left is not used: a new one is asked, without counting.
    JsonMap held = JsonMap::object();
    // The state an earlier replay leaves when it ends between the ticket and the PUT: step
    // "requested", with the file id and the ticket kept for reuse.
    held["step"] = "requested";
    held["file_id"] = d.org.text(QStringLiteral("SELECT file_id FROM messages WHERE id = ?"), {id}).toStdString();
    held["upload"] = upload(60, now);
    setProgress(id, held);
    files->putStatuses = {503};
    EXPECT_EQ(replay(id).kind, OutboxResult::Kind::transient);
    // One request proves the held ticket was replaced; had it been used, the count would still be
    // 0.
    EXPECT_EQ(files->requests, 1);
    EXPECT_FALSE(progressOf(id).contains("restarts"));
    // The new ticket was recorded before the PUT that failed, so the next replay can pick it up.
    EXPECT_EQ(outbox::jsonText(progressOf(id), "step"), QStringLiteral("requested"));
    // The views find the queued file by the server's id too, and the file row moved to it.
    const QString serverId = *outbox::jsonText(progressOf(id), "file_id");
    EXPECT_TRUE(await(readQueuedUpload(*d.org.db, serverId)));
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT file_id FROM messages WHERE id = ?"), {id}), serverId);

    // A 403 restarts from a fresh ticket; with three restarts behind it the next one gives up.
    JsonMap worn = progressOf(id);
    worn["restarts"] = 2;
    setProgress(id, worn);
    // Starting from 2 restarts, the first 403 is counted as the third and brings a fresh ticket;
    // the second 403 finds the count used up, and the replay ends for good with "upload_failed".
    files->putStatuses = {403, 403};
    EXPECT_EQ(replay(id).toString(), OutboxResult::permanent(QStringLiteral("upload_failed")).toString());
    EXPECT_EQ(progressOf(id)["restarts"].get<int>(), 3);
    // One PUT from the 503 replay and two from this one. A further restart would have made it
    // four.
    EXPECT_EQ(files->puts, 3);

    // A PUT that seemed to go through but left nothing: the completion's "upload_missing" with
    // a valid ticket PUTs again, uncounted.
    JsonMap fresh = JsonMap::object();
    fresh["file_id"] = progressOf(id)["file_id"];
    setProgress(id, fresh);
    // The one scripted entry swallows the first PUT. The completion then finds nothing, the second
    // PUT meets an empty script and goes through, and the completion succeeds: two more PUTs in
    // all.
    files->putStatuses = {-1};
    const int putsBefore = files->puts;
    EXPECT_EQ(replay(id).kind, OutboxResult::Kind::done);
    EXPECT_EQ(files->puts, putsBefore + 2);
    EXPECT_FALSE(progressOf(id).contains("restarts"));
    EXPECT_EQ(backendMessages(id), 1);
}

TEST_F(AttachmentSendTest, ATicketOfThisReplayIsUsedWhateverTheLocalClockSays) {
    const QString id = queuePdf(QByteArray(2000, 'y'));
    skewSecs = 3600;  // the device's clock runs an hour ahead of the backend's tickets
    EXPECT_EQ(replay(id).kind, OutboxResult::Kind::done);
    // A ticket just received is used without asking the local clock about its expiry. If it were
    // judged by a clock that is an hour ahead, it could look expired and be asked for again, and
    // the count would pass 1.
    EXPECT_EQ(files->requests, 1);
    EXPECT_EQ(backendMessages(id), 1);
}

TEST_F(AttachmentSendTest, ALostSendAnswerIsAdoptedAndAnotherSendersIdIsNot) {
    const QString id = queuePdf(QByteArray(4000, 'z'));
    // The backend stores the message and then drops the connection, so the device cannot tell
    // whether the send went through.
    d.org.backend.faults().add("POST", QStringLiteral("/rest/v1/rpc/send_message"),
                               vantery::test::Fault::commitThenDrop());
    const OutboxResult lost = replay(id);
    EXPECT_EQ(lost.kind, OutboxResult::Kind::transient) << lost.toString().toStdString();
    // The send was not recorded, because its answer never came; the entry stays at the completed
    // upload and the next replay goes straight to the send.
    EXPECT_EQ(outbox::jsonText(progressOf(id), "step"), QStringLiteral("completed"));
    EXPECT_EQ(backendMessages(id), 1);
    // The second send meets its own id on the server. The handler reads the stored message, sees
    // that it is the sender's, and finishes with it as if the first answer had arrived, so the
    // count stays at 1.
    EXPECT_EQ(replay(id).kind, OutboxResult::Kind::done);
    EXPECT_EQ(backendMessages(id), 1);
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT local_state FROM messages WHERE id = ?"), {id}),
              QStringLiteral("synced"));

    // The same id already taken by someone else's message: "id_taken".
    std::unique_ptr<SupabaseClient> alice =
        d.org.signIn(QStringLiteral("alice@example.test"), QStringLiteral("alice-pass-1"));
    // Queued by Bob first, then sent by Alice under the same id, so that his send collides with a
    // message that is not his. Adopting it would show her text as his.
    const QString other = queuePdf(QByteArray(10, 'q'));
    try {
        await(alice->rpc(QStringLiteral("send_message"), QJsonObject{{QStringLiteral("p_conversation_id"), kGeneralId},
                                                                     {QStringLiteral("p_body"), QStringLiteral("hers")},
                                                                     {QStringLiteral("p_id"), other}}));
    } catch (...) {
        // Recorded as a failure with its text, because the check below would mean nothing if her
        // message had not been stored.
        ADD_FAILURE() << AppException::from(std::current_exception())->toString().toStdString();
    }
    EXPECT_EQ(replay(other).toString(), OutboxResult::permanent(QStringLiteral("id_taken")).toString());
}

TEST_F(AttachmentSendTest, MissingBytesDiscardAndQueuedState) {
    const QString id = queuePdf(QByteArray(5000, 'm'));
    const QString localId = d.org.text(QStringLiteral("SELECT file_id FROM messages WHERE id = ?"), {id});
    // Bytes that are gone cannot come back with a retry, hence the permanent result. The handler
    // notices before asking for a ticket, which the request count of 0 confirms.
    d.org.exec(QStringLiteral("DELETE FROM outbox_blobs"));
    EXPECT_EQ(replay(id).toString(), OutboxResult::permanent(QStringLiteral("attachment_missing")).toString());
    EXPECT_EQ(files->requests, 0);

    // The state watch: queued, failed, then gone once discarded (the file row goes too).
    auto watch = watchQueuedUploadState(d.org.db, localId);
    // The watch delivers through the event loop, so the test has to process events until the value
    // arrives, for ten seconds at the longest.
    ASSERT_TRUE(vantery::test::processUntil([&] { return watch->hasValue(); }, std::chrono::seconds(10)));
    EXPECT_EQ(watch->value(), std::optional<bool>(false));
    // Replaying directly returns the verdict but leaves the entry's state alone: the watch still
    // said queued after the permanent result. The test therefore marks the entry failed itself.
    d.org.exec(QStringLiteral("UPDATE outbox SET state = 'failed', error_code = 'attachment_missing'"));
    ASSERT_TRUE(vantery::test::processUntil([&] { return watch->value() == std::optional<bool>(true); },
                                            std::chrono::seconds(10)));
    // `discarded` works inside the caller's transaction, so the removal of the rows takes effect
    // with the commit and would be undone together with it.
    auto tx = d.org.db->transaction();
    await(handler->discarded(entryOf(id), *tx));
    await(tx->commit());
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT count(*) FROM files WHERE id = ?"), {localId}), QStringLiteral("0"));

    // A PNG blob one byte short gives no queued upload.
    OutgoingFile png;
    png.name = QStringLiteral("a.png");
    // Not a real PNG: whether a queued file is offered as image bytes does not depend on decoding
    // them.
    png.bytes = QByteArray(100, 'n');
    png.contentType = QStringLiteral("image/png");
    const QString pngMessage = newUuid();
    await(d.store->sendWithAttachment(kGeneralId, MessageDraft{}, png, pngMessage, ImageMeta{10, 10, std::nullopt}));
    const QString pngId = d.org.text(QStringLiteral("SELECT file_id FROM messages WHERE id = ?"), {pngMessage});
    ASSERT_TRUE(await(readQueuedUpload(*d.org.db, pngId)));
    EXPECT_EQ(await(readQueuedUpload(*d.org.db, pngId))->imageBytes, png.bytes);
    // The payload was queued for 100 bytes, so a blob of 99 does not match it and is treated as
    // absent instead of being shown as a cut-off image.
    await(outbox::writeOutboxBlob(*d.org.db, entryOf(pngMessage).seq, QByteArray(99, 'n')));
    EXPECT_FALSE(await(readQueuedUpload(*d.org.db, pngId)));
}

// A queued video and what the compressor made of it, as the stand-in stores it.
TEST_F(AttachmentSendTest, CompressionNamesTheFileAndFallsBackToTheOriginal) {
    // `name` is null where nothing may be sent, and the checks on the stored file are then
    // skipped. `notice` says whether the user is to be told that the original went out.
    struct Case {
        const char *what;
        ToldVideoTools::Mode mode;
        std::optional<qint64> reportedSize;
        bool cancel;
        const char *result;
        const char *name;
        const char *type;
        bool notice;
    };
    // A failed encoder and missing tools both end with the original under its old name; only the
    // first gives a notice. The size 262144001 is one byte more than 250 x 1048576 and has to be
    // refused.
    const Case cases[] = {
        {"re-encoded", ToldVideoTools::Mode::reencode, std::nullopt, false, "Done", "clip.mp4", "video/mp4", false},
        {"passed through", ToldVideoTools::Mode::passThrough, std::nullopt, false, "Done", "clip.mov",
         "video/quicktime", false},
        {"failed", ToldVideoTools::Mode::fail, std::nullopt, false, "Done", "clip.mov", "video/quicktime", true},
        {"no tools", ToldVideoTools::Mode::unavailable, std::nullopt, false, "Done", "clip.mov", "video/quicktime",
         false},
        {"too large", ToldVideoTools::Mode::reencode, 262144001, false, "Permanent(video_too_large)", nullptr, nullptr,
         false},
        {"canceled", ToldVideoTools::Mode::reencode, std::nullopt, true, "Permanent(video_canceled)", nullptr, nullptr,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto tools = std::make_shared<ToldVideoTools>();
        tools->mode = c.mode;
        tools->reportedSize = c.reportedSize;
        tools->cancel = c.cancel;
        // Builds a new handler and store for each case, while the database and the backend are
        // shared; the checks therefore go by this case's own message id.
        withVideo(tools);
        OutgoingFile file;
        file.name = QStringLiteral("clip.mov");
        file.bytes = QByteArray(20000, 'v');
        file.contentType = QStringLiteral("video/quicktime");
        file.compress = true;
        const QString id = newUuid();
        await(d.store->sendWithAttachment(kGeneralId, MessageDraft{}, file, id, std::nullopt));
        const QString localId = d.org.text(QStringLiteral("SELECT file_id FROM messages WHERE id = ?"), {id});
        EXPECT_EQ(replay(id).toString(), QString::fromLatin1(c.result));
        EXPECT_EQ(tools->notices.size(), c.notice ? 1 : 0);
        // Matters most for the cases that end early: the too large and the canceled video have an
        // output on disk that is never sent and must still be removed. Where the tools threw, the
        // list is empty.
        for (const QString &out : tools->outputs) {
            EXPECT_FALSE(QFile::exists(out)) << "the compressor's output outlived the replay";
        }
        if (!c.name) {
            continue;
        }
        // The payload lost "compress"; the stand-in's file carries the new name, type and facts.
        const JsonMap payload = entryOf(id).payload;
        // With the flag gone, a later replay uploads what was settled on here instead of
        // compressing again.
        EXPECT_FALSE(payload["file"].contains("compress"));
        const QString fileId = d.org.text(QStringLiteral("SELECT file_id FROM messages WHERE id = ?"), {id});
        EXPECT_NE(fileId, localId);
        const auto stored = d.org.backend.world().row(QStringLiteral("files"), fileId);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->value(QLatin1String("file_name")).toString(), QString::fromLatin1(c.name));
        EXPECT_EQ(stored->value(QLatin1String("content_type")).toString(), QString::fromLatin1(c.type));
        // The length is expected in all the cases that send, even where compression failed,
        // because it comes from `inspect` and not from the compressor.
        EXPECT_EQ(stored->value(QLatin1String("duration_ms")).toInt(), 4000);
        EXPECT_EQ(
            d.org.text(QStringLiteral("SELECT file_name || ' ' || duration_ms || ' ' || width FROM files WHERE id = ?"),
                       {fileId}),
            QString::fromLatin1(c.name) + QStringLiteral(" 4000 1280"));
    }
}

// The compressor fails on a 300 MiB original: it cannot go uncompressed either.
TEST_F(AttachmentSendTest, AFailedCompressionOfA300MiBOriginalIsTooLarge) {
    auto tools = std::make_shared<ToldVideoTools>();
    tools->mode = ToldVideoTools::Mode::fail;
    withVideo(tools);
    const QString picked = folder.filePath(QStringLiteral("long.mov"));
    {
        QFile f(picked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Sets the length without writing data, which gives a 314572800 byte file at hardly any
        // cost in time or disk space.
        ASSERT_TRUE(f.resize(300LL * 1048576));  // sparse
    }
    OutgoingFile file;
    file.name = QStringLiteral("long.mov");
    file.path = picked;
    file.size = 300LL * 1048576;
    file.contentType = QStringLiteral("video/quicktime");
    file.compress = true;
    file.move = true;
    const QString id = newUuid();
    await(d.store->sendWithAttachment(kGeneralId, MessageDraft{}, file, id, std::nullopt));
    EXPECT_EQ(replay(id).toString(), QStringLiteral("Permanent(video_too_large)"));
    // The size is judged before a ticket is asked for, so an original that cannot go never reaches
    // the server.
    EXPECT_EQ(files->requests, 0);
    // The notice reports an original that was sent. Here none was, unlike the small video of the
    // "failed" case above.
    EXPECT_TRUE(tools->notices.isEmpty());
}

// A video between two photos, picked from disk to be compressed: it waits in the outbox folder
// (named by the adoption rule), the photos in blobs 0 and 2; the queued views find each.
TEST_F(AttachmentSendTest, AVideoBetweenTwoPhotosWaitsInTheOutboxFolder) {
    withVideo(std::make_shared<ToldVideoTools>());
    const QString picked = folder.filePath(QStringLiteral("picked.mov"));
    {
        QFile f(picked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(30000, 'w'));
    }
    QList<OutgoingPhoto> items(3);
    // Only the outer items are photos; index 1 is filled in below with the video.
    for (int i : {0, 2}) {
        items[i].file.name = QStringLiteral("p%1.jpg").arg(i);
        items[i].file.bytes = jpegOf(64, 48);
        items[i].file.contentType = QStringLiteral("image/jpeg");
        items[i].meta = ImageMeta{64, 48, std::nullopt};
    }
    items[1].file.name = QStringLiteral("clip.mov");
    items[1].file.path = picked;
    items[1].file.size = 30000;
    items[1].file.contentType = QStringLiteral("video/quicktime");
    items[1].file.compress = true;
    const QString id = newUuid();
    await(d.store->sendWithPhotos(kGeneralId, MessageDraft{}, id, items));
    const outbox::OutboxEntry entry = entryOf(id);
    const JsonMap &list = entry.payload["files"];
    ASSERT_TRUE(list[1].contains("source"));
    const QString source = QString::fromStdString(list[1]["source"].get<std::string>());
    // The picked name is replaced by a generated one that keeps the extension, so two videos with
    // the same name do not meet in the folder through their names.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^v_\\d+_\\d+\\.mov$")).match(source).hasMatch())
        << source.toStdString();
    EXPECT_TRUE(QFile::exists(folder.filePath(source)));
    // The item's index sits above the low 20 bits of `chunk`, which number the pieces within the
    // item: item 2 starts at 2 << 20 = 2097152. The result "0,2" shows that the video put nothing
    // into the blobs.
    EXPECT_EQ(
        d.org.text(QStringLiteral("SELECT group_concat(chunk >> 20) FROM (SELECT DISTINCT chunk FROM outbox_blobs "
                                  "ORDER BY chunk)")),
        QStringLiteral("0,2"));
    const QString videoId = QString::fromStdString(list[1]["local_id"].get<std::string>());
    const auto video = await(queuedVideoSource(*d.org.db, videoId, context.outboxFiles));
    ASSERT_TRUE(video && std::holds_alternative<QueuedVideoFile>(*video));
    EXPECT_EQ(std::get<QueuedVideoFile>(*video).path, folder.filePath(source));
    // The payload holds a bare file name, so without the outbox folder there is no path to give
    // and the lookup finds nothing.
    EXPECT_FALSE(await(queuedVideoSource(*d.org.db, videoId, nullptr)));

    // Sent: the compressed video went into blob 1, the source file is gone, the parts in order.
    EXPECT_EQ(replay(id).toString(), QStringLiteral("Done"));
    EXPECT_FALSE(QFile::exists(folder.filePath(source)));
    QStringList order;
    QList<QJsonObject> attached;
    for (const QJsonObject &f : d.org.backend.world().rows(QStringLiteral("message_files"))) {
        if (f.value(QLatin1String("message_id")).toString() == id) attached.append(f);
    }
    ASSERT_EQ(attached.size(), 3);
    // The part at index 1 has to be the video, now under its server id; the name ending in .mp4
    // confirms that compression did not shift the parts.
    const QString second = QString::fromStdString(progressOf(id)["parts"][1]["file_id"].get<std::string>());
    EXPECT_EQ(d.org.backend.world().row(QStringLiteral("files"), second)->value(QLatin1String("file_name")).toString(),
              QStringLiteral("clip.mp4"));
    // Found by its server id no more: the entry says "sent".
    EXPECT_FALSE(await(queuedVideoSource(*d.org.db, second, context.outboxFiles)));
}

// The stand-in's send_message takes only the sender's own ready files of the conversation.
TEST_F(AttachmentSendTest, TheBackendRefusesFilesThatAreNotTheSendersReadyOnesHere) {
    // Each refused case differs from the accepted last one in a single property (status, uploader
    // or conversation), so the code can be put down to that property. The codes are PostgreSQL's
    // SQLSTATEs: 22023 invalid parameter, 42501 insufficient privilege, 23514 check violation.
    struct Case {
        const char *what;
        const char *uploader;
        const char *conversation;
        const char *status;
        const char *code;
    };
    const Case cases[] = {
        {"not ready", "bob", "general", "pending", "22023"},
        {"someone else's", "alice", "general", "ready", "42501"},
        {"of another conversation", "bob", "board", "ready", "23514"},
        {"ready and own", "bob", "general", "ready", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString fileId = newUuid();
        // Written straight into the backend's tables, as the normal upload could not produce a
        // file of someone else's or of another conversation for this sender.
        d.org.backend.world().insert(
            QStringLiteral("files"),
            QJsonObject{
                {QStringLiteral("id"), fileId},
                {QStringLiteral("org_id"), vantery::test::kOrgId},
                {QStringLiteral("conversation_id"),
                 QLatin1String(c.conversation) == QLatin1String("board") ? vantery::test::kBoardId : kGeneralId},
                {QStringLiteral("uploaded_by"),
                 QLatin1String(c.uploader) == QLatin1String("bob") ? vantery::test::kBobId : vantery::test::kAliceId},
                {QStringLiteral("file_name"), QStringLiteral("a.pdf")},
                {QStringLiteral("status"), QLatin1String(c.status)}});
        std::optional<QString> refused;
        try {
            await(context.remote->send(QString(), std::nullopt, std::nullopt, std::nullopt, kGeneralId, fileId,
                                       newUuid(), std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt));
        } catch (const PostgrestException &e) {
            refused = e.code;
        }
        EXPECT_EQ(refused, c.code ? std::optional<QString>(QString::fromLatin1(c.code)) : std::nullopt);
    }
}

TEST(AttachmentNames, CompressedVideosEndInMp4AndSourcesAreListed) {
    // Only the part after the last dot is replaced, and a leading dot does not start an extension:
    // ".hidden" gains ".mp4" instead of losing its name.
    const std::pair<const char *, const char *> names[] = {
        {"clip.mov", "clip.mp4"}, {"a.b.webm", "a.b.mp4"}, {"noext", "noext.mp4"}, {".hidden", ".hidden.mp4"}};
    for (const auto &[in, out] : names) {
        EXPECT_EQ(attachment_send::withExtension(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
    }
    const JsonMap payload = JsonMap::parse(
        R"({"message":{},"file":{"source":"v_1.mp4"},"files":[{"source":"v_2.mov"},{"source":3},"x",{}]})");
    // The single "file" comes first, then the entries of "files" in order. The number 3, the bare
    // string and the empty object are skipped without an error, so a malformed payload still
    // yields the sources that can be read.
    EXPECT_EQ(queuedSources(payload), (QStringList{QStringLiteral("v_1.mp4"), QStringLiteral("v_2.mov")}));
    EXPECT_TRUE(queuedSources(JsonMap::parse(R"({"file":{}})")).isEmpty());
    // Restarts: counted up to three, the file id kept.
    JsonMap p = JsonMap::parse(R"({"step":"uploaded","file_id":"f","restarts":2,"upload":{}})");
    // The step and the ticket are dropped, so the upload starts over, and 2 becomes 3. Comparing
    // the dumped text also fixes the order of the keys.
    EXPECT_EQ(attachment_send::restarted(p)->dump(), R"({"restarts":3,"file_id":"f"})");
    p["restarts"] = 3;
    EXPECT_FALSE(attachment_send::restarted(p));
    // With the count at 3 a replacement for an expired ticket is still granted, since it is not a
    // counted restart; the 3 is carried over, so expiry does not win back any restarts.
    EXPECT_EQ(attachment_send::expired(p, false)->dump(), R"({"restarts":3,"file_id":"f"})");
}

}  // namespace
}  // namespace vantery::messages
