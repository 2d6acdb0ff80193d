/*
 * Decides what an attached file looks like in a message and paints its pieces with plain QPainter
 * calls. FileFactsWatch follows one provider per file id and turns its state into FileFacts;
 * attachmentCaseOf maps those to a view, and factsChanged tells the views to ask again. The
 * blurhash functions share two process-wide stores, one of BMP bytes and one of decoded pictures,
 * which are emptied together. Text previews and pictures go through the organisation's file cache
 * when there is one, and otherwise to the file repository.
 */
#include "vantery/features/files/presentation/attachment_view.h"

#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QWidget>
#include <cmath>

#include "vantery/core/file_cache/db_file_cache.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/files/application/cached_files.h"
#include "vantery/features/files/application/file_info_loader.h"
#include "vantery/features/files/data/file_repository.h"
#include "vantery/features/files/domain/blurhash.h"
#include "vantery/features/files/domain/file_models.h"
#include "vantery/features/files/domain/file_types.h"
#include "vantery/features/files/presentation/queued_uploads.h"
#include "vantery/features/files/presentation/remote_file_image.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::files {

// ----- Blurhash placeholder -----

namespace {

// Compared with > before an insert, so the store may hold 201 hashes; the next new one empties it
// and leaves 1.
constexpr qsizetype kBlurhashKept = 200;

// Made at first use and kept until the process ends. No lock guards either store, so their users
// have to stay on one thread.
QHash<QString, QByteArray> &bitmapStore() {
    static QHash<QString, QByteArray> store;
    return store;
}

// Holds only hashes that bitmapStore holds too: blurhashPicture asks for the bitmap first, and
// both are cleared in one step.
QHash<QString, QImage> &pictureStore() {
    static QHash<QString, QImage> store;
    return store;
}

}  // namespace

std::optional<QByteArray> blurhashBitmap(const std::optional<QString> &blurhash) {
    if (!isValidBlurhash(blurhash)) return std::nullopt;
    QHash<QString, QByteArray> &store = bitmapStore();
    if (auto it = store.constFind(*blurhash); it != store.constEnd()) return *it;
    if (store.size() > kBlurhashKept) {
        store.clear();
        pictureStore().clear();
    }
    QByteArray bmp;
    try {
        bmp = rgbaToBmp(decodeBlurhash(*blurhash));
    } catch (...) {
        return std::nullopt;
    }
    store.insert(*blurhash, bmp);
    return bmp;
}

qsizetype blurhashBitmapCount() { return bitmapStore().size(); }

QImage blurhashPicture(const std::optional<QString> &blurhash) {
    // Comes before the picture lookup because it may empty both stores; it also turns away a
    // missing hash, which makes the dereferences below valid.
    const std::optional<QByteArray> bmp = blurhashBitmap(blurhash);
    if (!bmp) return {};
    QHash<QString, QImage> &pictures = pictureStore();
    if (auto it = pictures.constFind(*blurhash); it != pictures.constEnd()) return *it;
    QImage image = QImage::fromData(*bmp, "BMP");
    pictures.insert(*blurhash, image);
    return image;
}

void paintBlurhashPlaceholder(QPainter &p, const QRectF &box, const std::optional<QString> &blurhash,
                              const QColor &muted) {
    const QImage picture = blurhashPicture(blurhash);
    if (picture.isNull()) {
        p.fillRect(box, muted);
        return;
    }
    // Covers the box, cropping what overflows.
    const QSizeF source = picture.size();
    // The larger ratio makes the picture fill both sides. A 320 × 180 box over a 32 × 24 picture
    // gives max(10, 7.5) = 10, so 32 × 18 of the picture is shown and the crop starts at (0, 3).
    const qreal scale = std::max(box.width() / source.width(), box.height() / source.height());
    const QSizeF shown(box.width() / scale, box.height() / scale);
    const QRectF crop(QPointF((source.width() - shown.width()) / 2, (source.height() - shown.height()) / 2), shown);
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(box, picture, crop);
    p.restore();
}

// ----- Shared pieces -----

bool isImageContentType(const QString &contentType) {
    return contentType == QLatin1String("image/jpeg") || contentType == QLatin1String("image/png") ||
           contentType == QLatin1String("image/gif") || contentType == QLatin1String("image/webp") ||
           contentType == QLatin1String("image/bmp");
}

ShownText shownFileName(const AppLocalizations &texts, const FileInfo &info) {
    // Tests the wide "image/" prefix, not isImageContentType, so an image/heic with a made-up name
    // is called a photo too, although it is shown as a file tile.
    if (info.contentType.startsWith(QLatin1String("image/")) && isMadeUpFileName(info.fileName.written())) {
        return ShownText::appWords(texts.filesPhotoName());
    }
    return shownFileLine(info.fileName, texts.filesAttachment());
}

namespace {

}  // namespace

void paintSpinner(QPainter &p, const QRectF &box, const QColor &color, std::optional<double> fraction, qreal turn) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF ring = box.adjusted(1, 1, -1, -1);
    QColor faint = color;
    faint.setAlphaF(0.25);
    p.setPen(QPen(faint, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(ring);
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    if (fraction) {
        // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. This one
        // starts at twelve, and a fraction of 0.25 gives a span of -1440, a quarter turn
        // clockwise. The clamp keeps a fraction outside 0 to 1 from overrunning the ring or going
        // backwards.
        p.drawArc(ring, 90 * 16, -int(std::lround(std::clamp(*fraction, 0.0, 1.0) * 360 * 16)));
    } else {
        p.drawArc(ring, int(std::lround((90 - turn * 360) * 16)), -100 * 16);
    }
    p.restore();
}

void paintUploadingHint(QPainter &p, const QRectF &badge, qreal turn) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 115));
    p.drawEllipse(badge);
    p.restore();
    paintSpinner(p, badge.adjusted(4, 4, -4, -4), Qt::white, std::nullopt, turn);
}

UploadingHint::UploadingHint(QWidget *parent) : QWidget(parent), _timer(new QTimer(this)) {
    setObjectName(QStringLiteral("uploading-hint"));
    setFixedSize(kSize, kSize);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QString());
    // 25 ticks of 0.04 make a turn, about one a second; the fmod below keeps _turn under 1.
    _timer->setInterval(40);
    connect(_timer, &QTimer::timeout, this, [this] {
        _turn = std::fmod(_turn + 0.04, 1.0);
        update();
    });
}

void UploadingHint::paintEvent(QPaintEvent *) {
    QPainter p(this);
    paintUploadingHint(p, QRectF(rect()), _turn);
}

// The timer runs only between show and hide, so a hidden badge causes no repaints. _turn is kept,
// and the ring goes on from where it stopped.
void UploadingHint::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    _timer->start();
}

void UploadingHint::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    _timer->stop();
}

void paintDownloadGlyph(QPainter &p, const QRectF &box, const QColor &color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c = box.center();
    p.drawLine(c + QPointF(0, -7), c + QPointF(0, 4));
    p.drawPolyline(QPolygonF{c + QPointF(-4.5, -0.5), c + QPointF(0, 4), c + QPointF(4.5, -0.5)});
    p.drawLine(c + QPointF(-7, 7.5), c + QPointF(7, 7.5));
    p.restore();
}



// The page is sized from the height alone: a box 40 high gives a page 31.2 wide with a fold of
// about 10, centred, and a narrower box is overrun.
void paintFileIcon(QPainter &p, const QRectF &box, const QString &fileName, const std::optional<QString> &contentType,
                   const QColor &tint) {
    const FileKind kind = fileKindOf(fileName, contentType);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = box.height() * 0.78;
    const QRectF page(box.center().x() - w / 2, box.top(), w, box.height());
    const qreal fold = w * 0.32;
    QPainterPath path;
    path.moveTo(page.topLeft());
    path.lineTo(page.right() - fold, page.top());
    path.lineTo(page.right(), page.top() + fold);
    path.lineTo(page.bottomRight());
    path.lineTo(page.bottomLeft());
    path.closeSubpath();
    p.setPen(QPen(tint, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.drawPolyline(QPolygonF{{page.right() - fold, page.top()},
                             {page.right() - fold, page.top() + fold},
                             {page.right(), page.top() + fold}});
    // The kind's mark inside the page, drawn (no letters).
    const QRectF in = page.adjusted(w * 0.22, fold + 2, -w * 0.22, -w * 0.2);
    const QPointF c = in.center();
    p.setPen(QPen(tint, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Puts each of n lines in the middle of its equal band and ends the last one halfway, like a
    // paragraph. With n = 4 and a height of 40 they lie 5, 15, 25 and 35 below the top.
    auto lines = [&](int n) {
        for (int i = 0; i < n; ++i) {
            const qreal y = in.top() + (i + 0.5) * in.height() / n;
            p.drawLine(QPointF(in.left(), y), QPointF(i == n - 1 ? in.center().x() : in.right(), y));
        }
    };
    // The code, audio and video marks use fixed pixel offsets from the centre and do not grow with
    // the box; the others follow the page's inner area, wholly or in part.
    switch (kind) {
        case FileKind::code:
            p.drawPolyline(QPolygonF{c + QPointF(-2, -4), c + QPointF(-6, 0), c + QPointF(-2, 4)});
            p.drawPolyline(QPolygonF{c + QPointF(2, -4), c + QPointF(6, 0), c + QPointF(2, 4)});
            break;
        case FileKind::text:
        case FileKind::document: lines(kind == FileKind::text ? 3 : 4); break;
        case FileKind::pdf:
            lines(2);
            p.drawRect(QRectF(in.left(), in.center().y() + 1, in.width() * 0.5, in.height() * 0.4));
            break;
        case FileKind::archive:
            for (int i = 0; i < 4; ++i) {
                const qreal y = in.top() + i * in.height() / 4;
                p.drawLine(QPointF(c.x() + (i % 2 ? 0 : -2), y), QPointF(c.x() + (i % 2 ? 2 : 0), y));
            }
            break;
        case FileKind::spreadsheet:
            p.drawRect(in);
            p.drawLine(QPointF(in.left(), c.y()), QPointF(in.right(), c.y()));
            p.drawLine(QPointF(c.x(), in.top()), QPointF(c.x(), in.bottom()));
            break;
        case FileKind::slides: p.drawRect(in.adjusted(0, in.height() * 0.15, 0, -in.height() * 0.15)); break;
        case FileKind::audio:
            p.drawEllipse(QRectF(c.x() - 4, c.y() + 1, 4, 3.5));
            p.drawLine(c + QPointF(0, 3), c + QPointF(0, -5));
            p.drawLine(c + QPointF(0, -5), c + QPointF(4, -3));
            break;
        case FileKind::video:
            p.setBrush(tint);
            p.drawPolygon(QPolygonF{c + QPointF(-3, -4), c + QPointF(4, 0), c + QPointF(-3, 4)});
            break;
        case FileKind::image:
            p.drawPolyline(QPolygonF{QPointF(in.left(), in.bottom()), c + QPointF(-1, 0), QPointF(in.right(), in.bottom())});
            p.drawEllipse(QPointF(in.right() - 2, in.top() + 2), 1.5, 1.5);
            break;
        case FileKind::generic: break;
    }
    p.restore();
}

void paintAttachmentPlaceholder(QPainter &p, const QRectF &box, const QColor &tint, qreal turn) {
    const QPointF c = box.center();
    paintSpinner(p, QRectF(c.x() - 8, c.y() - 8, 16, 16), tint, std::nullopt, turn);
}

// Makes a null pointer, so a reader has to check the source before using it.
const Provider<std::shared_ptr<QueuedUploadSource>> queuedUploadProvider(
    QStringLiteral("queuedUploadProvider"), [](Ref &) { return std::shared_ptr<QueuedUploadSource>(); });

// ----- Text previews -----

bool showsTextPreview(const FileInfo &row) {
    return row.status == FileStatus::ready && row.sizeBytes <= kTextPreviewMaxBytes &&
           isTextPreviewable(row.fileName.written());
}

const Provider<std::shared_ptr<TextPreviewMemory>> textPreviewMemoryProvider(
    QStringLiteral("textPreviewMemoryProvider"), [](Ref &ref) {
        // The ids themselves are not used: watching them makes the provider run again when either
        // changes, which drops the previews of the user or organisation before.
        ref.watch(currentUserIdProvider);
        ref.watch(currentOrgIdProvider);
        return std::make_shared<TextPreviewMemory>();
    });

// `row` is taken by value because the caller's copy may be gone once the coroutine resumes.
// `container` is used only before the first wait, so it need not outlive that. A failed read of
// the bytes reaches the awaiter as an exception.
QCoro::Task<std::optional<TextPreview>> loadTextPreview(ProviderContainer *container, FileInfo row) {
    if (!showsTextPreview(row)) co_return std::nullopt;
    std::shared_ptr<CachedFiles> cached;
    try {
        // A cache provider that throws counts as no cache, and the bytes are then fetched from the
        // repository.
        cached = container->read(cachedFilesProvider);
    } catch (...) {
    }
    QByteArray bytes;
    if (cached) {
        auto reading = cached->fileBytes(row.id, kTextPreviewMaxBytes);
        bytes = co_await std::move(reading);
    } else {
        std::shared_ptr<FileRepository> repository = container->read(fileRepositoryProvider);
        auto fetching = repository->fetchBytes(row.id, kTextPreviewMaxBytes);
        bytes = co_await std::move(fetching);
    }
    std::optional<TextPreview> preview = textPreviewOf(bytes);
    co_return preview;
}

// ----- What a file shows -----

AttachmentCase attachmentCaseOf(const FileFacts &facts, std::optional<FileInfo> &rememberedVideo) {
    // Only settled facts change the memory. Loading and failed facts leave it alone, so a pending
    // video survives a reload; no row, a ready row or another kind of file clears it.
    if (!facts.loading && !facts.failed) {
        if (facts.info && facts.info->isVideo() && facts.info->status != FileStatus::ready) {
            rememberedVideo = facts.info;
        } else {
            rememberedVideo.reset();
        }
    }
    if (facts.loading) return rememberedVideo ? AttachmentCase::pendingVideo : AttachmentCase::placeholder;
    if (facts.failed) return AttachmentCase::errorTile;
    if (!facts.info) return AttachmentCase::unavailable;
    const FileInfo &row = *facts.info;
    const bool ready = row.status == FileStatus::ready;
    // Uses the short list of picture types: a pending image/heic falls through to uploadingFile,
    // and a ready one to file.
    if (!ready && isImageContentType(row.contentType)) return AttachmentCase::uploadingImage;
    if (row.isVideo()) return AttachmentCase::video;
    if (ready && isImageContentType(row.contentType)) return AttachmentCase::image;
    if (ready) return AttachmentCase::file;
    return AttachmentCase::uploadingFile;
}

// One file's link to its provider. An entry is added at the first question about a file and stays
// until the FileFactsWatch goes; the destructor cuts the signal by hand, since the controller may
// live on elsewhere.
struct FileFactsWatch::Watch {
    ProviderSubscription subscription;
    std::shared_ptr<FileInfoController> controller;
    QMetaObject::Connection changed;
    ~Watch() { QObject::disconnect(changed); }
};

FileFactsWatch::FileFactsWatch(ProviderContainer *container) : _container(container) {}

FileFactsWatch::~FileFactsWatch() = default;

FileFacts FileFactsWatch::facts(const QString &fileId) {
    // Neither loading nor failed and without a row: attachmentCaseOf turns this into unavailable.
    if (!_container || fileId.isEmpty()) return FileFacts{false, std::nullopt, false};
    std::shared_ptr<Watch> &watch = _watches[fileId];
    if (!watch) {
        watch = std::make_shared<Watch>();
        QPointer<FileFactsWatch> self(this);
        // Raw, because the callback is held through the subscription inside this same Watch; a
        // shared pointer would let the watch keep itself alive.
        Watch *raw = watch.get();
        auto follow = [self, raw, fileId](const std::shared_ptr<FileInfoController> &controller) {
            if (!self) return;
            // Without this the replaced controller would go on announcing changes for a file it no
            // longer speaks for.
            QObject::disconnect(raw->changed);
            raw->controller = controller;
            if (controller) {
                raw->changed = connect(controller.get(), &ControllerBase::changed, self, [self, fileId] {
                    if (self) Q_EMIT self->factsChanged(fileId);
                });
            }
            Q_EMIT self->factsChanged(fileId);
        };
        try {
            watch->subscription = _container->listen<std::shared_ptr<FileInfoController>>(
                fileInfoProvider(fileId), [follow](const std::shared_ptr<FileInfoController> &c) { follow(c); }, false);
            // The controller there now is read and connected by hand; `follow` deals with the ones
            // that come later.
            watch->controller = _container->read(fileInfoProvider(fileId));
            if (watch->controller) {
                watch->changed = connect(watch->controller.get(), &ControllerBase::changed, this,
                                         [self, fileId] {
                                             if (self) Q_EMIT self->factsChanged(fileId);
                                         });
            }
        } catch (...) {
            return FileFacts{false, std::nullopt, true};
        }
    }
    if (!watch->controller) return FileFacts{true, std::nullopt, false};
    const FileInfoValue value = watch->controller->state();
    std::shared_ptr<FileInfoMemory> memory;
    try {
        memory = _container->read(fileInfoMemoryProvider);
    } catch (...) {
    }
    // A row wins over the loading flag, so a reload that still carries its row keeps the view
    // steady. The row is also remembered, for a later load that has none yet.
    if (value.info) {
        if (memory) memory->remember(*value.info);
        return FileFacts{false, value.info, false};
    }
    if (value.loading) {
        if (memory) {
            // A remembered row is handed out as settled, not as loading, so the view shows at
            // once; factsChanged makes it ask again when the controller changes.
            if (std::optional<FileInfo> kept = memory->recall(fileId)) return FileFacts{false, kept, false};
        }
        return FileFacts{true, std::nullopt, false};
    }
    // Neither a row nor a load in progress: a stored error leads to the error tile, none to
    // unavailable.
    return FileFacts{false, std::nullopt, bool(value.error)};
}

FileImage previewImageOf(ProviderContainer *container, const QString &fileId) {
    std::shared_ptr<CachedFiles> cached;
    try {
        cached = container->read(cachedFilesProvider);
    } catch (...) {
    }
    if (cached) return cachedFileImage(fileId, cached, CachedImageKind::preview);
    return remoteFileImage(fileId, container->read(fileRepositoryProvider));
}

// Differs from previewImageOf only in the kind asked of the cache. Without a cache both ask for
// the same whole remote file.
FileImage fullImageOf(ProviderContainer *container, const QString &fileId) {
    std::shared_ptr<CachedFiles> cached;
    try {
        cached = container->read(cachedFilesProvider);
    } catch (...) {
    }
    if (cached) return cachedFileImage(fileId, cached, CachedImageKind::full);
    return remoteFileImage(fileId, container->read(fileRepositoryProvider));
}

}  // namespace vantery::files
