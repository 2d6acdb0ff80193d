/*
 * Turns a message's file, or the files of a send that is not stored yet, into row contents that a
 * timeline can measure, paint and activate. AttachmentRowContents picks a case from the file's
 * facts, gathers its preview, movie or pending upload, and builds an AttachmentRowContent, which
 * fixes its box, texts and colours on construction and answers size, parts and paint from them.
 * State that must survive a rebuild, such as running downloads, playing videos and failed
 * pictures, lives in AttachmentRowContents, keyed by file id. A click reaches activate, which
 * opens something or changes that state and emits changed with the message id so the row can be
 * built again. Asynchronous work holds the source by QPointer and tests it after waiting.
 */
#include "vantery/features/messages/presentation/timeline/attachment_row_contents.h"

#include <QtCore/QPointer>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cmath>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/file_cache/db_file_cache.h"
#include "vantery/core/files/signed_download.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/media/player_slot.h"
#include "vantery/core/media/video_compressions.h"
#include "vantery/core/media/video_providers.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/outbox/blobs/outbox_files_provider.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/shown_text_paint.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/files/application/cached_files.h"
#include "vantery/features/files/application/upload_progress.h"
#include "vantery/features/files/data/file_repository.h"
#include "vantery/features/files/presentation/file_opening.h"
#include "vantery/features/files/presentation/image_attachment.h"
#include "vantery/features/files/presentation/message_video.h"
#include "vantery/features/files/presentation/photo_viewer.h"
#include "vantery/features/files/presentation/queued_uploads.h"
#include "vantery/features/files/presentation/video/pending_video.h"
#include "vantery/features/files/presentation/video/video_player_frame.h"
#include "vantery/features/messages/application/timeline/unsent_files.h"
#include "vantery/features/messages/data/queued_uploads.h"
#include "vantery/features/messages/presentation/body/code_block_layout.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/orgs/application/presence_state.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::timeline {

using namespace vantery::files;

// ----- The row content -----

namespace {

// The gap above the box, used a second time between the box and the code block.
constexpr qreal kTop = 4;
constexpr qreal kTileHeight = 56;
constexpr qreal kTileMaxWidth = 320;
constexpr qreal kStatusHeight = 28;  // 4 above, the line, 4, the bar
constexpr qreal kCompressingTileHeight = 72;

// The cases that are tiles by their kind alone. A pending video can be drawn by paintTile too, but
// that depends on its state and is decided by pendingTile, so it takes its own branch in parts.
bool isTile(AttachmentCase c) {
    return c == AttachmentCase::errorTile || c == AttachmentCase::unavailable || c == AttachmentCase::file ||
           c == AttachmentCase::uploadingFile;
}

}  // namespace

// One attachment as it stands at one layout. contentsFor makes a new object at each call, so
// anything that has to outlast a rebuild belongs in _source, which is a plain pointer this object
// does not own.
class AttachmentRowContent final : public RowContent {
public:
    AttachmentRowContent(AttachmentRowContents *source, QString messageId, QString fileId, AttachmentCase kind,
                         std::optional<FileInfo> info, const RowContentEnv &env, qreal width,
                         std::optional<TextPreview> preview, std::optional<PendingVideoState> pending = std::nullopt)
        : _source(source),
          _messageId(std::move(messageId)),
          _fileId(std::move(fileId)),
          _case(kind),
          _info(std::move(info)),
          _direction(env.direction),
          _preview(std::move(preview)),
          _pending(std::move(pending)) {
        // Without formats _texts stays null and there are no subtitles. Later methods either test
        // it or rely on something built only when it was set, such as _code.
        if (env.formats) {
            _texts = std::make_shared<AppLocalizations>(env.formats->l10n());
            if (_case == AttachmentCase::file && _info) _subtitle = env.formats->fileSize(_info->sizeBytes);
        }
        // Nothing uploads while offline: the file waits, and says so.
        if (_case == AttachmentCase::uploadingFile && _texts) {
            _subtitle = source && source->_offline ? _texts->filesWaitingToSend() : _texts->filesUploading();
        }
        // Compression is tested before upload, so a video that has both numbers reports the
        // compression. With neither there is no percentage to give, and the plain uploading text
        // is used.
        if (_pending && _texts && env.formats) {
            if (_pending->compression) {
                _status = _texts->filesVideoCompressing(env.formats->percent(*_pending->compression));
            } else if (_pending->upload) {
                _status = _texts->filesVideoUploading(env.formats->percent(*_pending->upload));
            } else {
                _status = _texts->filesUploading();
            }
            // Only the tile has a subtitle line. A poster shows the same words from _status, below
            // its picture.
            if (pendingTile()) _subtitle = _status;
        }
        if (env.theme) {
            // The tile has no fill of its own: on one's own bubble it takes the bubble's ink.
            _tint = env.mine ? QColor::fromRgba(AppTheme::onOwnBubble(*env.theme)) : env.theme->color(ColorRole::onSurface);
            _muted = env.theme->color(ColorRole::surfaceContainerHighest);
            _variant = env.theme->color(ColorRole::onSurfaceVariant);
            _primary = env.theme->color(ColorRole::primary);
        }
        _font = env.font;
        // At least 1, so that a row without a width yet does not produce a box of zero or negative
        // width.
        const qreal w = std::max<qreal>(1, width);
        switch (_case) {
            case AttachmentCase::placeholder: _box = QSizeF(std::min<qreal>(160, w), 48); break;
            case AttachmentCase::image:
            case AttachmentCase::uploadingImage: {
                QSizeF s = _info ? ImageAttachment::sizeOf(*_info) : ImageAttachment::sizeFor(std::nullopt);
                // A picture wider than the row shrinks in proportion: 400 by 300 with 200
                // available gets the height 300 * 200 / 400 = 150.
                if (s.width() > w) s = QSizeF(w, s.height() * w / s.width());
                _box = QSizeF(std::round(s.width()), std::round(s.height()));
                break;
            }
            case AttachmentCase::video:
            case AttachmentCase::pendingVideo: {
                if (pendingTile()) {
                    // The compressing tile is 16 higher to make room for the bar that
                    // paintPendingStatus draws 14 above its lower edge.
                    _box = QSizeF(std::min(kTileMaxWidth, w), _pending->compression ? kCompressingTileHeight
                                                                                     : kTileHeight);
                    break;
                }
                // The aspect comes from the file's own dimensions, then from the preview made on
                // this device, and 16 to 9 stands in when neither is known. Dividing as qreal
                // matters: whole-number division would turn 1280 / 720 into 1.
                std::optional<qreal> aspect = _info ? aspectOf(_info->width, _info->height) : std::nullopt;
                if (!aspect && _pending && _pending->preview && _pending->preview->hasSize()) {
                    aspect = qreal(*_pending->preview->width) / qreal(*_pending->preview->height);
                }
                QSizeF s = imageDisplaySize(aspect, 16.0 / 9.0);
                if (s.width() > w) s = QSizeF(w, s.height() * w / s.width());
                _box = QSizeF(std::round(s.width()), std::round(s.height()));
                break;
            }
            default: _box = QSizeF(std::min(kTileMaxWidth, w), kTileHeight); break;
        }
        // _info is read here without a test because contentsFor makes a preview only for a file
        // whose info it has. A caller that passes a preview must pass the info as well.
        if (_preview && env.theme && _texts) {
            // The file's first lines under its tile, in the timeline's code block.
            _code = std::make_unique<CodeBlockLayout>(_preview->text, textPreviewLanguage(_info->fileName.written()),
                                                      15, CodeBlockStyle::of(*env.theme, env.font), *_texts);
            // Whether the block is unfolded is remembered in _source, as this object is replaced
            // on a rebuild. It is set before layout measures the block.
            if (_source->_expandedPreviews.contains(_fileId)) _code->setExpanded(true);
            _code->layout(std::min<qreal>(w, 560));
            // Only a preview that was cut gets a footer. An empty _footer is what footerRect,
            // parts and paint test to leave the line out.
            if (_preview->shownLines < _preview->totalLines) {
                _footer = _texts->filesPreviewShowing(_preview->shownLines, _preview->totalLines);
            }
        }
    }

    // Like the other rectangles here, this is relative to the content's top left corner, and paint
    // moves it by outer.topLeft(). Under a 56 high tile the block starts at 4 + 56 + 4 = 64.
    QRectF codeRect() const {
        return _code ? QRectF(0, kTop + _box.height() + kTop, _code->width(), _code->height()) : QRectF();
    }
    QRectF footerRect() const {
        if (!_code || _footer.isEmpty()) return {};
        return QRectF(12, codeRect().bottom() + 4, std::max<qreal>(0, _code->width() - 12), 20);
    }
    // The download words follow the footer text on the same line, so their place is found by
    // measuring that text with the separator in the 12 pixel font. paint draws with the same
    // string and size; a change in one place only would move the click area off the words.
    QRectF footerDownloadRect() const {
        if (footerRect().isEmpty()) return {};
        QFont f = _font;
        f.setPixelSize(12);
        const QFontMetricsF fm(f);
        const qreal x = footerRect().left() + fm.horizontalAdvance(_footer + QStringLiteral(" \u00b7 "));
        return QRectF(x, footerRect().top(), fm.horizontalAdvance(_texts->filesDownload()) + 4, 20);
    }

    // The sender's video before the server has it: shown from the device, its status under it.
    bool pendingPoster() const { return _pending && _pending->queued; }
    // Not on this device (or not known yet): a tile that says it is on its way.
    bool pendingTile() const { return _pending && !_pending->queued; }
    // A failed send loses its status line, and size then stops reserving the 28 below the box.
    bool showsStatus() const { return pendingPoster() && !_pending->queued->failed; }
    // Skips the first 4 of the reserved 28. paintPendingStatus spends the other 24 as 16 of text,
    // a gap of 4 and a bar of 4.
    QRectF statusRect() const { return QRectF(0, kTop + _box.height() + 4, _box.width(), kStatusHeight - 4); }
    // Empty unless a compression is running and there are texts; paintPendingStatus takes that
    // emptiness as its sign to draw no button. The width is the words plus 16. In a tile the
    // button is centred vertically, 8 in from the end side; under a poster it closes the status
    // line.
    QRectF cancelRect() const {
        if (!_pending || !_pending->compression || !_texts) return {};
        QFont f = _font;
        f.setPixelSize(12);
        const qreal w = QFontMetricsF(f).horizontalAdvance(_texts->filesVideoCompressCancel()) + 16;
        const bool rtl = _direction == Qt::RightToLeft;
        if (pendingTile()) {
            const QRectF b = box();
            return rtl ? QRectF(b.left() + 8, b.center().y() - 12, w, 24) : QRectF(b.right() - 8 - w, b.center().y() - 12, w, 24);
        }
        const QRectF line = statusRect();
        return rtl ? QRectF(line.left(), line.top(), w, 20) : QRectF(line.right() - w, line.top(), w, 20);
    }

    RowContentPlace place() const override { return RowContentPlace::inBubble; }
    bool replacesPhotos() const override { return _replacesPhotos; }
    // A file of a send not stored yet: its name, size and kind, waiting; nothing uploads it.
    void setUnsent(const AppFormats &formats) {
        if (_texts && _info) _subtitle = _texts->filesSizeWaitingToSend(formats.fileSize(_info->sizeBytes));
    }

    // Set for a message whose only photo is a video, which this content then shows in place of the
    // photo.
    void setReplacesPhotos(bool replaces) { _replacesPhotos = replaces; }
    QSizeF size() const override {
        // The status line and the code block do not meet in one content: contentsFor makes pending
        // state for videos and a preview for the file case. Returning here therefore cuts nothing
        // off.
        if (showsStatus()) return QSizeF(_box.width(), _box.height() + kTop + kStatusHeight);
        if (!_code) return QSizeF(_box.width(), _box.height() + kTop);
        const qreal bottom = footerRect().isEmpty() ? codeRect().bottom() : footerRect().bottom();
        return QSizeF(std::max(_box.width(), _code->width()), bottom);
    }

    // An unavailable or uploading file is a tile too, but cannot be opened. parts, paintTile and
    // activate all ask this method, so the button's area, its drawing and the action agree.
    bool openable() const { return _case == AttachmentCase::errorTile || _case == AttachmentCase::file; }
    QRectF box() const { return QRectF(QPointF(0, kTop), _box); }
    // The open button of a GIF: 24 square (a 16 icon), 2 in from the top end corner.
    QRectF openButtonRect() const {
        const QRectF b = box();
        return QRectF(_direction == Qt::RightToLeft ? b.left() + 2 : b.right() - 2 - 24, b.top() + 2, 24, 24);
    }

    // A square of 32, 8 in from the end side. In a 320 by 56 tile read left to right it starts at
    // x = 320 - 8 - 32 = 280 and y = 32 - 16 = 16, because the box itself begins at 4.
    QRectF downloadRect() const {
        const QRectF b = box();
        const QRectF r(b.right() - 8 - 32, b.center().y() - 16, 32, 32);
        return _direction == Qt::RightToLeft ? QRectF(b.left() + 8, r.top(), 32, 32) : r;
    }

    // Each key is a prefix for the action followed by the file id. activate and the hover tests in
    // the paint methods build the same strings, so a prefix changed here has to change there too.
    std::vector<RowContentPart> parts() const override {
        std::vector<RowContentPart> out;
        const AppLocalizations *t = texts();
        if (isTile(_case)) {
            out.push_back({QStringLiteral("file-") + _fileId, box(), openable(), title(), true});
            if (openable()) {
                // Downloading and opening both make the file busy, but the tooltip speaks of
                // downloading for the first alone.
                const bool busy = _source->_downloads.contains(_fileId) || _source->_opening.contains(_fileId);
                const QString tip = t ? (_source->_downloads.contains(_fileId) ? t->filesDownloading()
                                                                                 : t->filesDownload())
                                      : QString();
                out.push_back({QStringLiteral("download-") + _fileId, downloadRect(), true, tip, !busy});
            }
            if (_code) {
                out.push_back({QStringLiteral("file-preview-") + _fileId, codeRect(), false, QString(), true});
                // The code block reports its button rectangles in its own coordinates; adding the
                // block's corner brings them into the content's.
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
        } else if (_case == AttachmentCase::image && _movie) {
            // A GIF that plays in place: its open button, shown on hover, opens the viewer.
            out.push_back({QStringLiteral("animated-image-") + _fileId, box(), true, title(), true});
            out.push_back({QStringLiteral("animated-image-open-") + _fileId, openButtonRect(), true,
                           t ? t->gifsOpen() : QString(), true});
        } else if (_case == AttachmentCase::image) {
            out.push_back({QStringLiteral("image-") + _fileId, box(), true, title(), true});
        } else if (_case == AttachmentCase::uploadingImage) {
            out.push_back({QStringLiteral("uploading-") + _fileId, box(), true, title(), true});
        } else if (pendingTile()) {
            // A tile that is not compressing borrows the prefix of a file tile. activate does
            // nothing for it, since openable is false for the video cases.
            const QString key = _pending->compression ? QStringLiteral("video-compressing-") : QStringLiteral("file-");
            out.push_back({key + _fileId, box(), false, title(), true});
            if (_pending->compression) {
                out.push_back({QStringLiteral("video-compress-cancel-") + _fileId, cancelRect(), true,
                               t ? t->filesVideoCompressCancelHint() : QString(), true});
            }
        } else if (_case == AttachmentCase::video || _case == AttachmentCase::pendingVideo) {
            // A video still queued on this device can be played before the server has it, so a
            // ready file or a pending poster is enough. activate tests the same pair.
            const bool ready = _info && _info->status == FileStatus::ready;
            out.push_back({QStringLiteral("video-") + _fileId, box(), ready || pendingPoster(), title(), true});
            if (showsStatus()) {
                out.push_back({QStringLiteral("video-status-") + _fileId, statusRect(), false, _status, true});
                if (_pending->compression) {
                    out.push_back({QStringLiteral("video-compress-cancel-") + _fileId, cancelRect(), true,
                                   t ? t->filesVideoCompressCancelHint() : QString(), true});
                }
            }
        }
        return out;
    }

    // The file's name as it is drawn and read: blanks collapsed, its extension kept.
    ShownText shownTitle() const {
        const AppLocalizations *t = texts();
        if (!t) return _info ? shownFileLine(_info->fileName, u"?") : ShownText();
        switch (_case) {
            // These first two cases do not look at _info, so they show the app's wording even when
            // the file's name is known.
            case AttachmentCase::errorTile:
                return ShownText::appWords(t->filesAttachment());
            case AttachmentCase::unavailable:
                return ShownText::appWords(t->filesAttachmentUnavailable());
            case AttachmentCase::uploadingFile:
                return _info ? shownFileLine(_info->fileName, t->filesAttachment())
                             : ShownText::appWords(t->filesAttachment());
            default:
                return _info ? shownFileName(*t, *_info) : ShownText::appWords(t->filesAttachment());
        }
    }
    QString title() const { return shownTitle().line(); }

    const AppLocalizations *texts() const { return _texts.get(); }

    // save and restore enclose everything because the helpers change pen, brush and font freely,
    // and paintPicture leaves a rounded clip behind.
    void paint(QPainter &p, const QRectF &outer, const RowContentPaint &state) const override {
        const QRectF b = box().translated(outer.topLeft());
        // The ratio multiplies the pixel size asked of the picture store, so a value of zero or
        // less is replaced by 1.
        const qreal dpr = state.devicePixelRatio > 0 ? state.devicePixelRatio : 1;
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        switch (_case) {
            case AttachmentCase::placeholder: paintAttachmentPlaceholder(p, b, _tint, 0); break;
            case AttachmentCase::image:
            case AttachmentCase::uploadingImage:
            case AttachmentCase::video:
            case AttachmentCase::pendingVideo:
                if (pendingTile()) {
                    paintTile(p, b, state);
                } else {
                    paintPicture(p, b, dpr, state);
                }
                break;
            default: paintTile(p, b, state); break;
        }
        if (_pending && (showsStatus() || pendingTile())) {
            // After a picture the clip still covers only the box, while the status line lies below
            // it. Without lifting the clip the line would not show.
            p.setClipping(false);
            paintPendingStatus(p, outer, state);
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
                // This must stay the string that footerDownloadRect measures, as the download
                // words are placed right after it.
                const QString lead = _footer + QStringLiteral(" \u00b7 ");
                p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, lead);
                p.setPen(_primary);
                p.drawText(footerDownloadRect().translated(outer.topLeft()), Qt::AlignLeft | Qt::AlignVCenter,
                           _texts->filesDownload());
            }
        }
        p.restore();
    }

    // The line under the sender's video, or the bar and Cancel inside its compressing tile.
    void paintPendingStatus(QPainter &p, const QRectF &outer, const RowContentPaint &state) const {
        const bool rtl = _direction == Qt::RightToLeft;
        QFont small = _font;
        small.setPixelSize(12);
        const QFontMetricsF fm(small);
        QColor text = _tint;
        text.setAlphaF(0.8);
        const QRectF cancel = cancelRect().translated(outer.topLeft());
        // The same precedence as for _status, so the bar and the words tell of the same step.
        const std::optional<double> value = _pending->compression ? _pending->compression : _pending->upload;
        QRectF bar;
        if (pendingTile()) {
            // A tile that is only uploading already carries its words as a subtitle; it has
            // neither a bar nor a button.
            if (!_pending->compression) return;
            // Under the tile's name and percentage.
            const QRectF b = box().translated(outer.topLeft());
            // 50 is where the tile's text begins: 12 of margin, 28 of icon and 10 of gap. Right to
            // left the same distance is taken from the other edge, and the bar's own 160 comes off
            // as well.
            const qreal left = rtl ? b.right() - 50 - 160 : b.left() + 50;
            bar = QRectF(left, b.bottom() - 14, 160, 4);
        } else {
            const QRectF line = statusRect().translated(outer.topLeft());
            // The text gives up the button's width plus 4 on the side where the button sits. On a
            // line from 0 to 300 read left to right, with a button 60 wide, the text runs from 0
            // to 236.
            const qreal textRight = cancel.isEmpty() ? line.right() : (rtl ? line.right() : cancel.left() - 4);
            const qreal textLeft = cancel.isEmpty() || !rtl ? line.left() : cancel.right() + 4;
            p.setFont(small);
            p.setPen(text);
            const qreal w = std::max<qreal>(10, textRight - textLeft);
            p.drawText(QRectF(textLeft, line.top(), w, 16), (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                       fm.elidedText(_status, Qt::ElideRight, w));
            // Without a number there is no bar, and only the words show.
            if (value) bar = QRectF(textLeft, line.top() + 20, w, 4);
        }
        if (!bar.isEmpty() && value) paintPendingProgress(p, bar, _tint, *value, rtl);
        if (!cancel.isEmpty()) {
            if (state.hoverKey == QStringLiteral("video-compress-cancel-") + _fileId) {
                QColor hover = _tint;
                hover.setAlphaF(0.1);
                p.setPen(Qt::NoPen);
                p.setBrush(hover);
                p.drawRoundedRect(cancel, 4, 4);
            }
            p.setFont(small);
            p.setPen(_tint);
            p.drawText(cancel, Qt::AlignCenter, _texts->filesVideoCompressCancel());
        }
    }

    // Paints from back to front: the blurhash or a flat ground, the poster from this device, then
    // the movie's frame or the stored picture, and last the play button and length or the upload
    // spinner. While one layer has nothing to draw yet, the one beneath it stays visible.
    void paintPicture(QPainter &p, const QRectF &b, qreal dpr, const RowContentPaint &state) const {
        QPainterPath clip;
        clip.addRoundedRect(b, 8, 8);
        p.setClipPath(clip);
        const std::optional<QString> hash = _info ? _info->blurhash : std::nullopt;
        const bool video = _case == AttachmentCase::video || _case == AttachmentCase::pendingVideo;
        paintBlurhashPlaceholder(p, b, hash, video ? QColor(0x1E, 0x1E, 0x1E) : _muted);
        const bool ready = _info && _info->status == FileStatus::ready;
        // The device's poster stands in only until the file is ready; from then on the picture
        // store provides the thumbnail.
        if (!ready && _pending && !_pending->poster.isNull()) drawCover(p, b, _pending->poster);
        if (ready && _movie) {
            // A small GIF or WebP plays in place; its first frame stands until it runs.
            const QImage frame = _movie->play();
            // With a frame in hand the method ends here, as the movie covers the box. A null frame
            // falls through to the stored still picture, so the box does not stay blank while the
            // movie gets going.
            if (!frame.isNull()) {
                drawCover(p, b, frame);
                if (!_movie->isRunning()) paintGifBadge(p, b);
                const QString open = QStringLiteral("animated-image-open-") + _fileId;
                if (state.hoverKey == open || state.hoverKey == QStringLiteral("animated-image-") + _fileId) {
                    const QRectF button = openButtonRect();
                    QPainterPath round;
                    round.addEllipse(button);
                    p.fillPath(round, QColor(0, 0, 0, state.hoverKey == open ? 160 : 115));
                    paintKitGlyph(p, button.adjusted(4, 4, -4, -4), KitGlyph::openInFull, Qt::white);
                }
                return;
            }
        }
        // A video listed in _failedPosters keeps its dark ground and is not asked for again until
        // the connection returns and the set is emptied.
        if (ready && _source->_pictures && _source->_container && !(video && _source->_failedPosters.contains(_fileId))) {
            // The size is in device pixels: a 160 by 90 box at a ratio of 2 asks for 320 by 180.
            // picture and state are given the same image and size, so both speak of the same
            // request.
            const QSize pixels = (b.size() * dpr).toSize();
            const FileImage image =
                video ? cachedOrRemoteThumbnail() : previewImageOf(_source->_container, _fileId);
            const QImage picture = _source->_pictures->picture(image, pixels);
            if (!picture.isNull()) {
                drawCover(p, b, picture);
            } else if (_source->_pictures->state(image, pixels) == FilePictures::State::failed && !video) {
                // Only for images. A video without a poster still has its play button on the dark
                // ground.
                paintBrokenImage(p, b, _variant);
            }
        }
        if (video) {
            paintPlay(p, b.center());
            // An unknown or zero length draws no badge.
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
            paintUploadingHint(p, badge, 0);
        }
        if (state.hoverKey == QStringLiteral("image-") + _fileId) p.fillRect(b, QColor(0, 0, 0, 20));
    }

    // An outbox entry that failed keeps its picture but loses the spinner.
    bool uploadFailed() const {
        if (!_source->_queued) return false;
        // A file the queue does not know counts as not failed, which leaves the spinner on.
        const std::optional<QueuedUploadView> q = _source->_queued->queued(_fileId);
        return q && q->failed;
    }

    // Prefers the cache on this device and falls back to a remote image when the cache provider
    // throws or gives nothing. These two kinds are the reason the pictureFailed handler compares
    // two different thumbnail keys.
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

    // Fills the rectangle and crops the overhang evenly. A 400 by 300 picture in a 200 by 200 box
    // has the scale max(0.5, 0.667) = 0.667, so 300 by 300 of it shows, starting at x = 50. The
    // picture must not be null, since its size is a divisor; the callers test that first.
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
        // The triangle reaches 7 to the left and 12 to the right because its mass lies near the
        // flat side. The corners' mean x is (-7 + 12 - 7) / 3, about -0.7, which looks centred in
        // the circle.
        p.drawPolygon(QPolygonF{c + QPointF(-7, -11), c + QPointF(12, 0), c + QPointF(-7, 11)});
    }

    // Also draws a pending video that is not on this device. openable is false for it, so it gets
    // no hover fill and no download button.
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
        // Half a pixel in, so that the line, which is 1 wide, lies inside the box and does not
        // straddle its edge.
        p.drawRoundedRect(b.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        const bool rtl = _direction == Qt::RightToLeft;
        const QRectF icon = rtl ? QRectF(b.right() - 12 - 28, b.center().y() - 16, 28, 32)
                                : QRectF(b.left() + 12, b.center().y() - 16, 28, 32);
        if (_case == AttachmentCase::unavailable) {
            paintBrokenImage(p, icon, _tint);
        } else {
            paintFileIcon(p, icon, _info ? _info->fileName.written() : QString(),
                          _info ? std::optional<QString>(_info->contentType) : std::nullopt, _tint);
        }
        // b has already been moved to the row's place while downloadRect is relative to the
        // content. The difference between the two corners is the shift to apply.
        const QRectF placedDownload = downloadRect().translated(b.topLeft() - box().topLeft());
        // In a 320 wide tile read left to right the text runs from 12 + 28 + 10 = 50 to 280 - 8 =
        // 272. Without a download button it may go on to 320 - 12 = 308.
        const qreal textLeft = rtl ? (openable() ? placedDownload.right() + 8 : b.left() + 12) : icon.right() + 10;
        const qreal textRight = rtl ? icon.left() - 10 : (openable() ? placedDownload.left() - 8 : b.right() - 12);
        QFont titleFont = _font;
        titleFont.setWeight(QFont::DemiBold);
        const std::optional<QString> &sub = _subtitle;
        const QFontMetricsF tm(titleFont);
        QFont small = _font;
        // Qt gives a pixel size of -1 for a font set in points; 14 then stands in and the second
        // line becomes 12. It does not go below 10.
        small.setPixelSize(std::max(10, (_font.pixelSize() > 0 ? _font.pixelSize() : 14) - 2));
        const QFontMetricsF sm(small);
        const qreal textW = std::max<qreal>(10, textRight - textLeft);
        // Title and subtitle are centred as one block with 2 between them. With heights of 18 and
        // 15 the block is 35 high and starts 10.5 below the top of a 56 high tile.
        const qreal total = tm.height() + (sub ? sm.height() + 2 : 0);
        qreal y = b.center().y() - total / 2;
        p.setFont(titleFont);
        p.setPen(_tint);
        const Qt::Alignment align = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        drawShown(p, QRectF(textLeft, y, textW, tm.height()), align, elidedFileName(tm, shownTitle(), textW));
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
                // The stored value is itself optional: a download that has not reported yet holds
                // no fraction, and opening never has one. The spinner then gets nullopt and no
                // share to show.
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

    // The row has a live player only while the file id is in _playing, which activate fills and
    // released empties. The file must also be ready, or be queued on this device.
    std::vector<RowWidgetSlot> widgetSlots() const override {
        const bool ready = _info && _info->status == FileStatus::ready;
        const bool video = _case == AttachmentCase::video && _info && (ready || pendingPoster());
        if (!video || !_source->_playing.contains(_fileId) || !_source->_container) return {};
        RowWidgetSlot slot;
        slot.key = QStringLiteral("video-player-") + _fileId;
        slot.kind = QStringLiteral("video-player");
        slot.rect = box();
        // The widget is built for this one file and bind does nothing, so a player handed to
        // another row would go on showing the first video.
        slot.reusable = false;
        ProviderContainer *container = _source->_container;
        const FileInfo info = *_info;
        // _pending is read without a test because a video that is not ready got past the check
        // above through pendingPoster, which means that both _pending and its queued value are
        // set.
        const std::optional<QueuedVideo> queued = ready ? std::nullopt : _pending->queued;
        // Captures the container pointer and copies of the values, not this, so making the widget
        // does not depend on this content still existing after a rebuild. The container has to
        // outlive the slot.
        slot.make = [container, info, queued](QWidget *parent) -> QWidget * {
            std::shared_ptr<VideoSources> sources;
            try {
                // A video still on this device plays from the device; an uploaded one from the
                // cache or a link.
                sources = queued ? container->read(queuedVideoSourcesProvider)(*queued)
                                 : container->read(videoSourcesProvider);
            } catch (...) {
                logSafe(QStringLiteral("video: no source"), std::current_exception());
            }
            // The session outlives the frame only while its full-screen page shows it.
            auto *frame = new VideoPlayerFrame(newVideoSession(*container, info, sources), parent);
            // Saving and opening elsewhere go by the file id, so they are offered only for a video
            // that is ready and not for one still queued on this device.
            if (!queued) {
                const QString id = info.id;
                QPointer<VideoPlayerFrame> guard(frame);
                frame->setShareActions([guard, container, id] {
                    if (guard) downloadFile(guard, container, id);
                },
                                       [guard, container, id] {
                                           if (guard) container->read(videoOpenInProvider)(guard, container, id);
                                       });
            }
            // A container that cannot tell the call state counts as not being in a call.
            frame->setInCall([container] {
                try {
                    return container->read(myInCallProvider);
                } catch (...) {
                    return false;
                }
            });
            try {
                // A call that starts mutes and pauses the video.
                QPointer<VideoPlayerFrame> guard(frame);
                auto calls = std::make_shared<ProviderSubscription>(container->listen<bool>(
                    myInCallProvider, [guard](const bool &inCall) {
                        if (guard && inCall) guard->callStarted();
                    }));
                // calls is a local and would end with this block, and the listening with it;
                // handing it to the frame keeps the subscription going.
                frame->keep(calls);
            } catch (...) {
                // No call state in this container: nothing to follow.
            }
            QObject::connect(frame, &VideoPlayerFrame::fullScreenWanted, frame, [frame, container](bool on) {
                if (on) showVideoFullscreen(frame, container->read(videoFullscreenPlatformProvider));
            });
            frame->play();
            frame->setFocus();
            return frame;
        };
        slot.bind = [](QWidget *) {};
        QPointer<AttachmentRowContents> source(_source);
        const QString fileId = _fileId;
        // The slot may be released after the source is gone, hence the guarded pointer and the
        // copied id. Once the id is taken out, widgetSlots offers no player at the next layout.
        slot.released = [source, fileId] {
            // Left the screen: the poster again, and nothing plays.
            if (source) source->_playing.remove(fileId);
        };
        return {slot};
    }

    // A movie is shared by the contents that show the same file at the same size, so each one
    // registers itself as a holder and must let go under the same pointer.
    void setMovie(std::shared_ptr<SharedMovie> movie) {
        _movie = std::move(movie);
        if (_movie) _movie->hold(this);
    }
    ~AttachmentRowContent() override {
        if (_movie) _movie->drop(this);
    }
    // _movie is kept after the drop, so the destructor drops the same holder once more.
    // SharedMovie::drop therefore has to accept a holder that has already let go.
    void hidden() override {
        if (_movie) _movie->drop(this);
    }

    // Takes the keys that parts hands out; an unknown key, or one whose conditions no longer hold,
    // has no effect. The source and ids are copied into locals because the callbacks and tasks
    // started here can outlast this object.
    void activate(const QString &key, QWidget *host) override {
        ProviderContainer *container = _source->_container;
        if (!container) return;
        QPointer<AttachmentRowContents> source(_source);
        const QString fileId = _fileId;
        const QString messageId = _messageId;
        if (key == QStringLiteral("download-") + fileId) {
            // A second click while the file is downloading or opening is dropped, so one file does
            // not run both at once.
            if (source->_downloads.contains(fileId) || source->_opening.contains(fileId)) return;
            // An entry without a fraction marks the download as begun, which shows the spinner and
            // blocks further clicks. runDownload takes the entry out at the end.
            source->setProgress(messageId, fileId, std::nullopt);
            auto progress = [source, messageId, fileId](double fraction) {
                if (source) source->setProgress(messageId, fileId, fraction);
            };
            // The returned task is not kept: a QCoro task starts at once and carries on by itself.
            // The guard, the ids and the callback are therefore passed by value.
            runDownload(source, host, container, messageId, fileId, progress);
        } else if (key == QStringLiteral("file-") + fileId && openable()) {
            if (source->_downloads.contains(fileId) || source->_opening.contains(fileId)) return;
            runOpen(source, host, container, messageId, fileId);
        } else if (key == QStringLiteral("file-preview-copy-") + fileId && _code && _preview) {
            // For a cut preview the message tells how many lines were copied. A whole one passes
            // nullopt and leaves the wording to the code block.
            const std::optional<QString> copied =
                _preview->shownLines < _preview->totalLines
                    ? std::optional<QString>(_texts->filesPreviewCopied(_preview->shownLines))
                    : std::nullopt;
            showToast(host, _code->copyToClipboard(copied));
        } else if (key == QStringLiteral("file-preview-toggle-") + fileId && _code) {
            if (source->_expandedPreviews.contains(fileId)) source->_expandedPreviews.remove(fileId);
            else source->_expandedPreviews.insert(fileId);
            // Folding changes the row's height, so a repaint would not do; the row has to be built
            // and measured again.
            Q_EMIT source->changed(messageId);
        } else if (key == QStringLiteral("file-preview-download-") + fileId) {
            downloadFile(host, container, fileId);
        } else if ((key == QStringLiteral("image-") + fileId || key == QStringLiteral("animated-image-") + fileId ||
                    key == QStringLiteral("animated-image-open-") + fileId) &&
                   _info) {
            showImageViewer(host, container, *_info);
        } else if (key == QStringLiteral("uploading-") + fileId) {
            // Needs no info, unlike the image keys above: the viewer gets a list holding just this
            // file and starts at index 0.
            showPhotoViewer(host, container, QList<MessagePhoto>{MessagePhoto{fileId, std::nullopt}}, 0);
        } else if (key == QStringLiteral("video-compress-cancel-") + fileId) {
            // Only tells the compressor; the outbox then holds the message for Retry.
            if (source->_compressions) source->_compressions->cancel(fileId);
        } else if (key == QStringLiteral("video-") + fileId && _info &&
                   (_info->status == FileStatus::ready || pendingPoster())) {
            // The row takes a live player in place of its poster.
            source->_playing.insert(fileId);
            // Makes the row lay out again, and widgetSlots then finds the id and supplies the
            // player.
            Q_EMIT source->changed(messageId);
        }
    }

    // Static, with everything passed in, because the content that started the download can be
    // destroyed while it waits; a member coroutine would then resume on a dead object. The source
    // is tested after the wait for the same reason.
    static QCoro::Task<void> runDownload(QPointer<AttachmentRowContents> source, QWidget *host,
                                         ProviderContainer *container, QString messageId, QString fileId,
                                         std::function<void(double)> progress) {
        auto downloading = downloadFile(host, container, fileId, progress);
        co_await std::move(downloading);
        if (!source) co_return;
        source->_downloads.remove(fileId);
        Q_EMIT source->changed(messageId);
    }

    // Opening reports no progress, so it is marked in _opening and not through setProgress.
    // Between insert and remove the tile shows a spinner and turns further clicks away.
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

    // The tile reads as it shows (the name and its size or state), the preview's buttons as they
    // are drawn; the rest as their tooltips say.
    std::vector<RowContentAccessiblePart> accessibleParts() const override {
        std::vector<RowContentAccessiblePart> out = RowContent::accessibleParts();
        const QString tile = QStringLiteral("file-") + _fileId;
        const bool listed = std::any_of(out.begin(), out.end(), [&](const auto &p) { return p.key == tile; });
        // A tile the base class has not listed is put first, so its name and state are read out
        // even when it cannot be clicked.
        if (isTile(_case) && !listed) out.insert(out.begin(), RowContentAccessiblePart{tile, title(), false, false});
        for (RowContentAccessiblePart &part : out) {
            // A tile titled report.pdf with the subtitle 2 MB is read as "report.pdf, 2 MB".
            if (part.key == tile && _subtitle && !_subtitle->isEmpty()) {
                part.name = title() + QStringLiteral(", ") + *_subtitle;
            }
        }
        // parts gives the copy and toggle buttons an empty text, so their names are added here
        // from what the code block shows.
        if (_code && _texts) {
            out.push_back({QStringLiteral("file-preview-copy-") + _fileId, _texts->messagesCodeCopy()});
            if (_code->collapsible()) out.push_back({QStringLiteral("file-preview-toggle-") + _fileId, _code->toggleText()});
        }
        return out;
    }

    // With a preview the label gives the file's total number of lines, not the number shown.
    QString accessibleText() const override {
        if (_preview && _texts && _info) {
            return title() + QStringLiteral(", ") +
                   _texts->filesPreviewLabel(isolatedName(title()), _preview->totalLines);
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
    // These four colours are fallbacks that hold when the environment carries no theme.
    QColor _tint = Qt::black;
    QColor _muted = QColor(0xE0, 0xE0, 0xE0);
    QColor _variant = Qt::darkGray;
    QColor _primary = Qt::blue;
    QFont _font;
    // Size only; box() sets it kTop below the content's origin.
    QSizeF _box;
    std::optional<TextPreview> _preview;
    std::shared_ptr<AppLocalizations> _texts;
    // Unset means a tile of one line, and paintTile then centres the title alone.
    std::optional<QString> _subtitle;
    std::unique_ptr<CodeBlockLayout> _code;
    QString _footer;
    // Null for an image that does not move. Its presence changes both the parts and the painting
    // of the image case.
    std::shared_ptr<SharedMovie> _movie;
    // Set for a video that is not ready yet. Whether queued is set inside it decides between a
    // poster with a status line and a plain tile.
    std::optional<PendingVideoState> _pending;
    bool _replacesPhotos = false;
    QString _status;
};

AttachmentRowContents::AttachmentRowContents(ProviderContainer *container)
    : _container(container), _facts(std::make_shared<FileFactsWatch>(container)) {
    if (_container) {
        // The providers are read in separate groups because a container may lack some of them. A
        // throw leaves the rest of its group null, and the code that uses these pointers tests
        // them first.
        try {
            _pictures = _container->read(filePicturesProvider);
            _queued = _container->read(queuedUploadProvider);
            _unsent = _container->read(messages::unsentFilesProvider);
        } catch (...) {
        }
        try {
            _compressions = _container->read(videoCompressionsProvider);
            _uploads = _container->read(uploadProgressProvider);
            _localPreviews = _container->read(localVideoPreviewsProvider);
        } catch (...) {
        }
        try {
            // Read once up front, so the first rows already know whether a file uploads or waits,
            // before any change is announced.
            _offline = _container->read(connectivityProvider) == ConnectivityState::offline;
        } catch (...) {
        }
        QPointer<AttachmentRowContents> self(this);
        _online = _container->listen<ConnectivityState>(
            connectivityProvider,
            [self](const ConnectivityState &state) {
                if (!self) return;
                // A queued file says whether it uploads or waits for the connection.
                const bool offline = state == ConnectivityState::offline;
                // Rows are rebuilt only when the offline state flips or there are failures to
                // retry, not at each notice from the connection.
                bool rebuild = offline != self->_offline;
                self->_offline = offline;
                // Pictures that failed try again once the connection is back.
                if (state == ConnectivityState::online &&
                    (!self->_failedImages.isEmpty() || !self->_failedPosters.isEmpty())) {
                    self->_failedImages.clear();
                    self->_failedPosters.clear();
                    rebuild = true;
                }
                // The connection is not a matter of one message, so the signal carries an empty
                // id.
                if (rebuild) Q_EMIT self->changed(QString());
            },
            false);
    }
    // Progress of either kind is passed on for all watched videos, without asking which of them
    // moved.
    if (_compressions) connect(_compressions.get(), &VideoCompressions::changed, this, [this] { tellPendingVideos(); });
    if (_uploads) connect(_uploads.get(), &UploadProgress::changed, this, [this] { tellPendingVideos(); });
    if (_localPreviews) {
        connect(_localPreviews.get(), &LocalVideoPreviews::changed, this, [this](const QString &fileId) {
            // The decoded poster goes first, so that the rebuild this triggers decodes the new
            // bytes and does not find the old image.
            _localPosters.remove(fileId);
            tellFileChanged(fileId);
        });
    }
    connect(_facts.get(), &FileFactsWatch::factsChanged, this, [this](const QString &fileId) {
        tellFileChanged(fileId);
    });
    if (_pictures) {
        // The box does not depend on the loaded picture, so a repaint is enough and no layout is
        // needed.
        connect(_pictures.get(), &FilePictures::pictureReady, this, [this](const QString &) { Q_EMIT repaintWanted({}); });
        connect(_pictures.get(), &FilePictures::pictureFailed, this, [this](const QString &key) {
            // With the device's cache a picture that cannot be shown becomes its file tile.
            for (auto it = _messageOfFile.constBegin(); it != _messageOfFile.constEnd(); ++it) {
                // The failure arrives only as a picture key, so the key is rebuilt for each known
                // file and compared. For the file f1 it reads "CachedFileImage(f1, preview)"; the
                // text must match the picture classes' keys exactly.
                if (key == QStringLiteral("CachedFileImage(") + it.key() + QStringLiteral(", preview)")) {
                    _failedImages.insert(it.key());
                    Q_EMIT changed(it.value());
                    return;
                }
                // A video without a poster keeps its dark box; asking again at every paint
                // would fail again at every paint.
                if (key == QStringLiteral("CachedFileImage(") + it.key() + QStringLiteral(", thumbnail)") ||
                    key == QStringLiteral("RemoteThumbnailImage(") + it.key() + u')') {
                    _failedPosters.insert(it.key());
                }
            }
            Q_EMIT repaintWanted({});
        });
    }
}

AttachmentRowContents::~AttachmentRowContents() = default;

// Decides in this order: nothing for a deleted message, the unsent files when the message names no
// stored one, nothing for several photos, and otherwise one content for the single file or for a
// lone photo that is a video. Along the way it records which message the file belongs to, which
// the signal handlers rely on.
std::vector<std::shared_ptr<RowContent>> AttachmentRowContents::contentsFor(
    const Message &message, qreal width, const RowContentEnv &env) {
    if (env.deleted) return {};
    if (message.photos.isEmpty() && (!message.fileId || message.fileId->isEmpty())) return unsentContents(message, width, env);
    // A message's only photo that is a video plays in its row, as a file of its own would.
    const bool onlyPhoto = message.photos.size() == 1;
    // After the test above, the messages turned away here are those with two or more photos.
    if (!onlyPhoto && (!message.photos.isEmpty() || !message.fileId || message.fileId->isEmpty())) return {};
    const QString fileId = onlyPhoto ? message.photos.first().fileId : *message.fileId;
    // Entered before the facts are asked for, because tellFileChanged ignores news of a file that
    // has no entry here.
    _messageOfFile.insert(fileId, message.id);
    const FileFacts facts = _facts->facts(fileId);
    // The facts may be missing for a while, so a photo once remembered as a video still counts as
    // one. value() does not create an entry for ordinary photos, while the operator on the next
    // line does.
    if (onlyPhoto && !(facts.info && facts.info->isVideo()) && !_rememberedVideos.value(fileId)) return {};
    std::optional<FileInfo> &remembered = _rememberedVideos[fileId];
    AttachmentCase kind = attachmentCaseOf(facts, remembered);
    // A pending video is described by what was remembered of it, not by the current facts.
    std::optional<FileInfo> info = kind == AttachmentCase::pendingVideo ? remembered : facts.info;
    // The case is changed before the lines below test it, so an image that failed gets no movie
    // and is treated as a file throughout.
    if (kind == AttachmentCase::image && _failedImages.contains(fileId)) kind = AttachmentCase::file;
    std::optional<TextPreview> preview;
    if (kind == AttachmentCase::file && info && showsTextPreview(*info)) preview = previewFor(message.id, *info);
    std::optional<PendingVideoState> pending;
    if ((kind == AttachmentCase::video || kind == AttachmentCase::pendingVideo) && info &&
        info->status != FileStatus::ready) {
        // This also starts watching the outbox for the file, so it is done only for videos that
        // are not ready.
        pending = pendingVideoOf(fileId);
    } else if (const auto watch = _videoWatches.find(fileId); watch != _videoWatches.end()) {
        // Uploaded: the outbox no longer holds it.
        watch->second.release()->deleteLater();
        // Only the emptied entry is erased here. The watch itself was given to deleteLater,
        // because this code can run inside that watch's own changed signal, by way of
        // tellFileChanged, and deleting a sender in the middle of its signal would break it.
        _videoWatches.erase(watch);
    }
    auto content = std::make_shared<AttachmentRowContent>(
        this, message.id, fileId, kind, info, env, std::min(env.bubbleWidth > 0 ? env.bubbleWidth : width, width),
        preview, std::move(pending));
    content->setReplacesPhotos(onlyPhoto);
    if (kind == AttachmentCase::image && info && animatesInTimeline(*info)) {
        // size includes the 4 above the box; an image has no status line or code block, so taking
        // the 4 off gives the box itself, the size the movie is scaled to.
        const QSizeF box = content->size() - QSizeF(0, 4);
        content->setMovie(movieFor(message.id, *info, box.toSize()));
    }
    return {content};
}

std::vector<std::shared_ptr<RowContent>> AttachmentRowContents::unsentContents(const Message &message, qreal width,
                                                                              const RowContentEnv &env) {
    if (!_unsent) return {};
    std::vector<std::shared_ptr<RowContent>> out;
    const QList<FileInfo> files = _unsent->of(message.id);
    for (qsizetype i = 0; i < files.size(); ++i) {
        // These files get an id made from the message id and their position: the second file of
        // message m1 becomes "unsent-m1-1". That keeps the part keys of several files in one
        // message apart.
        auto content = std::make_shared<AttachmentRowContent>(
            this, message.id, QStringLiteral("unsent-%1-%2").arg(message.id).arg(i), AttachmentCase::uploadingFile,
            files[i], env, std::min(env.bubbleWidth > 0 ? env.bubbleWidth : width, width), std::nullopt);
        if (env.formats) content->setUnsent(*env.formats);
        out.push_back(std::move(content));
    }
    return out;
}

// Flattens both kinds of source into one struct. A file fills in path and a blob fills in seq and
// part; the fields of the other kind keep their defaults.
QueuedVideo queuedVideoOf(const messages::QueuedVideoSource &source) {
    QueuedVideo out;
    if (const auto *file = std::get_if<messages::QueuedVideoFile>(&source)) {
        out.name = file->name;
        out.contentType = file->contentType;
        out.sizeBytes = file->size;
        out.failed = file->failed;
        out.path = file->path;
    } else if (const auto *blob = std::get_if<messages::QueuedVideoBlob>(&source)) {
        out.name = blob->name;
        out.contentType = blob->contentType;
        out.sizeBytes = blob->size;
        out.failed = blob->failed;
        out.seq = blob->seq;
        out.part = blob->part;
    }
    return out;
}

namespace {

}  // namespace

PendingVideoState AttachmentRowContents::pendingVideoOf(const QString &fileId) {
    PendingVideoState out;
    if (_compressions) out.compression = _compressions->progressOf(fileId);
    if (_uploads) out.upload = _uploads->fractionOf(fileId);
    // The operator creates an empty entry even when no watch can be made. The next layout then
    // tries again, and meanwhile tellPendingVideos still reaches the file.
    std::unique_ptr<messages::QueuedVideoSourceWatch> &watch = _videoWatches[fileId];
    if (!watch && _container) {
        try {
            const std::optional<QString> orgId = _container->read(currentOrgIdProvider);
            if (orgId) {
                watch = messages::watchQueuedVideoSource(_container->read(local_db::orgDbProvider(*orgId)), fileId,
                                                         _container->read(outbox::outboxFilesProvider(*orgId)));
                connect(watch.get(), &messages::QueuedVideoSourceWatch::changed, this, [this, fileId] {
                    tellFileChanged(fileId);
                });
            }
        } catch (...) {
            // Without the organisation's store nothing is queued here.
        }
    }
    // A watch without a value means the outbox on this device does not hold the video; queued
    // stays unset and the row shows a tile, not a poster.
    if (watch && watch->value()) out.queued = queuedVideoOf(*watch->value());
    if (_localPreviews) out.preview = _localPreviews->of(fileId);
    // Nothing is awaited here: this state goes out without a preview.
    if (out.queued && !out.preview) readPendingVideoPreviewOnce(_container, fileId, *out.queued);
    if (out.preview && out.preview->poster) {
        // Decoded once per file and kept, since this runs at each layout of a pending video. Bytes
        // that cannot be decoded give a null image, which is kept as well and which paintPicture
        // skips.
        auto poster = _localPosters.find(fileId);
        if (poster == _localPosters.end()) poster = _localPosters.insert(fileId, QImage::fromData(*out.preview->poster));
        out.poster = *poster;
    }
    return out;
}

void AttachmentRowContents::tellPendingVideos() {
    // What a list does on the signal may lay rows out and add watches: the walk is over a copy.
    QStringList fileIds;
    for (const auto &[fileId, watch] : _videoWatches) fileIds << fileId;
    for (const QString &fileId : fileIds) tellFileChanged(fileId);
}

void AttachmentRowContents::tellFileChanged(const QString &fileId) {
    const auto it = _messageOfFile.constFind(fileId);
    // A file that contentsFor has not laid out has no row to update, so the news is dropped.
    if (it == _messageOfFile.constEnd()) return;
    const QString messageId = *it;  // the slots may change the map the iterator points into
    Q_EMIT changed(messageId);
}

std::optional<TextPreview> AttachmentRowContents::previewFor(const QString &messageId, const FileInfo &row) {
    std::shared_ptr<TextPreviewMemory> memory;
    try {
        memory = _container ? _container->read(textPreviewMemoryProvider) : nullptr;
    } catch (...) {
    }
    if (const auto it = _previews.constFind(row.id); it != _previews.constEnd()) {
        // The entry is an optional inside the map: the first star reaches the entry, the second
        // the preview in it.
        if (*it && memory) memory->remember(row.id, **it);
        return *it;
    }
    // The empty entry has to be in place before the read starts. It stops later layouts from
    // starting a second read, and a read that finishes at once replaces it. After a failure it
    // stays, so the file is not read again by this object.
    _previews.insert(row.id, std::nullopt);
    readPreview(QPointer<AttachmentRowContents>(this), messageId, row);
    // Shown before: at once, while it is read again.
    return memory ? memory->recall(row.id) : std::nullopt;
}

// The parameters are values, not references, because the coroutine goes on after previewFor has
// returned.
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
    // Without a preview nothing changed on screen, so no signal is sent.
    if (!self || !preview) co_return;
    self->_previews.insert(row.id, preview);
    Q_EMIT self->changed(messageId);
}

std::shared_ptr<SharedMovie> AttachmentRowContents::movieFor(const QString &messageId, const FileInfo &row,
                                                             QSize box) {
    if (!_container) return nullptr;
    // The key joins the file and the box size, such as "f1/320x180". The same file at another
    // width gets a movie of its own, because the frames are scaled to the box.
    const QString slot = row.id + u'/' + QString::number(box.width()) + u'x' + QString::number(box.height());
    bool created = false;
    std::shared_ptr<SharedMovie> movie = _movies.movie(slot, &created);
    // created is true only for the call that made the entry, so the bytes are loaded once for each
    // key however often the row is laid out.
    if (created) loadMovie(QPointer<AttachmentRowContents>(this), messageId, slot, fullImageOf(_container, row.id), box);
    // A failed movie is passed on as null, and the content then paints and behaves as a still
    // image.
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
    // Looked up again by its key, as nothing but the key was carried across the wait.
    std::shared_ptr<SharedMovie> movie = self->_movies.movie(slot);
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    // Frames are scaled to cover the box in device pixels. For a 100 by 100 box at a ratio of 2,
    // an 800 by 400 frame becomes 400 by 200, and drawCover crops the sides.
    auto scaled = [box, dpr](QSize frame) { return frame.scaled(box * dpr, Qt::KeepAspectRatioByExpanding); };
    QPointer<AttachmentRowContents> guard = self;
    // A load that threw leaves bytes empty, so it ends in the same failed state as data the movie
    // cannot open.
    if (bytes.isEmpty() ||
        !movie->open(bytes, scaled, self, [guard, messageId] {
            if (guard) Q_EMIT guard->repaintWanted(messageId);
        })) {
        movie->fail();
    }
    // Sent on success and on failure: the row either starts to play or goes back to a still image,
    // and both change its parts.
    Q_EMIT self->changed(messageId);
}

void AttachmentRowContents::setProgress(const QString &messageId, const QString &fileId,
                                        std::optional<double> fraction) {
    const auto it = _downloads.constFind(fileId);
    // Drops steps under one hundredth: after 0.42 a report of 0.425 is ignored and 0.43 or more
    // gets through. If either side has no fraction the update passes, so the start and the first
    // report are shown. A last small step may be dropped, as the end is marked by runDownload
    // removing the entry.
    if (it != _downloads.constEnd() && it->has_value() && fraction && std::abs(**it - *fraction) < 0.01) return;
    _downloads.insert(fileId, fraction);
    ++_progressRebuilds;
    Q_EMIT repaintWanted(messageId);
    Q_EMIT changed(messageId);
}

}  // namespace vantery::timeline
