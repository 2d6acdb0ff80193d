/*
 * Offers emoji in painted grids, custom emoji as buttons and a search over both, then reports one
 * pick to whoever opened the sheet. The constructor, a new catalogue and a changed query all end
 * in rebuild(), which discards the page on show and makes a new one from _query, _custom and
 * _catalog. A pick in a grid or on a custom cell goes through pick() to the picked signal; the
 * sheet stores it, accepts, and passes it on when finished fires. The awaited form wraps the same
 * sheet and keeps it alive until the wait is over.
 */
#include "vantery/features/emoji/presentation/emoji_picker.h"

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/models/chat/reactions.h"
#include "vantery/core/models/emoji/emoji_text.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/list_focus_ring.h"
#include "vantery/core/widgets/painted_parts_accessible.h"
#include "vantery/features/emoji/application/custom_emoji_players.h"
#include "vantery/features/emoji/application/custom_emoji_state.h"
#include "vantery/features/emoji/presentation/custom_emoji_image.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// Variation selector 16 asks for the emoji form of the character before it; without it ✌ or ❤ may
// be drawn as a plain text glyph.
constexpr QChar kVs16(0xFE0F);

// One text of emoji separated by single spaces; "+" marks an emoji followed by VS16.
QStringList split(const QString &text) {
    QStringList out;
    for (QString e : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The mark is chopped before the selector is appended, so "✌+" becomes U+270C U+FE0F and
        // the plus sign never reaches a cell or a pick.
        if (e.endsWith(QLatin1Char('+'))) {
            e.chop(1);
            e.append(kVs16);
        }
        out.append(e);
    }
    return out;
}

QLabel *header(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    QFont f = label->font();
    f.setPixelSize(14);
    f.setWeight(QFont::Medium);
    label->setFont(f);
    return label;
}

QLabel *muted(const QString &text, const QString &key, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(key);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setContentsMargins(24, 24, 24, 24);
    QPalette p = label->palette();
    // QLabel draws its text with the WindowText role. The colour is read once, while the label is
    // being built.
    p.setColor(QPalette::WindowText, AppTheme::resolve(parent)->color(ColorRole::onSurfaceVariant));
    label->setPalette(p);
    return label;
}

// A Tab stop of its own (the keys scroll it): named for a reader by what it lists.
QScrollArea *scrolling(QWidget *content, const QString &key, const QString &name, QWidget *parent) {
    auto *area = new QScrollArea(parent);
    area->setObjectName(key);
    area->setAccessibleName(name);
    // The content follows the viewport's width, which is what lets the grids inside wrap again
    // when the sheet is narrower; with the horizontal bar off, cells beyond the edge could not be
    // scrolled to.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area becomes the owner of the content here, which is why callers create it without a
    // parent.
    area->setWidget(content);
    return area;
}

}  // namespace

// The name serves both as the suffix of a grid's object name and as the argument of the localised
// category title, so a changed name has to be changed for both uses.
QString emojiCategoryName(EmojiCategory category) {
    switch (category) {
        case EmojiCategory::smileys:
            return QStringLiteral("smileys");
        case EmojiCategory::hands:
            return QStringLiteral("hands");
        case EmojiCategory::symbols:
            return QStringLiteral("symbols");
        case EmojiCategory::things:
            return QStringLiteral("things");
    }
    return QString();
}

const std::vector<std::pair<EmojiCategory, QStringList>> &emojiCategories() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. The order here is the order of the sections in the standard list.
    static const std::vector<std::pair<EmojiCategory, QStringList>> categories = {
        {EmojiCategory::smileys,
         split(QStringLiteral(
             "😀 😃 😄 😁 😆 😅 😂 🤣 🙂 😉 😊 😇 🥰 😍 🤩 😘 😋 😜 🤪 🤔 🤨 😐 😑 😶 🙄 😏 😬 😌 "
             "😴 "
             "🤒 🤯 🥳 😎 🤓 😕 😟 😮 😲 😳 🥺 😢 😭 😱 😤 😡 🤬 💀 🤡"))},
        {EmojiCategory::hands, split(QStringLiteral("👍 👎 👌 ✌+ 🤞 🤟 🤘 👋 🙌 👏 🙏 🤝 💪 👀 🫡 🫶 ☝+ 👉 👈 👆 👇 ✋ "
                                                    "🤙 ✍+"))},
        {EmojiCategory::symbols, split(QStringLiteral("❤+ 🧡 💛 💚 💙 💜 🖤 💯 ✅ ❌ ⚠+ ❓ ❗ ⭐ 🔥 ✨ 💡 📌 🎯 🚀 ⏰ 📅 🔒 "
                                                      "🔔"))},
        {EmojiCategory::things, split(QStringLiteral("🎉 🎊 🎁 🏆 ☕ 🍕 🍔 🍰 🍻 🥂 💻 📱 📎 📝 📊 📈 🛠+ 🐛 📦 🏠 🚗 ✈+ 🌞 "
                                                     "🌧+"))},
    };
    return categories;
}

const QStringList &frequentEmoji() {
    // These emoji also stand in the categories. ❤ carries the same "+" mark there, so a pick from
    // either grid gives the same string.
    static const QStringList row = split(QStringLiteral("👍 ❤+ 😂 🎉 😮 😢 👀 ✅"));
    return row;
}

// --- grid -------------------------------------------------------------------------------------

namespace {

// Each painted cell as a screen reader sees it: a button read as its emoji (the reader speaks
// its name in the user's language) that picks it as a click does.
void registerCellsForReaders() {
    // The cast is unchecked: it relies on these parts being used only for widgets of the class
    // named in the registration below.
    const auto grid = [](const QWidget &w) -> const EmojiGrid & { return static_cast<const EmojiGrid &>(w); };
    PaintedParts parts;
    parts.role = QAccessible::List;
    parts.count = [grid](const QWidget &w) { return int(grid(w).emoji().size()); };
    // value() gives an empty string for an index past the end, where operator[] would assert or
    // read out of range.
    parts.name = [grid](const QWidget &w, int i) { return grid(w).emoji().value(i); };
    parts.rect = [grid](const QWidget &w, int i) { return grid(w).cellAt(i); };
    parts.press = [](QWidget &w, int i) { static_cast<EmojiGrid &>(w).pickAt(i); };
    // The key index outlives the loss of focus, so focus is tested first; otherwise several grids
    // would each claim a current cell.
    parts.current = [grid](const QWidget &w) { return w.hasFocus() ? grid(w).keyIndex() : -1; };
    // The name is spelled as Qt's meta-object gives it, namespace included; renaming the class or
    // the namespace means changing this string too.
    registerPaintedParts("vantery::EmojiGrid", std::move(parts));
}

}  // namespace

EmojiGrid::EmojiGrid(QStringList emoji, std::function<void(const QString &)> pick, QWidget *parent)
    : QWidget(parent), _emoji(std::move(emoji)), _pick(std::move(pick)) {
    // Before any name is given: a name given while a reader is on makes the toolkit's own
    // interface first.
    static const bool registered = [] {
        // The initialiser of a function-local static runs once, so the first grid registers the
        // parts and later grids skip this.
        registerCellsForReaders();
        return true;
    }();
    Q_UNUSED(registered);
    // Without tracking, move events come only while a button is held and the hover highlight would
    // not follow the pointer.
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// The lower bound of 1 keeps the divisions and remainders by this value valid when the grid is
// narrower than a cell. A width of 360 gives 8 columns and leaves 8 pixels unused on the right.
int EmojiGrid::columns() const { return std::max(1, width() / kCell); }

// Works from the width the layout proposes, not the present one, and rounds the row count up. 8
// emoji at width 300 give 6 columns, (8 + 5) / 6 = 2 rows and a height of 88; an empty list gives
// 0.
int EmojiGrid::heightForWidth(int w) const {
    const int cols = std::max(1, w / kCell);
    const int rows = (int(_emoji.size()) + cols - 1) / cols;
    return rows * kCell;
}

QSize EmojiGrid::sizeHint() const { return {8 * kCell, heightForWidth(8 * kCell)}; }

// indexOf() answers -1 for an emoji that is not in the list, which cellAt() turns into an empty
// rectangle.
QRect EmojiGrid::cellOf(const QString &emoji) const { return cellAt(int(_emoji.indexOf(emoji))); }

// Cells fill row by row from the top left. Index 10 in 8 columns is column 2 of row 1, so its cell
// starts at (88, 44).
QRect EmojiGrid::cellAt(int index) const {
    if (index < 0 || index >= _emoji.size()) return {};
    const int cols = columns();
    return {(index % cols) * kCell, (index / cols) * kCell, kCell, kCell};
}

void EmojiGrid::pickAt(int index) {
    if (index >= 0 && index < _emoji.size() && _pick) _pick(_emoji[index]);
}

int EmojiGrid::indexAt(QPoint point) const {
    // Must come before the divisions: they truncate towards zero, so x = -10 would count as column
    // 0 and hit a cell.
    if (point.x() < 0 || point.y() < 0) return -1;
    const int cols = columns();
    const int col = point.x() / kCell;
    // The strip to the right of the last whole column belongs to no cell. At width 360, x = 355
    // gives column 8, which would otherwise be taken for the first cell of the next row.
    if (col >= cols) return -1;
    const int i = (point.y() / kCell) * cols + col;
    // The last row may be partly filled; a point in its empty part gives -1 as well.
    return i < _emoji.size() ? i : -1;
}

QFont emojiCellFont(const QFont &base) {
    // The colour emoji font first: with the text font first, ❤ came out monochrome and a ZWJ
    // sequence (👨‍👩‍👧) as its separate people side by side.
    QFont f = base;
    f.setFamilies({QStringLiteral("Noto Color Emoji"), base.family()});
    f.setPixelSize(24);
    return f;
}

void EmojiGrid::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(emojiCellFont(font()));
    const ThemePtr theme = AppTheme::resolve(this);
    for (int i = 0; i < _emoji.size(); ++i) {
        const int cols = columns();
        // The same arithmetic as cellAt() and the reverse of indexAt(). The three have to stay in
        // step, or a click would pick another emoji than the one drawn under the pointer.
        const QRect cell((i % cols) * kCell, (i / cols) * kCell, kCell, kCell);
        if (i == _hover) {
            QPainterPath path;
            path.addRoundedRect(cell, 8, 8);
            QColor c = theme->color(ColorRole::onSurface);
            c.setAlphaF(0.08);
            p.fillPath(path, c);
        }
        p.setPen(theme->color(ColorRole::onSurface));
        p.drawText(cell, Qt::AlignCenter, _emoji[i]);
    }
    // Drawn after the loop so that the ring lies above the emoji and the hover fill, 2 pixels
    // inside the cell.
    paintPartFocusRing(p, this, QRectF(cellAt(_key)).adjusted(2, 2, -2, -2), 8);
}

void EmojiGrid::setKeyIndex(int index) {
    // With no emoji the upper bound below would be -1, under the lower bound, and std::clamp is
    // undefined for that.
    if (_emoji.isEmpty()) return;
    // Steps past either end stop at the end: Right on the last cell clamps back to the same index,
    // and the next line returns without a repaint.
    index = std::clamp(index, 0, int(_emoji.size()) - 1);
    if (index == _key) return;
    _key = index;
    // In view inside the picker's scrolling list.
    for (QWidget *p = parentWidget(); p; p = p->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(p)) {
            const QRect cell = cellAt(_key);
            // ensureVisible() expects coordinates of the scrolled content, not of this grid. The
            // margin of 44 around the centre brings the whole cell into view with 22 pixels to
            // spare on each side.
            const QPoint centre = mapTo(area->widget(), cell.center());
            area->ensureVisible(centre.x(), centre.y(), kCell, kCell);
            break;
        }
    update();
    // Comes after _key is set, because the reader's current part is taken from keyIndex().
    paintedPartFocused(this);
}

void EmojiGrid::keyPressEvent(QKeyEvent *event) {
    // Shortcuts with Ctrl, Alt or Shift are left to the base class. The keypad flag is let
    // through, since the keypad's arrows and its Enter carry it.
    if (event->modifiers() & ~Qt::KeypadModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int cols = columns();
    switch (event->key()) {
        // The cells are drawn from the left in every language.
        case Qt::Key_Right:
            // Moves by list order, so from the last cell of a row it goes on to the first of the
            // next: 7 to 8 in 8 columns.
            setKeyIndex(_key + 1);
            break;
        case Qt::Key_Left:
            setKeyIndex(_key - 1);
            break;
        case Qt::Key_Down:
            // Tested here and not left to the clamp, which would change the column: with 10 emoji
            // in 8 columns, Down from 5 would become 13 and end on 9. Now the ring stays where it
            // is.
            if (_key + cols < _emoji.size()) setKeyIndex(_key + cols);
            break;
        case Qt::Key_Up:
            // The same for the top row: Up from 3 would otherwise be clamped to 0.
            if (_key - cols >= 0) setKeyIndex(_key - cols);
            break;
        case Qt::Key_Home:
            setKeyIndex(0);
            break;
        case Qt::Key_End:
            setKeyIndex(int(_emoji.size()) - 1);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // A key held down picks once. Its repeats are still accepted below, so they do not
            // travel on to the dialog.
            if (!event->isAutoRepeat()) pickAt(_key);
            break;
        default:
            // Returns before accept(), so a key the grid has no use for, such as Escape, goes on
            // to the parents and can close the dialog.
            QWidget::keyPressEvent(event);
            return;
    }
    event->accept();
}

void EmojiGrid::focusInEvent(QFocusEvent *event) {
    update();
    QWidget::focusInEvent(event);
}

void EmojiGrid::focusOutEvent(QFocusEvent *event) {
    update();
    QWidget::focusOutEvent(event);
}

void EmojiGrid::mouseMoveEvent(QMouseEvent *event) {
    const int i = indexAt(event->position().toPoint());
    // Move events come for each small step of the pointer; only a change of cell is worth a
    // repaint.
    if (i != _hover) {
        _hover = i;
        update();
    }
}

void EmojiGrid::leaveEvent(QEvent *) {
    // No move event follows once the pointer has left, so the highlight would stay on the last
    // cell.
    _hover = -1;
    update();
}

void EmojiGrid::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return;
    // The cell under the pointer at release counts, so dragging off the grid before letting go
    // picks nothing.
    const int i = indexAt(event->position().toPoint());
    if (i >= 0 && _pick) _pick(_emoji[i]);
}

bool EmojiGrid::event(QEvent *event) {
    // The height depends on the width, so after a resize the layout is told to ask for the size
    // again.
    if (event->type() == QEvent::Resize) updateGeometry();
    return QWidget::event(event);
}

// --- picker -----------------------------------------------------------------------------------

EmojiPicker::EmojiPicker(bool custom, CustomEmojiCatalog catalog, std::shared_ptr<CustomEmojiPlayers> players,
                         QWidget *parent)
    : QWidget(parent),
      _custom(custom),
      _catalog(custom ? std::move(catalog) : CustomEmojiCatalog::empty()),
      _players(std::move(players)) {
    setObjectName(QStringLiteral("emoji-picker"));
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(0);
    _search = new QLineEdit(this);
    fieldNeedNotKeep(_search, "a search box: what it looks for is typed again, nothing written is lost");
    _search->setObjectName(QStringLiteral("emoji-search"));
    _search->setPlaceholderText(t.messagesEmojiSearchHint());
    _search->setAccessibleName(t.messagesEmojiSearchHint());
    _search->setClearButtonEnabled(true);
    auto *searchRow = new QHBoxLayout();
    searchRow->setContentsMargins(12, 0, 12, 8);
    searchRow->addWidget(_search);
    column->addLayout(searchRow);
    _body = new QStackedWidget(this);
    column->addWidget(_body, 1);
    connect(_search, &QLineEdit::textChanged, this, &EmojiPicker::onText);
    // Needs _body to exist. The query is still empty, so the first page is the tabs, or the
    // standard list when custom emoji are off.
    rebuild();
}

void EmojiPicker::setCatalog(CustomEmojiCatalog catalog) {
    // An equal catalogue returns early because a rebuild loses the chosen tab and the scroll
    // position. Without custom emoji the catalogue stays the empty one from the constructor, so a
    // search finds none either.
    if (!_custom || catalog == _catalog) return;
    _catalog = std::move(catalog);
    rebuild();
}

void EmojiPicker::onText(const QString &text) {
    const QString candidate = normalizeCustomEmojiName(text);
    // The normalised text is compared, so an edit that leaves it the same does not redraw the
    // results.
    if (candidate == _query) return;
    _query = candidate;
    rebuild();
}

void EmojiPicker::pick(const QString &text) { Q_EMIT picked(text); }

void EmojiPicker::rebuild() {
    // Rebuilt from the search field's signal, never from inside the old content.
    while (QWidget *old = _body->currentWidget()) {
        // removeWidget() only takes the page out of the stack and does not destroy it, hence the
        // delete. The stack then has another current page or none, and none ends the loop.
        _body->removeWidget(old);
        delete old;
    }
    // Cleared ahead of the early returns below; the search page and the standard-only page have no
    // tabs, and tabs() would otherwise return a deleted bar.
    _tabs = nullptr;  // went with its page
    const AppLocalizations t = AppLocalizations::of(this);
    // A query takes precedence over the tabs; once it is empty again, the tabs or the standard
    // list are built anew.
    if (!_query.isEmpty()) {
        ++_searchDraws;
        _body->addWidget(searchResults());
        return;
    }
    if (!_custom) {
        _body->addWidget(standardTab());
        return;
    }
    auto *holder = new QWidget(_body);
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _tabs = new QTabBar(holder);
    _tabs->setObjectName(QStringLiteral("emoji-tabs"));
    _tabs->setAccessibleName(t.projectEnableConfirmTabs());
    _tabs->setExpanding(true);
    _tabs->setDrawBase(true);
    _tabs->addTab(t.messagesEmojiTabCustom());
    _tabs->addTab(t.messagesEmojiTabStandard());
    _tabs->setTabData(0, QStringLiteral("emoji-tab-custom"));
    _tabs->setTabData(1, QStringLiteral("emoji-tab-standard"));
    auto *pages = new QStackedWidget(holder);
    pages->addWidget(customTab());
    pages->addWidget(standardTab());
    column->addWidget(_tabs);
    column->addWidget(pages, 1);
    connect(_tabs, &QTabBar::currentChanged, pages, &QStackedWidget::setCurrentIndex);
    // Opens on the custom tab unless there is no active custom emoji to show there.
    const int first = _catalog.active().isEmpty() ? 1 : 0;
    _tabs->setCurrentIndex(first);
    // Set directly as well, because the tab bar signals only a change: choosing tab 0 when it is
    // already current emits nothing.
    pages->setCurrentIndex(first);
    _body->addWidget(holder);
}

QWidget *EmojiPicker::standardTab() {
    const AppLocalizations t = AppLocalizations::of(this);
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(0);
    // Capturing this is sound because the grids are descendants of the picker and are destroyed
    // with it at the latest.
    auto picker = [this](const QString &e) { pick(e); };
    column->addWidget(header(t.messagesEmojiFrequent(), content));
    column->addSpacing(4);
    auto *frequent = new EmojiGrid(frequentEmoji(), picker, content);
    frequent->setObjectName(QStringLiteral("emoji-grid-frequent"));
    frequent->setAccessibleName(t.messagesEmojiFrequent());
    column->addWidget(frequent);
    for (const auto &[category, emoji] : emojiCategories()) {
        column->addSpacing(8);
        column->addWidget(header(t.messagesEmojiCategory(emojiCategoryName(category)), content));
        column->addSpacing(4);
        auto *grid = new EmojiGrid(emoji, picker, content);
        grid->setObjectName(QStringLiteral("emoji-grid-") + emojiCategoryName(category));
        grid->setAccessibleName(t.messagesEmojiCategory(emojiCategoryName(category)));
        column->addWidget(grid);
    }
    // Takes up the spare height, so the grids keep their own heights and stay at the top.
    column->addStretch(1);
    return scrolling(content, QStringLiteral("emoji-standard-list"), t.messagesEmojiTabStandard(), this);
}

QWidget *EmojiPicker::customTab() {
    const AppLocalizations t = AppLocalizations::of(this);
    if (_catalog.active().isEmpty()) {
        return muted(t.messagesEmojiCustomEmpty(), QStringLiteral("emoji-custom-empty"), this);
    }
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(12, 8, 12, 8);
    column->addWidget(customGrid(_catalog.active(), content));
    column->addStretch(1);
    return scrolling(content, QStringLiteral("emoji-custom-list"), t.messagesEmojiTabCustom(), this);
}

QWidget *EmojiPicker::customGrid(const QList<CustomEmoji> &emoji, QWidget *parent) {
    // The organisation's emoji are few and each may animate on hover: one picture widget each.
    auto *grid = new QWidget(parent);
    grid->setObjectName(QStringLiteral("emoji-custom-grid"));
    auto *layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Fixed at 8, or 352 pixels in all; unlike the painted grids, these cells do not wrap again
    // when the width changes.
    const int columns = 8;
    for (int i = 0; i < emoji.size(); ++i) {
        // A copy, which the click handler below captures too, so the cell does not depend on the
        // list it was built from.
        const CustomEmoji e = emoji[i];
        auto *cell = new QToolButton(grid);
        cell->setObjectName(QStringLiteral("emoji-custom-") + e.name);
        cell->setFixedSize(EmojiGrid::kCell, EmojiGrid::kCell);
        cell->setAutoRaise(true);
        cell->setToolTip(e.shortcode());
        cell->setAccessibleName(spokenEmojiName(e.name));
        auto *image = new CustomEmojiImage(e, 28, false, _players, QString(), cell);
        // The picture lies on top of the button, so without this it would receive the clicks meant
        // for the cell.
        image->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Centres the 28 pixel picture in the 44 pixel cell, with 8 pixels on each side.
        image->setGeometry((EmojiGrid::kCell - 28) / 2, (EmojiGrid::kCell - 28) / 2, 28, 28);
        connect(cell, &QToolButton::clicked, this, [this, e] { pick(customEmojiToken(e.name, e.id)); });
        layout->addWidget(cell, i / columns, i % columns);
    }
    // Column 8 lies just past the used columns 0 to 7 and holds nothing; it takes the spare width,
    // so the cells stay packed at the left.
    layout->setColumnStretch(columns, 1);
    return grid;
}

QWidget *EmojiPicker::searchResults() {
    const AppLocalizations t = AppLocalizations::of(this);
    const QList<CustomEmoji> custom = _catalog.search(_query);
    const QList<StandardEmoji> standard = searchStandardEmoji(_query, 80);
    if (custom.isEmpty() && standard.isEmpty()) {
        return muted(t.messagesEmojiSearchEmpty(), QStringLiteral("emoji-search-empty"), this);
    }
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(0);
    // Custom hits come first, and a kind without hits gets neither a heading nor a grid.
    if (!custom.isEmpty()) {
        column->addWidget(header(t.messagesEmojiTabCustom(), content));
        column->addSpacing(4);
        column->addWidget(customGrid(custom, content));
        column->addSpacing(8);
    }
    if (!standard.isEmpty()) {
        QStringList emoji;
        for (const StandardEmoji &s : standard) emoji.append(s.emoji);
        column->addWidget(header(t.messagesEmojiTabStandard(), content));
        column->addSpacing(4);
        auto *grid = new EmojiGrid(
            emoji, [this](const QString &e) { pick(e); }, content);
        grid->setObjectName(QStringLiteral("emoji-grid-search"));
        grid->setAccessibleName(t.messagesEmojiTabStandard());
        column->addWidget(grid);
    }
    column->addStretch(1);
    return scrolling(content, QStringLiteral("emoji-search-results"), t.messagesEmojiSearchHint(), this);
}

QList<EmojiGrid *> EmojiPicker::visibleGrids() const {
    QList<EmojiGrid *> out;
    QWidget *current = _body->currentWidget();
    if (!current) return out;
    for (EmojiGrid *grid : current->findChildren<EmojiGrid *>()) {
        // isVisibleTo() leaves out grids on the tab page that is not on top. While the picker
        // itself is not shown, grids of both pages are listed.
        if (grid->isVisibleTo(current) || !isVisible()) out.append(grid);
    }
    return out;
}

// --- sheet ------------------------------------------------------------------------------------

QDialog *openEmojiPicker(QWidget *context, ProviderContainer &container, bool custom,
                         std::function<void(std::optional<QString>)> done) {
    auto *sheet = new QDialog(context ? context->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint);
    sheet->setObjectName(QStringLiteral("emoji-picker-sheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setModal(true);
    markAsPicker(sheet);
    // Neither provider is read when custom emoji are off. The catalogue is the one current at
    // opening.
    CustomEmojiCatalog catalog = custom ? container.read(customEmojiCatalogProvider) : CustomEmojiCatalog::empty();
    std::shared_ptr<CustomEmojiPlayers> players = custom ? container.read(customEmojiPlayersProvider) : nullptr;
    auto *picker = new EmojiPicker(custom, std::move(catalog), std::move(players), sheet);
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(picker);
    // A window 400 wide gives a sheet of 400, one of 1200 gives 520.
    const int width = std::min(EmojiPicker::kMaxWidth, context ? context->window()->width() : EmojiPicker::kMaxWidth);
    sheet->resize(width, EmojiPicker::kHeight);
    if (context) {
        // A sheet rising from the bottom of the window.
        QWidget *w = context->window();
        // Centred across, with the lower edges meeting: in a window of 1200 × 800 the sheet starts
        // at (340, 380) and ends at 800.
        const QPoint origin = w->mapToGlobal(QPoint((w->width() - width) / 2, w->height() - EmojiPicker::kHeight));
        sheet->move(origin);
    }
    // Shared by the two handlers below. It stays without a value unless something is picked, which
    // is how a dismissal is told apart.
    auto answer = std::make_shared<std::optional<QString>>();
    QObject::connect(picker, &EmojiPicker::picked, sheet, [sheet, answer](const QString &text) {
        *answer = text;
        // The answer has to be stored before this call: accept() emits finished at once, and the
        // handler below reads it then.
        sheet->accept();
    });
    // finished comes after accept and reject alike, so done hears of a dismissal too. The result
    // code is ignored because the answer already tells the two apart.
    QObject::connect(sheet, &QDialog::finished, sheet, [answer, done = std::move(done)](int) {
        if (done) done(*answer);
    });
    sheet->open();
    // Puts the cursor in the search field, so typing starts a search straight away.
    picker->searchField()->setFocus();
    // The sheet deletes itself on close, so a caller that keeps this pointer longer needs a
    // guarded one, as showEmojiPicker() uses.
    return sheet;
}

// The task starts running when called, and context and container are used only before the
// co_await, so the references need not last through the wait.
QCoro::Task<std::optional<QString>> showEmojiPicker(QWidget *context, ProviderContainer &container, bool custom) {
    // Held jointly with the callback stored in the sheet, so the callback still has somewhere to
    // write if this coroutine's frame goes first.
    auto answer = std::make_shared<std::optional<QString>>();
    auto keep = [answer](std::optional<QString> pick) { *answer = std::move(pick); };
    // The guarded pointer turns null if the parent window is destroyed during the wait and takes
    // the sheet with it.
    QPointer<QDialog> sheet = openEmojiPicker(context, container, custom, keep);
    // Kept until the wait has its answer (deleted on close, it would go first and the wait
    // would never end).
    sheet->setAttribute(Qt::WA_DeleteOnClose, false);
    auto closed = dialogClosed(sheet.data());
    co_await std::move(closed);
    // Deferred, because the coroutine may be resumed from within one of the sheet's own signals,
    // where an immediate delete would destroy the emitter.
    if (sheet) sheet->deleteLater();
    std::optional<QString> result = *answer;
    co_return result;
}

}  // namespace vantery
