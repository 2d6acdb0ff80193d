#pragma once

// The board as one painted view: column headers, swimlanes and cells of cards, each card laid
// out once per item version and width. Add boxes, lane toggles and cards are hit regions; a
// column's own scroll offset is a value of the view. Cards are dragged inside the view (the
// dragged copy follows the pointer), so tests drive drags with plain mouse events.

#include <QtCore/QBasicTimer>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtGui/QPixmap>
#include <QtWidgets/QAbstractScrollArea>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/work/work_query.h"
#include "vantery/core/widgets/painted_avatars.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/work/data/git_refs.h"
#include "vantery/features/work_views/domain/board_model.h"

namespace vantery {
class Theme;
class AppLocalizations;
}

namespace vantery::work_views {

// What the view paints, handed over by the tab on each rebuild.
struct BoardViewData {
    work::BoardModel model;
    QString projectKey;
    std::optional<work::ProjectConfig> config;
    work::EstimateScale estimateScale = work::EstimateScale::none;
    bool dueDatesProminent = false;
    MemberMap members;
    std::shared_ptr<PaintedAvatars> pictures;  // the members' pictures; none: their initials
    work::WorkDate today;
    QMap<QString, work::WorkItemActivity> activity;
    work::GitSummaries git;
    QHash<QString, QString> agentNames;  // app id → agent's name
    QHash<QString, QString> laneTitles;  // lane id → title
    QSet<QString> collapsedLanes;
    QSet<QString> notSent;
    bool readOnly = true;
    bool addBoxes = false;
    bool phone = false;
};

// Where a dragged card would land.
struct BoardHover {
    bool accepts = false;
    std::optional<QString> beforeId;
    QString columnId;
    QString laneId;
    bool sameColumn = false;
    friend bool operator==(const BoardHover &, const BoardHover &) = default;
};

// The card before which a drop at `pointerY` lands among a cell's cards, the dragged one skipped;
// none for the end of the cell. `centreY` is a laid-out card's vertical centre, none for a card
// outside the shown part of the cell.
std::optional<QString> boardBeforeIdAt(const QList<work::WorkItemSummary> &cellItems, const QString &draggedId,
                                       qreal pointerY,
                                       const std::function<std::optional<qreal>(const QString &)> &centreY);

// The column's name trimmed, else its system key's name, else "Untitled column".
QString workBoardColumnName(const AppLocalizations &l, const work::BoardColumn &column);

// The width of a column: 280, on phones the width minus 56 within 220..300.
int boardColumnWidth(bool phone, int availableWidth);

class BoardView final : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int gap = 8;
    static constexpr int headerHeight = 40;
    static constexpr int laneHeaderHeight = 36;
    static constexpr int maxCardWidth = 296;
    static constexpr int addBoxHeight = 36;
    static constexpr int edge = 56;
    static constexpr int scrollStep = 18;

    explicit BoardView(QWidget *parent = nullptr);

    void setData(BoardViewData data);
    const BoardViewData &data() const { return _data; }
    // Whether a card may be dropped on the column (another column than its own).
    void setAcceptsMove(std::function<bool(const work::WorkItemSummary &, int column)> accepts) {
        _accepts = std::move(accepts);
    }

    std::optional<QString> selectedId() const { return _selected; }
    void setSelected(const std::optional<QString> &id, bool scroll = true);
    // J and K over the reading order; without a selection +1 takes the first card, −1 the last.
    void moveSelection(int delta);
    // Left and Right: the nearest card, as drawn, of the next column on that side that has one;
    // without a selection as J and K.
    void moveAcross(int direction);

    int columnWidth() const;
    const std::optional<BoardHover> &hover() const { return _hover; }
    bool dragging() const { return _drag.has_value(); }
    // The keyed regions on screen, in viewport coordinates.
    QList<std::pair<QString, QRect>> keyRects() const;
    QRect keyRect(const QString &key) const;
    // What a keyed region says: a card its key and title, a header its name and count.
    QString keyText(const QString &key) const;
    // What a reader hears for a key: a column with its count, a card with its assignee and
    // priority, a lane or an add box by name; and a press, as a click on it does.
    QString readerText(const QString &key) const;
    void pressKey(const QString &key);
    // A column's own offset (boards without swimlanes) and the frames painted so far.
    int columnOffset(const QString &columnId) const { return _columnOffsets.value(columnId); }
    int paintCount() const { return _paints; }
    // The centre of a card in global coordinates, the origin when it is not shown.
    QPoint centreOf(const QString &itemId) const;
    // The selected card's "Move to <column>" actions (every other column), for assistive
    // technologies; running one asks the tab to move the card there.
    QStringList moveActionNames() const;
    void runMoveAction(const QString &name);

Q_SIGNALS:
    void cardActivated(const QString &itemId);
    void selectionChanged(const QString &itemId);
    void addRequested(const QString &laneId, const QString &columnId);
    void laneToggled(const QString &laneId);
    // A card let go on a cell of its lane: the hover it landed on and the pointer (global).
    void dropped(const work::WorkItemSummary &item, const QString &fromColumnId, const BoardHover &hover,
                 const QPoint &globalPos);
    // A card let go where it cannot go: on another lane's cell (`otherLane`), or on a column of
    // its own lane that refuses it (`column`, its index); the tab says why.
    void dropRefused(const work::WorkItemSummary &item, bool otherLane, int column, const QPoint &globalPos);
    // The context menu of a card (right click or the menu key).
    void cardMenuRequested(const QString &itemId, const QPoint &globalPos);
    // An assistive technology's "Move to <column>" on the selected card.
    void moveToColumnRequested(const QString &itemId, int column);
    // A key the tab answers: "C", "E", "A", "S", "/", Escape as "Esc".
    void command(const QString &key);
    // The board or a column scrolled.
    void scrolled();

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void mouseDoubleClickEvent(QMouseEvent *) override;
    void wheelEvent(QWheelEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void contextMenuEvent(QContextMenuEvent *) override;
    void timerEvent(QTimerEvent *) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct CardLayout {
        qint64 version = -1;
        std::optional<qint64> number;  // the key changes when the server numbers the item, not its version
        int width = -1;
        int height = 0;
        bool full = false;  // the texts too, not only the height
        QString key;
        QString parentKey;
        QStringList title;  // at most two lines, the second elided
        QStringList labels;
        QString due;
        QString estimate;
        QString progress;
        QString git;       // the chip's text, empty for none
        QString gitLabel;  // its tooltip and spoken label
        int gitX = 0;      // from the card's left edge
        int gitWidth = 0;
    };
    // One laid-out card or add box, in content coordinates (before the horizontal scroll and
    // a column's or the lanes' vertical offset).
    struct Slot {
        int lane = 0;
        int column = 0;
        int index = -1;  // the card's index in its cell, -1 for the add box
        QRect rect;
    };
    struct CellGeometry {
        QRect rect;  // content coordinates
        int contentHeight = 0;
        int firstSlot = 0;  // the cell's slots in _slots
        int endSlot = 0;
    };
    struct Drag {
        work::WorkItemSummary item;
        int lane = 0;
        int column = 0;
        QPoint pos;  // viewport
    };

    bool swimlanes() const;
    void relayout();
    // The card's height, measured without laying out its texts.
    int heightOf(const work::WorkItemSummary &item) const;
    const CardLayout &layoutOf(const work::WorkItemSummary &item) const;
    int cardWidth() const;
    // Viewport rectangle of a content rectangle of a cell of `column` (its scroll applied).
    QRect toView(QRect content, int column) const;
    int bodyTop() const { return gap + headerHeight + gap; }
    int columnX(int column) const { return gap + column * (columnWidth() + gap); }
    QRect cellViewRect(int lane, int column) const;
    QRect headerViewRect(int column) const;
    QRect laneHeaderViewRect(int lane) const;
    // The slot under a viewport point.
    std::optional<Slot> slotAt(const QPoint &pos) const;
    std::optional<std::pair<int, int>> cellAt(const QPoint &pos) const;
    const work::WorkItemSummary *itemOf(const Slot &slot) const;
    std::optional<Slot> slotOf(const QString &itemId) const;
    void startDrag(const Slot &slot, const QPoint &pos);
    void updateHover();
    void autoScroll(const QPoint &pos);
    void scrollIntoView(const QString &itemId);
    void scrollColumn(int column, int delta);
    int maxColumnOffset(int column) const;

    void paintHeader(QPainter &p, const Theme &theme, int column);
    void paintLaneHeader(QPainter &p, const Theme &theme, int lane);
    void paintCell(QPainter &p, const Theme &theme, int lane, int column);
    void paintCard(QPainter &p, const Theme &theme, const work::WorkItemSummary &item, const QRect &rect,
                   bool selected, bool lifted);
    void paintCardFace(QPainter &p, const Theme &theme, const work::WorkItemSummary &item, const QRect &rect,
                       bool selected, bool lifted);
    void paintDropLine(QPainter &p, const Theme &theme, int x, int y, int width);

    BoardViewData _data;
    std::function<bool(const work::WorkItemSummary &, int)> _accepts;
    mutable QHash<QString, CardLayout> _layouts;
    mutable QHash<char16_t, qreal> _advances;
    mutable QFont _advanceFont;
    struct CardPicture {
        qint64 version = -1;
        std::optional<qint64> number;
        QSize size;
        bool selected = false;
        bool notSent = false;
        const Theme *theme = nullptr;
        qreal dpr = 0;
        QPixmap pixmap;
    };
    static constexpr int kMaxPictures = 240;
    QHash<QString, CardPicture> _pictures;
    bool _picturesStale = false;
    QStringList _pictureOrder;
    QList<Slot> _slots;                      // every card and add box
    QList<QList<CellGeometry>> _cells;       // [lane][column]
    QList<int> _laneTops;                    // content y of each lane header (swimlanes)
    int _contentHeight = 0;
    QHash<QString, int> _columnOffsets;      // column id → offset (no swimlanes)
    QHash<QString, int> _slotOfItem;         // item id → index in _slots
    std::optional<QString> _selected;
    std::optional<Drag> _drag;
    std::optional<BoardHover> _hover;
    std::optional<Slot> _press;
    QPoint _pressPos;
    bool _pressTouch = false;
    QBasicTimer _longPress;
    std::optional<QString> _hoverCard;
    int _paints = 0;
};

}  // namespace vantery::work_views
