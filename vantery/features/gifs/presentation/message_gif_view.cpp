/*
 * Draws a message's GIF or the box that replaces it, and runs what a user can do with one: open it
 * large, download it, report it or keep it as a favorite. paintMessageGif() runs for each paint
 * and takes the current frame from GifPlayers, while the viewer fetches the media itself and plays
 * it with a QMovie. The actions are coroutines that callers may start and drop; they hold their
 * widget through a QPointer and test it again after waiting. Painting, viewer and download first
 * put the GIF through isSafeMessageGif(), whereas report and favorite do not.
 */
#include "vantery/features/gifs/presentation/message_gif_view.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QMovie>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/file_cache/byte_stream.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/shown_text_paint.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/files/application/file_saving_providers.h"
#include "vantery/features/files/data/file_saver.h"
#include "vantery/features/files/presentation/saved_toast.h"
#include "vantery/features/gifs/application/gif_players.h"
#include "vantery/features/gifs/application/gif_state.h"
#include "vantery/features/gifs/data/gif_media_fetcher.h"
#include "vantery/features/gifs/presentation/gif_paint.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::gifs {

namespace {

// The fallback serves two cases: no widget to ask, as when painting on an image, and a widget
// without a theme.
QColor roleColor(const QWidget *context, ColorRole role, QColor fallback) {
    if (!context) return fallback;
    ThemePtr theme = AppTheme::of(context);
    return theme ? theme->color(role) : fallback;
}

}  // namespace

MessageGifLayout MessageGifLayout::of(const MessageGif &gif, double availableWidth) {
    MessageGifLayout l;
    l.safe = isSafeMessageGif(gif);
    const QSizeF size = messageGifSize(gif.w, gif.h, availableWidth);
    // A GIF that fails the check shows only a notice, so its height is held between 48 and 320: a
    // computed 900 becomes 320 and a computed 10 becomes 48. The width stays as computed.
    l.size = l.safe ? size : QSizeF(size.width(), std::clamp(size.height(), 48.0, 320.0));
    return l;
}

QRectF MessageGifLayout::openButtonRect(const QRectF &picture, bool rightToLeft) {
    // The button keeps 2 px from the edge at the reading direction's end. For a picture from x = 0
    // to 200 its right edge is at 198, or its left edge at 2 when the direction is right to left.
    const double x = rightToLeft ? picture.left() + 2 : picture.right() - 2 - kOpenButton;
    return QRectF(x, picture.top() + 2, kOpenButton, kOpenButton);
}

QString gifSemanticLabel(const AppLocalizations &texts, const QString &title) {
    // A title of nothing but spaces counts as none and gets the general GIF label.
    const QString trimmed = title.trimmed();
    return trimmed.isEmpty() ? texts.gifsComposerButtonLabel() : texts.gifsAltText(trimmed);
}

void paintGifUnavailable(QPainter &p, const QRectF &box, const AppLocalizations &texts, const QWidget *themeContext) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(box, MessageGifLayout::kRadius, MessageGifLayout::kRadius);
    p.fillPath(clip, roleColor(themeContext, ColorRole::surfaceContainerHighest, QColor(0xe6, 0xe0, 0xe9)));
    const QColor secondary = roleColor(themeContext, ColorRole::onSurfaceVariant, QColor(0x49, 0x45, 0x4f));
    const QRectF inner = box.adjusted(8, 8, -8, -8);
    QFont font = themeContext ? themeContext->font() : QFont();
    font.setPointSizeF(font.pointSizeF() * 0.86);
    p.setFont(font);
    const QString text = texts.gifsUnavailable();
    const QFontMetricsF fm(font);
    // Measured with the same wrapping and width as the drawing below; otherwise a notice that
    // breaks into two lines would not be centred.
    const QRectF textBounds = fm.boundingRect(inner, Qt::AlignCenter | Qt::TextWordWrap, text);
    // Glyph of 18, gap of 6, then the text, centred as one block. With text 14 high the total is
    // 38; around a centre at y = 80 the glyph starts at 61 and the text at 85.
    const double total = 18 + 6 + textBounds.height();
    const double top = inner.center().y() - total / 2;
    paintGifGlyph(p, QRectF(inner.center().x() - 9, top, 18, 18), GifGlyph::brokenImage, secondary);
    p.setPen(secondary);
    p.drawText(QRectF(inner.left(), top + 24, inner.width(), textBounds.height() + 2), Qt::AlignHCenter | Qt::TextWordWrap,
               text);
    p.restore();
}

// Called anew for each paint. The holder is the identity under which the players keep the
// animation, so a caller must pass the same pointer each time and release it when the picture
// goes.
void paintMessageGif(QPainter &p, const QRectF &picture, const MessageGif &gif, GifPlayers *players,
                     const void *holder, const MessageGifPaint &state, const AppLocalizations &texts,
                     const QWidget *themeContext, double devicePixelRatio) {
    // Tested before the players are asked, so a GIF that fails the check causes no load from here.
    if (!isSafeMessageGif(gif)) {
        paintGifUnavailable(p, picture, texts, themeContext);
        return;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(picture, MessageGifLayout::kRadius, MessageGifLayout::kRadius);
    p.setClipPath(clip);
    p.fillRect(picture, roleColor(themeContext, ColorRole::surfaceContainerHighest, QColor(0xe6, 0xe0, 0xe9)));
    GifPlayers::Frame frame;
    if (players) {
        GifPlayers::Place place;
        place.onScreen = state.onScreen;
        place.hovered = state.hovered;
        place.choice = state.choice;
        // The players are told the width in device pixels, so a picture 200 wide at a ratio of 2
        // asks for 400.
        frame = players->frame(gif.url, gif.still, int(std::lround(picture.width() * devicePixelRatio)), holder, place);
    }
    if (frame.failed) {
        // Undoes the clip and hints before the notice is painted over the whole box. Each way out
        // after the save() above needs its own restore(), or the caller's painter would stay
        // clipped.
        p.restore();
        paintGifUnavailable(p, picture, texts, themeContext);
        return;
    }
    if (!frame.image.isNull()) {
        // Cover: crop the picture to the box's shape.
        const QSizeF img = frame.image.size();
        // With a 300 x 300 image in a 200 x 100 box the ratios are 0.67 and 0.33. The larger one
        // wins, so 300 x 150 of the image is shown, starting at y = 75.
        const double scale = std::max(picture.width() / img.width(), picture.height() / img.height());
        const QSizeF shown(picture.width() / scale, picture.height() / scale);
        const QRectF source((img.width() - shown.width()) / 2, (img.height() - shown.height()) / 2, shown.width(),
                            shown.height());
        p.drawImage(picture, frame.image, source);
    }
    // This also holds while the picture is still loading, so the badge can lie on the plain
    // background.
    if (!frame.animating) {
        paintGifBadge(p, picture);
    }
    if (state.openButtonVisible) {
        const QRectF button = MessageGifLayout::openButtonRect(picture);
        QPainterPath round;
        round.addEllipse(button);
        // Black at an alpha of 115 out of 255, about 45 %, sets the white glyph off from a light
        // picture.
        p.fillPath(round, QColor(0, 0, 0, 115));
        paintGifGlyph(p, button.adjusted(4, 4, -4, -4), GifGlyph::openInFull, Qt::white);
    }
    p.restore();
}

// ---- Viewer ------------------------------------------------------------------------------

namespace {

// The dialog that shows one GIF large: first its still, then the animation. QMovie reads from
// _buffer through a bare pointer, so _movie is declared after it and is therefore destroyed before
// it.
class GifViewer : public QDialog {
public:
    GifViewer(QWidget *parent, ProviderContainer &container, MessageGif gif)
        : QDialog(parent), _container(container), _gif(std::move(gif)) {
        setObjectName(QStringLiteral("gif-viewer"));
        // The title is the sender's: marked as a member's, or the app's "GIF" when it shows nothing.
        const AppLocalizations t = AppLocalizations::of(this);
        const ShownText given = shownText(_gif.title, QString());
        setShownWindowTitle(this, given.isEmpty() ? ShownText::appWords(t.gifsComposerButtonLabel())
                                                  : memberWindowTitle(t, given.line(), QString()));
        setAutoFillBackground(true);
        // Background and text colour are changed together: black behind the theme's own text
        // colour could be unreadable.
        QPalette pal = palette();
        pal.setColor(QPalette::Window, Qt::black);
        pal.setColor(QPalette::WindowText, Qt::white);
        setPalette(pal);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(8, 8, 8, 8);
        auto *bar = new QHBoxLayout;
        auto *title = new QLabel(windowTitle(), this);
        title->setObjectName(QStringLiteral("gif-viewer-title"));
        setKitLook(title, "on-media");
        bar->addWidget(title, 1);
        auto *download = new QToolButton(this);
        download->setObjectName(QStringLiteral("gif-viewer-download"));
        download->setToolTip(AppLocalizations::of(this).gifsDownload());
        download->setAccessibleName(AppLocalizations::of(this).gifsDownload());
        download->setText(AppLocalizations::of(this).gifsDownload());
        setKitLook(download, "on-media");
        connect(download, &QToolButton::clicked, this, [this] {
            // The viewer is the download's context. Closing it does not stop the download; the
            // coroutine sees the QPointer go null and leaves out what needs the widget.
            downloadKlipyGif(QPointer<QWidget>(this), &_container, _gif);
        });
        bar->addWidget(download);
        column->addLayout(bar);
        _picture = new QLabel(this);
        _picture->setObjectName(QStringLiteral("gif-viewer-backdrop"));
        _picture->setAlignment(Qt::AlignCenter);
        _picture->setMinimumSize(240, 160);
        _picture->setAccessibleName(accessibleText(gifSemanticLabel(AppLocalizations::of(this), _gif.title)));
        column->addWidget(_picture, 1);
        resize(720, 560);
        // Has to come last: the coroutine starts running at once and writes into _picture.
        load();
    }

protected:
    void keyPressEvent(QKeyEvent *event) override {
        if (event->key() == Qt::Key_Escape) {
            close();
            return;
        }
        QDialog::keyPressEvent(event);
    }

private:
    void load() {
        std::shared_ptr<GifPlayers> players = _container.read(gifPlayersProvider);
        // The lambda captures nothing on purpose: captures live in the closure, which is gone when
        // load() returns, while the coroutine is still waiting. Parameters are copied into the
        // coroutine's own frame and last as long as it does.
        auto run = [](QPointer<GifViewer> self, std::shared_ptr<GifPlayers> players, MessageGif gif) -> QCoro::Task<void> {
            QByteArray still;
            QByteArray animated;
            try {
                auto fetchingStill = players->fetchMedia(gif.still);
                still = co_await std::move(fetchingStill);
                // The viewer may have been closed during the wait. The still is put up before the
                // animation is fetched, so there is something to see meanwhile.
                if (self) {
                    self->_picture->setPixmap(QPixmap::fromImage(QImage::fromData(still))
                                                  .scaled(self->_picture->size(), Qt::KeepAspectRatio,
                                                          Qt::SmoothTransformation));
                }
                auto fetchingAnimated = players->fetchMedia(gif.url);
                animated = co_await std::move(fetchingAnimated);
            } catch (...) {
                // Either fetch can end here, so a still that is already shown is replaced by the
                // notice when the animation fails.
                if (self) self->showUnavailable();
                co_return;
            }
            if (!self) co_return;
            self->play(animated);
        };
        run(QPointer<GifViewer>(this), players, _gif);
    }
    void play(const QByteArray &bytes) {
        _bytes = bytes;
        // QBuffer takes new data only while it is closed, so this precedes open(). play() runs at
        // most once per viewer.
        _buffer.setData(_bytes);
        _buffer.open(QIODevice::ReadOnly);
        _movie = std::make_unique<QMovie>(&_buffer);
        // Also reached when the bytes arrived but no installed image format can read them.
        if (!_movie->isValid()) {
            showUnavailable();
            return;
        }
        const QSize frame = _movie->frameRect().size();
        if (frame.isValid() && !frame.isEmpty()) {
            // Fitted into the label with its shape kept, enlarging if needed: a 480 x 270 frame in
            // a 700 x 500 label becomes 700 x 393.
            _movie->setScaledSize(frame.scaled(_picture->size(), Qt::KeepAspectRatio));
        }
        _picture->setMovie(_movie.get());
        _movie->start();
    }
    void showUnavailable() {
        QImage box(240, 160, QImage::Format_ARGB32_Premultiplied);
        box.fill(Qt::transparent);
        QPainter p(&box);
        paintGifUnavailable(p, QRectF(0, 0, 240, 160), AppLocalizations::of(this), this);
        // The painter must let go of the image before it is turned into a pixmap. The image's 240
        // x 160 matches the label's minimum size, so the notice fits however small the dialog is.
        p.end();
        _picture->setPixmap(QPixmap::fromImage(box));
    }

    ProviderContainer &_container;
    MessageGif _gif;
    QLabel *_picture = nullptr;
    QByteArray _bytes;
    QBuffer _buffer;
    std::unique_ptr<QMovie> _movie;
};

}  // namespace

void showGifViewer(QWidget *context, ProviderContainer &container, const MessageGif &gif) {
    if (!isSafeMessageGif(gif)) return;
    auto *viewer = new GifViewer(context ? context->window() : nullptr, container, gif);
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once and blocks only the parent window. No one keeps the pointer;
    // WA_DeleteOnClose frees the viewer.
    viewer->open();
}

// ---- Download -----------------------------------------------------------------------------

// The container may go while the picture downloads (a quit): looked at before it is read again.
QCoro::Task<void> downloadKlipyGif(QPointer<QWidget> context, QPointer<ProviderContainer> container, MessageGif gif) {
    // Looked up while the context still lives, so the progress toast can be taken down later even
    // if the widget has gone by then.
    const std::optional<Toaster> toaster = context ? Toaster::maybeOf(context) : std::nullopt;
    try {
        if (!isSafeMessageGif(gif)) {
            // Raised inside the try, so a refused GIF ends in the same toast and log entry as a
            // failed download.
            std::rethrow_exception(std::make_exception_ptr(AppException(
                std::nullopt, [](const AppLocalizations &t) { return t.gifsUnavailable(); }, false,
                QStringLiteral("gif_unavailable"))));
        }
        if (toaster && context) {
            ToastOptions options;
            options.key = QStringLiteral("gif-downloading");
            toaster->show(AppLocalizations::of(context).gifsDownloading(), options);
        }
        // Held by the coroutine's frame, so the fetcher lives until its download has finished.
        auto fetcher = std::make_shared<HttpGifMediaFetcher>(container->read(gifServiceConfigProvider).mediaOrigin);
        auto fetching = fetcher->fetch(gif.url);
        QByteArray bytes = co_await std::move(fetching);
        if (!container) co_return;
        std::shared_ptr<FileSaver> saver = container->read(fileSaverProvider);
        const QString fileName = gifDownloadStem(gif.title) + QStringLiteral(".webp");
        auto saving = saver->save(bytesStream(std::move(bytes)), fileName);
        const std::optional<SavedDownload> saved = co_await std::move(saving);
        // The progress toast is taken down by hand when no saved toast came up in its place:
        // nothing was saved, the context has gone, or the toast was not shown.
        const bool shown = saved && context &&
                           showSavedToast(toaster, AppLocalizations::of(context), saver, *saved);
        if (!shown && toaster) toaster->hide();
    } catch (...) {
        // Kept in a variable because both the toast and the log need it.
        const std::exception_ptr error = std::current_exception();
        if (toaster && context) {
            ToastOptions options;
            options.key = QStringLiteral("download-failed");
            options.action = ToastAction{AppLocalizations::of(context).filesDownloadRetry(),
                                         [context, container, gif] {
                                             if (context) downloadKlipyGif(context, container, gif);
                                         },
                                         QStringLiteral("download-retry")};
            toaster->show(AppException::from(error)->messageIn(AppLocalizations::of(context)), options);
        }
        logSafe(QStringLiteral("gifs: download failed"), error);
    }
}

// ---- Report ---------------------------------------------------------------------------------

QString gifReportReasonLabel(const AppLocalizations &t, GifReportReason reason) {
    // Without a default case a compiler can warn when a new reason lacks a label; the empty text
    // below covers values outside the enum.
    switch (reason) {
        case GifReportReason::offensive: return t.gifsReportOffensive();
        case GifReportReason::nudity: return t.gifsReportNudity();
        case GifReportReason::violence: return t.gifsReportViolence();
        case GifReportReason::hateSpeech: return t.gifsReportHateSpeech();
        case GifReportReason::harassment: return t.gifsReportHarassment();
        case GifReportReason::spam: return t.gifsReportSpam();
        case GifReportReason::copyright: return t.gifsReportCopyright();
        case GifReportReason::broken: return t.gifsReportBroken();
        case GifReportReason::other: return t.gifsReportOther();
    }
    return {};
}

GifReportDialog::GifReportDialog(QWidget *parent) : QDialog(parent) {
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    setObjectName(QStringLiteral("gif-report-dialog"));
    setWindowTitle(t.gifsReportTitle());
    auto *column = new QVBoxLayout(this);
    auto *title = new QLabel(t.gifsReportTitle(), this);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.3);
    title->setFont(big);
    column->addWidget(title);
    auto *body = new QLabel(t.gifsReportBody(), this);
    body->setWordWrap(true);
    column->addWidget(body);
    column->addSpacing(8);
    // A button group is exclusive by default, so choosing one reason clears the other.
    auto *group = new QButtonGroup(this);
    for (GifReportReason reason : allGifReportReasons()) {
        auto *row = new QRadioButton(gifReportReasonLabel(t, reason), this);
        row->setObjectName(QStringLiteral("gif-report-") + gifReportReasonValue(reason));
        group->addButton(row);
        column->addWidget(row);
        connect(row, &QRadioButton::toggled, this, [this, reason](bool on) {
            // toggled() also fires for the button being switched off. Ignoring that keeps it from
            // disturbing the newly chosen reason. _send is created further down, but is read only
            // when a button is toggled.
            if (on) {
                _reason = reason;
                _send->setEnabled(true);
            }
        });
    }
    auto *buttons = new QDialogButtonBox(this);
    auto *cancel = buttons->addButton(t.commonCancel(), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("gif-report-cancel"));
    _send = buttons->addButton(t.gifsReportSend(), QDialogButtonBox::AcceptRole);
    _send->setObjectName(QStringLiteral("gif-report-send"));
    // No reason is chosen beforehand, so sending is possible only after a choice.
    _send->setEnabled(false);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // Together with the disabled button this makes an accepted dialog carry a reason.
        if (_reason) accept();
    });
    column->addWidget(buttons);
}

// await-safe: `container` is read after the wait only once `context`, a widget within it, says it lives
QCoro::Task<void> reportGif(QPointer<QWidget> context, ProviderContainer *container, MessageGif gif) {
    if (!context) co_return;
    // The window owns the dialog and may be destroyed while it is open, taking the dialog along;
    // the QPointer shows that after the wait.
    QPointer<GifReportDialog> dialog = new GifReportDialog(context->window());
    dialog->open();
    auto closing = dialogClosed(dialog.data());
    co_await std::move(closing);
    if (!dialog) co_return;
    const int result = dialog->result();
    const std::optional<GifReportReason> chosen = dialog->reason();
    // The dialog does not delete itself on closing, so it is freed here, once the result and the
    // reason have been copied.
    dialog->deleteLater();
    // Cancelling, or losing the context, ends quietly without a toast.
    if (!context || result != QDialog::Accepted || !chosen) co_return;
    const GifReportReason reason = *chosen;
    std::shared_ptr<GifRepository> repo = container->read(gifRepositoryProvider);
    try {
        // A missing repository takes the same path as a failed request, so the user gets the same
        // error toast.
        if (!repo) throw GifException(GifFailure::failed);
        auto sending = repo->report(gif.id, gifReportReasonValue(reason));
        co_await std::move(sending);
        if (context) showToast(context, AppLocalizations::of(context).gifsReportSent());
    } catch (const GifException &e) {
        if (!context) co_return;
        const GifFailure failure = e.failure();
        // Captures only the failure value, since the caught exception is gone after this block
        // while the text may be made later, in the language then given.
        LocalizedText text = [failure](const AppLocalizations &t) {
            switch (failure) {
                case GifFailure::offline: return t.gifsOffline();
                case GifFailure::rateLimited: return t.gifsRateLimited();
                // Leaves the switch for the general "report failed" text below it.
                case GifFailure::failed: break;
            }
            return t.gifsReportFailed();
        };
        showErrorToast(context, std::make_exception_ptr(AppException(
                                    std::nullopt, text, false, QStringLiteral("gif_report_") + gifFailureName(failure))));
    } catch (...) {
        if (context) showErrorToast(context, std::current_exception());
    }
}

QCoro::Task<void> setGifFavorite(QPointer<QWidget> context, ProviderContainer *container, MessageGif gif,
                                 bool favorite) {
    // The container is read before the first wait and not again, and the shared pointer keeps the
    // controller alive until the change is done.
    std::shared_ptr<SavedGifsController> saved = container->read(savedGifsProvider);
    try {
        auto setting = saved->setFavorite(SavedGif::of(gif), favorite);
        co_await std::move(setting);
        if (context) {
            const AppLocalizations t = AppLocalizations::of(context);
            // Reached only after the change has gone through; if it throws, the error toast below
            // appears instead.
            showToast(context, favorite ? t.gifsFavoriteAdded() : t.gifsFavoriteRemoved());
        }
    } catch (...) {
        if (context) showErrorToast(context, std::current_exception());
    }
}

}  // namespace vantery::gifs
