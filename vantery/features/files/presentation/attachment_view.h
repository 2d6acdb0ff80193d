#pragma once

// A message's one file: which view it gets (a file tile, the picture, the picture still
// uploading, "Attachment unavailable"), the blurhash placeholder under pictures, the names and
// icons of files, text previews, and the facts views follow.

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRectF>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QTimer>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <exception>
#include <memory>
#include <optional>

#include "vantery/core/media/shared_movies.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/file_info.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/files/domain/text_preview.h"
#include "vantery/features/files/presentation/remote_file_image.h"

class QPainter;

namespace vantery {
class AppLocalizations;
}

namespace vantery::files {

class QueuedUploadSource;

// ----- Blurhash placeholder -----

// The BMP of a valid blurhash, decoded once per process; none for an invalid or missing one. The
// store is emptied before a new hash is added once it holds more than 200.
std::optional<QByteArray> blurhashBitmap(const std::optional<QString> &blurhash);
qsizetype blurhashBitmapCount();
// The placeholder's picture (32 × 24), null without a valid hash.
QImage blurhashPicture(const std::optional<QString> &blurhash);
// The hash's picture covering `box`, else a plain box in `muted`.
void paintBlurhashPlaceholder(QPainter &p, const QRectF &box, const std::optional<QString> &blurhash,
                              const QColor &muted);

// ----- Shared pieces -----

// Exactly "image/jpeg", "image/png", "image/gif", "image/webp" and "image/bmp".
bool isImageContentType(const QString &contentType);
// "Photo" for a picture with a made-up name; else the row's name as shownFileLine makes it
// ("Attachment" when nothing of it shows).
ShownText shownFileName(const AppLocalizations &texts, const FileInfo &info);
// The kind icon of a file: a page with the kind's short mark.
void paintFileIcon(QPainter &p, const QRectF &box, const QString &fileName, const std::optional<QString> &contentType,
                   const QColor &tint);
// A ring of progress (a turning arc without a fraction) and the download arrow, as file views
// paint them (the broken-picture mark is the kit's paintBrokenImage).
void paintSpinner(QPainter &p, const QRectF &box, const QColor &color, std::optional<double> fraction, qreal turn);
void paintDownloadGlyph(QPainter &p, const QRectF &box, const QColor &color);
// The badge of a picture still on its way to the server: a white turning ring of 14 × 14 in a
// black circle at 45 % (22 × 22 in all); hidden from assistive technology. Rows paint it through
// paintUploadingHint; the viewers show this widget over their picture.
void paintUploadingHint(QPainter &p, const QRectF &badge, qreal turn);
class UploadingHint final : public QWidget {
public:
    static constexpr int kSize = 22;
    explicit UploadingHint(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer *_timer;
    qreal _turn = 0;
};

// The 160 × 48 box with a small spinner shown while a row loads.
void paintAttachmentPlaceholder(QPainter &p, const QRectF &box, const QColor &tint, qreal turn);

// ----- Text previews -----

inline constexpr qint64 kTextPreviewMaxBytes = 1'048'576;
// A ready file of at most 1 MiB whose name has a preview.
bool showsTextPreview(const FileInfo &row);
// Recent previews, made anew for each signed-in user and organisation.
extern const Provider<std::shared_ptr<TextPreviewMemory>> textPreviewMemoryProvider;
// The preview of a file's bytes read from the cache or the store; none when it has none.
QCoro::Task<std::optional<TextPreview>> loadTextPreview(ProviderContainer *container, FileInfo row);

// ----- What a file shows -----

enum class AttachmentCase {
    placeholder,     // the row is loading
    pendingVideo,    // a video not yet ready, remembered while its row reloads
    errorTile,       // the row could not be read: "Attachment", openable
    unavailable,     // no row: "Attachment unavailable", no tap
    uploadingImage,  // a picture not yet ready
    video,
    image,         // a ready picture
    file,          // a ready file: name, size, openable
    uploadingFile  // "Uploading…", not openable
};

struct FileFacts {
    bool loading = true;
    std::optional<FileInfo> info;
    bool failed = false;
};

// Picks the view; `rememberedVideo` is the last not-ready video row seen, kept across reloads.
AttachmentCase attachmentCaseOf(const FileFacts &facts, std::optional<FileInfo> &rememberedVideo);

// Follows the facts of the files rows show, each through its live provider.
class FileFactsWatch : public QObject {
    Q_OBJECT
public:
    explicit FileFactsWatch(ProviderContainer *container);
    ~FileFactsWatch() override;
    FileFacts facts(const QString &fileId);

Q_SIGNALS:
    void factsChanged(const QString &fileId);

private:
    struct Watch;
    ProviderContainer *_container;
    QHash<QString, std::shared_ptr<Watch>> _watches;
};

// The picture of a file for a view: the cached preview when the organisation's cache is there,
// else the whole file from the store.
FileImage previewImageOf(ProviderContainer *container, const QString &fileId);
FileImage fullImageOf(ProviderContainer *container, const QString &fileId);

}  // namespace vantery::files
