/*
 * Builds the widgets that surround a message field while a message is written, along with the
 * dialog that edits a photo's description. The owner pushes state down through setters, and user
 * actions come back as signals. These widgets rarely change their own state in answer to a click,
 * so the owner must call the setter again for the change to show. The photo and preview strips
 * throw away their children and rebuild them when given a new list, so no pointer to a chip or
 * card should be kept outside. Two coroutines wait for pictures and for the dialog, and each
 * checks a QPointer after resuming.
 */
#include "vantery/features/messages/presentation/composer/composer_views.h"

#include <QCoroSignal>
#include <QtCore/QFile>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/edits/field_marks.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/links/external_links.h"
#include "vantery/core/models/chat/markdown_edits.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_follower.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/features/files/presentation/file_opening.h"
#include "vantery/features/link_previews/presentation/link_preview_cards.h"
#include "vantery/features/messages/application/composer/format_shortcuts.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::composer {

namespace {

// Takes the colour from the theme that applies to the widget. When none resolves, the widget's
// palette supplies the fallback role, so painting still gets a usable colour.
QColor role(const QWidget *w, ColorRole r, QPalette::ColorRole fallback) {
    const ThemePtr theme = AppTheme::resolve(w);
    return theme ? theme->color(r) : w->palette().color(fallback);
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a format is added. A value outside the cases reaches the final return and gives a button
// with no text.
QString glyphFor(MdFormat format) {
    switch (format) {
    case MdFormat::bold: return QStringLiteral("B");
    case MdFormat::italic: return QStringLiteral("I");
    case MdFormat::underline: return QStringLiteral("U");
    case MdFormat::strike: return QStringLiteral("S");
    case MdFormat::spoiler: return QStringLiteral("◌");
    case MdFormat::code: return QStringLiteral("</>");
    case MdFormat::quote: return QStringLiteral("❝");
    case MdFormat::link: return QStringLiteral("🔗");
    }
    return {};
}

// The key becomes the object name, by which the button can be found or styled. The size is used
// twice, for the drawn icon and for the button's icon size; if the two differed, the icon would be
// scaled or padded.
QToolButton *iconButton(QWidget *parent, const QString &key, KitGlyph glyph, const QString &tip, int size = 18) {
    auto *b = new QToolButton(parent);
    b->setObjectName(key);
    b->setIcon(themedKitIcon(b, glyph, ColorRole::onSurfaceVariant, size));
    b->setIconSize(QSize(size, size));
    b->setToolTip(tip);
    b->setAutoRaise(true);
    return b;
}

}  // namespace

// ---- format toolbar -----------------------------------------------------------------------

ComposerFormatToolbar::ComposerFormatToolbar(QWidget *parent) : QFrame(parent) {
    setObjectName(QStringLiteral("composer-format-toolbar"));
    setAccessibleName(AppLocalizations::of(this).messagesFormatToolbar());
    setKitLook(this, "toolbar-card");
    const AppLocalizations t = AppLocalizations::of(this);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(4, 2, 4, 2);
    _buttons = new QWidget(this);
    auto *row = new QHBoxLayout(_buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (MdFormat format : composerFormats()) {
        auto *b = new QToolButton(_buttons);
        b->setObjectName(QStringLiteral("composer-format-") + formatName(format));
        b->setText(glyphFor(format));
        b->setToolTip(formatTooltip(t, format));
        b->setAutoRaise(true);
        QFont f = b->font();
        f.setBold(format == MdFormat::bold);
        f.setItalic(format == MdFormat::italic);
        f.setUnderline(format == MdFormat::underline);
        f.setStrikeOut(format == MdFormat::strike);
        b->setFont(f);
        b->setFixedSize(30, 30);
        b->setFocusPolicy(Qt::NoFocus);  // taps never take focus from the field
        // The format is captured by value because the loop variable is gone by the time of a
        // click. The toolbar only reports the press; changing the text is left to whoever listens.
        connect(b, &QToolButton::clicked, this, [this, format] { Q_EMIT formatPressed(format); });
        row->addWidget(b);
    }
    _linkFace = new QWidget(this);
    _linkFace->setFixedWidth(320);
    auto *linkRow = new QHBoxLayout(_linkFace);
    linkRow->setContentsMargins(0, 0, 0, 0);
    auto *fieldColumn = new QVBoxLayout;
    _url = new QLineEdit(_linkFace);
    fieldNeedNotKeep(_url, "a value: a link's address, put on the words chosen in the message");
    _url->setObjectName(QStringLiteral("composer-link-url"));
    _url->setPlaceholderText(t.messagesFormatLinkLabel());
    _url->setFrame(false);
    // The filter lets this toolbar see the field's key presses first, which is how Escape leaves
    // link editing without a line edit subclass.
    _url->installEventFilter(this);
    _error = new QLabel(_linkFace);
    _error->setObjectName(QStringLiteral("composer-link-error"));
    setColorRole(_error, RolePart::text, ColorRole::error);
    _error->setWordWrap(true);
    _error->hide();
    fieldColumn->addWidget(_url);
    fieldColumn->addWidget(_error);
    linkRow->addLayout(fieldColumn, 1);
    auto *add = iconButton(_linkFace, QStringLiteral("composer-link-add"), KitGlyph::check, t.messagesFormatLinkAdd());
    auto *cancel = iconButton(_linkFace, QStringLiteral("composer-link-cancel"), KitGlyph::close, t.commonCancel());
    linkRow->addWidget(add);
    linkRow->addWidget(cancel);
    // The check button and Return both go through submitLink, so both meet the same address test.
    // Cancel skips it and goes straight out as linkCancelled.
    connect(add, &QToolButton::clicked, this, &ComposerFormatToolbar::submitLink);
    connect(cancel, &QToolButton::clicked, this, &ComposerFormatToolbar::linkCancelled);
    connect(_url, &QLineEdit::returnPressed, this, &ComposerFormatToolbar::submitLink);
    stack->addWidget(_buttons);
    stack->addWidget(_linkFace);
    _linkFace->hide();
}

// Visibility here counts the parents too: while the toolbar or the link face is hidden, this
// returns an empty string even if the label still holds a message.
QString ComposerFormatToolbar::errorText() const { return _error->isVisible() ? _error->text() : QString(); }

// Switches between the buttons and the link field. Submitting and cancelling only emit signals, so
// the listener has to call this with false to bring the buttons back.
void ComposerFormatToolbar::setEditingLink(bool editing) {
    // A repeated call with the same value does nothing, so it neither wipes an address being typed
    // nor pulls the focus back to the field.
    if (editing == _editingLink) return;
    _editingLink = editing;
    _buttons->setVisible(!editing);
    _linkFace->setVisible(editing);
    if (editing) {
        // The link face is made visible before this line, so the field is able to take the focus
        // at once.
        _url->setFocus();
    } else {
        // Leaving link editing drops the address and the error, so the next link starts with an
        // empty field and no old message.
        _url->clear();
        _error->clear();
        _error->hide();
    }
    // The two faces differ in size, and so does the link face with and without its error, so the
    // toolbar is fitted again to what it now shows.
    adjustSize();
}

bool ComposerFormatToolbar::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _url && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        Q_EMIT linkCancelled();
        // Returning true ends the key press here. Otherwise Escape would go on to the field and
        // perhaps its parents, where it could also close something else.
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void ComposerFormatToolbar::submitLink() {
    const std::optional<QString> url = normalizeLinkUrl(_url->text());
    const bool web = url && (url->startsWith(QStringLiteral("http://")) || url->startsWith(QStringLiteral("https://")));
    if (!web) {
        _error->setText(AppLocalizations::of(this).messagesFormatLinkInvalid());
        _error->show();
        adjustSize();
        return;
    }
    // The normalized form goes out, not the raw text of the field. Link editing stays open until
    // the listener ends it.
    Q_EMIT linkAccepted(*url);
}

// ---- photo strip --------------------------------------------------------------------------

namespace {

// One 72 by 72 tile for a photo or video, with its remove and description buttons as child
// widgets. The tile paints the picture itself and the children appear on top of it. It is built
// once from a PhotoRef and never updated, so a changed description needs a new chip.
class PhotoChip : public QFrame {
public:
    PhotoChip(int index, int count, PhotoRef photo, QWidget *parent) : QFrame(parent), _photo(std::move(photo)) {
        setObjectName(QStringLiteral("composer-photo-%1").arg(index));
        setFixedSize(72, 72);
        const AppLocalizations t = AppLocalizations::of(this);
        const bool video = _photo->isVideo();
        // The index counts from 0 while the spoken position counts from 1: index 0 of 3 photos is
        // announced with 1 and 3.
        setAccessibleName(video ? t.messagesVideosChip(index + 1, count) : t.messagesPhotosChip(index + 1, count));
        const bool described = _photo->description().has_value();
        setToolTip(described ? t.messagesPhotosEditDescription() : t.messagesPhotosAddDescription());
        // Videos are not decoded. They get a dark tile in paintEvent and a play badge instead of a
        // preview.
        if (!video) {
            QImage image;
            image.loadFromData(_photo->file().bytes);
            // Bytes that cannot be decoded leave the preview null, and paintEvent then draws a
            // document glyph in its place.
            if (!image.isNull()) {
                // Scaled to device pixels so the tile is sharp on dense screens. At a ratio of 2,
                // a 1440x1080 photo becomes 192x144, the smallest size that still covers 144x144.
                // The pixmap's own ratio is left at 1, and paintEvent counts on this when it reads
                // its size.
                _preview = QPixmap::fromImage(image.scaled(QSize(72, 72) * devicePixelRatioF(),
                                                           Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
            }
        }
        remove = new QToolButton(this);
        remove->setObjectName(QStringLiteral("composer-photo-remove-%1").arg(index));
        // White on the photo's dark scrim, in either theme.
        remove->setIcon(themedKitIcon(remove, KitGlyph::close, [](const QWidget &) { return QColor(Qt::white); }, 14));
        remove->setToolTip(video ? t.messagesVideosRemove() : t.messagesPhotosRemove());
        setKitLook(remove, "scrim");
        remove->setFixedSize(22, 22);
        // With a width of 22 the button spans 48 to 70, which leaves a 2 pixel margin at the right
        // edge to match the one at the top.
        remove->move(72 - 24, 2);
        alt = new QToolButton(this);
        alt->setObjectName(QStringLiteral("composer-photo-alt-%1").arg(index));
        alt->setText(t.messagesPhotosAltBadge());
        alt->setToolTip(described ? t.messagesPhotosEditDescription() : t.messagesPhotosAddDescription());
        setKitLook(alt, described ? "alt-badge-set" : "alt-badge");
        // The badge text is translated, so its height is known only after this call. The move
        // below needs that height to sit 2 pixels above the bottom edge.
        alt->adjustSize();
        alt->move(2, 72 - alt->height() - 2);
        if (video) {
            auto *badge = new QLabel(QStringLiteral("▶"), this);
            badge->setObjectName(QStringLiteral("composer-video-%1").arg(index));
            // Lets clicks on the badge fall through to the chip, so pressing the middle of a video
            // opens its description like the rest of the tile.
            badge->setAttribute(Qt::WA_TransparentForMouseEvents);
            badge->setAlignment(Qt::AlignCenter);
            setKitLook(badge, "scrim-disc");
            // Centres the disc: 22 + 28 + 22 makes the full 72 pixels.
            badge->setGeometry(22, 22, 28, 28);
        }
    }
    // Public so that the strip can connect the two buttons to its own signals. Both belong to the
    // chip as child widgets and are deleted with it.
    QToolButton *remove = nullptr;
    QToolButton *alt = nullptr;
    // A plain callback, since this class has no Q_OBJECT and so cannot declare a signal of its
    // own. It may be empty, which mouseReleaseEvent checks before calling.
    std::function<void()> onDescribe;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(rect(), 8, 8);
        // Everything painted after this is cut to the rounded corners, including the plain fills.
        p.setClipPath(clip);
        if (_photo->isVideo()) {
            p.fillRect(rect(), QColor(0x12, 0x12, 0x12));
        } else if (!_preview.isNull()) {
            const QRectF target = rect();
            QRectF source(QPointF(), _preview.size());
            // Picks the larger ratio so the picture fills the tile, then cuts the overhang equally
            // from both sides. For a 192x144 preview the ratios are 0.375 and 0.5, so 0.5 is used.
            // The shown part is then 144x144, starting at x = (192 - 144) / 2 = 24.
            const qreal scale = std::max(target.width() / source.width(), target.height() / source.height());
            const QSizeF shown = target.size() / scale;
            source = QRectF(QPointF((source.width() - shown.width()) / 2, (source.height() - shown.height()) / 2), shown);
            p.drawPixmap(target, _preview, source);
        } else {
            p.fillRect(rect(), role(this, ColorRole::surfaceContainerHigh, QPalette::Button));
            paintKitGlyph(p, QRectF(24, 24, 24, 24), KitGlyph::document,
                          role(this, ColorRole::onSurfaceVariant, QPalette::Text));
        }
    }
    void mouseReleaseEvent(QMouseEvent *) override {
        if (onDescribe) onDescribe();
    }

private:
    PhotoRef _photo;
    QPixmap _preview;
};

}  // namespace

ComposerPhotoStrip::ComposerPhotoStrip(QWidget *parent) : QFrame(parent) {
    setObjectName(QStringLiteral("composer-photo-strip"));
    // The 72 pixel chips plus the 4 pixel margins above and below make exactly 80. A change to the
    // chip size has to be carried over here.
    setFixedHeight(80);
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(0, 4, 0, 4);
    _row->setSpacing(8);
    // The stretch at the end takes up the spare width, so the chips stay packed at the start of
    // the row.
    _row->addStretch();
}

// Replaces every chip to match the given list, in its order. Building afresh also renews the
// positions in the names and labels, which shift when a photo is removed.
void ComposerPhotoStrip::setPhotos(const QList<PhotoRef> &photos) {
    if (photos == _photos) {
        // Descriptions may have changed: chips are cheap to make again.
    }
    _photos = photos;
    while (QLayoutItem *item = _row->takeAt(0)) {
        // Taking an item out of the layout does not delete its widget, so both are released. The
        // widget goes through deleteLater because this call may come from a click on that very
        // chip's remove button, whose handler is still running. The stretch has no widget, so only
        // its item is deleted.
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    for (int i = 0; i < photos.size(); ++i) {
        const PhotoRef photo = photos[i];
        auto *chip = new PhotoChip(i, int(photos.size()), photo, this);
        // The lambdas hold the photo rather than its index, so the signal names the right one
        // whatever its position in the list.
        connect(chip->remove, &QToolButton::clicked, this, [this, photo] { Q_EMIT removeRequested(photo); });
        connect(chip->alt, &QToolButton::clicked, this, [this, photo] { Q_EMIT describeRequested(photo); });
        chip->onDescribe = [this, photo] { Q_EMIT describeRequested(photo); };
        _row->addWidget(chip);
    }
    // The loop above removed the old stretch along with the chips, so it has to be added again
    // after the new ones.
    _row->addStretch();
}

// ---- queued file --------------------------------------------------------------------------

QueuedAttachmentChip::QueuedAttachmentChip(QWidget *parent) : QFrame(parent) {
    setObjectName(QStringLiteral("attachment-chip"));
    setFrameShape(QFrame::StyledPanel);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 4, 4);
    auto *clip = new QLabel(this);
    setThemedKitIcon(clip, KitGlyph::document, ColorRole::onSurfaceVariant, 20);
    row->addWidget(clip);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    _name = new QLabel(this);
    _name->setObjectName(QStringLiteral("attachment-name"));
    _status = new QLabel(this);
    _status->setObjectName(QStringLiteral("attachment-status"));
    setColorRole(_status, RolePart::text, ColorRole::onSurfaceVariant);
    // Programs, scripts and desktop entries reach the others only as downloads.
    _downloadOnly = new QLabel(AppLocalizations::of(this).messagesAttachmentDownloadOnly(), this);
    _downloadOnly->setObjectName(QStringLiteral("attachment-download-only"));
    _downloadOnly->setWordWrap(true);
    setColorRole(_downloadOnly, RolePart::text, ColorRole::onSurfaceVariant);
    QFont small = _downloadOnly->font();
    small.setPixelSize(12);
    _downloadOnly->setFont(small);
    _downloadOnly->hide();
    texts->addWidget(_name);
    texts->addWidget(_status);
    texts->addWidget(_downloadOnly);
    row->addLayout(texts, 1);
    auto *remove = iconButton(this, QStringLiteral("attachment-remove"), KitGlyph::close,
                              AppLocalizations::of(this).messagesAttachmentRemove());
    row->addWidget(remove);
    connect(remove, &QToolButton::clicked, this, &QueuedAttachmentChip::removeRequested);
}

// Fills the chip for one picked file and can be called again for another, since each label is set
// anew. The name may be shortened to 360 pixels, so the tooltip keeps it whole.
void QueuedAttachmentChip::setFile(const PickedFile &file) {
    _name->setText(fontMetrics().elidedText(file.name, Qt::ElideRight, 360));
    _name->setToolTip(file.name);
    _status->setText(AppFormats::of(this).fileSize(fileBytes(file)));
    // Only the first 512 bytes are looked at, so a large file is not read whole just for this
    // notice. The start of the file on disk is used when there is a path that opens; otherwise the
    // bytes held in memory stand, which may be none.
    QByteArray head = file.bytes.left(512);
    if (file.path) {
        QFile on(*file.path);
        if (on.open(QIODevice::ReadOnly)) head = on.read(512);
    }
    _downloadOnly->setVisible(files::couldRunAsProgram(file.name, head));
}

// ---- quality control ----------------------------------------------------------------------

MediaQualityControl::MediaQualityControl(QWidget *parent) : QToolButton(parent) {
    setObjectName(QStringLiteral("media-quality"));
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(this, &QToolButton::clicked, this, &MediaQualityControl::openMenu);
}

// Stores what openMenu will need later, because the menu is built at the moment of a click. The
// visible text uses the short quality name, while the accessible name spells out the longer one.
void MediaQualityControl::setState(MediaQualityScope scope, bool original, bool enabled, const QString &originalLimit) {
    _scope = scope;
    _original = original;
    _limit = originalLimit;
    const AppLocalizations t = AppLocalizations::of(this);
    const QString name = scopeName(scope);
    setText(t.messagesQualityCurrent(name, original ? t.messagesQualityOriginalShort()
                                                     : t.messagesQualityOptimizedShort()) +
            QStringLiteral(" ▾"));
    setAccessibleName(
        t.messagesQualityCurrent(name, original ? t.messagesQualityOriginal() : t.messagesQualityOptimized()));
    setColorRole(this, RolePart::text, ColorRole::onSurfaceVariant);
    setEnabled(enabled);
}

// Builds a new menu for each click from the last state given to setState, so neither the texts nor
// the check mark can be left over from an earlier scope.
void MediaQualityControl::openMenu() {
    const AppLocalizations t = AppLocalizations::of(this);
    const QString name = scopeName(_scope);
    auto *menu = new QMenu(this);
    // popup returns at once, so the menu cannot live on the stack. This attribute deletes it when
    // it closes; without it, each click would leave another menu behind as a child of the control.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setToolTipsVisible(true);
    auto add = [&](bool original, const QString &key) {
        QAction *a = menu->addAction(original ? t.messagesQualityOriginal() : t.messagesQualityOptimized());
        a->setObjectName(key);
        a->setCheckable(true);
        a->setChecked(original == _original);
        a->setToolTip(original ? t.messagesQualityOriginalDetail(name, _limit) : t.messagesQualityOptimizedDetail(name));
        // The lambda runs after openMenu has returned, so it captures only the control and its own
        // choice, not the locals that the helper around it takes by reference.
        connect(a, &QAction::triggered, this, [this, original] {
            // Picking the quality already in use emits nothing. A real change is only announced:
            // _original keeps its value until the owner calls setState.
            if (original != _original) Q_EMIT changed(original);
        });
    };
    add(false, QStringLiteral("media-quality-optimized"));
    add(true, QStringLiteral("media-quality-original"));
    menu->popup(mapToGlobal(QPoint(0, height())));
}

// ---- link previews ------------------------------------------------------------------------

ComposerLinkPreviewStrip::ComposerLinkPreviewStrip(QWidget *parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("composer-link-previews"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMaximumHeight(kMaxHeight);
    // With a Maximum vertical policy the size hint is the upper limit, so a short list takes only
    // the height it needs. This ties the strip's height to sizeHint below.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    _body = new QWidget(this);
    _body->setObjectName(QStringLiteral("composer-link-previews-column"));
    _column = new QVBoxLayout(_body);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(4);
    setWidget(_body);
    viewport()->setAutoFillBackground(false);
    _body->setAutoFillBackground(false);
}

// Follows the cards' own height up to kMaxHeight in place of the scroll area's general hint. Cards
// beyond that height are reached by scrolling.
QSize ComposerLinkPreviewStrip::sizeHint() const {
    const QSize inner = _body->sizeHint();
    return QSize(inner.width(), std::min(kMaxHeight, inner.height()));
}

void ComposerLinkPreviewStrip::setPreviews(const QList<ComposerLinkPreview> &previews) {
    // An unchanged list keeps the cards and the pictures they have loaded. Without this test, each
    // call would rebuild them and request the pictures again.
    if (previews == _previews) return;
    _previews = previews;
    while (QLayoutItem *item = _column->takeAt(0)) {
        // Deletion is put off because removeRequested may have led here from a button inside this
        // card.
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    for (const ComposerLinkPreview &p : previews) _column->addWidget(card(p));
    _body->adjustSize();
    // The size hint depends on the cards just added, so the parent layout must be told to ask for
    // it again.
    updateGeometry();
}

namespace {

// A code-host preview drawn as the timeline draws it, with a remove button in its top end
// corner; the whole card opens the link.
class GitHubComposerCard final : public QWidget {
public:
    // The accessible name comes from a trial layout at the maximum width, so a reader has it
    // before the first paint. paintEvent sets it again from the layout that is really drawn.
    GitHubComposerCard(LinkPreview preview, QWidget *parent) : QWidget(parent), _preview(std::move(preview)) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setMaximumWidth(kLinkPreviewCardMaxWidth);
        // A theme change can affect both the measured size and the colours, so the card asks for a
        // new layout as well as a repaint.
        followTheme(this, [](QWidget *w) {
            w->updateGeometry();
            w->update();
        });
        const LinkPreviewCardLayout layout = layoutFor(kLinkPreviewCardMaxWidth);
        if (!layout.cards.isEmpty()) setAccessibleName(layout.cards.first().accessibleName);
        // A reader opens the link as a click does.
        setAccessiblePress(this, [this] { openExternalLink(this, QUrl(_preview.url)); });
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return layoutFor(width).size.height(); }
    QSize sizeHint() const override {
        const int w = kLinkPreviewCardMaxWidth;
        return {w, heightForWidth(w)};
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        const LinkPreviewPaintEnv e = env();
        const LinkPreviewCardLayout layout = layoutLinkPreviewCards({_preview}, width(), e);
        setAccessibleName(layout.cards.isEmpty() ? QString() : layout.cards.first().accessibleName);
        paintLinkPreviewCards(painter, QPoint(0, 0), layout, e);
    }
    void mouseReleaseEvent(QMouseEvent *event) override {
        // Opens the link only if the left button is let go inside the card, so dragging off it
        // cancels the click. The remove button is a child that handles its own clicks, so removing
        // a preview does not open it.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            openExternalLink(this, QUrl(_preview.url));
    }
    void resizeEvent(QResizeEvent *event) override {
        QWidget::resizeEvent(event);
        const int h = heightForWidth(width());
        // The height follows from the width, since the text may wrap differently. Setting it
        // causes another resize, and the comparison ends that loop once the height fits.
        if (h != height()) setFixedHeight(h);
    }

private:
    // Builds the environment shared by measuring and painting, so both agree on the size. It holds
    // raw pointers into _texts and _formats, which therefore are members and not locals. A further
    // call replaces _formats and frees the previous object, so an environment must not be used
    // after env() has been called again.
    LinkPreviewPaintEnv env() const {
        LinkPreviewPaintEnv e = linkPreviewPaintEnvOf(*AppTheme::resolve(this), font());
        e.embedsEnabled = false;
        _texts = AppLocalizations::of(this);
        _formats = std::make_shared<AppFormats>(AppFormats::of(this));
        e.texts = &_texts;
        e.formats = _formats.get();
        e.removable = true;
        return e;
    }
    LinkPreviewCardLayout layoutFor(int width) const { return layoutLinkPreviewCards({_preview}, width, env()); }

    LinkPreview _preview;
    mutable AppLocalizations _texts = englishL10n();
    mutable std::shared_ptr<AppFormats> _formats;
};

}  // namespace

// Makes the widget for one preview: a GitHub preview that counts as a card gets the timeline's
// look, and everything else a simple framed row. Both report removal with p.url, the address in
// the given list, and not with the address inside the card data.
QWidget *ComposerLinkPreviewStrip::card(const ComposerLinkPreview &p) {
    const AppLocalizations t = AppLocalizations::of(this);
    // Without card data an empty preview stands in, so the code below needs no separate branch:
    // the site and title lines fall back to the bare address.
    const LinkPreview preview = p.card.value_or(LinkPreview{});
    if (p.card && preview.kind == LinkPreviewKind::github && preview.isCard()) {
        auto *card = new GitHubComposerCard(preview, _body);
        card->setObjectName(QStringLiteral("composer-link-preview-") + p.url);
        auto *remove = iconButton(card, QStringLiteral("link-preview-remove-") + preview.url, KitGlyph::close,
                                  t.messagesLinkPreviewRemove(), 16);
        const QString url = p.url;
        connect(remove, &QToolButton::clicked, this, [this, url] { Q_EMIT removeRequested(url); });
        // The button rides in the card's top end corner.
        auto *place = new QHBoxLayout(card);
        place->setContentsMargins(0, 4, 4, 0);
        place->addStretch();
        place->addWidget(remove, 0, Qt::AlignTop);
        return card;
    }
    auto *card = new QFrame(_body);
    card->setObjectName(QStringLiteral("composer-link-preview-") + p.url);
    card->setFrameShape(QFrame::StyledPanel);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(0, 4, 4, 4);
    auto *bar = new QFrame(card);
    bar->setFixedWidth(3);
    setColorRole(bar, RolePart::fill, ColorRole::primary);
    row->addWidget(bar);
    const bool general = preview.kind != LinkPreviewKind::github && preview.kind != LinkPreviewKind::internal;
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *siteLine = new QHBoxLayout;
    siteLine->setSpacing(4);
    // A picture needs a key, somewhere to get it from (an address or a message id) and a loader.
    // If one is missing, no label is made, so the row keeps no empty gap. The larger picture below
    // follows the same rule.
    if (general && preview.iconKey && (p.iconUrl || p.messageId) && _images) {
        auto *icon = new QLabel(card);
        icon->setObjectName(QStringLiteral("composer-link-preview-icon"));
        icon->setFixedSize(16, 16);
        siteLine->addWidget(icon);
        loadPicture(icon, *preview.iconKey, p, p.iconUrl, 16);
    }
    QString siteText;
    if (preview.kind == LinkPreviewKind::github) {
        // Falls back from repository to domain to the full address. With a repo of "owner/app" and
        // n of 12, the line reads "owner/app #12".
        siteText = preview.repo.value_or(preview.domain.value_or(p.url));
        if (preview.n) siteText += QStringLiteral(" #") + QString::number(*preview.n);
    } else {
        siteText = preview.site.value_or(preview.domain.value_or(p.url));
    }
    auto *site = new QLabel(siteText, card);
    setColorRole(site, RolePart::text, ColorRole::onSurfaceVariant);
    siteLine->addWidget(site, 1);
    texts->addLayout(siteLine);
    auto *title = new QLabel(card->fontMetrics().elidedText(preview.title.value_or(p.url), Qt::ElideRight, 420), card);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    texts->addWidget(title);
    if (preview.description && preview.kind != LinkPreviewKind::internal) {
        auto *description = new QLabel(card->fontMetrics().elidedText(*preview.description, Qt::ElideRight, 420), card);
        setColorRole(description, RolePart::text, ColorRole::onSurfaceVariant);
        texts->addWidget(description);
    }
    row->addLayout(texts, 1);
    if (general && preview.imageKey && (p.imageUrl || p.messageId) && _images) {
        auto *picture = new QLabel(card);
        picture->setObjectName(QStringLiteral("composer-link-preview-picture"));
        picture->setFixedSize(64, 64);
        picture->setAlignment(Qt::AlignCenter);
        row->addWidget(picture, 0, Qt::AlignTop);
        loadPicture(picture, *preview.imageKey, p, p.imageUrl, 64);
    }
    const QString url = p.url;
    // Internal previews get no button for opening the address outside the app, just as they show
    // no description.
    if (preview.kind != LinkPreviewKind::internal) {
        auto *open = iconButton(card, QStringLiteral("composer-link-preview-open"), KitGlyph::openInNew,
                                t.messagesComposerPreviewOpen(), 16);
        connect(open, &QToolButton::clicked, this, [this, url] { openExternalLink(this, QUrl(url)); });
        row->addWidget(open, 0, Qt::AlignTop);
    }
    auto *remove = iconButton(card, QStringLiteral("composer-link-preview-remove"), KitGlyph::close,
                              t.messagesAttachmentRemove(), 16);
    connect(remove, &QToolButton::clicked, this, [this, url] { Q_EMIT removeRequested(url); });
    row->addWidget(remove, 0, Qt::AlignTop);
    return card;
}

void ComposerLinkPreviewStrip::loadPicture(QLabel *label, const QString &key, const ComposerLinkPreview &preview,
                                           const std::optional<QUrl> &url, int size) {
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle. The label goes in as a QPointer because the card may be replaced before the picture
    // arrives.
    runLoad(QPointer<QLabel>(label), _images, key, preview.messageId, url, size);
}

// The parameters are taken by value so that they live in the coroutine's own frame. References to
// the caller's preview or key could dangle once the first suspension returns control.
QCoro::Task<void> ComposerLinkPreviewStrip::runLoad(QPointer<QLabel> label, ComposerPreviewImages images, QString key,
                                                    std::optional<QString> messageId, std::optional<QUrl> url,
                                                    int size) {
    QByteArray bytes;
    try {
        auto loading = images(key, messageId, url);
        bytes = co_await std::move(loading);
    } catch (...) {
        co_return;  // the card shows without it
    }
    // The strip may have rebuilt its cards during the wait, which deletes the label. The pointer
    // is then null and the bytes are dropped.
    if (!label) co_return;
    QImage image;
    if (!image.loadFromData(bytes)) co_return;
    const qreal dpr = label->devicePixelRatioF();
    // Scales to cover the square in device pixels; the label's fixed size cuts off the rest. At a
    // ratio of 2 and a size of 64, a 400x200 image becomes 256x128.
    QPixmap pixmap = QPixmap::fromImage(
        image.scaled(QSize(size, size) * dpr, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    // Tells Qt that the pixels are dense ones. Without it, the picture would be laid out at twice
    // its intended size on a screen with a ratio of 2.
    pixmap.setDevicePixelRatio(dpr);
    label->setPixmap(pixmap);
}

// ---- description dialog -------------------------------------------------------------------

PhotoDescriptionDialog::PhotoDescriptionDialog(const PhotoRef &photo, QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("photo-description-dialog"));
    // Texts are looked up through the parent when there is one, and through the dialog itself
    // otherwise.
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    const bool described = photo->description().has_value();
    setWindowTitle(windowTitleText(described ? t.messagesPhotosEditDescription() : t.messagesPhotosAddDescription()));
    auto *column = new QVBoxLayout(this);
    auto *preview = new QLabel(this);
    QImage image;
    image.loadFromData(photo->file().bytes);
    // Fits the picture inside 320 by 200 without cropping, so 1600x800 is shown at 320x160. Bytes
    // that do not decode as an image, as with a video, leave the label empty.
    if (!image.isNull()) {
        preview->setPixmap(QPixmap::fromImage(image.scaled(320, 200, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    preview->setAlignment(Qt::AlignCenter);
    column->addWidget(preview);
    _field = new QPlainTextEdit(this);
    fieldNeedNotKeep(_field,
                     "kept by keepTypedFields, which the composer's opener passes in (showPhotoDescriptionDialog)");
    _field->setObjectName(QStringLiteral("photo-description-field"));
    _field->setPlaceholderText(t.messagesPhotosDescriptionHint());
    _field->setPlainText(photo->description().value_or(QString()));
    // Room for four lines of the field's font plus 12 pixels for the frame and margins; longer
    // text scrolls inside.
    _field->setFixedHeight(_field->fontMetrics().lineSpacing() * 4 + 12);
    connect(_field, &QPlainTextEdit::textChanged, this, [this] {
        // Keeps the description to 1000 UTF-16 units, cutting whatever a key press or a paste puts
        // beyond them. setPlainText emits textChanged again, but the text is then exactly 1000
        // long, so the nested call does nothing. Replacing the text also resets the cursor, which
        // is why it is put back at the end.
        if (_field->toPlainText().size() > 1000) {
            QTextCursor c = _field->textCursor();
            _field->setPlainText(_field->toPlainText().left(1000));
            c.setPosition(1000);
            _field->setTextCursor(c);
        }
    });
    column->addWidget(_field);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(t.commonCancel(), QDialogButtonBox::RejectRole);
    QPushButton *save = buttons->addButton(t.messagesPhotosDescriptionSave(), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("photo-description-save"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
    setFixedWidth(360);
    _field->setFocus();
}

QString PhotoDescriptionDialog::text() const { return _field->toPlainText(); }

// Shows the dialog and resumes when it closes. An empty optional means that it was cancelled or
// destroyed, while an empty string means that the user saved an empty description; callers must
// keep the two apart.
QCoro::Task<std::optional<QString>> showPhotoDescriptionDialog(QWidget *parent, PhotoRef photo,
                                                               std::function<void(QWidget *, QString)> keepTyped) {
    // The dialog belongs to its parent, which may be destroyed during the wait. The QPointer turns
    // null in that case, and the check after the wait returns without touching the dialog.
    QPointer<PhotoDescriptionDialog> dialog = new PhotoDescriptionDialog(photo, parent);
    // Called before the dialog opens, so the callback has the dialog and a key made from the file
    // name before the user can type.
    if (keepTyped) keepTyped(dialog, QStringLiteral("photo-description.") + photo->file().name);
    dialog->open();
    auto finished = dialogClosed(dialog.data());
    const int result = co_await std::move(finished);
    if (!dialog) co_return std::nullopt;
    // Deletion waits for the event loop, so the text can still be read from the dialog below.
    // Placing the call here covers the cancelled path as well.
    dialog->deleteLater();
    if (result != QDialog::Accepted) co_return std::nullopt;
    QString text = dialog->text();
    co_return text;
}

}  // namespace vantery::composer
