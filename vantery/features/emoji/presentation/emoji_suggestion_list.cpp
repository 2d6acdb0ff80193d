/*
 * Shows emoji suggestions as rows of picture and name, and hands a clicked one to a callback. The
 * frame keeps the suggestions and the selected index; the model reads both through pointers, and
 * the delegate paints from the model's roles. New suggestions therefore need a model reset, while
 * a new selection or catalogue needs only a repaint.
 */
#include "vantery/features/emoji/presentation/emoji_suggestion_list.h"

#include <QtGui/QPainter>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QVBoxLayout>

#include "vantery/features/emoji/application/custom_emoji_images.h"
#include "vantery/features/emoji/application/custom_emoji_players.h"

namespace vantery {

namespace {

constexpr int kSquare = 24;
constexpr int kPicture = 22;

// Keeps no rows of its own: both pointers lead to members of the owning list widget and must be
// valid whenever the view reads the model.
class SuggestionModel : public QAbstractListModel {
public:
    enum Role { EmojiRole = Qt::UserRole + 1, CustomRole, SelectedRole };
    SuggestionModel(const QList<EmojiSuggestion> *rows, const int *selected, QObject *parent)
        : QAbstractListModel(parent), _rows(rows), _selected(selected) {}
    // The list is flat, so a valid parent, meaning a row, has no children.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(_rows->size()); }
    QVariant data(const QModelIndex &index, int role) const override {
        // Also covers an index obtained before the list became shorter.
        if (!index.isValid() || index.row() >= _rows->size()) {
            return {};
        }
        const EmojiSuggestion &s = _rows->at(index.row());
        switch (role) {
        case Qt::DisplayRole:
            return QLatin1Char(':') + suggestionName(s) + QLatin1Char(':');
        case EmojiRole:
            return std::holds_alternative<StandardEmojiSuggestion>(s) ? std::get<StandardEmojiSuggestion>(s).emoji
                                                                       : QString();
        // Empty for a standard suggestion; the delegate tells the two kinds apart by this.
        case CustomRole:
            return std::holds_alternative<CustomEmojiSuggestion>(s) ? std::get<CustomEmojiSuggestion>(s).id : QString();
        case SelectedRole:
            // Compared at the time of the call, so a changed selection shows on the next paint
            // without a signal from the model.
            return index.row() == *_selected;
        default:
            return {};
        }
    }
    void reset() {
        beginResetModel();
        endResetModel();
    }

private:
    const QList<EmojiSuggestion> *_rows;
    const int *_selected;
};

class SuggestionDelegate : public QStyledItemDelegate {
public:
    SuggestionDelegate(CustomEmojiCatalog catalog, std::shared_ptr<CustomEmojiPlayers> players, QObject *parent)
        : QStyledItemDelegate(parent), _catalog(std::move(catalog)), _players(std::move(players)) {}
    // Only stores the catalogue; the caller has to repaint the view.
    void setCatalog(CustomEmojiCatalog catalog) { _catalog = std::move(catalog); }
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override {
        return {160, EmojiSuggestionList::kRowHeight};
    }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        painter->save();
        const QRect r = option.rect;
        const QPalette &pal = option.palette;
        // Selection is tested first, so a selected row keeps its colour under the pointer.
        if (index.data(SuggestionModel::SelectedRole).toBool()) {
            painter->fillRect(r, pal.color(QPalette::Highlight).lighter(180));
        } else if (option.state & QStyle::State_MouseOver) {
            painter->fillRect(r, pal.color(QPalette::AlternateBase));
        }
        const QRect square(r.left() + 8, r.top() + (r.height() - kSquare) / 2, kSquare, kSquare);
        const QString customId = index.data(SuggestionModel::CustomRole).toString();
        if (!customId.isEmpty()) {
            const std::optional<CustomEmoji> emoji = _catalog.find(customId);
            QImage picture;
            if (emoji && _players) {
                // The device's pixel ratio goes into the decode size, so that the picture can be
                // sharp on a high-density screen.
                const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
                // Completion never animates.
                picture = _players->frame(*emoji, customEmojiDecodeSize(kPicture, ratio), this, true, false);
            }
            if (!picture.isNull()) {
                // Fits the picture into 22 × 22 without distortion: 64 × 32 becomes 22 × 11.
                QSize s = picture.size();
                s.scale(kPicture, kPicture, Qt::KeepAspectRatio);
                painter->setRenderHint(QPainter::SmoothPixmapTransform);
                // QRect::center() rounds down, and the + 1 makes up for it. A square from 8 to 31
                // has its centre at 19, so a picture 22 wide starts at 9 and ends at 30, one pixel
                // free on either side.
                painter->drawImage(QRect(square.center().x() - s.width() / 2 + 1, square.center().y() - s.height() / 2 + 1,
                                         s.width(), s.height()),
                                   picture);
            } else {
                // Stands in when the id is not in the catalogue, there are no players or no frame
                // is available. The view repaints on the players' updated signal, so a picture
                // that arrives later can replace it.
                painter->fillRect(square.adjusted(1, 1, -1, -1), pal.color(QPalette::Midlight));
            }
        } else {
            QFont emojiFont = option.font;
            emojiFont.setPixelSize(18);
            painter->setFont(emojiFont);
            painter->drawText(square, Qt::AlignCenter, index.data(SuggestionModel::EmojiRole).toString());
        }
        // A standard emoji has left its 18 pixel font on the painter, and the name is drawn in the
        // view's own.
        painter->setFont(option.font);
        painter->setPen(pal.color(QPalette::WindowText));
        // In a row 260 wide starting at 0 the square ends at 31, so the name runs from 41 to 250,
        // with 9 pixels free on each side of it.
        painter->drawText(QRect(square.right() + 10, r.top(), r.right() - square.right() - 18, r.height()),
                          Qt::AlignVCenter | Qt::AlignLeft, index.data(Qt::DisplayRole).toString());
        painter->restore();
    }

private:
    CustomEmojiCatalog _catalog;
    std::shared_ptr<CustomEmojiPlayers> _players;
};

}  // namespace

EmojiSuggestionList::EmojiSuggestionList(QList<EmojiSuggestion> suggestions, int selected, PickFn pick,
                                         CustomEmojiCatalog catalog, std::shared_ptr<CustomEmojiPlayers> players,
                                         QWidget *parent)
    : QFrame(parent), _suggestions(std::move(suggestions)), _selected(selected), _pick(std::move(pick)) {
    setObjectName(QStringLiteral("emoji-suggestions"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 60));
    setGraphicsEffect(shadow);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(4, 4, 4, 4);
    _view = new QListView(this);
    _view->setObjectName(QStringLiteral("emoji-suggestions-list"));
    _view->setFrameShape(QFrame::NoFrame);
    _view->setUniformItemSizes(true);
    _view->setMouseTracking(true);
    // The highlight comes from _selected through the model, so Qt's own selection is turned off
    // and cannot show a second one.
    _view->setSelectionMode(QAbstractItemView::NoSelection);
    auto *model = new SuggestionModel(&_suggestions, &_selected, this);
    _model = model;
    _view->setModel(model);
    // players is copied here and not moved, because the connection below still needs it.
    _view->setItemDelegate(new SuggestionDelegate(std::move(catalog), players, _view));
    if (players) {
        // With the viewport as receiver the connection ends when the viewport does, so players
        // that outlive this list do not call into it. The empty qOverload picks the update()
        // without arguments.
        connect(players.get(), &CustomEmojiPlayers::updated, _view->viewport(), qOverload<>(&QWidget::update));
    }
    connect(_view, &QListView::clicked, this, [this](const QModelIndex &index) { pickRow(index.row()); });
    col->addWidget(_view);
}

void EmojiSuggestionList::setSuggestions(QList<EmojiSuggestion> suggestions, int selected) {
    _suggestions = std::move(suggestions);
    _selected = selected;
    // The unchecked cast relies on the constructor having set this type of model. The reset makes
    // the view drop its old indexes and count the rows again.
    static_cast<SuggestionModel *>(_model)->reset();
    // The preferred height depends on the number of rows.
    updateGeometry();
}

void EmojiSuggestionList::setCatalog(CustomEmojiCatalog catalog) {
    static_cast<SuggestionDelegate *>(_view->itemDelegate())->setCatalog(std::move(catalog));
    _view->viewport()->update();
}

void EmojiSuggestionList::setSelected(int selected) {
    _selected = selected;
    // Repaints the old and the new row together, since the model sends no change signal for them.
    _view->viewport()->update();
    // A value such as -1 matches no row, so nothing is highlighted and the scroll position stays.
    if (selected >= 0 && selected < _suggestions.size()) {
        _view->scrollTo(_model->index(selected));
    }
}

void EmojiSuggestionList::pickRow(int row) {
    // Checks the row against the present list and allows for a missing callback.
    if (row >= 0 && row < _suggestions.size() && _pick) {
        _pick(_suggestions[row]);
    }
}

QSize EmojiSuggestionList::sizeHint() const {
    // The 8 covers the column's margins of 4 above and below. Beyond kMaxHeight the hint stops
    // growing and the view scrolls.
    const int rows = int(_suggestions.size()) * kRowHeight + 8 + 2;
    return {260, std::min(rows, kMaxHeight)};
}

}  // namespace vantery
