#pragma once

// The backlog as one painted list: a header per section (sprints not completed, then the
// backlog), its item rows, "show more" and empty rows, and on a phone an add row per section.
// Rows are the list's rows in its three forms (one line, two lines below 720 px, the card on a
// phone), laid out once per item version and width; check boxes, the move buttons and the
// header's buttons are hit regions. Rows are dragged inside the view, so tests drive drags with
// plain mouse events.

#include <QtCore/QBasicTimer>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtWidgets/QAbstractScrollArea>
#include <optional>

#include "vantery/features/work/data/git_refs.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/projects/presentation/work_list_row.h"
#include "vantery/features/work_views/domain/backlog_model.h"

namespace vantery {
class Theme;
}

namespace vantery::work_views {

// The columns of a backlog whose view names none: type, priority, assignee and estimate.
QStringList backlogDefaultColumns();

// The buttons a section header offers.
struct BacklogHeaderActions {
    bool add = false;
    bool start = false;
    bool startBlocked = false;
    bool complete = false;
    bool createSprint = false;
};

// One line of the list.
struct BacklogEntry {
    enum Kind { headerEntry, itemEntry, emptyEntry, moreEntry, addEntry };
    Kind kind = headerEntry;
    int section = 0;
    int item = -1;  // index in the section's items
};

struct BacklogViewData {
    QList<work::BacklogSection> sections;
    QString projectKey;
    std::optional<work::ProjectConfig> config;
    work::EstimateScale estimateScale = work::EstimateScale::none;
    // The view's columns, as the list's rows draw them.
    QStringList columns = backlogDefaultColumns();
    QList<work::Sprint> sprints;
    QList<work::Release> releases;
    work::WorkActivityMap activity;
    QHash<QString, QString> agentNames;  // by app id
    MemberMap members;
    work::WorkDate today;
    QHash<QString, BacklogHeaderActions> actions;  // by section id
    QHash<QString, QString> velocity;              // sprint id → text
    QHash<QString, QString> velocityTip;
    bool canEdit = false;
    bool selecting = false;
    QSet<QString> selected;
    bool offline = false;
    bool filtered = false;
    work::GitSummaries git;  // by item id
    // A phone-wide window: rows are cards, without check boxes or move buttons; the sections in
    // `addRows` end in an add row.
    bool phone = false;
    QSet<QString> addRows;  // section ids
    QSet<QString> notSent;  // items with a change the server refused: their rows wear the mark
};

// The entries of the sections: a header, then the items or the empty row, then "show more"
// when fewer items are loaded than the section counts, then the add row of a section in
// `addRows`.
QList<BacklogEntry> flattenBacklog(const QList<work::BacklogSection> &sections, const QSet<QString> &addRows = {});

class BacklogView final : public QAbstractScrollArea {
    Q_OBJECT
    // An item opened from the list steps through the rows in this order (J/K in its card).
    Q_PROPERTY(QStringList workItemOrder READ itemOrder)
public:
    static constexpr int rowHeight = 40;
    static constexpr int emptyHeight = 48;
    static constexpr int moreHeight = 40;
    static constexpr int addHeight = 52;
    static constexpr int narrowWidth = 560;
    static constexpr int loadAhead = 600;

    explicit BacklogView(QWidget *parent = nullptr);

    void setData(BacklogViewData data);
    const BacklogViewData &data() const { return _data; }
    const QList<BacklogEntry> &entries() const { return _entries; }
    const work::WorkItemSummary *itemAt(const BacklogEntry &entry) const;

    std::optional<QString> cursor() const { return _cursor; }
    // The control Tab is on among the painted ones (a header's buttons, a row's), or empty.
    const QString &keyPart() const { return _keyPart; }
    void setCursor(const std::optional<QString> &id, bool scroll = true);
    // Shown items in display order.
    QList<work::WorkItemSummary> itemsInOrder() const;
    QStringList itemOrder() const;
    // The keyed regions on screen, in viewport coordinates, and what they say.
    QList<std::pair<QString, QRect>> keyRects() const;
    QRect keyRect(const QString &key) const;
    QString keyText(const QString &key) const;
    // What a click on the keyed region does, for a reader's press; whether it does anything now
    // (a greyed header button does not).
    void pressKey(const QString &key);
    bool keyPressable(const QString &key) const;
    // A column's cell of a shown row ("work-backlog-cell-<column>-<id>"), in viewport
    // coordinates; empty when the column has no cell or the row is too narrow for it.
    QRect cellRect(const QString &itemId, const QString &column) const;
    // What the cell says in plain text: its text, the due date, the estimate or the assignee.s name.
    QString cellText(const QString &itemId, const QString &column) const;
    int paintCount() const { return _paints; }
    int headerHeightOf(int section) const;
    // The tooltip of a sprint header's velocity, empty without one.
    QString velocityTip(int section) const { return _data.velocityTip.value(_data.sections.value(section).id()); }
    // The rows' height in the form the width gives them: one line, two lines or the card.
    int itemHeight() const;
    bool twoLines() const;
    bool dragging() const { return _dragging; }

Q_SIGNALS:
    // A row was clicked (its modifiers decide: open, range, toggle).
    void itemTapped(const QString &itemId, Qt::KeyboardModifiers modifiers);
    // A plain click on a row's "status", "assignee" or "priority" cell, where its picker opens
    // (`cell` in global coordinates).
    void cellTapped(const QString &itemId, const QString &column, const QRect &cell);
    void toggled(const QString &itemId);
    void moreRequested(const QString &sectionId);
    // "start", "complete", "create-sprint" or "add" of a section's header.
    void headerAction(const QString &sectionId, const QString &action);
    void moveRequested(const QString &itemId, const QPoint &globalPos);
    // A row's menu button ("work-list-menu-" + id); `cell` in global coordinates.
    void rowMenuRequested(const QString &itemId, const QRect &cell);
    // A row let go: the dragged entry's index and the gap it landed in among the other entries.
    void reordered(int oldIndex, int newIndex);
    // Within 600 px of the end of the list.
    void nearEnd();
    void command(const QString &key);

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent *) override;
    void focusOutEvent(QFocusEvent *) override;
    void timerEvent(QTimerEvent *) override;
    void contextMenuEvent(QContextMenuEvent *) override;
    bool viewportEvent(QEvent *) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    QStringList tabParts() const;
    struct RowLayout {
        qint64 version = -1;
        std::optional<qint64> number;
        int titleWidth = -1;
        int form = -1;  // one line, two lines, card
        projects::WorkListRowTexts texts;
        QString gitLabel;  // the git chip's tooltip and spoken label
        // The cells as last painted, while the row is on screen, and the look they had.
        QPixmap cells;
        quint64 cellsLook = 0;
    };
    struct Button {
        QString key;
        QString action;
        QString text;
        QRect rect;  // content coordinates
        bool enabled = true;
        QString tip;
    };
    void relayout();
    const RowLayout &layoutOf(const work::WorkItemSummary &item) const;
    // The cells of an item row at the view's width.
    work::WorkFitLayout rowCells() const;
    int entryAt(int viewportY) const;
    QRect entryRect(int index) const;  // viewport
    QList<Button> buttonsOf(int section, const QRect &header) const;
    QRect moveButton(const QRect &row) const;
    QRect menuButton(const QRect &row) const;
    QRect checkBox(const QRect &row) const;
    QRect addBox(const QRect &row) const;
    // The not-sent mark at a row's start edge, by the first line ("work-backlog-not-sent-" + id).
    QRect notSentMark(const QRect &row) const;
    // A header's meta line (count, points, done, dates, velocity) and where its velocity sits.
    QStringList metaOf(int section) const;
    QList<std::pair<QString, QRect>> metaPlaces(int section, int top) const;  // each text and its place
    QRect velocityRect(int section, const QRect &header) const;
    // A column's cell in a row, and the place of its picker; empty where the form has none.
    QRect cellIn(const QRect &row, const QString &column) const;
    QRect pickerIn(const QRect &row, const QString &column) const;
    // The check box before the cells while selecting; the row menu and, for an editor, the move
    // button after them (none on cards).
    int leadingWidth() const;
    int endWidth() const;
    // A sprint's goal: up to 4 lines on a phone, else 2.
    int goalLines() const { return _data.phone ? 4 : 2; }
    QFont smallFont() const;
    // The git chip's place in a row (content or viewport, as `row` is); empty without one.
    QRect gitChip(const work::WorkItemSummary &item, const QRect &row) const;
    int gapAt(int viewportY) const;
    void paintHeader(QPainter &p, const Theme &theme, int section, const QRect &r);
    void paintRow(QPainter &p, const Theme &theme, const work::WorkItemSummary &item, const QRect &r, bool highlighted,
                  bool lifted = false);
    void checkNearEnd();

    BacklogViewData _data;
    QList<BacklogEntry> _entries;
    QList<int> _tops;
    int _contentHeight = 0;
    mutable QHash<QString, RowLayout> _layouts;
    std::optional<QString> _cursor;
    QString _keyPart;
    int _press = -1;
    QPoint _pressPos;
    bool _dragging = false;
    int _dragY = 0;
    // A touch lifts a row only after it rests 500 ms; a mouse as soon as it moves.
    bool _pressTouch = false;
    QBasicTimer _hold;
    int _paints = 0;
    // The rows are the list's rows: its cells, texts and painting.
    projects::WorkListRow _row;
    quint64 _look = 1;
    const Theme *_lookTheme = nullptr;
    QSet<QString> _painted;  // rows holding painted cells
};

}  // namespace vantery::work_views
