/*
 * Turns the host's input into filtered, sorted rows and paints them as a check list. setInput
 * replaces the model's rows, and the delegate reads those rows straight from the list instead of
 * asking the model for each role. A click or key press goes through toggle, which only reports the
 * wanted state. The tick changes on screen once the host calls setInput again with a new
 * selection.
 */
#include "vantery/features/conversations/presentation/people_picker_list.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QStyledItemDelegate>
#include <algorithm>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/avatars.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::conversations {

std::vector<PickerRow> peoplePickerRows(const PeoplePickerInput &input) {
    const QString query = input.query.trimmed().toLower();
    std::vector<PickerRow> rows;
    for (const MemberProfile &m : input.members) {
        if (input.excluded.contains(m.userId) || !m.active) continue;
        // A missing e-mail counts as empty text, which cannot contain a non-empty query, so such a
        // member is found by name only.
        if (!query.isEmpty() && !m.displayName.toLower().contains(query) &&
            !m.email.value_or(QString()).toLower().contains(query)) {
            continue;
        }
        PickerRow row;
        row.member = m;
        row.key = input.keyPrefix + QLatin1Char('-') + m.userId;
        row.ticked = input.selected.contains(m.userId);
        const bool unavailable = input.unavailable.contains(m.userId);
        // A ticked row stays enabled even when the list is full or the member unavailable, so the
        // choice can be taken back. With full set, a ticked member can still be unticked while an
        // unticked one is disabled.
        row.enabled = (!input.full && !unavailable) || row.ticked;
        row.guest = m.role == OrgRole::guest;
        // The note takes the place of the e-mail. An unavailable member without a note still shows
        // the e-mail, and then subtitleKey stays empty.
        if (unavailable && input.unavailableNote) {
            row.subtitle = input.unavailableNote;
            row.subtitleKey = row.key + QStringLiteral("-unavailable");
        } else if (m.email) {
            row.subtitle = m.email;
        }
        rows.push_back(std::move(row));
    }
    // Stable, so names that differ only in case, such as "Ann" and "ann", keep the order of the
    // input.
    std::stable_sort(rows.begin(), rows.end(), [](const PickerRow &a, const PickerRow &b) {
        return QString::compare(a.member.displayName.toLower(), b.member.displayName.toLower(), Qt::CaseSensitive) < 0;
    });
    return rows;
}

// Holds the rows for the view and for assistive technology. Painting bypasses data(), so a change
// to what a row shows may be needed both here and in the delegate.
class PeoplePickerList::Model final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    // A flat list: a valid parent is a row, and rows have no children.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override {
        if (index.row() < 0 || index.row() >= int(rows.size())) return {};
        const PickerRow &r = rows[size_t(index.row())];
        if (role == Qt::DisplayRole) return isolatedName(r.member.displayName);
        // With what the row shows under the name: two members of one name read apart too.
        if (role == Qt::AccessibleTextRole)
            return readerName(r.subtitle && !r.subtitle->isEmpty()
                                  ? isolatedName(r.member.displayName) + QStringLiteral(", ") + *r.subtitle
                                  : r.member.displayName);
        if (role == Qt::CheckStateRole) return r.ticked ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    // A disabled row has no flags at all, so the view treats it as neither enabled nor checkable.
    Qt::ItemFlags flags(const QModelIndex &index) const override {
        if (index.row() < 0 || index.row() >= int(rows.size())) return Qt::NoItemFlags;
        return rows[size_t(index.row())].enabled ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable : Qt::NoItemFlags;
    }
    // The rows are swapped inside a model reset because filtering can change their number and
    // order at once, which makes earlier indexes meaningless.
    void set(std::vector<PickerRow> next) {
        beginResetModel();
        rows = std::move(next);
        endResetModel();
    }
    std::vector<PickerRow> rows;
};

namespace {
// Paints a row of fixed height, 56 pixels. It draws nothing in a view that is not a
// PeoplePickerList, since the row data comes from that class.
class PickerDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override {
        return {option.rect.width(), 56};
    }
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        const auto *list = qobject_cast<const PeoplePickerList *>(option.widget);
        if (!list || index.row() >= int(list->rows().size())) return;
        const PickerRow &r = list->rows()[size_t(index.row())];
        const ThemePtr theme = AppTheme::resolve(option.widget);
        p->save();
        // From here on coordinates are relative to the row's top left corner.
        p->translate(option.rect.topLeft());
        p->setRenderHint(QPainter::Antialiasing);
        // Set before any drawing, so it dims the box, the avatar and the texts alike.
        if (!r.enabled) p->setOpacity(0.38);
        const int w = option.rect.width();
        // The check box at the start, the avatar at the end.
        const QRectF box(16, 18, 20, 20);
        p->setPen(QPen(r.ticked ? theme->color(ColorRole::primary) : theme->color(ColorRole::onSurfaceVariant), 2));
        p->setBrush(r.ticked ? theme->color(ColorRole::primary) : QColor(Qt::transparent));
        p->drawRoundedRect(box.adjusted(1, 1, -1, -1), 3, 3);
        if (r.ticked) {
            p->setPen(QPen(theme->color(ColorRole::onPrimary), 2));
            p->drawLine(QPointF(20, 28), QPointF(24.5, 32.5));
            p->drawLine(QPointF(24.5, 32.5), QPointF(32, 23));
        }
        const QRectF avatar(w - 16 - 36, 10, 36, 36);
        p->setPen(Qt::NoPen);
        // The colour follows the user id, so it stays the same when the display name changes.
        p->setBrush(QColor::fromRgba(InitialsAvatar::colorFor(r.member.userId)));
        p->drawEllipse(avatar);
        QFont f = option.font;
        f.setPixelSize(13);
        f.setWeight(QFont::DemiBold);
        p->setFont(f);
        p->setPen(Qt::white);
        p->drawText(avatar, Qt::AlignCenter, initialsOf(shownLine(r.member.displayName)));
        const int textX = 52;
        // The text ends 12 pixels before the avatar. In a row 360 wide the avatar starts at 308,
        // which leaves 308 - 12 - 52 = 244 for the text.
        const int textW = int(avatar.left()) - 12 - textX;
        f.setPixelSize(14);
        f.setWeight(QFont::Normal);
        p->setFont(f);
        p->setPen(theme->color(ColorRole::onSurface));
        // With a subtitle the name takes 8 to 28 and the subtitle starts at 28. Alone, the name
        // takes 18 to 38, the middle of the 56.
        const int titleY = r.subtitle ? 8 : 18;
        // Another's name and address, each in its own direction run.
        QString name = QFontMetrics(f).elidedText(isolatedName(r.member.displayName), Qt::ElideRight, textW);
        p->drawText(QRect(textX, titleY, textW, 20), Qt::AlignLeft | Qt::AlignVCenter, name);
        if (r.guest) {
            QFont small = f;
            small.setPixelSize(11);
            p->setFont(small);
            p->setPen(theme->color(ColorRole::onSurfaceVariant));
            // Measured with the name's font and on the elided text, so the guest label follows
            // what was really drawn, after a gap of two spaces.
            const int x = textX + QFontMetrics(f).horizontalAdvance(name) + QFontMetrics(f).horizontalAdvance(QStringLiteral("  "));
            p->drawText(QRect(x, titleY, textW, 20), Qt::AlignLeft | Qt::AlignVCenter,
                        AppFormats::of(option.widget).l10n().conversationsMembersGuest());
        }
        if (r.subtitle) {
            f.setPixelSize(12);
            p->setFont(f);
            p->setPen(theme->color(ColorRole::onSurfaceVariant));
            p->drawText(QRect(textX, 28, textW, 18), Qt::AlignLeft | Qt::AlignVCenter,
                        QFontMetrics(f).elidedText(isolateAppText(*r.subtitle, true), Qt::ElideRight, textW));
        }
        p->restore();
    }
};
}  // namespace

// The model and the delegate are children of the view and are deleted with it. Selection is off
// because ticks live in the rows, not in the selection model.
PeoplePickerList::PeoplePickerList(OnChanged onChanged, QWidget *parent)
    : QListView(parent), _model(new Model(this)), _onChanged(std::move(onChanged)) {
    setModel(_model);
    setItemDelegate(new PickerDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
}

void PeoplePickerList::setInput(const PeoplePickerInput &input) { _model->set(peoplePickerRows(input)); }

// The reference is to the model's own vector, whose contents the next setInput replaces.
const std::vector<PickerRow> &PeoplePickerList::rows() const { return _model->rows; }

// Leaves the row as it is and reports the opposite of its tick. Row -1, which an invalid index
// gives, is ignored, so callers need no check of their own.
void PeoplePickerList::toggle(int row) {
    if (row < 0 || row >= int(_model->rows.size())) return;
    const PickerRow &r = _model->rows[size_t(row)];
    if (!r.enabled) return;
    // Copies: the callback may replace the rows.
    const QString userId = r.member.userId;
    const bool ticked = !r.ticked;
    if (_onChanged) _onChanged(userId, ticked);
}

// A left release anywhere in a row toggles it, not just on the box. It is accepted here and does
// not reach the base class.
void PeoplePickerList::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) {
        toggle(indexAt(event->position().toPoint()).row());
        event->accept();
        return;
    }
    QListView::mouseReleaseEvent(event);
}

// Acts on the current row and does nothing when there is none; other keys keep the list's own
// handling.
void PeoplePickerList::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) {
        toggle(currentIndex().row());
        return;
    }
    QListView::keyPressEvent(event);
}

}  // namespace vantery::conversations
