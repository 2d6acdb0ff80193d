// The board's painted view driven by mouse events (drags, drops, refusals, lane toggles), its
// optimistic state (pending statuses by list generation, pending ranks), and light and dark
// renders to PNG files under the build folder (gallery/).

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <qcoro/qcorosignal.h>

#include "tests/support/task_helpers.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/painted_avatars.h"
#include "vantery/features/work_views/presentation/board_tab.h"
#include "vantery/features/work_views/presentation/board_view.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::work_views {
namespace {

using namespace vantery::work;

// The workflow id is fixed to "w", the id that config() gives its one workflow and its project
// type, so each status made here belongs to the workflow of the "task" type.
WorkflowStatus status(const char *id, const char *name, const char *column, WorkStatusCategory category,
                      int position) {
    WorkflowStatus s;
    s.id = QString::fromLatin1(id);
    s.workflowId = QStringLiteral("w");
    s.name = QString::fromLatin1(name);
    s.category = category;
    s.boardColumnId = QString::fromLatin1(column);
    s.position = position;
    return s;
}

// A project of one type, one workflow and three columns, with one status for each column. The
// middle column has a limit of 3 while items() puts four cards in it, so the stock board is over
// its limit in that column and the count tests depend on both numbers.
ProjectConfig config() {
    ProjectConfig c;
    c.projectId = QStringLiteral("p");
    WorkItemType task;
    task.id = QStringLiteral("task");
    task.name = QStringLiteral("Task");
    c.types = {task};
    c.projectTypes = {ProjectType{"task", "w", 0, {}, "p"}};
    Workflow w;
    w.id = QStringLiteral("w");
    c.workflows = {w};
    c.statuses = {status("todo", "To do", "c1", WorkStatusCategory::notStarted, 0),
                  status("doing", "In progress", "c2", WorkStatusCategory::started, 1),
                  status("done", "Done", "c3", WorkStatusCategory::done, 2)};
    const char *names[] = {"To do", "In progress", "Done"};
    for (int i = 0; i < 3; ++i) {
        BoardColumn col;
        // Gives c1, c2 and c3, the column ids named by the statuses above. A mismatch would leave
        // a status pointing at a column that the board does not have.
        col.id = QStringLiteral("c%1").arg(i + 1);
        col.name = QString::fromLatin1(names[i]);
        col.position = i;
        if (i == 1) col.wipLimit = 3;
        c.boardColumns.append(col);
    }
    Label label;
    label.id = QStringLiteral("l1");
    label.name = QStringLiteral("backend");
    c.labels = {label};
    return c;
}

// Makes a card whose category follows from its status id, so the two cannot disagree in a test. An
// id other than "done" or "doing" counts as not started.
WorkItemSummary card(const char *id, qint64 number, const char *statusId, const char *title) {
    WorkItemSummary i;
    i.id = QString::fromLatin1(id);
    i.number = number;
    i.typeId = QStringLiteral("task");
    i.statusId = QString::fromLatin1(statusId);
    i.statusCategory = QString::fromLatin1(statusId) == QStringLiteral("done") ? WorkStatusCategory::done
                       : QString::fromLatin1(statusId) == QStringLiteral("doing") ? WorkStatusCategory::started
                                                                                 : WorkStatusCategory::notStarted;
    i.title = QString::fromLatin1(title);
    // The number is padded to three digits, so 7 becomes "m007" and ranks compared as text keep
    // the order of the numbers up to 999.
    i.rank = QStringLiteral("m%1").arg(number, 3, 10, QLatin1Char('0'));
    return i;
}

// Two cards to do, four in progress and one done. "a" carries the priority, the label and the
// estimate, "b" and "c" belong to u1 and the others to nobody. The lane, neighbour and height
// checks below are worked out from this spread, so a change here moves their expected values.
QList<WorkItemSummary> items() {
    QList<WorkItemSummary> out{card("a", 1, "todo", "Write the board model"),
                               card("b", 2, "todo", "A title long enough to wrap onto a second line and then be cut"),
                               card("c", 3, "doing", "Paint the cards"),
                               card("d", 4, "doing", "Drag cards across"),
                               card("e", 5, "doing", "Keys for the board"),
                               card("f", 6, "doing", "Over the limit"),
                               card("g", 7, "done", "Ship it")};
    out[0].priority = WorkPriority::high;
    out[0].labelIds = {QStringLiteral("l1")};
    out[0].estimate = 3;
    out[1].assigneeId = QStringLiteral("u1");
    out[2].assigneeId = QStringLiteral("u1");
    return out;
}

// A shown board with its own host window, ready for mouse events. The host is the view's Qt parent
// and deletes it, and the accept callback keeps a pointer to this struct, so the struct has to
// stay where it was built.
struct Board {
    QWidget host;
    BoardView *view = nullptr;
    QList<int> acceptsAsked;

    explicit Board(const std::optional<QString> &swimlane = std::nullopt, bool readOnly = false,
                   std::shared_ptr<PaintedAvatars> pictures = nullptr, const QList<WorkItemSummary> &cards = items()) {
        // Installed before the view is made, because the view's constructor already reads its
        // accessible name through the parent's localizations.
        L10nScope::install(&host, ResolvedLocale{});
        view = new BoardView(&host);
        // At 1000 px the three desktop columns need 3 * (280 + 8) + 8 = 872 px, so nothing scrolls
        // across and each column is on screen for keyRect.
        host.resize(1000, 640);
        view->resize(1000, 640);
        view->setAcceptsMove([this](const WorkItemSummary &, int column) {
            acceptsAsked << column;
            return column != 2;  // "Done" refuses
        });
        BoardViewData data;
        // The model and data.config come from separate config() calls with equal content, so ids
        // in the model can be looked up in the config the view is given.
        data.model = buildBoardModel(cards, config(), {}, QStringLiteral("u1"), {}, swimlane);
        data.projectKey = QStringLiteral("ENG");
        data.config = config();
        data.estimateScale = EstimateScale::points;
        MemberProfile ada;
        ada.displayName = QStringLiteral("Ada Park");
        // The avatar's organisation, user and key are filled in just for tests that bring
        // pictures. Without a picture source the view paints initials and does not read them.
        if (pictures) {
            ada.orgId = QStringLiteral("org");
            ada.userId = QStringLiteral("u1");
            ada.avatarKey = QStringLiteral("ada.png");
            data.pictures = std::move(pictures);
        }
        data.members.insert(QStringLiteral("u1"), ada);
        // One name fits each lane that has a value, because u1 is the single assignee in items().
        // The lane without a value holds the cards of nobody.
        for (const BoardLane &lane : data.model.lanes)
            data.laneTitles.insert(lane.id(), lane.value ? QStringLiteral("Ada Park") : QStringLiteral("Unassigned"));
        // "a" gets an open pull request, "b" two branches and the other cards nothing, which
        // covers the two chip texts and the missing chip that the gallery test checks.
        GitItemSummary pr;
        pr.itemId = QStringLiteral("a");
        pr.prNumber = 12;
        pr.prState = GitRefState::open;
        GitItemSummary branches;
        branches.itemId = QStringLiteral("b");
        branches.branches = 2;
        data.git = {{pr.itemId, pr}, {branches.itemId, branches}};
        data.readOnly = readOnly;
        data.addBoxes = !readOnly;
        view->setData(data);
        // Shown and drained here, so that the first resize and paint are over before a test reads
        // rectangles or counts paints.
        host.show();
        test::drainEvents();
    }
    // A key that is not on screen gives an empty rectangle, whose centre falls at the viewport's
    // corner, so a mistyped key makes a press there rather than an error.
    QPoint centre(const QString &key) const { return view->keyRect(key).center(); }
    // Presses and moves but leaves the button down, so a test can look at the hover before it
    // calls release(). The first point must lie at least the start drag distance from the press,
    // or no card is lifted by it. The moves are built by hand with the left button held, which the
    // view checks before it lifts a card.
    void drag(const QPoint &from, const QList<QPoint> &through) {
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
        for (const QPoint &p : through) {
            QMouseEvent move(QEvent::MouseMove, p, view->viewport()->mapToGlobal(p), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(view->viewport(), &move);
        }
    }
    void release(const QPoint &at) { QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at); }
};

TEST(BoardView, KeysHeadersAndTheWorkInProgressLimit) {
    Board board;
    for (const char *key : {"work-board-column-c1", "work-board-count-c2", "work-board-cell-:-c1", "work-board-card-a",
                            "work-board-priority-a", "work-board-add-:-c3"})
        EXPECT_FALSE(board.view->keyRect(QString::fromLatin1(key)).isEmpty()) << key;
    // "b" has no priority, and a part that is not painted has no rectangle.
    EXPECT_TRUE(board.view->keyRect("work-board-priority-b").isEmpty());
    // Cards are at most 296 wide in 280 columns, 8 apart.
    const QRect a = board.view->keyRect("work-board-card-a"), b = board.view->keyRect("work-board-card-b");
    // The column's 280 px less a gap of 8 on both sides, which is below the 296 px cap.
    EXPECT_EQ(a.width(), 264);
    // QRect::bottom() is the last row inside the rectangle, one less than top plus height, hence
    // the extra 1.
    EXPECT_EQ(b.top() - a.bottom() - 1, BoardView::gap);
    // By the row heights in board_view.cpp "a" is 134 px high with one title line and a label row,
    // and "b" is 124 px with two title lines and no labels.
    EXPECT_GT(b.height(), a.height() - 30);  // two title lines against one line and labels
    // Off the phone the available width plays no part. On a phone it is the width less 56, held
    // between 220 and 300: 390 gives 334 and is cut to 300, 320 gives 264 as it is, and 200 gives
    // 144 and is raised to 220.
    EXPECT_EQ(boardColumnWidth(false, 400), 280);
    EXPECT_EQ(boardColumnWidth(true, 390), 300);
    EXPECT_EQ(boardColumnWidth(true, 320), 264);
    EXPECT_EQ(boardColumnWidth(true, 200), 220);

    // 4 of a limit of 3: bold in the error colour; the count of a column within its limit is muted.
    const QImage shot = board.view->viewport()->grab().toImage();
    const ThemePtr theme = AppTheme::resolve(board.view);
    // One pixel of exactly this colour is enough. The blended pixels at the edges of the glyphs do
    // not match, so the text needs at least one fully covered pixel.
    auto hasColour = [&shot](const QRect &r, const QColor &c) {
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (shot.pixelColor(x, y) == c) return true;
        return false;
    };
    EXPECT_TRUE(hasColour(board.view->keyRect("work-board-count-c2"), theme->color(ColorRole::error)));
    EXPECT_FALSE(hasColour(board.view->keyRect("work-board-count-c1"), theme->color(ColorRole::error)));
}

// Every picture is kept by the organisation's cache and is plain purple; each loads once the
// test opens the gate (names it).
class PurpleFiles final : public AvatarFiles {
public:
    // The object's name serves as a latch: empty means closed, and setting it emits the signal
    // that a waiting load resumes on. It must outlive the loads that wait on it.
    QObject gate;
    bool keeps(const AvatarRef &) const override { return true; }
    QCoro::Task<QImage> load(AvatarRef) override {
        // A load asked for after the gate has opened goes straight through. Waiting without this
        // check would hang, since the name does not change again.
        if (gate.objectName().isEmpty()) co_await qCoro(&gate, &QObject::objectNameChanged);
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(QColor(200, 0, 255));
        co_return image;
    }
};

TEST(BoardView, AnAssigneesPictureReplacesTheInitialsOnCardsAlreadyDrawn) {
    auto files = std::make_shared<PurpleFiles>();
    // The test keeps its own pointer to the files so that it can open the gate after the board has
    // painted.
    Board board(std::nullopt, false, std::make_shared<PaintedAvatars>(AvatarServices{nullptr, files, nullptr}));
    // Counts the picture's pixels inside the card of "c", which is Ada's. The grab renders the
    // viewport anew each time, so calling this is also what makes the view paint and ask for the
    // picture.
    const auto purple = [&board] {
        const QImage shot = board.view->viewport()->grab().toImage();
        const QRect card = board.view->keyRect("work-board-card-c");
        int count = 0;
        for (int y = card.top(); y <= card.bottom(); ++y)
            for (int x = card.left(); x <= card.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                // The comparison adds 0 or 1. Up to 15 steps of difference per channel are let
                // through, for pixels changed a little by scaling or blending.
                count += std::abs(c.red() - 200) < 16 && c.green() < 16 && std::abs(c.blue() - 255) < 16;
            }
        return count;
    };
    // The card is drawn with Ada's initials while her picture loads; once it is there, the card
    // shows it in its avatar's circle (22 px across).
    test::drainEvents();
    // Zero here shows that the initials avatar has no such colour of its own, so the later count
    // can come from nothing but the picture.
    EXPECT_EQ(purple(), 0);
    files->gate.setObjectName(QStringLiteral("open"));
    // A circle 22 px across covers about 380 pixels, so more than 200 means that the picture fills
    // most of it. The load finishes through the event loop, so the check is repeated until it
    // holds.
    ASSERT_TRUE(test::processUntil([&] { return purple() > 200; })) << purple();
}

// Three drags that start at the same card. The view just reports drops and does not move cards
// itself, so the rectangles taken at the start stay true throughout.
TEST(BoardView, DragsWithinAColumnAndAcrossColumns) {
    Board board;
    QList<std::pair<QString, BoardHover>> drops;
    QObject::connect(board.view, &BoardView::dropped, board.view,
                     [&drops](const WorkItemSummary &item, const QString &, const BoardHover &hover, const QPoint &) {
                         drops.append({item.id, hover});
                     });
    // Within "In progress": let go above "e" lands before it.
    const QPoint c = board.centre("work-board-card-c");
    const QRect e = board.view->keyRect("work-board-card-e");
    // The first step of 20 px lifts the card. The second ends 4 px below the top of "e", above its
    // centre but below that of "d", so the drop position is before "e".
    board.drag(c, {c + QPoint(0, 20), QPoint(c.x(), e.top() + 4)});
    ASSERT_TRUE(board.view->hover());
    EXPECT_TRUE(board.view->hover()->sameColumn);
    EXPECT_EQ(board.view->hover()->beforeId, QStringLiteral("e"));
    board.release(QPoint(c.x(), e.top() + 4));
    ASSERT_EQ(drops.size(), 1);
    EXPECT_EQ(drops[0].first, "c");
    // The release clears the hover, so no drop line or tint is left behind.
    EXPECT_FALSE(board.view->hover());

    // Across to "To do": accepted; to "Done": refused, tinted, and nothing is dropped.
    const QPoint todo = board.centre("work-board-cell-:-c1");
    const QPoint done = board.centre("work-board-cell-:-c3");
    board.drag(c, {c + QPoint(30, 0), todo});
    ASSERT_TRUE(board.view->hover());
    EXPECT_FALSE(board.view->hover()->sameColumn);
    EXPECT_TRUE(board.view->hover()->accepts);
    // A position among the cards is worked out for the card's own column alone. In another column
    // the hover carries just the column and whether it accepts.
    EXPECT_FALSE(board.view->hover()->beforeId);
    // Sent by hand to carry on the same drag, since drag() would begin with a new press.
    QMouseEvent move(QEvent::MouseMove, done, board.view->viewport()->mapToGlobal(done), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(board.view->viewport(), &move);
    ASSERT_TRUE(board.view->hover());
    EXPECT_FALSE(board.view->hover()->accepts);
    const QImage shot = board.view->viewport()->grab().toImage();
    // A spot 20 px in from the left and about 10 px above the bottom of the cell, far below its
    // one card, so it shows the cell's background and not a card.
    EXPECT_NE(shot.pixelColor(board.view->keyRect("work-board-cell-:-c3").bottomLeft() + QPoint(20, -10)),
              AppTheme::resolve(board.view)->color(ColorRole::surfaceContainerLow));
    board.release(done);
    // The one drop counted is still that of the first drag; the refused release added none.
    EXPECT_EQ(drops.size(), 1);
}

TEST(BoardView, CardsNeverChangeLanesAndReadOnlyBoardsDoNotDrag) {
    Board lanes(QStringLiteral("assignee"));
    // A lane's id is the swimlane, a colon and the value, so the lane of unassigned cards ends at
    // the colon.
    EXPECT_FALSE(lanes.view->keyRect("work-board-lane-assignee:u1").isEmpty());
    EXPECT_FALSE(lanes.view->keyRect("work-board-lane-assignee:").isEmpty());
    // "b" is Ada's; the unassigned lane's cell of the same column gives no hover.
    const QPoint b = lanes.centre("work-board-card-b");
    const QPoint other = lanes.centre("work-board-cell-assignee:-c2");
    // The target lies in "In progress", which the accept callback would allow for this card, so it
    // is the lane alone that withholds the hover.
    lanes.drag(b, {b + QPoint(0, 30), other});
    EXPECT_FALSE(lanes.view->hover());
    lanes.release(other);
    QString toggled;
    QObject::connect(lanes.view, &BoardView::laneToggled, lanes.view, [&toggled](const QString &id) { toggled = id; });
    // The view emits the lane's id and leaves its own data alone, so the lane is still open after
    // the click.
    QTest::mouseClick(lanes.view->viewport(), Qt::LeftButton, {}, lanes.centre("work-board-lane-assignee:"));
    EXPECT_EQ(toggled, "assignee:");

    Board readOnly(std::nullopt, true);
    const QPoint a = readOnly.centre("work-board-card-a");
    // 40 px would lift a card on a board that can be edited. Here the press stays a press, and no
    // drag begins.
    readOnly.drag(a, {a + QPoint(40, 0), readOnly.centre("work-board-cell-:-c2")});
    EXPECT_FALSE(readOnly.view->dragging());
    readOnly.release(a);
    EXPECT_TRUE(readOnly.view->keyRect("work-board-add-:-c1").isEmpty());
}

TEST(BoardView, KeyboardSelectionAndAnUnchangedHoverPaintsNothing) {
    Board board;
    board.view->setFocus();
    // With nothing selected, J takes the first card in reading order.
    QTest::keyClick(board.view, Qt::Key_J);
    EXPECT_EQ(board.view->selectedId(), QStringLiteral("a"));
    QTest::keyClick(board.view, Qt::Key_J);
    EXPECT_EQ(board.view->selectedId(), QStringLiteral("b"));
    // The selected card's moves for assistive technologies: every other column.
    EXPECT_EQ(board.view->moveActionNames(), (QStringList{"Move to In progress", "Move to Done"}));
    std::optional<std::pair<QString, int>> asked;
    QObject::connect(board.view, &BoardView::moveToColumnRequested, board.view,
                     [&asked](const QString &id, int column) { asked = {id, column}; });
    // The action is found by its text and reported as a column index. The accept callback, which
    // refuses column 2, is not asked here: the view passes the request on as it is.
    board.view->runMoveAction(QStringLiteral("Move to Done"));
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->first, "b");
    EXPECT_EQ(asked->second, 2);
    // Down and Up move as J and K do.
    QTest::keyClick(board.view, Qt::Key_Up);
    EXPECT_EQ(board.view->selectedId(), QStringLiteral("a"));
    QTest::keyClick(board.view, Qt::Key_Down);
    EXPECT_EQ(board.view->selectedId(), QStringLiteral("b"));
    board.view->setSelected(std::nullopt);
    EXPECT_TRUE(board.view->moveActionNames().isEmpty());
    QTest::keyClick(board.view, Qt::Key_K);
    EXPECT_EQ(board.view->selectedId(), QStringLiteral("g"));  // the last in reading order
    // Lets the repaint caused by the selection happen now, so that it is not counted against the
    // mouse moves below.
    test::drainEvents();
    const int paints = board.view->paintCount();
    const QPoint a = board.centre("work-board-card-a");
    // Five moves with no button held, all over the same card. They may change the pointer's shape
    // but must not cause a paint.
    for (int i = 0; i < 5; ++i) QTest::mouseMove(board.view->viewport(), a + QPoint(i, 0));
    test::drainEvents();
    EXPECT_EQ(board.view->paintCount(), paints);
}

// Left and Right cross the columns to the nearest card as drawn, in the card's own lane first,
// skipping a column with none; a reader hears the card reached as the one focused part.
TEST(BoardView, LeftAndRightGoToTheNearestCardOfTheNextColumnThatHasOne) {
    struct Case {
        const char *name;
        std::optional<QString> swimlane;
        bool onlyEnds;  // "In progress" left empty
        bool rightToLeft;
        std::optional<QString> from;
        Qt::Key key;
        QString to;
    };
    const std::optional<QString> none;
    const std::optional<QString> byAssignee(QStringLiteral("assignee"));
    // Heights decide the neighbour: "f" is the lowest of four cards, so Left from it reaches "b",
    // the lower of two. With lanes "g" is unassigned, and Left skips "c" in Ada's lane for "d",
    // the first unassigned card. Ada has nothing done, so Right from "c" has to leave her lane for
    // "g".
    const QList<Case> cases{
        {"none selected takes the first", none, false, false, none, Qt::Key_Right, "a"},
        {"top to top", none, false, false, "a", Qt::Key_Right, "c"},
        {"bottom to the bottom card, not the first", none, false, false, "f", Qt::Key_Left, "b"},
        {"bottom to the only card", none, false, false, "f", Qt::Key_Right, "g"},
        {"back to the top", none, false, false, "g", Qt::Key_Left, "c"},
        {"the last column stays", none, false, false, "g", Qt::Key_Right, "g"},
        {"the first column stays", none, false, false, "a", Qt::Key_Left, "a"},
        {"an empty column is skipped", none, true, false, "a", Qt::Key_Right, "g"},
        {"and back over it", none, true, false, "g", Qt::Key_Left, "a"},
        {"mirrored, Left goes on", none, false, true, "a", Qt::Key_Left, "c"},
        {"the own lane first", byAssignee, false, false, "g", Qt::Key_Left, "d"},
        {"another lane when the own has none", byAssignee, false, false, "c", Qt::Key_Right, "g"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<WorkItemSummary> cards = items();
        if (c.onlyEnds) cards.erase(std::remove_if(cards.begin(), cards.end(), [](const WorkItemSummary &i) {
                                        return i.statusId == QStringLiteral("doing");
                                    }), cards.end());
        Board board(c.swimlane, false, nullptr, cards);
        if (c.rightToLeft) board.view->setLayoutDirection(Qt::RightToLeft);
        // The window has to be active for the view to hold the focus, and without the focus no
        // part would report itself as focused.
        QApplication::setActiveWindow(&board.host);
        board.view->setFocus();
        ASSERT_TRUE(test::processUntil([&] { return board.view->hasFocus(); }));
        board.view->setSelected(c.from);
        QTest::keyClick(board.view, c.key);
        EXPECT_EQ(board.view->selectedId().value_or(QString()), c.to);
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(board.view);
        ASSERT_NE(node, nullptr);
        // Collects the name of each child that says it is focused. Comparing the whole list
        // catches a second claim as well as a wrong one.
        QStringList claims;
        for (int i = 0; i < node->childCount(); ++i)
            if (node->child(i)->state().focused) claims << node->child(i)->text(QAccessible::Name);
        const QString said = board.view->readerText(QStringLiteral("work-board-card-") + c.to);
        // The expected text loses its direction isolates (U+2068 and U+2069), because the
        // accessible name is given without them.
        EXPECT_EQ(claims, QStringList{QString(said).remove(QChar(0x2068)).remove(QChar(0x2069))});
        EXPECT_FALSE(node->state().focused) << "one claim, the card's";
    }
}

TEST(BoardDrops, BeforeIdOfAPointerAmongLaidOutAndHiddenCards) {
    QList<WorkItemSummary> cell{card("a", 1, "todo", ""), card("b", 2, "todo", ""), card("c", 3, "todo", ""),
                                card("d", 4, "todo", "")};
    const QHash<QString, qreal> centres{{"a", 10}, {"b", 50}, {"c", 90}};  // "d" is scrolled away
    // No value means that the card is not laid out, which the function under test treats
    // differently from a card above the pointer.
    auto centre = [&centres](const QString &id) -> std::optional<qreal> {
        if (!centres.contains(id)) return std::nullopt;
        return centres.value(id);
    };
    // At 30 the centre of "a" (10) is passed and that of "b" (50) is not, so the answer is "b". At
    // exactly 50 "b" counts as passed, which gives "c". At 95 the laid-out cards are passed and
    // the hidden "d" comes next. A dragged card is skipped, so dragging "b" at 30 gives "c", and
    // dragging "d" at 95 leaves the end of the column.
    struct Case {
        qreal y;
        const char *dragged;
        std::optional<QString> before;
    } cases[] = {{0, "x", QStringLiteral("a")},  {30, "x", QStringLiteral("b")}, {50, "x", QStringLiteral("c")},
                 {95, "x", QStringLiteral("d")}, {30, "b", QStringLiteral("c")}, {95, "d", std::nullopt}};
    for (const Case &c : cases)
        EXPECT_EQ(boardBeforeIdAt(cell, QString::fromLatin1(c.dragged), c.y, centre), c.before) << c.y << c.dragged;
}

// The second argument numbers the list that was read. An entry with no settledOn is still running;
// once it has one, the entry lasts for lists up to that number.
TEST(BoardDrops, PendingStatusesGoWithTheNextListAndPendingRanksReorder) {
    QList<WorkItemSummary> list = items();
    QHash<QString, PendingStatus> pending;
    WorkItemSummary moved = list[0];
    moved.statusId = QStringLiteral("doing");
    pending.insert("a", PendingStatus{moved, std::nullopt});
    // Running: the expected card shows, whatever list comes.
    EXPECT_EQ(withPendingStatuses(list, 1, pending).at(0).statusId, "doing");
    EXPECT_EQ(withPendingStatuses(list, 2, pending).at(0).statusId, "doing");
    // Settled on generation 2: still shown with that list (an equal list of a new read counts
    // as new), gone with the next.
    pending["a"].settledOn = 2;
    EXPECT_EQ(withPendingStatuses(list, 2, pending).at(0).statusId, "doing");
    EXPECT_EQ(withPendingStatuses(list, 3, pending).at(0).statusId, "todo");
    // The function removes ended entries from the hash it is given, so the caller's copy shrinks
    // as lists arrive.
    EXPECT_TRUE(pending.isEmpty());
    // A list that already shows it ends the entry; one without the item keeps it.
    pending.insert("a", PendingStatus{moved, std::nullopt});
    // An empty list says nothing about "a", so the entry waits for a list that has the item.
    withPendingStatuses({}, 4, pending);
    EXPECT_EQ(pending.size(), 1);
    QList<WorkItemSummary> arrived = list;
    arrived[0].statusId = QStringLiteral("doing");
    withPendingStatuses(arrived, 5, pending);
    EXPECT_TRUE(pending.isEmpty());

    // "g" gets the rank "a", which sorts before "m001". "a" gets "m003", the rank "c" already has,
    // so the two are ordered by id.
    const QList<WorkItemSummary> reordered = byPendingRank(list, {{"g", "a"}, {"a", "m003"}});
    QStringList ids;
    for (const WorkItemSummary &i : reordered) ids << i.id;
    EXPECT_EQ(ids, (QStringList{"g", "b", "a", "c", "d", "e", "f"}));  // "a" ties "c" and wins by id
}

TEST(BoardView, GalleryLanesOverLimitAndADragUnderWay) {
    for (const bool dark : {false, true}) {
        // Set for the application and again on the host below, so that each board of the round is
        // built and painted in one theme.
        AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
        for (const bool lanes : {false, true}) {
            Board board(lanes ? std::optional<QString>(QStringLiteral("assignee")) : std::nullopt);
            AppTheme::applyTo(&board.host, dark ? AppTheme::dark() : AppTheme::light());
            if (!lanes) {
                const QPoint c = board.centre("work-board-card-c");
                // The drag is left under way over "Done", so the picture shows the lifted copy,
                // the faded original and the refusing tint together.
                board.drag(c, {c + QPoint(0, 20), board.centre("work-board-cell-:-c3") + QPoint(-60, -100)});
            }
            test::drainEvents();
            // The git chips: a pull request and branches; a card without links has none.
            EXPECT_EQ(board.view->keyText("work-board-git-a"), "PR 12 open");
            EXPECT_EQ(board.view->keyText("work-board-git-b"), "2 branches");
            EXPECT_TRUE(board.view->keyRect("work-board-git-c").isEmpty());
            const QImage shot = board.view->grab().toImage();
            const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
            QDir().mkpath(dir);
            // Four files come out of the two loops, such as work_board_drag_light.png and
            // work_board_lanes_dark.png.
            ASSERT_TRUE(shot.save(dir + QStringLiteral("/work_board_%1_%2.png")
                                            .arg(lanes ? "lanes" : "drag", dark ? "dark" : "light")));
            // Ends the drag over the refusing column before the board is destroyed.
            if (!lanes) board.release(board.centre("work-board-cell-:-c3"));
        }
    }
    // The theme belongs to the application, so it is put back for the tests that run after this
    // one.
    AppTheme::applyToApplication(AppTheme::light());
}

}  // namespace
}  // namespace vantery::work_views
