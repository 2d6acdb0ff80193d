#include "vantery/features/files/presentation/attachment_view.h"

#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QWidget>
#include <cmath>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/file_cache/db_file_cache.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/messages/presentation/body/code_block_layout.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/files/application/cached_files.h"
#include "vantery/features/files/application/file_info_loader.h"
#include "vantery/features/files/data/file_repository.h"
#include "vantery/features/files/domain/blurhash.h"
#include "vantery/features/files/domain/file_models.h"
#include "vantery/features/files/domain/file_types.h"
#include "vantery/features/files/presentation/file_opening.h"
#include "vantery/features/files/presentation/image_attachment.h"
#include "vantery/features/files/presentation/photo_viewer.h"
#include "vantery/features/files/presentation/queued_uploads.h"
#include "vantery/features/files/presentation/remote_file_image.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::files {

// ----- Blurhash placeholder -----

namespace {

constexpr qsizetype kBlurhashKept = 200;

QHash<QString, QByteArray> &bitmapStore() {
    static QHash<QString, QByteArray> store;
    return store;
}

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

QString shownFileName(const AppLocalizations &texts, const FileInfo &info) {
    if (info.contentType.startsWith(QLatin1String("image/")) && isMadeUpFileName(info.fileName)) {
        return texts.filesPhotoName();
    }
    return info.fileName;
}

namespace {

QString kindMark(FileKind kind) {
    switch (kind) {
        case FileKind::code: return QStringLiteral("</>");
        case FileKind::text: return QStringLiteral("TXT");
        case FileKind::archive: return QStringLiteral("ZIP");
        case FileKind::document: return QStringLiteral("DOC");
        case FileKind::spreadsheet: return QStringLiteral("XLS");
        case FileKind::slides: return QStringLiteral("PPT");
        case FileKind::audio: return QStringLiteral("\u266A");
        case FileKind::video: return QStringLiteral("\u25B6");
        case FileKind::image: return QStringLiteral("IMG");
        case FileKind::pdf: return QStringLiteral("PDF");
        case FileKind::generic: return QString();
    }
    return {};
}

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
        p.drawArc(ring, 90 * 16, -int(std::lround(std::clamp(*fraction, 0.0, 1.0) * 360 * 16)));
    } else {
        p.drawArc(ring, int(std::lround((90 - turn * 360) * 16)), -100 * 16);
    }
    p.restore();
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

void paintBrokenImage(QPainter &p, const QRectF &box, const QColor &color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.5));
    p.setBrush(Qt::NoBrush);
    const QPointF c = box.center();
    p.drawRoundedRect(QRectF(c.x() - 12, c.y() - 9, 24, 18), 3, 3);
    p.drawLine(c + QPointF(-12, 9), c + QPointF(12, -9));
    p.restore();
}

}  // namespace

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
    const QString mark = kindMark(kind);
    if (!mark.isEmpty()) {
        QFont f = p.font();
        f.setPixelSize(std::max(7, int(box.height() * 0.24)));
        f.setWeight(QFont::Bold);
        p.setFont(f);
        p.drawText(page.adjusted(0, fold * 0.6, 0, 0), Qt::AlignCenter, mark);
    }
    p.restore();
}

void paintAttachmentPlaceholder(QPainter &p, const QRectF &box, const QColor &tint, qreal turn) {
    const QPointF c = box.center();
    paintSpinner(p, QRectF(c.x() - 8, c.y() - 8, 16, 16), tint, std::nullopt, turn);
}

// ----- Text previews -----

bool showsTextPreview(const FileInfo &row) {
    return row.status == FileStatus::ready && row.sizeBytes <= kTextPreviewMaxBytes && isTextPreviewable(row.fileName);
}

const Provider<std::shared_ptr<TextPreviewMemory>> textPreviewMemoryProvider(
    QStringLiteral("textPreviewMemoryProvider"), [](Ref &ref) {
        ref.watch(currentUserIdProvider);
        ref.watch(currentOrgIdProvider);
        return std::make_shared<TextPreviewMemory>();
    });

QCoro::Task<std::optional<TextPreview>> loadTextPreview(ProviderContainer *container, FileInfo row) {
    if (!showsTextPreview(row)) co_return std::nullopt;
    std::shared_ptr<CachedFiles> cached;
    try {
        cached = container->read(cachedFilesProvider);
    } catch (...) {
    }
    QByteArray bytes;
    if (cached) {
        auto reading = cached->image(row.id);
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
    if (!ready && isImageContentType(row.contentType)) return AttachmentCase::uploadingImage;
    if (row.isVideo()) return AttachmentCase::video;
    if (ready && isImageContentType(row.contentType)) return AttachmentCase::image;
    if (ready) return AttachmentCase::file;
    return AttachmentCase::uploadingFile;
}

struct FileFactsWatch::Watch {
    ProviderSubscription subscription;
    std::shared_ptr<FileInfoController> controller;
    QMetaObject::Connection changed;
    ~Watch() { QObject::disconnect(changed); }
};

FileFactsWatch::FileFactsWatch(ProviderContainer *container) : _container(container) {}

FileFactsWatch::~FileFactsWatch() = default;

FileFacts FileFactsWatch::facts(const QString &fileId) {
    if (!_container || fileId.isEmpty()) return FileFacts{false, std::nullopt, false};
    std::shared_ptr<Watch> &watch = _watches[fileId];
    if (!watch) {
        watch = std::make_shared<Watch>();
        QPointer<FileFactsWatch> self(this);
        Watch *raw = watch.get();
        auto follow = [self, raw, fileId](const std::shared_ptr<FileInfoController> &controller) {
            if (!self) return;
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
    if (value.info) {
        if (memory) memory->remember(*value.info);
        return FileFacts{false, value.info, false};
    }
    if (value.loading) {
        if (memory) {
            if (std::optional<FileInfo> kept = memory->recall(fileId)) return FileFacts{false, kept, false};
        }
        return FileFacts{true, std::nullopt, false};
    }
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

FileImage fullImageOf(ProviderContainer *container, const QString &fileId) {
    std::shared_ptr<CachedFiles> cached;
    try {
        cached = container->read(cachedFilesProvider);
    } catch (...) {
    }
    if (cached) return cachedFileImage(fileId, cached, CachedImageKind::full);
    return remoteFileImage(fileId, container->read(fileRepositoryProvider));
}

// ----- The row content -----

namespace {

constexpr qreal kTop = 4;
constexpr qreal kTileHeight = 56;
constexpr qreal kTileMaxWidth = 320;

bool isTile(AttachmentCase c) {
    return c == AttachmentCase::errorTile || c == AttachmentCase::unavailable || c == AttachmentCase::file ||
           c == AttachmentCase::uploadingFile;
}

}  // namespace

class AttachmentRowContent final : public timeline::RowContent {
public:
    AttachmentRowContent(AttachmentRowContents *source, QString messageId, QString fileId, AttachmentCase kind,
                         std::optional<FileInfo> info, const timeline::RowContentEnv &env, qreal width,
                         std::optional<TextPreview> preview)
        : _source(source),
          _messageId(std::move(messageId)),
          _fileId(std::move(fileId)),
          _case(kind),
          _info(std::move(info)),
          _direction(env.direction),
          _preview(std::move(preview)) {
        if (env.formats) {
            _texts = std::make_shared<AppLocalizations>(env.formats->l10n());
            if (_case == AttachmentCase::file && _info) _subtitle = env.formats->fileSize(_info->sizeBytes);
        }
        if (_case == AttachmentCase::uploadingFile && _texts) _subtitle = _texts->filesUploading();
        if (env.theme) {
            _tint = env.theme->color(ColorRole::onSurface);
            _muted = env.theme->color(ColorRole::surfaceContainerHighest);
            _variant = env.theme->color(ColorRole::onSurfaceVariant);
            _primary = env.theme->color(ColorRole::primary);
        }
        _font = env.font;
        const qreal w = std::max<qreal>(1, width);
        switch (_case) {
            case AttachmentCase::placeholder: _box = QSizeF(std::min<qreal>(160, w), 48); break;
            case AttachmentCase::image:
            case AttachmentCase::uploadingImage: {
                QSizeF s = _info ? ImageAttachment::sizeOf(*_info) : ImageAttachment::sizeFor(std::nullopt);
                if (s.width() > w) s = QSizeF(w, s.height() * w / s.width());
                _box = QSizeF(std::round(s.width()), std::round(s.height()));
                break;
            }
            case AttachmentCase::video:
            case AttachmentCase::pendingVideo: {
                const std::optional<qreal> aspect = _info ? aspectOf(_info->width, _info->height) : std::nullopt;
                QSizeF s = imageDisplaySize(aspect, 16.0 / 9.0);
                if (s.width() > w) s = QSizeF(w, s.height() * w / s.width());
                _box = QSizeF(std::round(s.width()), std::round(s.height()));
                break;
            }
            default: _box = QSizeF(std::min(kTileMaxWidth, w), kTileHeight); break;
        }
        if (_preview && env.theme && _texts) {
            // The file's first lines under its tile, in the timeline's code block.
            _code = std::make_unique<CodeBlockLayout>(_preview->text, textPreviewLanguage(_info->fileName), 15,
                                                      CodeBlockStyle::of(*env.theme, env.font), *_texts);
            if (_source->_expandedPreviews.contains(_fileId)) _code->setExpanded(true);
            _code->layout(std::min<qreal>(w, 560));
            if (_preview->shownLines < _preview->totalLines) {
                _footer = _texts->filesPreviewShowing(_preview->shownLines, _preview->totalLines);
            }
        }
    }

    QRectF codeRect() const {
        return _code ? QRectF(0, kTop + _box.height() + kTop, _code->width(), _code->height()) : QRectF();
    }
    QRectF footerRect() const {
        if (!_code || _footer.isEmpty()) return {};
        return QRectF(12, codeRect().bottom() + 4, std::max<qreal>(0, _code->width() - 12), 20);
    }
    QRectF footerDownloadRect() const {
        if (footerRect().isEmpty()) return {};
        QFont f = _font;
        f.setPixelSize(12);
        const QFontMetricsF fm(f);
        const qreal x = footerRect().left() + fm.horizontalAdvance(_footer + QStringLiteral(" \u00b7 "));
        return QRectF(x, footerRect().top(), fm.horizontalAdvance(_texts->filesDownload()) + 4, 20);
    }

    timeline::RowContentPlace place() const override { return timeline::RowContentPlace::inBubble; }
    QSizeF size() const override {
        if (!_code) return QSizeF(_box.width(), _box.height() + kTop);
        const qreal bottom = footerRect().isEmpty() ? codeRect().bottom() : footerRect().bottom();
        return QSizeF(std::max(_box.width(), _code->width()), bottom);
    }

    bool openable() const { return _case == AttachmentCase::errorTile || _case == AttachmentCase::file; }
    QRectF box() const { return QRectF(QPointF(0, kTop), _box); }
    QRectF downloadRect() const {
        const QRectF b = box();
        const QRectF r(b.right() - 8 - 32, b.center().y() - 16, 32, 32);
        return _direction == Qt::RightToLeft ? QRectF(b.left() + 8, r.top(), 32, 32) : r;
    }

    std::vector<timeline::RowContentPart> parts() const override {
        std::vector<timeline::RowContentPart> out;
        const AppLocalizations *t = texts();
        if (isTile(_case)) {
            out.push_back({QStringLiteral("file-") + _fileId, box(), openable(), title(), true});
            if (openable()) {
                const bool busy = _source->_downloads.contains(_fileId) || _source->_opening.contains(_fileId);
                const QString tip = t ? (_source->_downloads.contains(_fileId) ? t->filesDownloading()
                                                                                 : t->filesDownload())
                                      : QString();
                out.push_back({QStringLiteral("download-") + _fileId, downloadRect(), true, tip, !busy});
            }
            if (_code) {
                out.push_back({QStringLiteral("file-preview-") + _fileId, codeRect(), false, QString(), true});
                out.push_back({QStringLiteral("file-preview-copy-") + _fileId,
                               _code->copyButtonRect().translated(codeRect().topLeft()), true, QString(), true});
                if (_code->collapsible()) {
                    out.push_back({QStringLiteral("file-preview-toggle-") + _fileId,
                                   _code->toggleRect().translated(codeRect().topLeft()), true, QString(), true});
                }
                if (!_footer.isEmpty()) {
                    out.push_back({QStringLiteral("file-preview-showing-") + _fileId, footerRect(), false, _footer,
                                   true});
                    out.push_back({QStringLiteral("file-preview-download-") + _fileId, footerDownloadRect(), true,
                                   t ? t->filesDownload() : QString(), true});
                }
            }
        } else if (_case == AttachmentCase::image) {
            out.push_back({QStringLiteral("image-") + _fileId, box(), true, title(), true});
        } else if (_case == AttachmentCase::uploadingImage) {
            out.push_back({QStringLiteral("uploading-") + _fileId, box(), true, title(), true});
        } else if (_case == AttachmentCase::video || _case == AttachmentCase::pendingVideo) {
            const bool ready = _info && _info->status == FileStatus::ready;
            out.push_back({QStringLiteral("video-") + _fileId, box(), ready, title(), true});
        }
        return out;
    }

    QString title() const {
        const AppLocalizations *t = texts();
        if (!t) return _info ? _info->fileName : QString();
        switch (_case) {
            case AttachmentCase::errorTile: return t->filesAttachment();
            case AttachmentCase::unavailable: return t->filesAttachmentUnavailable();
            case AttachmentCase::uploadingFile: return _info ? _info->fileName : QString();
            default: return _info ? shownFileName(*t, *_info) : t->filesAttachment();
        }
    }

    const AppLocalizations *texts() const { return _texts.get(); }

    void paint(QPainter &p, const QRectF &outer, const timeline::RowContentPaint &state) const override {
        const QRectF b = box().translated(outer.topLeft());
        const qreal dpr = state.devicePixelRatio > 0 ? state.devicePixelRatio : 1;
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        switch (_case) {
            case AttachmentCase::placeholder: paintAttachmentPlaceholder(p, b, _tint, 0); break;
            case AttachmentCase::image:
            case AttachmentCase::uploadingImage:
            case AttachmentCase::video:
            case AttachmentCase::pendingVideo: paintPicture(p, b, dpr, state); break;
            default: paintTile(p, b, state); break;
        }
        if (_code) {
            _code->paint(p, codeRect().translated(outer.topLeft()).topLeft());
            if (!_footer.isEmpty()) {
                QFont f = _font;
                f.setPixelSize(12);
                p.setFont(f);
                QColor muted = _variant;
                p.setPen(muted);
                const QRectF line = footerRect().translated(outer.topLeft());
                const QString lead = _footer + QStringLiteral(" \u00b7 ");
                p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, lead);
                p.setPen(_primary);
                p.drawText(footerDownloadRect().translated(outer.topLeft()), Qt::AlignLeft | Qt::AlignVCenter,
                           _texts->filesDownload());
            }
        }
        p.restore();
    }

    void paintPicture(QPainter &p, const QRectF &b, qreal dpr, const timeline::RowContentPaint &state) const {
        QPainterPath clip;
        clip.addRoundedRect(b, 8, 8);
        p.setClipPath(clip);
        const std::optional<QString> hash = _info ? _info->blurhash : std::nullopt;
        const bool video = _case == AttachmentCase::video || _case == AttachmentCase::pendingVideo;
        paintBlurhashPlaceholder(p, b, hash, video ? QColor(0x1E, 0x1E, 0x1E) : _muted);
        const bool ready = _info && _info->status == FileStatus::ready;
        if (ready && _source->_pictures && _source->_container) {
            const QSize pixels = (b.size() * dpr).toSize();
            const FileImage image =
                video ? cachedOrRemoteThumbnail() : previewImageOf(_source->_container, _fileId);
            const QImage picture = _source->_pictures->picture(image, pixels);
            if (!picture.isNull()) {
                drawCover(p, b, picture);
            } else if (_source->_pictures->state(image, pixels) == FilePictures::State::failed && !video) {
                paintBrokenImage(p, b, _variant);
            }
        }
        if (video) {
            paintPlay(p, b.center());
        } else if (!ready && !uploadFailed()) {
            // Still uploading: the small spinner badge 6 from the end and the bottom.
            const bool rtl = _direction == Qt::RightToLeft;
            const QRectF badge(rtl ? b.left() + 6 : b.right() - 6 - 22, b.bottom() - 6 - 22, 22, 22);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 115));
            p.drawEllipse(badge);
            paintSpinner(p, badge.adjusted(4, 4, -4, -4), Qt::white, std::nullopt, 0);
        }
        if (state.hoverKey == QStringLiteral("image-") + _fileId) p.fillRect(b, QColor(0, 0, 0, 20));
    }

    // An outbox entry that failed keeps its picture but loses the spinner.
    bool uploadFailed() const {
        if (!_source->_queued) return false;
        const std::optional<QueuedUploadView> q = _source->_queued->queued(_fileId);
        return q && q->failed;
    }

    FileImage cachedOrRemoteThumbnail() const {
        std::shared_ptr<CachedFiles> cached;
        try {
            cached = _source->_container->read(cachedFilesProvider);
        } catch (...) {
        }
        if (cached) return cachedFileImage(_fileId, cached, CachedImageKind::thumbnail);
        return remoteThumbnailImage(_fileId, _source->_container->read(fileRepositoryProvider),
                                    _source->_container->read(fileDownloadsProvider));
    }

    static void drawCover(QPainter &p, const QRectF &rect, const QImage &picture) {
        const QSizeF source = picture.size();
        const qreal scale = std::max(rect.width() / source.width(), rect.height() / source.height());
        const QSizeF shown(rect.width() / scale, rect.height() / scale);
        const QRectF crop(QPointF((source.width() - shown.width()) / 2, (source.height() - shown.height()) / 2),
                          shown);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(rect, picture, crop);
    }

    static void paintPlay(QPainter &p, QPointF c) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 140));
        p.drawEllipse(c, 24, 24);
        p.setBrush(Qt::white);
        p.drawPolygon(QPolygonF{c + QPointF(-7, -11), c + QPointF(12, 0), c + QPointF(-7, 11)});
    }

    void paintTile(QPainter &p, const QRectF &b, const timeline::RowContentPaint &state) const {
        QColor border = _tint;
        border.setAlphaF(0.3);
        if (openable() && state.hoverKey == QStringLiteral("file-") + _fileId) {
            QColor hover = _tint;
            hover.setAlphaF(0.06);
            p.setPen(Qt::NoPen);
            p.setBrush(hover);
            p.drawRoundedRect(b, 8, 8);
        }
        p.setPen(QPen(border, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(b.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        const bool rtl = _direction == Qt::RightToLeft;
        const QRectF icon = rtl ? QRectF(b.right() - 12 - 28, b.center().y() - 16, 28, 32)
                                : QRectF(b.left() + 12, b.center().y() - 16, 28, 32);
        if (_case == AttachmentCase::unavailable) {
            paintBrokenImage(p, icon, _tint);
        } else {
            paintFileIcon(p, icon, _info ? _info->fileName : QString(),
                          _info ? std::optional<QString>(_info->contentType) : std::nullopt, _tint);
        }
        const QRectF placedDownload = downloadRect().translated(b.topLeft() - box().topLeft());
        const qreal textLeft = rtl ? (openable() ? placedDownload.right() + 8 : b.left() + 12) : icon.right() + 10;
        const qreal textRight = rtl ? icon.left() - 10 : (openable() ? placedDownload.left() - 8 : b.right() - 12);
        QFont titleFont = _font;
        titleFont.setWeight(QFont::DemiBold);
        const std::optional<QString> &sub = _subtitle;
        const QFontMetricsF tm(titleFont);
        QFont small = _font;
        small.setPixelSize(std::max(10, (_font.pixelSize() > 0 ? _font.pixelSize() : 14) - 2));
        const QFontMetricsF sm(small);
        const qreal textW = std::max<qreal>(10, textRight - textLeft);
        const qreal total = tm.height() + (sub ? sm.height() + 2 : 0);
        qreal y = b.center().y() - total / 2;
        p.setFont(titleFont);
        p.setPen(_tint);
        const Qt::Alignment align = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        p.drawText(QRectF(textLeft, y, textW, tm.height()), align, tm.elidedText(title(), Qt::ElideRight, textW));
        y += tm.height() + 2;
        if (sub) {
            QColor subColor = _tint;
            subColor.setAlphaF(0.8);
            p.setFont(small);
            p.setPen(subColor);
            p.drawText(QRectF(textLeft, y, textW, sm.height()), align, sm.elidedText(*sub, Qt::ElideRight, textW));
        }
        if (openable()) {
            const QRectF d = downloadRect().translated(b.topLeft() - box().topLeft());
            const bool downloading = _source->_downloads.contains(_fileId);
            if (downloading || _source->_opening.contains(_fileId)) {
                const std::optional<double> fraction =
                    downloading ? _source->_downloads.value(_fileId) : std::optional<double>();
                paintSpinner(p, QRectF(d.center().x() - 10, d.center().y() - 10, 20, 20), _tint, fraction, 0);
            } else {
                if (state.hoverKey == QStringLiteral("download-") + _fileId) {
                    QColor hover = _tint;
                    hover.setAlphaF(0.1);
                    p.setPen(Qt::NoPen);
                    p.setBrush(hover);
                    p.drawEllipse(d);
                }
                paintDownloadGlyph(p, d, _tint);
            }
        }
    }

    void activate(const QString &key, QWidget *host) override {
        ProviderContainer *container = _source->_container;
        if (!container) return;
        QPointer<AttachmentRowContents> source(_source);
        const QString fileId = _fileId;
        const QString messageId = _messageId;
        if (key == QStringLiteral("download-") + fileId) {
            if (source->_downloads.contains(fileId) || source->_opening.contains(fileId)) return;
            source->setProgress(messageId, fileId, std::nullopt);
            auto progress = [source, messageId, fileId](double fraction) {
                if (source) source->setProgress(messageId, fileId, fraction);
            };
            runDownload(source, host, container, messageId, fileId, progress);
        } else if (key == QStringLiteral("file-") + fileId && openable()) {
            if (source->_downloads.contains(fileId) || source->_opening.contains(fileId)) return;
            runOpen(source, host, container, messageId, fileId);
        } else if (key == QStringLiteral("file-preview-copy-") + fileId && _code && _preview) {
            const std::optional<QString> copied =
                _preview->shownLines < _preview->totalLines
                    ? std::optional<QString>(_texts->filesPreviewCopied(_preview->shownLines))
                    : std::nullopt;
            showToast(host, _code->copyToClipboard(copied));
        } else if (key == QStringLiteral("file-preview-toggle-") + fileId && _code) {
            if (source->_expandedPreviews.contains(fileId)) source->_expandedPreviews.remove(fileId);
            else source->_expandedPreviews.insert(fileId);
            Q_EMIT source->changed(messageId);
        } else if (key == QStringLiteral("file-preview-download-") + fileId) {
            downloadFile(host, container, fileId);
        } else if (key == QStringLiteral("image-") + fileId && _info) {
            showImageViewer(host, container, *_info);
        } else if (key == QStringLiteral("uploading-") + fileId) {
            showPhotoViewer(host, container, QList<MessagePhoto>{MessagePhoto{fileId, std::nullopt}}, 0);
        } else if (key == QStringLiteral("video-") + fileId) {
            // Played by the desktop's player from an inline link until videos play in place.
            openFile(host, container, fileId, true);
        }
    }

    static QCoro::Task<void> runDownload(QPointer<AttachmentRowContents> source, QWidget *host,
                                         ProviderContainer *container, QString messageId, QString fileId,
                                         std::function<void(double)> progress) {
        auto downloading = downloadFile(host, container, fileId, progress);
        co_await std::move(downloading);
        if (!source) co_return;
        source->_downloads.remove(fileId);
        Q_EMIT source->changed(messageId);
    }

    static QCoro::Task<void> runOpen(QPointer<AttachmentRowContents> source, QWidget *host,
                                     ProviderContainer *container, QString messageId, QString fileId) {
        source->_opening.insert(fileId);
        Q_EMIT source->changed(messageId);
        auto opening = openFile(host, container, fileId);
        co_await std::move(opening);
        if (!source) co_return;
        source->_opening.remove(fileId);
        Q_EMIT source->changed(messageId);
    }

    QString accessibleText() const override {
        if (_preview && _texts && _info) {
            return title() + QStringLiteral(", ") + _texts->filesPreviewLabel(_info->fileName, _preview->totalLines);
        }
        return title();
    }

private:
    AttachmentRowContents *_source;
    QString _messageId;
    QString _fileId;
    AttachmentCase _case;
    std::optional<FileInfo> _info;
    Qt::LayoutDirection _direction;
    QColor _tint = Qt::black;
    QColor _muted = QColor(0xE0, 0xE0, 0xE0);
    QColor _variant = Qt::darkGray;
    QColor _primary = Qt::blue;
    QFont _font;
    QSizeF _box;
    std::optional<TextPreview> _preview;
    std::shared_ptr<AppLocalizations> _texts;
    std::optional<QString> _subtitle;
    std::unique_ptr<CodeBlockLayout> _code;
    QString _footer;
};

AttachmentRowContents::AttachmentRowContents(ProviderContainer *container)
    : _container(container), _facts(std::make_shared<FileFactsWatch>(container)) {
    if (_container) {
        try {
            _pictures = _container->read(filePicturesProvider);
            _queued = _container->read(queuedUploadSourceProvider);
        } catch (...) {
        }
        QPointer<AttachmentRowContents> self(this);
        _online = _container->listen<ConnectivityState>(
            connectivityProvider,
            [self](const ConnectivityState &state) {
                // Pictures that failed try again once the connection is back.
                if (!self || state != ConnectivityState::online || self->_failedImages.isEmpty()) return;
                self->_failedImages.clear();
                Q_EMIT self->changed(QString());
            },
            false);
    }
    connect(_facts.get(), &FileFactsWatch::factsChanged, this, [this](const QString &fileId) {
        if (const auto it = _messageOfFile.constFind(fileId); it != _messageOfFile.constEnd()) Q_EMIT changed(*it);
    });
    if (_pictures) {
        connect(_pictures.get(), &FilePictures::pictureReady, this, [this](const QString &) { Q_EMIT repaintWanted({}); });
        connect(_pictures.get(), &FilePictures::pictureFailed, this, [this](const QString &key) {
            // With the device's cache a picture that cannot be shown becomes its file tile.
            for (auto it = _messageOfFile.constBegin(); it != _messageOfFile.constEnd(); ++it) {
                if (key == QStringLiteral("CachedFileImage(") + it.key() + QStringLiteral(", preview)")) {
                    _failedImages.insert(it.key());
                    Q_EMIT changed(it.value());
                    return;
                }
            }
            Q_EMIT repaintWanted({});
        });
    }
}

AttachmentRowContents::~AttachmentRowContents() = default;

std::vector<std::shared_ptr<timeline::RowContent>> AttachmentRowContents::contentsFor(
    const Message &message, qreal width, const timeline::RowContentEnv &env) {
    if (env.deleted || !message.fileId || message.fileId->isEmpty() || !message.photos.isEmpty()) return {};
    const QString fileId = *message.fileId;
    _messageOfFile.insert(fileId, message.id);
    const FileFacts facts = _facts->facts(fileId);
    std::optional<FileInfo> &remembered = _rememberedVideos[fileId];
    AttachmentCase kind = attachmentCaseOf(facts, remembered);
    std::optional<FileInfo> info = kind == AttachmentCase::pendingVideo ? remembered : facts.info;
    if (kind == AttachmentCase::image && _failedImages.contains(fileId)) kind = AttachmentCase::file;
    std::optional<TextPreview> preview;
    if (kind == AttachmentCase::file && info && showsTextPreview(*info)) preview = previewFor(message.id, *info);
    return {std::make_shared<AttachmentRowContent>(this, message.id, fileId, kind, info, env,
                                                   std::min(env.bubbleWidth > 0 ? env.bubbleWidth : width, width),
                                                   preview)};
}

std::optional<TextPreview> AttachmentRowContents::previewFor(const QString &messageId, const FileInfo &row) {
    std::shared_ptr<TextPreviewMemory> memory;
    try {
        memory = _container ? _container->read(textPreviewMemoryProvider) : nullptr;
    } catch (...) {
    }
    if (const auto it = _previews.constFind(row.id); it != _previews.constEnd()) {
        if (*it && memory) memory->remember(row.id, **it);
        return *it;
    }
    _previews.insert(row.id, std::nullopt);
    readPreview(QPointer<AttachmentRowContents>(this), messageId, row);
    // Shown before: at once, while it is read again.
    return memory ? memory->recall(row.id) : std::nullopt;
}

QCoro::Task<void> AttachmentRowContents::readPreview(QPointer<AttachmentRowContents> self, QString messageId,
                                                     FileInfo row) {
    std::optional<TextPreview> preview;
    try {
        auto loading = loadTextPreview(self->_container, row);
        preview = co_await std::move(loading);
    } catch (...) {
        // A preview that cannot be read shows nothing; the tile still works.
        logSafe(QStringLiteral("files: no text preview"), std::current_exception());
    }
    if (!self || !preview) co_return;
    self->_previews.insert(row.id, preview);
    Q_EMIT self->changed(messageId);
}

void AttachmentRowContents::setProgress(const QString &messageId, const QString &fileId,
                                        std::optional<double> fraction) {
    const auto it = _downloads.constFind(fileId);
    if (it != _downloads.constEnd() && it->has_value() && fraction && std::abs(**it - *fraction) < 0.01) return;
    _downloads.insert(fileId, fraction);
    ++_progressRebuilds;
    Q_EMIT repaintWanted(messageId);
    Q_EMIT changed(messageId);
}

}  // namespace vantery::files
