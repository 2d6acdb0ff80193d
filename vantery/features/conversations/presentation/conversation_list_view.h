#pragma once

// The conversation list as one painted view: a model of rows (section headers, the Threads
// row, conversations, the archived group, the directory row) and a delegate that lays out each
// row once per content and width and paints only the rows on screen.

#include <QtCore/QAbstractListModel>
#include <QtCore/QHash>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyledItemDelegate>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/models/profiles/avatar_ref.h"
#include "vantery/core/models/status/user_status.h"
#include "vantery/core/widgets/row_button_stops.h"
#include "vantery/features/conversations/domain/conversation.h"
#include "vantery/features/conversations/domain/row_rules.h"

namespace vantery {
class ProgressRing;
}

namespace vantery {
class PaintedAvatars;
}

namespace vantery::conversations {

struct ListRow {
    enum class Kind { threads, header, conversation, archivedGroup, browse, note };
    Kind kind = Kind::note;
    QString key;  // "row-<id>", "threads-row", "pinned-channels", ...
    QString title;
    ShownText line;  // what the row draws as its name, made by the one helper
    std::optional<ConversationSummary> summary;
    std::optional<PinPlace> pin;
    std::optional<QString> preview;
    QString titleSpoken;  // the title's own spoken label, when it has one
    std::optional<RowBadge> badge;
    QString time;       // the last message time, formatted
    QString avatarName; // DM rows: whose initials lead the row; empty for a group
    QString avatarKey;  // DM rows: the other person's user id, which picks the avatar's colour
    std::optional<AvatarRef> avatarPicture;  // DM rows: that person's picture, when they have one
    bool group = false;
    bool selected = false;
    bool expanded = false;
    int count = 0;
    // Header controls: sort and add, painted in the header's trailing end.
    QString sortKey;
    QString addKey;
    QString addTooltip;
    QString sortTooltip;
    QString gripTooltip;  // pinned rows: the drag handle's tooltip
    bool gripAlways = false;  // the grip shows without hovering (the reorder screen)
    QString reorderKey;       // the pinned header: opens the reorder screen
    QString reorderTooltip;
    bool addEnabled = true;
    // DM rows with one other person: that person's presence dot and its label.
    std::optional<DotState> presence;
    QString presenceLabel;
    // A meeting in progress in the conversation: how many are in it, and its spoken label.
    std::optional<qint64> meetingCount;
    bool awaiting = false;  // a card in it waits for the member's answer
    QString meetingSpoken;
    friend bool operator==(const ListRow &, const ListRow &) = default;
};

class ConversationListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles { KeyRole = Qt::UserRole + 1 };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    // Replaces the rows; the same rows change nothing (no reset, no repaint).
    bool setRows(std::vector<ListRow> rows);
    const ListRow *rowAt(int row) const;
    int indexOfKey(const QString &key) const;
    int resets() const { return _resets; }
    // Changes that kept every row in its place and repainted only the changed ones.
    int updates() const { return _updates; }

private:
    std::vector<ListRow> _rows;
    int _resets = 0;
    int _updates = 0;
};

// The parts of a row the pointer can hit.
enum class RowPart { none, row, sort, add, grip, presence, meeting, reorder };

class ConversationRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ConversationRowDelegate(QObject *parent = nullptr) : QStyledItemDelegate(parent) {}
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    static int heightOf(const ListRow &row);
    RowPart partAt(const ListRow &row, const QRect &rect, const QPoint &at) const;
    // Where a header's button is painted, in the coordinates of `rect`; empty when the row has
    // none or has not been painted yet.
    QRect partRect(const ListRow &row, const QRect &rect, RowPart part) const;
    // Where a row's name, time, badge and answer marker are laid out at `width` (tests).
    struct Boxes {
        QRect title, time, badge, awaiting;
    };
    Boxes boxesOf(const ListRow &row, int width, const QFont &font) const;
    // How many row layouts were computed (tests: a repaint reuses them).
    int layouts() const { return _layouts; }
    void setHovered(int row) { _hovered = row; }
    int hovered() const { return _hovered; }
    void setPictures(std::shared_ptr<PaintedAvatars> pictures) { _pictures = std::move(pictures); }

private:
    struct Layout {
        ListRow row;
        int width = 0;
        ShownText title;
        QStringList preview;
        QRect titleBox, previewBox, badgeBox, timeBox, sortBox, addBox, reorderBox;
        // The trailing marks in front of the time, and the presence dot on the avatar.
        QRect threadDotBox, outboxBox, meetingBox, presenceBox, awaitingBox;
        QString meetingText;
    };
    const Layout &layoutOf(const ListRow &row, const QStyleOptionViewItem &option) const;
    mutable QHash<QString, Layout> _cache;
    std::shared_ptr<PaintedAvatars> _pictures;
    mutable int _layouts = 0;
    int _hovered = -1;
};

class ConversationListView final : public QListView {
    Q_OBJECT
public:
    explicit ConversationListView(QWidget *parent = nullptr);
    ConversationListModel *listModel() const { return _model; }
    ConversationRowDelegate *rowDelegate() const { return _delegate; }
    // The rect of the row with `key` (tests and menus).
    QRect rectOfKey(const QString &key) const;
    const ListRow *rowOfKey(const QString &key) const;
    // DM rows paint the other person's picture over the initials once it arrives.
    void setPictures(std::shared_ptr<PaintedAvatars> pictures);
    // Shows a progress ring under the rows while the list waits for its first rows.
    void setLoading(bool loading);
    bool isLoading() const { return _loading; }
    // The target index among the other pins for a drop at viewport height `y`.
    int pinTargetAt(const QString &key, int y) const;
    // The buttons a header paints (reorder, sort, add), in their painted order.
    QList<RowPart> buttonsOf(int row) const;
    QRect partRectOf(int row, RowPart part) const;
    // Runs a header's button as its click does; what it opens goes by the button, not the pointer.
    void pressPart(int row, RowPart part);
    // The header button Tab is on: its row and its place among buttonsOf(row); {-1, -1} when the
    // keyboard is on a row.
    std::pair<int, int> focusedButton() const { return _stops.at(); }

Q_SIGNALS:
    // Rows travel as copies: a handler may rebuild the model, which frees its rows.
    void activated(vantery::conversations::ListRow row);
    void partClicked(vantery::conversations::ListRow row, vantery::conversations::RowPart part, QPoint global);
    void menuRequested(vantery::conversations::ListRow row, QPoint global);
    // A pinned row was dragged by its grip and dropped at `target` among the other pins.
    void pinDropped(vantery::conversations::ListRow row, int target);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    bool viewportEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    ConversationListModel *_model;
    ConversationRowDelegate *_delegate;
    void placeLoadingRing();

    bool _loading = false;
    ProgressRing *_loadingRing = nullptr;
    // The keyboard's row while the focus is elsewhere (a reader takes the current row as focused).
    QPersistentModelIndex _parkedCurrent;
    QString _dragKey;  // the pinned row held by its grip
    std::optional<int> _dragY;
    RowButtonStops _stops;
};

}  // namespace vantery::conversations
