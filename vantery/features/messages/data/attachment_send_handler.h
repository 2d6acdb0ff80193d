#pragma once

// Replays a message with a file or a set of photos: the optional video compression, the media
// facts, an upload ticket, the PUT of the queued bytes, the completion and the send. Each step
// the server has seen is recorded in the entry's progress before the next call, so a replay
// after a failure, a pause or the end of the app resumes where it stopped instead of uploading
// again; a broken upload restarts from a fresh ticket at most three times in the entry's life.

#include <QCoroTask>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/request_limits.h"
#include "vantery/core/outbox/outbox_entry.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/messages/data/attachment_video_tools.h"

namespace vantery {
class FileRepository;
class SupabaseClient;
struct UploadTicket;
}  // namespace vantery

namespace vantery::files {
class ThumbnailMaker;
class UploadProgress;
}  // namespace vantery::files

namespace vantery::outbox {
class OutboxFiles;
}

namespace vantery::messages {

class ChatRemote;

// One photo of a set as `send_message` takes it.
struct SentFileRef {
    QString fileId;
    std::optional<QString> alt;
};

// The final `send_message` of a message with files.
class MessageSendRemote {
public:
    virtual ~MessageSendRemote() = default;
    virtual QCoro::Task<QJsonObject> send(QString body, std::optional<QString> broadcastId, std::optional<QString> code,
                                          std::optional<QString> codeLanguage, QString conversationId, QString fileId,
                                          QString id, std::optional<QStringList> linkPreviews, QStringList mentions,
                                          std::optional<QString> parentId, std::optional<QString> replyToId,
                                          std::optional<QList<SentFileRef>> files) = 0;
};

class SupabaseMessageSendRemote final : public MessageSendRemote {
public:
    using ClientReader = std::function<SupabaseClient *()>;
    SupabaseMessageSendRemote(ClientReader client, RequestLimits limits);
    QCoro::Task<QJsonObject> send(QString body, std::optional<QString> broadcastId, std::optional<QString> code,
                                  std::optional<QString> codeLanguage, QString conversationId, QString fileId,
                                  QString id, std::optional<QStringList> linkPreviews, QStringList mentions,
                                  std::optional<QString> parentId, std::optional<QString> replyToId,
                                  std::optional<QList<SentFileRef>> files) override;

private:
    ClientReader _client;
    RequestLimits _limits;
};

// Streams a blob's chunks to where a file's finished bytes are kept (the file cache).
using BlobOpener = std::function<QCoro::Task<void>(std::function<QCoro::Task<bool>(QByteArray)> sink)>;
using KeepUploadedFile =
    std::function<QCoro::Task<void>(QString fileId, BlobOpener open, qint64 size, QString contentType)>;
using KeepVideoPreview =
    std::function<QCoro::Task<void>(QString fileId, AttachmentVideoFacts facts, QString previousId)>;

struct AttachmentSendContext {
    std::shared_ptr<local_db::OrgDatabase> database;
    // Made at first use and kept.
    std::function<std::shared_ptr<FileRepository>()> files;
    std::shared_ptr<MessageSendRemote> remote;
    // Reads the stored message after a duplicate id (the sender's own send adopted).
    std::shared_ptr<ChatRemote> chat;
    std::shared_ptr<files::ThumbnailMaker> thumbnails;
    std::shared_ptr<AttachmentVideoTools> video;
    QString userId;
    QString orgId;
    std::shared_ptr<outbox::OutboxFiles> outboxFiles;  // may be null
    NowFn clock;
    KeepUploadedFile keepUploaded;                    // optional
    KeepVideoPreview keepVideoPreview;                // optional
    std::shared_ptr<files::UploadProgress> progress;  // optional
};

class AttachmentSendHandler final : public outbox::OutboxHandler, public outbox::OutboxDiscardHook {
public:
    explicit AttachmentSendHandler(AttachmentSendContext context);
    ~AttachmentSendHandler() override;

    outbox::OutboxOp op() const override { return outbox::OutboxOp::sendMessageWithAttachment; }
    QCoro::Task<outbox::OutboxResult> replay(outbox::OutboxEntry entry) override;
    QCoro::Task<void> discarded(outbox::OutboxEntry entry, local_db::Transaction &transaction) override;

    struct Run;
    struct Facts;

private:
    QCoro::Task<outbox::OutboxResult> replaySingle(outbox::OutboxEntry entry);
    QCoro::Task<outbox::OutboxResult> replaySet(outbox::OutboxEntry entry);
    // Runs one file's steps; none when the loop ended at a step for the caller to judge.
    QCoro::Task<std::optional<outbox::OutboxResult>> steps(std::shared_ptr<Run> run);
    QCoro::Task<void> put(std::shared_ptr<Run> run, UploadTicket ticket);
    QCoro::Task<std::optional<Facts>> factsOf(std::shared_ptr<Run> run);
    QCoro::Task<std::optional<files::ThumbnailUpload>> thumbnail(QString name, QByteArray bytes, QString contentType,
                                                                 std::optional<files::ImageMeta> image);
    QCoro::Task<void> videoFacts(std::optional<QString> fileId, AttachmentVideoFacts facts, QString previousId);
    // Either a result that ends the replay or the new file map.
    QCoro::Task<std::optional<outbox::OutboxResult>> compressVideo(std::shared_ptr<Run> run, QString compressionId);
    QCoro::Task<void> uploaded(std::shared_ptr<Run> run, QString fileId);
    QCoro::Task<outbox::OutboxResult> sendAndFinish(outbox::OutboxEntry entry, outbox::JsonMap progress, QString fileId,
                                                    std::optional<QList<SentFileRef>> files);
    QCoro::Task<void> finish(outbox::OutboxEntry entry, outbox::JsonMap progress, QJsonObject row);
    QCoro::Task<void> sweep();
    FileRepository &files();

    AttachmentSendContext _c;
    std::shared_ptr<FileRepository> _files;
    bool _swept = false;
};

// The listed steps of the handler that other code and tests reach.
namespace attachment_send {
// "upload" as stored in the progress.
outbox::JsonMap ticketJson(const UploadTicket &ticket);
std::optional<UploadTicket> ticketOf(const outbox::JsonMap &progress);
// A fresh progress after a counted restart; none past the third.
std::optional<outbox::JsonMap> restarted(const outbox::JsonMap &progress);
// A fresh progress, counted only when `restart`.
std::optional<outbox::JsonMap> expired(const outbox::JsonMap &progress, bool restart);
// "IMG 1.mov" -> "IMG 1.mp4", ".hidden" -> ".hidden.mp4".
QString withExtension(const QString &name);
}  // namespace attachment_send

// Undoes a discarded entry: its blob and file rows (unless it was sent) inside `transaction`,
// then its queued source files.
QCoro::Task<void> discardAttachmentSend(local_db::OrgDatabase &db, local_db::Transaction &transaction,
                                        const outbox::OutboxEntry &entry,
                                        std::shared_ptr<outbox::OutboxFiles> outboxFiles);

// The video tools the sender uses; the platform's are bound at composition.
extern const Provider<std::shared_ptr<AttachmentVideoTools>> attachmentVideoToolsProvider;
// Where an inspected video's poster, size and length go (the views' local previews); none
// until the app binds it.
extern const Provider<KeepVideoPreview> keepVideoPreviewProvider;

// The attachment sender for an organisation's queue, from the app's providers.
std::shared_ptr<outbox::OutboxHandler> attachmentSendHandler(Ref &ref, const QString &orgId);

}  // namespace vantery::messages
