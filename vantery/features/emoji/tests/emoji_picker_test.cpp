/*
 * Tests the emoji picker and the grid of cells it is built from, covering the standard lists,
 * drawing, keyboard use, tabs, search and accessibility. A grid reports a pick through a callback,
 * and the picker passes picks on through its picked signal as text, either the emoji itself or a
 * token for a custom one. The catalog and the picker's first argument decide whether tabs exist
 * and which one opens first, and a search replaces the tabs until the query is empty again. Tests
 * that click need the window on screen, while the others read the picker's widgets without showing
 * it.
 */
#include "vantery/features/emoji/presentation/emoji_picker.h"

#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtGui/QFontMetricsF>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QToolButton>

#include "tests/support/task_helpers.h"
#include "vantery/core/models/chat/reactions.h"
#include "vantery/core/widgets/button_accessible.h"
#include "vantery/l10n/l10n_scope.h"

using namespace vantery;

namespace {

// The retirement time is the only thing that sets a retired emoji apart here; an active one leaves
// it unset.
CustomEmoji custom(const QString &id, const QString &name, bool retired = false) {
    CustomEmoji e;
    e.id = id;
    e.name = name;
    if (retired) e.retiredAt = QDateTime::currentDateTimeUtc();
    return e;
}

// Picks by clicking the cell of `emoji` in the first visible grid that holds it.
std::optional<QString> clickStandard(EmojiPicker &picker, const QString &emoji) {
    // Stays empty when no visible grid holds the emoji or the click emits nothing, so callers
    // check it before use. The click is delivered within mouseClick(), so the result is ready when
    // the loop ends.
    std::optional<QString> got;
    QObject::connect(&picker, &EmojiPicker::picked, &picker, [&got](const QString &t) { got = t; });
    for (EmojiGrid *grid : picker.visibleGrids()) {
        const QRect cell = grid->cellOf(emoji);
        if (cell.isEmpty()) continue;
        QTest::mouseClick(grid, Qt::LeftButton, {}, cell.center());
        // An emoji can be both in the frequent grid and in a category, so the search stops after
        // one click.
        break;
    }
    return got;
}

// A window in the app's text scope for the picker.
struct Host {
    QWidget window;
    // The scope is installed before a picker is created as a child of the window. The window also
    // owns the pickers made with new in the tests and deletes them with itself.
    Host() { L10nScope::install(&window, {}); }
};

}  // namespace

TEST(EmojiPicker, TheListsHoldTheirEmojiWithVariationSelectors) {
    // An ASSERT, because the loop below indexes four categories and would read past the end of a
    // shorter list.
    ASSERT_EQ(emojiCategories().size(), 4u);
    const std::vector<qsizetype> sizes = {48, 24, 24, 24};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(emojiCategories()[i].second.size(), sizes[i]);
    EXPECT_EQ(frequentEmoji().size(), 8);
    // U+FE0F after the heart asks for the colour form. Without it the same character may be drawn
    // as a plain text symbol.
    EXPECT_EQ(frequentEmoji()[1], QString::fromUtf16(u"\u2764\uFE0F"));
    EXPECT_TRUE(emojiCategories()[1].second.contains(QString::fromUtf16(u"\u270C\uFE0F")));
}

// A family (a ZWJ sequence) is one emoji of one cell's width, and the heart comes in colour.
TEST(EmojiPicker, SequencesAreOneCellAndHeartsAreInColour) {
    EmojiGrid grid({QString::fromUtf8("👨‍👩‍👧"), QString::fromUtf16(u"\u2764\uFE0F")},
                   [](const QString &) {});
    grid.resize(2 * EmojiGrid::kCell, EmojiGrid::kCell);
    const QFont f = emojiCellFont(grid.font());
    const QFontMetricsF metrics(f);
    // A font that does not join the sequence draws three people side by side, which makes the text
    // too wide for one cell.
    EXPECT_LT(metrics.horizontalAdvance(QString::fromUtf8("👨‍👩‍👧")), EmojiGrid::kCell);
    QImage shot(grid.size(), QImage::Format_ARGB32);
    shot.fill(Qt::white);
    grid.render(&shot);
    bool coloured = false;
    for (int y = 0; y < shot.height() && !coloured; ++y) {
        // The heart is the second emoji, so its cell starts at x = kCell and the family's colours
        // to the left are not looked at.
        for (int x = EmojiGrid::kCell; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // A black or grey text heart has a saturation near 0 and fails the first test. The
            // limits on red and green then rule out other strong colours such as yellow.
            if (c.saturation() > 120 && c.red() > 150 && c.green() < 100) {
                coloured = true;
                break;
            }
        }
    }
    EXPECT_TRUE(coloured) << "the heart is drawn in red";
}

// A grid of 4 × 3 cells (ten emoji): the arrows move in the drawn rows and columns and stop at
// the ends; Return and Space pick the cell the keyboard is on.
TEST(EmojiGrid, ArrowsMoveTheRingAndReturnOrSpacePicks) {
    QStringList ten;
    for (int i = 0; i < 10; ++i) ten << QString::number(i);
    struct Case {
        const char *what;
        QList<int> keys;
        int ring;
        QStringList picked;
    };
    // The cells lie in rows 0 to 3, 4 to 7 and 8 to 9, and each label equals its index. Two downs
    // from 0 go to 4 and 8. From 2, one down gives 6, and the next would need cell 10, so the ring
    // stays on 6. End goes to 9, and up from there gives 5.
    const Case cases[] = {
        {"starts on the first", {Qt::Key_Return}, 0, {"0"}},
        {"right then space", {Qt::Key_Right, Qt::Key_Space}, 1, {"1"}},
        {"down a row", {Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}, 8, {"8"}},
        {"down stops above no cell", {Qt::Key_Right, Qt::Key_Right, Qt::Key_Down, Qt::Key_Down}, 6, {}},
        {"left and up stop at the first", {Qt::Key_Left, Qt::Key_Up}, 0, {}},
        {"end, up, enter", {Qt::Key_End, Qt::Key_Up, Qt::Key_Enter}, 5, {"5"}},
        {"home", {Qt::Key_End, Qt::Key_Home}, 0, {}},
    };
    for (const Case &c : cases) {
        QStringList picked;
        // A new grid for each case puts the ring back on the first cell. The list of picks is
        // declared before it because the callback writes to that list by reference.
        EmojiGrid grid(ten, [&picked](const QString &e) { picked << e; });
        grid.resize(4 * EmojiGrid::kCell, grid.heightForWidth(4 * EmojiGrid::kCell));
        grid.show();
        grid.activateWindow();
        // Key focus, and with it the focused state a reader is given, needs an active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&grid)) << c.what;
        grid.setFocus(Qt::TabFocusReason);
        for (int key : c.keys)
            QTest::keyClick(&grid, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_EQ(grid.keyIndex(), c.ring) << c.what;
        EXPECT_EQ(picked, c.picked) << c.what;
        QAccessibleInterface *cells = QAccessible::queryAccessibleInterface(&grid);
        ASSERT_NE(cells, nullptr);
        // Accessible children are numbered like the cells, so the ring's index also finds the
        // child that must report focus.
        EXPECT_TRUE(cells->child(c.ring)->state().focused) << c.what << ": a reader hears the ringed cell";
    }
}

TEST(EmojiPicker, PickingAHeartReturnsItWithItsVariationSelector) {
    Host host;
    auto &picker = *new EmojiPicker(false, CustomEmojiCatalog::empty(), nullptr, &host.window);
    host.window.resize(480, EmojiPicker::kHeight);
    picker.resize(480, EmojiPicker::kHeight);
    host.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.window));
    const std::optional<QString> got = clickStandard(picker, QString::fromUtf16(u"\u2764\uFE0F"));
    ASSERT_TRUE(got);
    // Two UTF-16 units: the heart and its selector. A pick that lost the selector would have a
    // size of 1.
    EXPECT_EQ(got->size(), 2);
    EXPECT_EQ(*got, QString::fromUtf16(u"\u2764\uFE0F"));
}

TEST(EmojiPicker, TabsFollowTheCustomEmojiOnOffer) {
    // Standard emoji only: no tabs at all.
    Host host;
    // The catalog does hold an active emoji, so it is the false argument that keeps tabs and
    // custom search results away.
    auto &statusPicker =
        *new EmojiPicker(false, CustomEmojiCatalog({custom("e1", "party_parrot")}), nullptr, &host.window);
    EXPECT_EQ(statusPicker.tabs(), nullptr);
    statusPicker.searchField()->setText(QStringLiteral("parrot"));
    EXPECT_EQ(statusPicker.findChild<QToolButton *>(QStringLiteral("emoji-custom-party_parrot")), nullptr);

    // No active custom emoji: Standard first, and the custom tab explains where they come from.
    auto &empty = *new EmojiPicker(true, CustomEmojiCatalog({custom("e0", "gone", true)}), nullptr, &host.window);
    ASSERT_NE(empty.tabs(), nullptr);
    // Custom is tab 0 and Standard is tab 1. A catalog with only a retired emoji counts as having
    // none on offer.
    EXPECT_EQ(empty.tabs()->currentIndex(), 1);
    EXPECT_NE(empty.findChild<QLabel *>(QStringLiteral("emoji-custom-empty")), nullptr);

    // Active custom emoji: Custom first, each cell picks its token.
    auto &withCustom =
        *new EmojiPicker(true, CustomEmojiCatalog({custom("e1", "party_parrot")}), nullptr, &host.window);
    ASSERT_NE(withCustom.tabs(), nullptr);
    EXPECT_EQ(withCustom.tabs()->currentIndex(), 0);
    auto *cell = withCustom.findChild<QToolButton *>(QStringLiteral("emoji-custom-party_parrot"));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->toolTip(), QStringLiteral(":party_parrot:"));
    std::optional<QString> got;
    QObject::connect(&withCustom, &EmojiPicker::picked, &withCustom, [&got](const QString &t) { got = t; });
    cell->click();
    // The token carries the id as well as the name, so both have to match.
    EXPECT_EQ(got, customEmojiToken(QStringLiteral("party_parrot"), QStringLiteral("e1")));
}

TEST(EmojiPicker, SearchNormalisesTheQueryAndCoversBothKinds) {
    Host host;
    auto &picker = *new EmojiPicker(
        true, CustomEmojiCatalog({custom("e1", "party_parrot"), custom("e2", "thumbs_up_cat")}), nullptr, &host.window);
    // The colons go, the case is lowered and the space becomes an underscore, which turns this
    // into the stored form of the name.
    picker.searchField()->setText(QStringLiteral(":Party Parrot:"));
    EXPECT_EQ(picker.query(), QStringLiteral("party_parrot"));
    EXPECT_NE(picker.findChild<QToolButton *>(QStringLiteral("emoji-custom-party_parrot")), nullptr);
    EXPECT_EQ(picker.tabs(), nullptr);

    // The same normalised text does not draw the results again.
    const int draws = picker.searchDraws();
    picker.searchField()->setText(QStringLiteral("party parrot"));
    // Both texts normalise to party_parrot. The counter shows that the comparison is made on the
    // normalised query and not on the typed text.
    EXPECT_EQ(picker.searchDraws(), draws);

    picker.searchField()->setText(QStringLiteral("zzzqqq"));
    EXPECT_NE(picker.findChild<QLabel *>(QStringLiteral("emoji-search-empty")), nullptr);

    // Only standard matches: no custom section.
    picker.searchField()->setText(QStringLiteral("tada"));
    // No events run between the searches, and findChildren() would also return buttons still
    // waiting for a deferred delete. Earlier results must therefore have left the picker already.
    EXPECT_EQ(picker.findChildren<QToolButton *>(QRegularExpression(QStringLiteral("^emoji-custom-"))).size(), 0);
    ASSERT_EQ(picker.visibleGrids().size(), 1);
    EXPECT_TRUE(picker.visibleGrids().front()->emoji().contains(QStringLiteral("🎉")));

    // Only spaces: the tabs come back.
    picker.searchField()->setText(QStringLiteral("   "));
    EXPECT_TRUE(picker.query().isEmpty());
    EXPECT_NE(picker.tabs(), nullptr);
}

// A reader finds the picker as it is drawn: its field and tab bar named, its tabs named with the
// current one selected, and each grid a named list of its cells, each read as its emoji and
// picking it when pressed, as a click does.
TEST(EmojiPicker, AReaderFindsTheFieldTheTabsAndEachCell) {
    // Runs before the first interface is asked for, because Qt keeps the interface it has built
    // for an object.
    installButtonAccessibility();
    Host host;
    auto &picker = *new EmojiPicker(true, CustomEmojiCatalog({custom("e1", "party_parrot")}), nullptr, &host.window);
    host.window.resize(480, EmojiPicker::kHeight);
    picker.resize(480, EmojiPicker::kHeight);
    host.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.window));
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(picker.searchField())->text(QAccessible::Name).isEmpty());
    QAccessibleInterface *tabs = QAccessible::queryAccessibleInterface(picker.tabs());
    ASSERT_TRUE(tabs);
    EXPECT_FALSE(tabs->text(QAccessible::Name).isEmpty());
    ASSERT_EQ(tabs->childCount(), 2);
    EXPECT_EQ(tabs->child(0)->text(QAccessible::Name), QStringLiteral("Custom"));
    EXPECT_EQ(tabs->child(1)->text(QAccessible::Name), QStringLiteral("Standard"));
    EXPECT_TRUE(tabs->child(0)->state().selected);
    EXPECT_FALSE(tabs->child(1)->state().selected);
    // The Standard tab has to be current before the frequent grid is examined, since the picker
    // opened on Custom. The change is awaited because a press need not act at once.
    tabs->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(vantery::test::processUntil([&] { return picker.tabs()->currentIndex() == 1; }));
    EXPECT_TRUE(tabs->child(1)->state().selected);

    EmojiGrid *frequent = picker.findChild<EmojiGrid *>(QStringLiteral("emoji-grid-frequent"));
    ASSERT_TRUE(frequent);
    QAccessibleInterface *grid = QAccessible::queryAccessibleInterface(frequent);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->role(), QAccessible::List);
    EXPECT_FALSE(grid->text(QAccessible::Name).isEmpty());
    ASSERT_EQ(grid->childCount(), int(frequentEmoji().size()));
    QAccessibleInterface *heart = grid->child(1);
    EXPECT_EQ(heart->text(QAccessible::Name), QString::fromUtf16(u"\u2764\uFE0F"));
    EXPECT_EQ(heart->role(), QAccessible::Button);
    // Accessible rectangles are in screen coordinates and cellAt() is in the grid's own, so the
    // corner is mapped while the size stays the same.
    EXPECT_EQ(heart->rect(), QRect(frequent->mapToGlobal(frequent->cellAt(1).topLeft()), frequent->cellAt(1).size()));
    std::optional<QString> got;
    QObject::connect(&picker, &EmojiPicker::picked, &picker, [&got](const QString &t) { got = t; });
    heart->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(vantery::test::processUntil([&] { return got.has_value(); }));
    EXPECT_EQ(*got, QString::fromUtf16(u"\u2764\uFE0F"));
}
