#pragma once

// The one way the app talks to the backend about file bytes: a ticket for an upload (with an
// optional thumbnail registered beside it), the bytes PUT to its signed link, completion, a
// signed download link, thumbnail links in batches of up to 100, and the file rows.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/files/signed_download.h"
#include "vantery/core/files/signed_upload.h"
#include "vantery/core/files/upload_ticket.h"
#include "vantery/core/models/chat/file_info.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/files/domain/image_meta.h"
#include "vantery/features/files/domain/thumbnail_upload.h"

namespace vantery {

class ConnectionLoss;
class ConnectivitySignals;
class SignedLinkClient;
class SupabaseClient;

// Whether a file of `contentType` may carry a thumbnail: images and videos.
bool takesThumbnail(const QString &contentType);

// The body of a files-upload request, its keys in the order the service documents.
QByteArray fileUploadBody(const QString &contentType, const QString &conversationId, const QString &fileName,
                          const std::optional<files::ImageMeta> &image, qint64 sizeBytes,
                          const std::optional<files::ThumbnailUpload> &thumbnail, bool pageImage);

class FileRepository {
public:
    virtual ~FileRepository() = default;
    virtual QCoro::Task<UploadTicket> requestUpload(QString contentType, QString conversationId, QString fileName,
                                                    std::optional<files::ImageMeta> image, qint64 sizeBytes,
                                                    std::optional<files::ThumbnailUpload> thumbnail,
                                                    bool pageImage = false) = 0;
    virtual QCoro::Task<void> put(UploadTicket ticket, QByteArray bytes, ProgressFn onProgress = {}) = 0;
    virtual QCoro::Task<void> putStream(UploadTicket ticket, ChunkSource chunks, qint64 length,
                                        ProgressFn onProgress = {}) = 0;
    virtual QCoro::Task<void> complete(QString fileId, std::optional<qint64> durationMs = std::nullopt) = 0;
    virtual QCoro::Task<DownloadLink> downloadLink(QString fileId, bool inlineDisposition = false) = 0;
    virtual QCoro::Task<QHash<QString, std::optional<QUrl>>> thumbnailLinks(QStringList fileIds) = 0;
    virtual QCoro::Task<QHash<QString, FileInfo>> fetchInfo(QStringList ids) = 0;
    // The whole file, at most `maxBytes` (and never more than it declares).
    virtual QCoro::Task<QByteArray> fetchBytes(QString fileId, qint64 maxBytes = 104857600) = 0;
};

class SupabaseFileRepository final : public FileRepository,
                                     public std::enable_shared_from_this<SupabaseFileRepository> {
public:
    using ClientReader = std::function<SupabaseClient *()>;
    SupabaseFileRepository(ClientReader client, std::shared_ptr<SignedLinkClient> http,
                           std::shared_ptr<ConnectivitySignals> signals, std::shared_ptr<ConnectionLoss> loss,
                           std::shared_ptr<TimerFactory> timers = systemTimerFactory());

    QCoro::Task<UploadTicket> requestUpload(QString contentType, QString conversationId, QString fileName,
                                            std::optional<files::ImageMeta> image, qint64 sizeBytes,
                                            std::optional<files::ThumbnailUpload> thumbnail,
                                            bool pageImage = false) override;
    QCoro::Task<void> put(UploadTicket ticket, QByteArray bytes, ProgressFn onProgress = {}) override;
    QCoro::Task<void> putStream(UploadTicket ticket, ChunkSource chunks, qint64 length,
                                ProgressFn onProgress = {}) override;
    QCoro::Task<void> complete(QString fileId, std::optional<qint64> durationMs = std::nullopt) override;
    QCoro::Task<DownloadLink> downloadLink(QString fileId, bool inlineDisposition = false) override;
    QCoro::Task<QHash<QString, std::optional<QUrl>>> thumbnailLinks(QStringList fileIds) override;
    QCoro::Task<QHash<QString, FileInfo>> fetchInfo(QStringList ids) override;
    QCoro::Task<QByteArray> fetchBytes(QString fileId, qint64 maxBytes = 104857600) override;

    // A function called under the request limits: its JSON object answer.
    QCoro::Task<QJsonObject> invoke(QString name, QByteArray body);

private:
    SignedPutOptions putOptions(ProgressFn onProgress) const;

    ClientReader _client;
    std::shared_ptr<SignedLinkClient> _http;
    std::shared_ptr<ConnectivitySignals> _signals;
    std::shared_ptr<ConnectionLoss> _loss;
    std::shared_ptr<TimerFactory> _timers;
};

extern const Provider<std::shared_ptr<FileRepository>> fileRepositoryProvider;

}  // namespace vantery
