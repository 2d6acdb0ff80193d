/*
 * Builds the message input of a conversation or thread once, then keeps it in step with a
 * ComposerState that holds the draft, the attachments and the mode. User actions go to the state
 * as calls; its changed signal comes back to sync(), which reads everything again and sets texts,
 * visibility and enabled flags. Suggestion rows are rebuilt by syncPopup(), while syncBox() and
 * syncToolbar() also run alone on focus changes. Pickers and dialogs run as coroutines that hold a
 * QPointer to the composer and test it after waiting, since the widget may be gone by then.
 */
#include "vantery/features/messages/presentation/composer/composer.h"

#include <QtCore/QBuffer>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/edits/field_marks.h"
#include "vantery/core/widgets/field_identity.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/message_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/models/profiles/deleted_user.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/avatars.h"
#include "vantery/core/widgets/focus_order.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/files/data/file_picker_service.h"
#include "vantery/features/files/presentation/file_intake_widgets.h"
#include "vantery/features/messages/presentation/body/code_language_picker.h"
#include "vantery/features/messages/presentation/composer/composer_text_field.h"
#include "vantery/features/messages/presentation/composer/composer_views.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::composer {

namespace {

// The theme's colour for the role or, where no theme resolves for the widget, the given colour of
// its Qt palette, so a caller gets a usable colour in both cases.
QColor composerRole(const QWidget *w, ColorRole r, QPalette::ColorRole fallback) {
    const ThemePtr theme = AppTheme::resolve(w);
    return theme ? theme->color(r) : w->palette().color(fallback);
}

// How many leading characters of the row's text are the key. Its mere presence also marks a
// work-key row: headings, mentions and emoji carry no such value and are drawn the usual way.
// UserRole and UserRole + 1 already hold the row's name and its index among the keys.
constexpr int kWorkKeyLength = Qt::UserRole + 2;
// A work-key row's leading mark: true for an initiative's flag, else the status dot's colour.
constexpr int kWorkKeyInitiative = Qt::UserRole + 3;
// Stored as an unsigned ARGB number and read back with QColor::fromRgba, so the alpha byte counts:
// without it the dot would be transparent.
constexpr int kWorkKeyDot = Qt::UserRole + 4;

// A work-key row: a flag for an initiative or the item's status dot, the key in bold, then the
// title; other rows as the list draws them. Mirrored in a right-to-left window.
class WorkKeyRowDelegate final : public QStyledItemDelegate {
public:
    // The list is both the Qt parent, which deletes the delegate, and the source of the style used
    // for drawing, so the pointer stays valid as long as the delegate does.
    explicit WorkKeyRowDelegate(QListWidget *list) : QStyledItemDelegate(list), _list(list) {}
    // Filled in by syncPopup() whenever it shows rows, before they are painted, so a new theme
    // reaches the rows with the next sync.
    QColor text, selectedText;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        const QVariant keyLength = index.data(kWorkKeyLength);
        if (!keyLength.isValid()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // Work on a copy: the style draws the background and selection from an option whose text
        // has been emptied, and the key and title are painted over it by hand. Leaving the text in
        // would print it twice.
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString whole = opt.text;
        opt.text.clear();
        QStyle *style = _list->style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, _list);
        QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, _list);
        const Qt::LayoutDirection direction = opt.direction;
        // The leading mark, 18 wide, then the texts after a gap.
        const QRect markBox(area.left(), area.center().y() - 9, 18, 18);
        // Boxes are worked out as if the row read left to right, then mirrored within the row. In
        // a row 200 wide, a mark 4 from the left edge starts at 4, or at 200 - 4 - 18 = 178 when
        // the direction is right to left.
        const QRect leading = QStyle::visualRect(direction, option.rect, markBox);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QColor ink = (opt.state & QStyle::State_Selected) ? selectedText : text;
        if (index.data(kWorkKeyInitiative).toBool()) {
            paintKitGlyph(*painter, QRectF(leading), KitGlyph::flag, ink);
        } else {
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor::fromRgba(index.data(kWorkKeyDot).toUInt()));
            // The centre of an 18 wide QRect is a whole pixel, 8 from its left; the added half
            // moves the dot onto that pixel's middle, so it spans 4.5 to 12.5.
            painter->drawEllipse(QRectF(leading.center().x() - 4 + 0.5, leading.center().y() - 4 + 0.5, 8, 8));
        }
        painter->restore();
        // From here the area belongs to the texts alone: it begins after the mark's 18 pixels and
        // a gap of 8.
        area.setLeft(area.left() + 18 + 8);
        const int n = keyLength.toInt();
        QFont bold = opt.font;
        bold.setBold(true);
        QFont plain = opt.font;
        plain.setBold(false);
        painter->save();
        painter->setPen(ink);
        painter->setFont(bold);
        // With a key length of 5, "AB-12  Title" gives the key "AB-12", and the remainder loses
        // its two spaces to become "Title". The key is measured in the bold font it is drawn with,
        // because the title is placed by that width.
        const QString key = whole.left(n);
        const int keyWidth = QFontMetrics(bold).horizontalAdvance(key);
        const QRect keyBox(area.left(), area.top(), keyWidth, area.height());
        // Texts sit at the leading edge of their boxes whatever their own direction.
        const Qt::Alignment leadingEdge =
            (direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute | Qt::AlignVCenter;
        painter->drawText(QStyle::visualRect(direction, option.rect, keyBox), leadingEdge, key);
        painter->setFont(plain);
        // The two spaces after the key become a gap, so they count at either edge.
        const QString title = whole.mid(n).trimmed();
        const int gap = QFontMetrics(plain).horizontalAdvance(QStringLiteral("  "));
        // What the key and the gap leave over. The title is elided to exactly this width, so a
        // long one ends in an ellipsis instead of running out of the row.
        const QRect rest = area.adjusted(keyWidth + gap, 0, 0, 0);
        painter->drawText(QStyle::visualRect(direction, option.rect, rest), leadingEdge,
                          QFontMetrics(plain).elidedText(title, Qt::ElideRight, rest.width()));
        painter->restore();
    }

private:
    QListWidget *_list;
};

// The common look of the composer's small buttons. The key becomes the object name, and the tip is
// also the accessible name; a caller that changes the tooltip later has to change both, as sync()
// does for the send button.
QToolButton *boxButton(QWidget *parent, const QString &key, const QString &tip) {
    auto *b = new QToolButton(parent);
    b->setObjectName(key);
    b->setToolTip(tip);
    // An icon alone names nothing for a screen reader.
    b->setAccessibleName(tip);
    b->setAutoRaise(true);
    b->setFixedSize(36, 36);
    b->setIconSize(QSize(20, 20));
    return b;
}

}  // namespace

// The order matters: missing services are filled in before they move into the state, the state
// must exist before build(), which connects to it and reads its config, and the signals are
// connected once the widgets they update are there. The closing sync() gives the widgets their
// first content.
Composer::Composer(ComposerConfig config, ComposerServices services, ComposerHost *host, QWidget *parent,
                   ComposerParts parts)
    : QWidget(parent), _parts(std::move(parts)) {
    setObjectName(QStringLiteral("composer-root"));
    QPointer<Composer> self(this);
    // Only callbacks the caller left empty are filled in. They hold the QPointer instead of the
    // raw pointer, so a call that comes after the composer is gone does nothing.
    if (!services.toast) {
        services.toast = [self](const QString &text) {
            if (!self) return;
            if (auto toaster = Toaster::maybeOf(self)) toaster->show(text);
        };
    }
    if (!services.errorToast) {
        services.errorToast = [self](std::exception_ptr error) {
            if (self) showErrorToast(self, error);
        };
    }
    // The config and services are moved away here, so later code has to read them through the
    // state and not from the parameters.
    _state = new ComposerState(std::move(config), std::move(services), host, this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    build();
    connect(_state, &ComposerState::changed, this, &Composer::sync);
    connect(_state, &ComposerState::focusRequested, this, &Composer::focusField);
    // Typing or selecting text moves only the formatting toolbar by this route; the rest of the
    // widget waits for the state's own changed signal.
    connect(&_state->controller(), &MarkdownEditingController::changed, this, &Composer::syncToolbar);
    sync();
}

// The toolbar is a child of the window, not of the composer, so Qt would not delete it together
// with this widget. deleteLater leaves the deletion to the event loop.
Composer::~Composer() {
    if (_toolbar) _toolbar->deleteLater();
}

// Creates the child widgets and connects them; the first sync() decides which of them show. The
// order of the addWidget calls is the order on screen, from the suggestions at the top to the box
// with the text field at the bottom.
void Composer::build() {
    const AppLocalizations t = AppLocalizations::of(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 4, 12, 12);
    column->setSpacing(4);

    _popup = new QListWidget(this);
    // A first limit only: syncPopup() calls setFixedHeight, which replaces the minimum and the
    // maximum, and so the work-key list can reach 240.
    _popup->setMaximumHeight(220);
    _popup->setIconSize(QSize(14, 14));
    // One delegate serves all three kinds of rows; it draws the work keys itself and leaves rows
    // without a key length to its base class.
    _popup->setItemDelegate(new WorkKeyRowDelegate(_popup));
    // A click on a row must not take the keyboard from the text field, where the user goes on
    // typing after the pick.
    _popup->setFocusPolicy(Qt::NoFocus);
    // A row too long for the list is cut with an ellipsis, never scrolled sideways.
    _popup->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _popup->setTextElideMode(Qt::ElideRight);
    connect(_popup, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        const int row = _popup->row(item);
        // The candidates are fetched again at the click and the row is checked against their
        // number, because the list may have become shorter since the rows were made. Mentions and
        // emoji have no headings, so the row is the index.
        if (_popupKind == PopupKind::mention) {
            const auto entries = _state->mentionCandidates();
            if (row < entries.size()) _state->pickMention(entries[row]);
        } else if (_popupKind == PopupKind::emoji) {
            const auto entries = _state->emojiSuggestionsNow();
            if (row < entries.size()) _state->pickEmoji(entries[row]);
        } else if (_popupKind == PopupKind::work) {
            const auto keys = _state->workSuggestions();
            // Headings shift the rows: with one heading above, the first key is in row 1 but has
            // the stored index 0. A heading has no stored index and would also read as 0, so the
            // test of the flags keeps a click on it from picking the first key.
            const int index = item->data(Qt::UserRole + 1).toInt();
            if (item->flags() != Qt::NoItemFlags && index < keys.size()) _state->pickWorkKey(keys[index].key);
        }
    });
    column->addWidget(_popup);
    // The separate emoji list needs both parts, one to create it and one to fill it. If either is
    // missing, _emojiList is not made and syncPopup() puts the emoji into the common popup.
    if (_parts.emojiList && _parts.showEmoji) {
        _emojiList = _parts.emojiList(this, [this](const EmojiSuggestion &s) { _state->pickEmoji(s); });
        _emojiList->setObjectName(QStringLiteral("emoji-suggestions"));
        _emojiList->setFocusPolicy(Qt::NoFocus);
        _emojiList->hide();
        column->addWidget(_emojiList);
    }

    _modeBar = new QFrame(this);
    auto *modeRow = new QHBoxLayout(_modeBar);
    modeRow->setContentsMargins(8, 4, 4, 4);
    _modeIcon = new QLabel(_modeBar);
    _modeIcon->setFixedWidth(20);
    modeRow->addWidget(_modeIcon);
    auto *modeTexts = new QVBoxLayout;
    modeTexts->setSpacing(0);
    _modeTitle = new QLabel(_modeBar);
    QFont titleFont = _modeTitle->font();
    titleFont.setBold(true);
    _modeTitle->setFont(titleFont);
    _modeSubtitle = new QLabel(_modeBar);
    modeTexts->addWidget(_modeTitle);
    modeTexts->addWidget(_modeSubtitle);
    modeRow->addLayout(modeTexts, 1);
    auto *close = boxButton(_modeBar, QStringLiteral("mode-close"), t.commonCancel());
    close->setIcon(themedKitIcon(close, KitGlyph::close, ColorRole::onSurfaceVariant, 18));
    // The same button ends an edit and a reply; the state knows which of the two is on.
    connect(close, &QToolButton::clicked, _state, &ComposerState::cancelMode);
    modeRow->addWidget(close);
    column->addWidget(_modeBar);

    _previewStrip = new ComposerLinkPreviewStrip(this);
    _previewStrip->setImageLoader(_state->services().previewImages);
    connect(_previewStrip, &ComposerLinkPreviewStrip::removeRequested, this,
            [this](const QString &url) { _state->linkPreviews().remove(url); });
    column->addWidget(_previewStrip);

    _fileChip = new QueuedAttachmentChip(this);
    connect(_fileChip, &QueuedAttachmentChip::removeRequested, _state, &ComposerState::removeAttachment);
    column->addWidget(_fileChip);

    _photoStrip = new ComposerPhotoStrip(this);
    connect(_photoStrip, &ComposerPhotoStrip::removeRequested, _state, &ComposerState::removePhoto);
    connect(_photoStrip, &ComposerPhotoStrip::describeRequested, this, &Composer::describe);
    column->addWidget(_photoStrip);

    _quality = new MediaQualityControl(this);
    connect(_quality, &MediaQualityControl::changed, _state, &ComposerState::setOriginal);
    column->addWidget(_quality, 0, Qt::AlignLeft);

    _gifChip = new QFrame(this);
    // The plain chip stands in when no picture chip is given.
    _gifChip->setObjectName(_parts.gifChip ? QStringLiteral("composer-gif-title")
                                           : QStringLiteral("composer-gif-chip"));
    _gifChip->setFrameShape(QFrame::StyledPanel);
    auto *gifRow = new QHBoxLayout(_gifChip);
    gifRow->setContentsMargins(8, 2, 2, 2);
    _gifTitle = new QLabel(_gifChip);
    gifRow->addWidget(_gifTitle, 1);
    auto *gifRemove = boxButton(_gifChip, QStringLiteral("composer-gif-remove"), t.messagesAttachmentRemove());
    gifRemove->setIcon(themedKitIcon(gifRemove, KitGlyph::close, ColorRole::onSurfaceVariant, 16));
    connect(gifRemove, &QToolButton::clicked, _state, &ComposerState::removeAttachment);
    gifRow->addWidget(gifRemove);
    column->addWidget(_gifChip);

    _alsoToChannel = new QCheckBox(this);
    _alsoToChannel->setObjectName(QStringLiteral("also-to-channel"));
    connect(_alsoToChannel, &QCheckBox::toggled, _state, &ComposerState::setAlsoToChannel);
    column->addWidget(_alsoToChannel);

    _box = new QFrame(this);
    _box->setObjectName(QStringLiteral("composer-box"));
    _box->setMinimumHeight(52);
    _box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(_box);
    row->setContentsMargins(6, 6, 6, 6);
    row->setSpacing(4);
    _more = boxButton(_box, QStringLiteral("composer-more"), t.messagesComposerMore());
    _more->setIcon(themedKitIcon(_more, KitGlyph::add, ColorRole::onPrimary, 20));
    connect(_more, &QToolButton::clicked, this, &Composer::openMore);
    row->addWidget(_more, 0, Qt::AlignBottom);
    _field = new ComposerTextField(&_state->controller(), _box);
    fieldNeedNotKeep(_field, "kept as the composer's draft, or its edit, by ComposerState at every exit");
    // Opening its conversation puts the focus here, where the next line is typed.
    markTypingControl(_field);
    _field->setPlaceholder(_state->config().hint.value_or(t.messagesComposerHint()));
    _field->setKeyHook([this](QKeyEvent *e) { return onFieldKey(e); });
    // Pasted and dropped files share this one target: onFieldFiles() hands it the mime data, it
    // can ask the state whether files are welcome, and the files it finds go to takeOffered().
    _paste = new files::FilePasteTarget([this] { return _state->acceptsFiles(); },
                                        [this](QList<files::OfferedFileRef> f) { return _state->takeOffered(f, true); },
                                        this);
    _field->setFilesHook([this](const QMimeData *m) { return onFieldFiles(m); });
    connect(_field, &ComposerTextField::inputCut, _state, &ComposerState::sayInputCut);
    // Both the field and its viewport are watched, as eventFilter() reacts to focus changes
    // reported for either.
    _field->installEventFilter(this);
    _field->viewport()->installEventFilter(this);
    row->addWidget(_field, 1);
    // The button is either supplied from outside or a plain one made here. _gifPart points to
    // whichever is used, so sync() can show, hide and enable it without knowing the kind.
    if (_parts.gifButton) {
        _gifPart = _parts.gifButton(_box, [this](QRect anchor) { _state->pickGif(anchor); });
        _gifPart->setObjectName(QStringLiteral("composer-gif"));
        _gifPart->setToolTip(t.gifsComposerButtonLabel());
        row->addWidget(_gifPart, 0, Qt::AlignBottom);
    } else {
        _gifButton = boxButton(_box, QStringLiteral("composer-gif"), t.gifsComposerButtonLabel());
        _gifButton->setText(t.gifsComposerButtonLabel());
        connect(_gifButton, &QToolButton::clicked, this, [this] {
            // The anchor is in screen coordinates and is taken at the click, because the window
            // may have moved or changed size since the button was made.
            const QRect anchor(_gifButton->mapToGlobal(QPoint()), _gifButton->size());
            _state->pickGif(anchor);
        });
        row->addWidget(_gifButton, 0, Qt::AlignBottom);
        _gifPart = _gifButton;
    }
    _emojiButton = boxButton(_box, QStringLiteral("composer-emoji"), t.messagesComposerEmoji());
    _emojiButton->setText(QStringLiteral("☺"));
    QFont emojiFont = _emojiButton->font();
    emojiFont.setPointSizeF(emojiFont.pointSizeF() * 1.4);
    _emojiButton->setFont(emojiFont);
    connect(_emojiButton, &QToolButton::clicked, this, &Composer::insertEmoji);
    row->addWidget(_emojiButton, 0, Qt::AlignBottom);
    _send = boxButton(_box, QStringLiteral("send"), t.messagesComposerSend());
    connect(_send, &QToolButton::clicked, _state, &ComposerState::submit);
    row->addWidget(_send, 0, Qt::AlignBottom);
    column->addWidget(_box);
    // This has to come after the field and the box exist, since it ends in syncBox(), which reads
    // the focus of one and styles the other.
    syncThemeColors();

    // Parented to the window so that it can float beside the selection without being clipped by
    // the composer's own edges. syncToolbar() places it in window coordinates and moves it along
    // if the composer lands in another window.
    _toolbar = new ComposerFormatToolbar(window());
    _toolbar->hide();
    connect(_toolbar, &ComposerFormatToolbar::formatPressed, _state, &ComposerState::format);
    connect(_toolbar, &ComposerFormatToolbar::linkAccepted, _state, &ComposerState::applyLink);
    connect(_toolbar, &ComposerFormatToolbar::linkCancelled, _state, &ComposerState::cancelLink);
}

// Brings the whole widget in line with the state. It reads everything afresh and keeps no record
// of what changed, so it may run at any time and more than once; only the GIF picture and the send
// icon are compared with what is already shown, to avoid making them again.
void Composer::sync() {
    const AppLocalizations t = AppLocalizations::of(this);
    const ComposerConfig &config = _state->config();
    // The composer of one conversation or thread is one field across the screens a width change
    // makes (a thread's panel, its page, a reply under its card).
    setFieldIdentity(_field, QStringLiteral("composer.") + config.conversationId + QLatin1Char('.') +
                                 config.rootId.value_or(QStringLiteral("-")));
    const bool enabled = config.enabled;
    syncPopup();

    const std::optional<Message> &editing = _state->editing();
    // Editing comes before replying: when the state holds both, only the editing bar shows. The
    // bar is one widget for both modes, and its object name changes with the mode.
    if (editing) {
        _modeBar->setObjectName(QStringLiteral("editing-bar"));
        _modeIcon->setText(QStringLiteral("✎"));
        _modeTitle->setText(t.messagesComposerEditing());
        _modeSubtitle->hide();
        _modeBar->show();
    } else if (_state->replyToId()) {
        _modeBar->setObjectName(QStringLiteral("reply-bar"));
        _modeIcon->setText(QStringLiteral("❝"));
        // The id of the quoted message can be known while the message itself is not. The bar then
        // still shows, with an unknown sender and a note that the quote is unavailable.
        const std::optional<Message> quoted = _state->replyTo();
        _modeTitle->setText(t.messagesComposerReplyingTo(quoted ? replyName(*quoted) : t.messagesUnknownSender()));
        // The first case that fits wins: quote unavailable, the body as plain text on one line,
        // the number of photos. A message with neither text nor photos leaves this empty, and the
        // line is hidden below.
        QString subtitle;
        if (!quoted) {
            subtitle = t.messagesQuoteUnavailable();
        } else if (!quoted->body.trimmed().isEmpty()) {
            subtitle = messagePlainText(quoted->body).simplified();
        } else if (!quoted->photos.isEmpty()) {
            subtitle = t.messagesQuotePhotos(int(quoted->photos.size()));
        }
        // The room for the text is the composer's width less 120, but at least 120: a width of 500
        // gives 380, and one of 200 gives 120 instead of 80.
        _modeSubtitle->setText(
            _modeSubtitle->fontMetrics().elidedText(subtitle, Qt::ElideRight, std::max(120, width() - 120)));
        _modeSubtitle->setVisible(!subtitle.isEmpty());
        _modeBar->show();
    } else {
        _modeBar->hide();
    }

    // Without a host, or with previews switched off, an empty list is passed on, which also clears
    // previews shown before.
    const bool previewsOn = _state->host() && _state->host()->previewsOn();
    const QList<ComposerLinkPreview> previews =
        previewsOn ? _state->linkPreviews().visible() : QList<ComposerLinkPreview>{};
    _previewStrip->setPreviews(previews);
    _previewStrip->setVisible(!previews.isEmpty());

    // The chip is given a file only when there is one; otherwise it is just hidden and keeps its
    // last content unseen.
    if (_state->file()) _fileChip->setFile(*_state->file());
    _fileChip->setVisible(_state->file().has_value());

    _photoStrip->setPhotos(_state->photos());
    _photoStrip->setVisible(!_state->photos().isEmpty());

    if (const std::optional<MediaQualityScope> scope = _state->qualityScope()) {
        _quality->setState(*scope, _state->original(), enabled, AppFormats::of(this).fileSize(kMaxVideoBytes));
        _quality->show();
    } else {
        _quality->hide();
    }

    // An attached GIF is not displayed while a message is being edited, even if the state still
    // has one.
    const std::optional<MessageGif> gif = editing ? std::nullopt : _state->gif();
    if (_parts.gifChip) {
        // The chip plays the GIF's picture: made again only when another GIF is attached.
        if (gif != _gifShown) {
            // Deleted later and not at once, because the picture's own remove button may have led
            // here through removeAttachment(), and its handler could still be running.
            if (_gifPicture) _gifPicture->deleteLater();
            _gifPicture = nullptr;
            if (gif) {
                _gifPicture = _parts.gifChip(*gif, this, [this] { _state->removeAttachment(); });
                _gifPicture->setObjectName(QStringLiteral("composer-gif-chip"));
                if (auto *column = qobject_cast<QVBoxLayout *>(layout())) {
                    // The hidden plain chip marks the place in the column: the picture goes in
                    // right before it, between the quality control and the checkbox.
                    column->insertWidget(column->indexOf(_gifChip), _gifPicture);
                }
            }
            _gifShown = gif;
        }
        _gifChip->hide();
    } else if (gif) {
        _gifTitle->setText(QStringLiteral("GIF · ") + isolatedName(gif->title));
        _gifChip->show();
    } else {
        _gifChip->hide();
    }

    const bool showAlso = config.showAlsoToChannel && !editing;
    _alsoToChannel->setVisible(showAlso);
    if (showAlso) {
        _alsoToChannel->setText(config.channelName ? t.messagesComposerAlsoToChannel(isolatedName(*config.channelName))
                                                   : t.messagesComposerAlsoToConversation());
        // Setting the checkbox from the state would otherwise emit toggled and send the same value
        // back to the state as if the user had clicked.
        const QSignalBlocker block(_alsoToChannel);
        _alsoToChannel->setChecked(_state->alsoToChannelChoice());
        _alsoToChannel->setEnabled(enabled);
    }

    _more->setEnabled(enabled);
    _field->setEnabled(enabled);
    ComposerHost *host = _state->host();
    // This button is left out in a thread, where the config has a root id. The menu of openMore()
    // tests only whether the host offers GIFs, so it lists them there too.
    _gifPart->setVisible(!config.rootId && host && host->gifsAvailable());
    _gifPart->setEnabled(enabled && _state->canAttach());
    _emojiButton->setEnabled(enabled);
    _send->setEnabled(_state->canSend());
    _send->setToolTip(editing ? t.messagesComposerSaveEdit() : t.messagesComposerSend());
    _send->setAccessibleName(_send->toolTip());
    const KitGlyph sendGlyph = editing ? KitGlyph::check : KitGlyph::send;
    // Sync runs often, but the icon changes only when editing starts or ends, so the last glyph is
    // remembered and the icon is made again only when it differs.
    if (int(sendGlyph) != _sendGlyph) {
        _sendGlyph = int(sendGlyph);
        // Primary while it sends, the outline colour while it cannot.
        _send->setIcon(themedKitIcon(
            _send, sendGlyph,
            [](const QWidget &w) {
                return AppTheme::resolve(&w)->color(w.isEnabled() ? ColorRole::primary : ColorRole::outline);
            },
            20));
    }

    // These two come last because they depend on the enabled flag and, for the toolbar, on the
    // field as it has just been set.
    syncBox();
    syncToolbar();
}

// Notes which theme the colours were taken from, then applies the looks that depend on it.
// changeEvent() compares against this note to tell a switch of theme from other palette and style
// events.
void Composer::syncThemeColors() {
    _themeSeen = AppTheme::resolve(this);
    setKitLook(_more, "round-filled");
    setColorRole(_emojiButton, RolePart::text, ColorRole::onSurfaceVariant);
    syncBox();
}

void Composer::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // A theme switch sets the window's palette and sheet: the parts coloured here follow it.
    const QEvent::Type type = event->type();
    // A change of parent counts as well, because the theme is resolved from the widget and may
    // differ in its new place.
    const bool themed = type == QEvent::PaletteChange || type == QEvent::StyleChange ||
                        type == QEvent::ApplicationPaletteChange || type == QEvent::ParentChange;
    // Such events can arrive while build() is still making the widgets, and then there is nothing
    // to colour yet.
    if (!themed || !_box || !_more || !_emojiButton || !_send) return;
    const ThemePtr theme = AppTheme::resolve(this);
    // Many palette and style events leave the theme as it was. Returning here saves a full sync
    // for each of them.
    if (theme == _themeSeen) return;
    syncThemeColors();
    sync();
}

// The border looks active only when the field has the focus and the composer is enabled; a
// disabled composer is dimmed even if the focus is still in the field.
void Composer::syncBox() {
    const bool enabled = _state->config().enabled;
    const bool focused = _field->hasFocus() && enabled;
    setKitLook(_box, "field-box");
    setKitState(_box, "active", focused);
    setKitState(_box, "dim", !enabled);
}

// The deleted-user id is tested before the members are searched. A message without a sender is
// looked up with an empty id, and whoever is not found gets the text for an unknown sender.
QString Composer::replyName(const Message &message) const {
    const AppLocalizations t = AppLocalizations::of(this);
    const QString sender = message.senderId.value_or(QString());
    if (sender == kDeletedUserId) return t.profileDeletedUser();
    for (const ComposerMember &m : _state->config().members) {
        if (m.userId == sender) return isolatedName(m.displayName);
    }
    return t.messagesUnknownSender();
}

namespace {

// Whose another member's agent is: the deleted-user text, the member's name, else unknown.
QString agentOwnerName(const AppLocalizations &t, const QList<ComposerMember> &members,
                       const std::optional<QString> &ownerId) {
    if (ownerId && isDeletedUser(*ownerId)) return t.profileDeletedUser();
    for (const ComposerMember &m : members) {
        // Without an owner id no member can match, and the loop runs through to the unknown text.
        if (ownerId && m.userId == *ownerId) return isolatedName(m.displayName);
    }
    return t.agentAccessUnknownPerson();
}

// The mention rows' avatar: initials on the colour the id gives everywhere else.
QIcon mentionAvatar(const QString &id, const QString &name, qreal ratio) {
    constexpr int kSide = 14;
    // The pixmap is made in device pixels and then told its ratio, so drawing goes on in 14 by 14
    // units: at a ratio of 2 it holds 28 by 28 pixels and stays sharp. The side equals the popup's
    // icon size.
    QPixmap pixmap(QSize(kSide, kSide) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(InitialsAvatar::colorFor(id)));
    p.drawEllipse(QRectF(0, 0, kSide, kSide));
    QFont font = p.font();
    font.setPixelSize(7);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, kSide, kSide), Qt::AlignCenter, initialsOf(name));
    return QIcon(pixmap);
}

// A loaded picture cut to the row's round avatar.
QIcon roundPicture(const QImage &image, qreal ratio) {
    constexpr int kSide = 14;
    QPixmap pixmap(QSize(kSide, kSide) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, kSide, kSide));
    // The clip has to be set before the image is drawn; it is what leaves the corners of the
    // square transparent.
    p.setClipPath(circle);
    // A picture that is not square is cut to its middle: one of 300 by 200 loses 50 on the left
    // and on the right and becomes 200 by 200. Scaling it whole into the circle would squash it.
    const QImage square =
        image.width() == image.height()
            ? image
            : image.copy(QRect(QPoint((image.width() - qMin(image.width(), image.height())) / 2,
                                      (image.height() - qMin(image.width(), image.height())) / 2),
                               QSize(qMin(image.width(), image.height()), qMin(image.width(), image.height()))));
    p.drawImage(QRectF(0, 0, kSide, kSide), square);
    return QIcon(pixmap);
}

}  // namespace

// Returns an icon at once and never waits. Until a picture is there, the row shows initials; the
// first call for a picture starts its loading, and takeMentionPicture() rebuilds the rows when it
// arrives.
QIcon Composer::mentionIcon(const ComposerState::MentionEntry &entry) {
    const qreal ratio = _popup->devicePixelRatioF();
    if (!entry.avatarKey || !_parts.mentionPicture) return mentionAvatar(entry.id, entry.name, ratio);
    const bool app = entry.kind == ComposerState::MentionEntry::Kind::app;
    // The avatar's own key is part of the cache key, so a person whose picture changes gets a new
    // entry and a new load instead of the old image.
    const QString key =
        (app ? QStringLiteral("app:") : QStringLiteral("member:")) + entry.id + QLatin1Char(':') + *entry.avatarKey;
    const auto found = _mentionPictures.constFind(key);
    // An entry may hold a null image, when loading ended without a picture; it is passed over here
    // and the initials stay.
    if (found != _mentionPictures.constEnd() && !found->isNull()) return roundPicture(*found, ratio);
    if (!_mentionPicturesAsked.contains(key)) {
        // Recorded before the loading starts. The rows are rebuilt at every sync, so without this
        // note each key press would start another load of the same picture.
        _mentionPicturesAsked.insert(key);
        takeMentionPicture(QPointer<Composer>(this), key, _parts.mentionPicture(app, entry.id, *entry.avatarKey));
    }
    return mentionAvatar(entry.id, entry.name, ratio);
}

// The parameters are taken by value because they must live in the coroutine across the wait; the
// references of the caller would be gone by then.
QCoro::Task<void> Composer::takeMentionPicture(QPointer<Composer> self, QString key, QCoro::Task<QImage> loading) {
    QImage image;
    try {
        image = co_await std::move(loading);
    } catch (...) {
        // The initials stay for this composer's lifetime: a failed picture is not asked for on every key.
        co_return;
    }
    if (!self) co_return;
    self->_mentionPictures.insert(key, image);
    // The rows are rebuilt only if mentions are still on show, since the user may have closed the
    // list or moved to another kind while the picture loaded.
    if (!image.isNull() && self->_popupKind == PopupKind::mention) self->syncPopup();
}

QString Composer::popupKindName() const {
    switch (_popupKind) {
        case PopupKind::mention:
            return QStringLiteral("mention");
        case PopupKind::emoji:
            return QStringLiteral("emoji");
        case PopupKind::work:
            return QStringLiteral("work");
        case PopupKind::none:
            break;
    }
    return QStringLiteral("none");
}

// Counts rows as shown, so the headings of the work list are included. The separate emoji list
// counts as one however many emoji it holds, because its rows are not in _popup.
int Composer::popupRows() const {
    if (_popupKind == PopupKind::none) return 0;
    if (_popupKind == PopupKind::emoji && _emojiList && _emojiList->isVisible()) return 1;
    return _popup ? _popup->count() : 0;
}

// Rebuilds the suggestions from nothing and settles which kind shows. Mentions win over work keys,
// and emoji get their turn only when neither of those applies. A popup that ends up without rows
// is hidden, though an open work picker without matches still has the kind work.
void Composer::syncPopup() {
    _popup->clear();
    _popupKind = PopupKind::none;
    const auto mentions = _state->mentionCandidates();
    if (_state->workOpen() && mentions.isEmpty()) {
        _popupKind = PopupKind::work;
        _popup->setObjectName(QStringLiteral("work-key-picker"));
        const AppLocalizations t = AppLocalizations::of(this);
        auto heading = [this](const QString &text) {
            auto *item = new QListWidgetItem(text, _popup);
            // Without flags a heading can be neither selected nor picked, and the click handler
            // recognises it by just that.
            item->setFlags(Qt::NoItemFlags);
            QFont small = item->font();
            small.setPointSizeF(small.pointSizeF() * 0.85);
            item->setFont(small);
        };
        if (_state->workFromDevice()) heading(t.workChatPickerOnDevice());
        const QList<ComposerWorkKey> keys = _state->workSuggestions();
        const int highlighted = std::clamp(_state->workIndex(), 0, int(keys.size()) - 1);
        for (int i = 0; i < keys.size(); ++i) {
            // The items' heading appears only if the list starts with an item, the initiatives'
            // heading where a run of them begins. Two items and one initiative thus give five
            // rows: heading, item, item, heading, initiative.
            if (i == 0 && !keys[i].initiative) heading(t.workChatPickerItems());
            if (keys[i].initiative && (i == 0 || !keys[i - 1].initiative)) heading(t.workChatPickerInitiatives());
            // The key, two spaces and the title on one line.
            auto *item = new QListWidgetItem(keys[i].key + QStringLiteral("  ") + keys[i].title, _popup);
            item->setData(kWorkKeyLength, int(keys[i].key.size()));
            item->setData(kWorkKeyInitiative, keys[i].initiative);
            // A key without a status colour gets a fixed opaque one, so its dot is still visible.
            item->setData(kWorkKeyDot, uint(keys[i].statusColor.value_or(0xFF8A8F98)));
            item->setData(Qt::UserRole, QStringLiteral("work-key-suggestion-") + keys[i].id);
            item->setData(Qt::UserRole + 1, i);
            // The highlight is chosen by item and not by row number, because the state's index
            // counts keys only and the headings push the rows down.
            if (i == highlighted) _popup->setCurrentItem(item);
        }
    } else if (!mentions.isEmpty()) {
        _popupKind = PopupKind::mention;
        _popup->setObjectName(QStringLiteral("mention-list"));
        const AppLocalizations t = AppLocalizations::of(this);
        for (const auto &entry : mentions) {
            using Kind = ComposerState::MentionEntry::Kind;
            const bool app = entry.kind != Kind::member;
            // An app's name stays isolated from the badge after it, so it cannot turn it around.
            const QString first =
                app ? appLabel(entry.name) + QStringLiteral("  ") + t.appsBadge() : isolatedName(entry.name);
            QString title = first;
            QString second;
            if (entry.kind == Kind::agentNotYours) {
                second = t.workAgentNotYours(appLabel(entry.name),
                                             agentOwnerName(t, _state->config().members, entry.ownerUserId));
            } else if (entry.email && !entry.email->isEmpty()) {
                // Two members may show the same or a lookalike name: the e-mail under each tells
                // them apart, as the people pickers do.
                second = isolatedName(*entry.email);
            }
            if (!second.isEmpty()) title += QLatin1Char('\n') + second;
            auto *item = new QListWidgetItem(mentionIcon(entry), title, _popup);
            // The visible title breaks into two lines; for a screen reader the same parts are
            // joined with a comma instead.
            item->setData(Qt::AccessibleTextRole,
                          readerName(second.isEmpty() ? first : first + QStringLiteral(", ") + second));
            const QString prefix = entry.kind == Kind::member ? QStringLiteral("mention-")
                                   : entry.kind == Kind::app  ? QStringLiteral("mention-app-")
                                                              : QStringLiteral("mention-agent-not-yours-");
            item->setData(Qt::UserRole, prefix + entry.id);
            // Shown as someone else's, never picked.
            if (entry.kind == Kind::agentNotYours) item->setFlags(Qt::NoItemFlags);
        }
        // Each mention makes one row and there are no headings, so the state's index can be used
        // directly.
        _popup->setCurrentRow(_state->mentionIndex());
    } else if (!_state->workOpen()) {
        const auto emoji = _state->emojiSuggestionsNow();
        if (!emoji.isEmpty() && _emojiList) {
            // The list of the emoji feature, with custom emoji pictures.
            _popupKind = PopupKind::emoji;
            // _popup gets no rows in this case and is therefore hidden further down, while the
            // separate list takes its place.
            _parts.showEmoji(_emojiList, emoji, _state->emojiIndex());
        } else if (!emoji.isEmpty()) {
            _popupKind = PopupKind::emoji;
            _popup->setObjectName(QStringLiteral("emoji-suggestions"));
            for (const EmojiSuggestion &s : emoji) {
                QString label = QLatin1Char(':') + suggestionName(s) + QLatin1Char(':');
                // A standard emoji is shown before its name, as in "☺ :name:". Other suggestions
                // have no character to print and show the name between colons alone.
                if (const auto *standard = std::get_if<StandardEmojiSuggestion>(&s))
                    label.prepend(standard->emoji + QLatin1Char(' '));
                _popup->addItem(label);
            }
            _popup->setCurrentRow(_state->emojiIndex());
        }
    }
    if (_emojiList) _emojiList->setVisible(_popupKind == PopupKind::emoji);
    const int rows = _popup->count();
    _popup->setVisible(rows > 0);
    if (rows > 0) {
        setKitLook(_popup, "popup-list");
        if (auto *rows = dynamic_cast<WorkKeyRowDelegate *>(_popup->itemDelegate())) {
            rows->text = composerRole(this, ColorRole::onSurface, QPalette::Text);
            rows->selectedText = composerRole(this, ColorRole::onPrimaryContainer, QPalette::HighlightedText);
        }
        // Rows differ in height (the work list's headings are smaller): all of them count.
        int height = 10;
        // The 10 is added once on top of the rows: three rows of 20 make 70, while twenty of them
        // make 410 and are cut to the limit, after which the list scrolls.
        for (int i = 0; i < rows; ++i) height += _popup->sizeHintForRow(i);
        // The work-key list may grow to 240 logical pixels, the other lists to 220.
        _popup->setFixedHeight(std::min(_popupKind == PopupKind::work ? 240 : 220, height));
    }
}

void Composer::syncToolbar() {
    // The event filter goes onto the field before build() makes the toolbar, so a call may come
    // when there is none yet.
    if (!_toolbar) return;
    const ComposerValue &v = _state->controller().value();
    // Normally the toolbar needs a focused field with a selection that is not empty. While a link
    // is being edited it stays up without either, but a disabled composer hides it in both cases.
    const bool show = _state->config().enabled &&
                      (_state->linkEditing() || (_field->hasFocus() && v.selectionValid() && !v.collapsed()));
    // Done before the test for hiding, so that a toolbar about to disappear also leaves its link
    // mode and does not come back in it.
    _toolbar->setEditingLink(_state->linkEditing());
    if (!show) {
        _toolbar->hide();
        return;
    }
    std::optional<QRect> selection = _field->selectionRect();
    // Editing a link with no text selected leaves no selection rectangle; the cursor's, narrowed
    // to zero width, then serves as the anchor.
    if (!selection) selection = QRect(_field->cursorRect().topLeft(), QSize(0, _field->cursorRect().height()));
    QWidget *area = window();
    // Follows the composer into another window. Qt hides a widget whose parent changes, and the
    // show() below undoes that.
    if (_toolbar->parentWidget() != area) _toolbar->setParent(area);
    // The toolbar is a child of the window, so the selection is turned from the field's
    // coordinates into the window's before the two are compared.
    const QRect inArea(_field->mapTo(area, selection->topLeft()), selection->size());
    // The link mode set above can change how much room the toolbar needs, so its size is settled
    // before the placement reads width and height.
    _toolbar->adjustSize();
    const ToolbarPlacement place = formatToolbarPosition(area->width(), _toolbar->width(), _toolbar->height(),
                                                         inArea.left(), inArea.top(), inArea.right(), inArea.bottom());
    _toolbar->move(int(place.left), int(place.top));
    _toolbar->show();
    // Widgets added to the window after the toolbar would otherwise lie on top of it.
    _toolbar->raise();
}

bool Composer::eventFilter(QObject *watched, QEvent *event) {
    if ((watched == _field || watched == _field->viewport()) &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // Only the border and the toolbar follow focus (focus also moves while the window closes).
        syncBox();
        syncToolbar();
    }
    // The filter only watches: the event goes on to the field as usual.
    return QWidget::eventFilter(watched, event);
}

// Shortcuts for formatting get the first look at a key. After that only Enter, Escape, Tab, Up and
// Down are passed on to the state, and false is returned for the rest. Both Enter keys count as
// one.
bool Composer::onFieldKey(QKeyEvent *event) {
    if (_state->onFormatKey(event->key(), int(event->modifiers()), event->isAutoRepeat())) return true;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    ComposerKey key = ComposerKey::other;
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            key = ComposerKey::enter;
            break;
        case Qt::Key_Escape:
            key = ComposerKey::escape;
            break;
        case Qt::Key_Tab:
            key = ComposerKey::tab;
            break;
        case Qt::Key_Up:
            key = ComposerKey::up;
            break;
        case Qt::Key_Down:
            key = ComposerKey::down;
            break;
        default:
            return false;
    }
    // Shift travels as a flag of its own, so the state can tell Enter from Shift+Enter; other
    // modifiers are not passed on here.
    return _state->onKey(key, shift);
}

// Pastes and drops on the field: files when the data holds files meant for pasting, else text.
bool Composer::onFieldFiles(const QMimeData *mime) { return _paste->take(mime); }

// Unlike the run coroutines below, this one touches no member after its wait, so it keeps no
// QPointer. The list is taken by value and moved on to the state.
QCoro::Task<void> Composer::takeDropped(QList<files::OfferedFileRef> files) {
    auto taking = _state->takeOffered(std::move(files), true);
    co_await std::move(taking);
}

// The menu is made anew each time and deletes itself when closed, so its entries match the state
// at the moment it opens. What the host does not offer is left out; what is merely not possible
// right now is listed but disabled.
void Composer::openMore() {
    const AppLocalizations t = AppLocalizations::of(this);
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("composer-more-menu"));
    // Read as the button that opens it, however it was opened.
    menu->setAccessibleName(t.messagesComposerMore());
    QAction *photos = menu->addAction(t.messagesComposerPhotosAndVideos(), this, &Composer::pickMedia);
    photos->setObjectName(QStringLiteral("composer-photos"));
    photos->setEnabled(_state->photosAllowed());
    QAction *file = menu->addAction(t.messagesComposerAttach(), this, &Composer::attach);
    file->setObjectName(QStringLiteral("attach"));
    file->setEnabled(_state->canAttach());
    ComposerHost *host = _state->host();
    if (host && host->gifsAvailable()) {
        QAction *gif = menu->addAction(t.gifsComposerButtonLabel(), this,
                                       [this] { _state->pickGif(QRect(_more->mapToGlobal(QPoint()), _more->size())); });
        gif->setObjectName(QStringLiteral("composer-gif-item"));
        gif->setEnabled(_state->canAttach());
    }
    // Polls are left out in a thread and disabled during an edit.
    if (host && host->pollsAvailable() && !_state->config().rootId) {
        QAction *poll = menu->addAction(t.pollsComposerMenuItem(), this, [this] { _state->openPoll(); });
        poll->setObjectName(QStringLiteral("composer-poll"));
        poll->setEnabled(!_state->editing());
    }
    QAction *code = menu->addAction(t.messagesComposerCodeBlock(), this, &Composer::insertCodeBlock);
    code->setObjectName(QStringLiteral("composer-code-block"));
    // Opens upwards, as the composer sits below the messages: the menu's top is the button's top
    // less the menu's height, so 700 and 180 give 520.
    menu->popup(_more->mapToGlobal(QPoint(0, -menu->sizeHint().height())));
}

void Composer::attach() {
    QPointer<Composer> self(this);
    auto pick = [self]() { return files::filePickerService().pickAttachment(self.data(), false, false); };
    _state->takePicked(pick);
}

void Composer::pickMedia() {
    // How many more photos fit. With eight of a possible ten present the picker would be told 2;
    // with none left it does not open.
    const int room = kMaxPhotos - int(_state->photos().size());
    if (room <= 0) return;
    runPickMedia(QPointer<Composer>(this), room);
}

QCoro::Task<void> Composer::runPickMedia(QPointer<Composer> self, int room) {
    auto picking = files::photoPickerService().pickMedia(self.data(), room);
    QList<files::OfferedFileRef> picked = co_await std::move(picking);
    // An empty result means nothing was chosen, and the photos already attached stay as they are.
    if (!self || picked.isEmpty()) co_return;
    auto adding = self->_state->addOfferedPhotos(std::move(picked));
    co_await std::move(adding);
}

void Composer::insertEmoji() { runEmoji(QPointer<Composer>(this)); }

QCoro::Task<void> Composer::runEmoji(QPointer<Composer> self) {
    // The pointer can be used unchecked up to the first co_await, because a QCoro task starts
    // running at once, inside the call from insertEmoji().
    ComposerHost *host = self->_state->host();
    if (!host) co_return;
    const QRect anchor(self->_emojiButton->mapToGlobal(QPoint()), self->_emojiButton->size());
    auto picking = host->pickEmoji(anchor);
    const std::optional<QString> emoji = co_await std::move(picking);
    if (!self) co_return;
    if (emoji) self->_state->insertPickedEmoji(*emoji);
    // Picked or put away by Escape, the picker gives the keys back to the text, not to the
    // Emoji button whose Return would open it again; a control the user went to meanwhile keeps them.
    const QWidget *focused = QApplication::focusWidget();
    if (self->isVisible() && (!focused || focused == self->_emojiButton)) self->focusField();
}

void Composer::insertCodeBlock() { runCodeBlock(QPointer<Composer>(this)); }

QCoro::Task<void> Composer::runCodeBlock(QPointer<Composer> self) {
    auto picking = showCodeLanguagePicker(self);
    const std::optional<QString> language = co_await std::move(picking);
    // No value means that the picker was put away and nothing is inserted. An empty string is
    // still a choice and goes through to the state.
    if (!self || !language) co_return;
    self->_state->insertCodeBlock(*language);
}

void Composer::describe(const PhotoRef &photo) { runDescribe(QPointer<Composer>(this), photo); }

// The photo is copied into the coroutine because the reference given to describe() need not
// outlive the signal that brought it, while the dialog may stay open for long.
QCoro::Task<void> Composer::runDescribe(QPointer<Composer> self, PhotoRef photo) {
    auto asking = showPhotoDescriptionDialog(self, photo, self->_parts.keepTyped);
    const std::optional<QString> text = co_await std::move(asking);
    // Only a missing value is dropped; an empty text passes, so a description that was cleared
    // reaches the state as well.
    if (!self || !text) co_return;
    self->_state->describePhoto(photo, *text);
}

void Composer::typeFromTimeline(const QString &text) { _state->typeFromTimeline(text); }

void Composer::focusField() {
    // A disabled composer does not take the focus, whether the state asks for it or the emoji
    // picker gives it back.
    if (_field && _state->config().enabled) _field->setFocus();
}

// The widget keeps no conversation of its own. The ids go to the state, and sync() reads them from
// its config, so the same composer can serve one conversation after another.
void Composer::switchTo(QString conversationId, std::optional<QString> rootId) {
    _state->switchTo(std::move(conversationId), std::move(rootId));
}

// Routed through the state instead of QWidget::setEnabled, because the sync methods and
// focusField() all read the flag from the state's config.
void Composer::setComposerEnabled(bool enabled) { _state->setEnabled(enabled); }

}  // namespace vantery::composer
