#include "vantery/features/messages/presentation/timeline/attachment_row_contents.h"

#include <QtCore/QPointer>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <cmath>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/files/signed_download.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/files/application/cached_files.h"
#include "vantery/features/files/data/file_repository.h"
#include "vantery/features/files/presentation/file_opening.h"
#include "vantery/features/files/presentation/image_attachment.h"
#include "vantery/features/files/presentation/photo_viewer.h"
#include "vantery/features/files/presentation/queued_uploads.h"
#include "vantery/features/files/presentation/video/video_player_frame.h"
#include "vantery/core/media/player_slot.h"
#include "vantery/features/messages/presentation/body/code_block_layout.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::timeline {

using namespace vantery::files;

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

class AttachmentRowContent final : public RowContent {
public:
    AttachmentRowContent(AttachmentRowContents *source, QString messageId, QString fileId, AttachmentCase kind,
                         std::optional<FileInfo> info, const RowContentEnv &env, qreal width,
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

    RowContentPlace place() const override { return RowContentPlace::inBubble; }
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

    std::vector<RowContentPart> parts() const override {
        std::vector<RowContentPart> out;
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

    void paint(QPainter &p, const QRectF &outer, const RowContentPaint &state) const override {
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

    void paintPicture(QPainter &p, const QRectF &b, qreal dpr, const RowContentPaint &state) const {
        QPainterPath clip;
        clip.addRoundedRect(b, 8, 8);
        p.setClipPath(clip);
        const std::optional<QString> hash = _info ? _info->blurhash : std::nullopt;
        const bool video = _case == AttachmentCase::video || _case == AttachmentCase::pendingVideo;
        paintBlurhashPlaceholder(p, b, hash, video ? QColor(0x1E, 0x1E, 0x1E) : _muted);
        const bool ready = _info && _info->status == FileStatus::ready;
        if (ready && _movie) {
            // A small GIF or WebP plays in place; its first frame stands until it runs.
            const QImage frame = _movie->play();
            if (!frame.isNull()) {
                drawCover(p, b, frame);
                return;
            }
        }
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
            if (_info && _info->durationMs && *_info->durationMs > 0) {
                // The length at the bottom end corner.
                QFont small = _font;
                small.setPixelSize(11);
                p.setFont(small);
                const QString clock = videoClockText(*_info->durationMs);
                const QFontMetricsF fm(small);
                const qreal w = fm.horizontalAdvance(clock) + 8;
                const bool rtl = _direction == Qt::RightToLeft;
                const QRectF badge(rtl ? b.left() + 6 : b.right() - 6 - w, b.bottom() - 6 - 16, w, 16);
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(0, 0, 0, 150));
                p.drawRoundedRect(badge, 4, 4);
                p.setPen(Qt::white);
                p.drawText(badge, Qt::AlignCenter, clock);
            }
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

    void paintTile(QPainter &p, const QRectF &b, const RowContentPaint &state) const {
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

    std::vector<RowWidgetSlot> widgetSlots() const override {
        const bool video = _case == AttachmentCase::video && _info && _info->status == FileStatus::ready;
        if (!video || !_source->_playing.contains(_fileId) || !_source->_container) return {};
        RowWidgetSlot slot;
        slot.key = QStringLiteral("video-player-") + _fileId;
        slot.kind = QStringLiteral("video-player");
        slot.rect = box();
        slot.reusable = false;
        ProviderContainer *container = _source->_container;
        const FileInfo info = *_info;
        slot.make = [container, info](QWidget *parent) -> QWidget * {
            std::shared_ptr<VideoSources> sources = container->read(videoSourcesProvider);
            std::shared_ptr<PlayerSlot> players = container->read(playerSlotProvider);
            auto *frame = new VideoPlayerFrame(sources, info, players, parent);
            QObject::connect(frame, &VideoPlayerFrame::fullScreenWanted, frame, [frame, sources, info, players](bool on) {
                if (on) showVideoFullscreen(frame, sources, info, players);
            });
            frame->play();
            frame->setFocus();
            return frame;
        };
        slot.bind = [](QWidget *) {};
        QPointer<AttachmentRowContents> source(_source);
        const QString fileId = _fileId;
        slot.released = [source, fileId] {
            // Left the screen: the poster again, and nothing plays.
            if (source) source->_playing.remove(fileId);
        };
        return {slot};
    }

    void setMovie(std::shared_ptr<SharedMovie> movie) {
        _movie = std::move(movie);
        if (_movie) _movie->hold(this);
    }
    ~AttachmentRowContent() override {
        if (_movie) _movie->drop(this);
    }
    void hidden() override {
        if (_movie) _movie->drop(this);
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
        } else if (key == QStringLiteral("video-") + fileId && _info && _info->status == FileStatus::ready) {
            // The row takes a live player in place of its poster.
            source->_playing.insert(fileId);
            Q_EMIT source->changed(messageId);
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
    std::shared_ptr<SharedMovie> _movie;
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

std::vector<std::shared_ptr<RowContent>> AttachmentRowContents::contentsFor(
    const Message &message, qreal width, const RowContentEnv &env) {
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
    auto content = std::make_shared<AttachmentRowContent>(
        this, message.id, fileId, kind, info, env, std::min(env.bubbleWidth > 0 ? env.bubbleWidth : width, width),
        preview);
    if (kind == AttachmentCase::image && info && animatesInTimeline(*info)) {
        const QSizeF box = content->size() - QSizeF(0, 4);
        content->setMovie(movieFor(message.id, *info, box.toSize()));
    }
    return {content};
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

std::shared_ptr<SharedMovie> AttachmentRowContents::movieFor(const QString &messageId, const FileInfo &row,
                                                             QSize box) {
    if (!_container) return nullptr;
    const QString slot = row.id + u'/' + QString::number(box.width()) + u'x' + QString::number(box.height());
    bool created = false;
    std::shared_ptr<SharedMovie> movie = _movies.movie(slot, &created);
    if (created) loadMovie(QPointer<AttachmentRowContents>(this), messageId, slot, fullImageOf(_container, row.id), box);
    return movie->failed() ? nullptr : movie;
}

QCoro::Task<void> AttachmentRowContents::loadMovie(QPointer<AttachmentRowContents> self, QString messageId,
                                                   QString slot, FileImage image, QSize box) {
    QByteArray bytes;
    try {
        auto loading = image.load();
        bytes = co_await std::move(loading);
    } catch (...) {
        logSafe(QStringLiteral("files: animated picture not loaded"), std::current_exception());
    }
    if (!self) co_return;
    std::shared_ptr<SharedMovie> movie = self->_movies.movie(slot);
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    auto scaled = [box, dpr](QSize frame) { return frame.scaled(box * dpr, Qt::KeepAspectRatioByExpanding); };
    QPointer<AttachmentRowContents> guard = self;
    if (bytes.isEmpty() ||
        !movie->open(bytes, scaled, self, [guard, messageId] {
            if (guard) Q_EMIT guard->repaintWanted(messageId);
        })) {
        movie->fail();
    }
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

}  // namespace vantery::timeline
