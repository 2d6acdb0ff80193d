/*
 * Exercises the card rules with fixed sizes, short ids and literal addresses, without any window
 * or router. The stack tests run one ItemStack through a sequence of calls, so each expectation
 * depends on the calls before it and the order of the lines matters. The trail and address parsing
 * tests are tables, with the failing input printed beside most checks.
 */
#include <gtest/gtest.h>

#include "vantery/features/work_item/application/item_stack.h"

namespace vantery::work {
namespace {

TEST(ItemOverlaySize, CardSizesAndAreas) {
    EXPECT_EQ(itemOverlaySize(QSize(1000, 800)), QSize(936, 752));
    // 2000 - 64 is 1936, which the cap brings down to 1600; the height has no cap, so 900 gives
    // 852.
    EXPECT_EQ(itemOverlaySize(QSize(2000, 900)), QSize(1600, 852));
    EXPECT_EQ(itemOverlaySize(QSize(800, 600)), QSize(800, 600));
    // 840 is the first width that gets margins, and the height of 40 is less than the 48 taken
    // off, so it stops at 0.
    EXPECT_EQ(itemOverlaySize(QSize(840, 40)), QSize(776, 0));
    EXPECT_TRUE(itemOverlayRounded(QSize(840, 10)));
    EXPECT_FALSE(itemOverlayRounded(QSize(839, 10)));
    const QRect host(100, 0, 700, 600);
    // An overlay below 840 leaves the host as it is, even when the card is asked to cover the
    // window.
    EXPECT_EQ(itemOverlayArea(host, QSize(839, 600), true), host);
    // A host of 700 is too narrow for a card, so the overlay is taken from its own origin and the
    // host's x of 100 is gone.
    EXPECT_EQ(itemOverlayArea(host, QSize(1200, 600), false), QRect(0, 0, 1200, 600));
    EXPECT_EQ(itemOverlayArea(QRect(0, 0, 900, 600), QSize(1200, 600), false), QRect(0, 0, 900, 600));
    // Differs from the case before only in covering the window, which overrules a host that is
    // wide enough.
    EXPECT_EQ(itemOverlayArea(QRect(0, 0, 900, 600), QSize(1200, 600), true), QRect(0, 0, 1200, 600));
}

TEST(ItemStack, OpensFromOutsideReplaceAndLinksInsidePushUpToTwenty) {
    ItemStack stack;
    EXPECT_TRUE(stack.open(QStringLiteral("a"), std::nullopt, std::nullopt, false));
    // The same single item opened again only takes the comment.
    EXPECT_TRUE(stack.open(QStringLiteral("a"), std::nullopt, QStringLiteral("c1"), false));
    // Stops the test before top() is dereferenced, since it is null for an empty stack.
    ASSERT_EQ(stack.entries().size(), 1);
    EXPECT_EQ(stack.top()->commentId, QStringLiteral("c1"));
    EXPECT_FALSE(stack.open(QStringLiteral("a"), std::nullopt, QStringLiteral("c1"), false));
    // Inside the card, the shown item without a comment changes nothing.
    EXPECT_FALSE(stack.open(QStringLiteral("a"), std::nullopt, std::nullopt, true));
    // "a" and 21 links make 22 entries, two past the limit, so the two oldest fall off the bottom.
    for (int i = 1; i <= 21; ++i) stack.open(QStringLiteral("l%1").arg(i), std::nullopt, std::nullopt, true);
    ASSERT_EQ(stack.entries().size(), kItemStackMax);
    EXPECT_EQ(stack.entries().first().itemId, QStringLiteral("l2"));  // "a" and l1 dropped
    EXPECT_EQ(stack.top()->itemId, QStringLiteral("l21"));
    // Cuts l6 to l21 and leaves l2 to l5, which is why back() further down lands on l4.
    EXPECT_TRUE(stack.jumpTo(QStringLiteral("l5")));
    EXPECT_EQ(stack.top()->itemId, QStringLiteral("l5"));
    EXPECT_FALSE(stack.jumpTo(QStringLiteral("l5")));
    // An unknown id must leave the stack untouched; the checks after it rely on that.
    EXPECT_FALSE(stack.jumpTo(QStringLiteral("gone")));
    EXPECT_TRUE(stack.back());
    EXPECT_EQ(stack.top()->itemId, QStringLiteral("l4"));
    // Another item from outside replaces the whole stack.
    stack.open(QStringLiteral("b"), std::nullopt, std::nullopt, false);
    ASSERT_EQ(stack.entries().size(), 1);
    // The last entry cannot be taken back; emptying the stack is left to clear().
    EXPECT_FALSE(stack.back());
}

TEST(ItemStack, StepsStopAtTheEndsAndFollowTheFirstOpenedItem) {
    const QStringList order{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    ItemStack stack;
    // With nothing open there is no item to step from, whatever the order holds.
    EXPECT_EQ(stack.neighbour(order, 1), std::nullopt);
    stack.open(QStringLiteral("c"), std::nullopt, std::nullopt, false);
    // "c" is the last of the order, so a step forward finds nothing rather than wrapping round to
    // "a".
    EXPECT_EQ(stack.neighbour(order, 1), std::nullopt);
    EXPECT_EQ(stack.neighbour(order, -1), QStringLiteral("b"));
    stack.open(QStringLiteral("a"), std::nullopt, std::nullopt, false);
    EXPECT_EQ(stack.neighbour(order, -1), std::nullopt);
    // A linked item not in the list steps from the item first opened.
    stack.open(QStringLiteral("elsewhere"), std::nullopt, std::nullopt, true);
    // "elsewhere" has no place in the order, so the step starts at the bottom entry "a" and
    // reaches "b".
    EXPECT_EQ(stack.neighbour(order, 1), QStringLiteral("b"));
    EXPECT_EQ(stack.neighbour({}, 1), std::nullopt);
}

TEST(ItemTrail, CrumbsOfTrailsUpToAndPastFour) {
    struct Case {
        int entries;
        QList<int> shown;
        QList<int> hidden;
    };
    // The count includes the current item, which is not a crumb, so 4 entries show 3. The fifth
    // entry is the first to hide any: of crumbs 0 to 3 the ends stay and 1 and 2 go into the menu.
    const Case cases[] = {
        {1, {}, {}},
        {2, {0}, {}},
        {4, {0, 1, 2}, {}},
        {5, {0, 3}, {1, 2}},
        {7, {0, 5}, {1, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        const ItemTrailCrumbs crumbs = itemTrailCrumbs(c.entries);
        EXPECT_EQ(crumbs.shown, c.shown) << c.entries;
        EXPECT_EQ(crumbs.hidden, c.hidden) << c.entries;
    }
}

TEST(ItemAddress, OnlyIdsAndKeysAreAccepted) {
    struct Case {
        const char *text;
        std::optional<QString> value;
        bool key;
    };
    // Accepted values come back in one spelling, keys upper-cased and ids lower-cased. Text shaped
    // almost like a key is refused too: a number of 0, or a prefix of seven letters.
    const Case cases[] = {
        {"eng-12", QStringLiteral("ENG-12"), true},
        {"ENG-12", QStringLiteral("ENG-12"), true},
        {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301"), false},
        {"ENG-0", std::nullopt, false},
        {"x' OR 1=1 --", std::nullopt, false},
        {"../etc/passwd", std::nullopt, false},
        {"", std::nullopt, false},
        {"ABCDEFG-1", std::nullopt, false},
    };
    for (const Case &c : cases) {
        const auto parsed = parseItemAddressValue(QString::fromUtf8(c.text));
        // Comparing presence first makes the dereference of c.value below valid, as both sides
        // then have a value or neither does.
        ASSERT_EQ(parsed.has_value(), c.value.has_value()) << c.text;
        if (!parsed) continue;
        EXPECT_EQ(parsed->value, *c.value);
        EXPECT_EQ(parsed->isKey, c.key) << c.text;
    }
}

TEST(ItemAddress, TheLocationCarriesTheTopItemAndKeepsTheScreensParameters) {
    ItemStackEntry entry{QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301"), std::nullopt, std::nullopt, std::nullopt};
    const QString base = QStringLiteral("/projects/p1/list?filter=open");
    // The screen's own filter keeps its place and the item is appended after it.
    EXPECT_EQ(itemAddressLocation(base, &entry),
              QStringLiteral("/projects/p1/list?filter=open&item=3f2504e0-4f89-41d3-9a0c-0305e82c3301"));
    // Once the key is known it replaces the id; a comment rides along.
    entry.key = QStringLiteral("ENG-12");
    entry.commentId = QStringLiteral("c1");
    // The old item and comment stood before the filter; they are removed and the new ones added at
    // the end, so the filter moves to the front.
    EXPECT_EQ(itemAddressLocation(QStringLiteral("/projects/p1/list?item=old&comment=x&filter=open"), &entry),
              QStringLiteral("/projects/p1/list?filter=open&item=ENG-12&comment=c1"));
    // The same parameters in another order change nothing.
    EXPECT_EQ(itemAddressLocation(QStringLiteral("/projects/p1/list?comment=c1&item=ENG-12&filter=open"), &entry),
              std::nullopt);
    // Closing removes both; an address without them stays as it is.
    EXPECT_EQ(itemAddressLocation(QStringLiteral("/work?item=ENG-12&comment=c1"), nullptr), QStringLiteral("/work"));
    // Without anything to remove the answer is none, not the same address again, so a caller can
    // tell that no write is needed.
    EXPECT_EQ(itemAddressLocation(QStringLiteral("/work"), nullptr), std::nullopt);
    EXPECT_EQ(itemAddressChannel(QStringLiteral("/conversations/c9/items/x")), QStringLiteral("c9"));
    EXPECT_EQ(itemAddressChannel(QStringLiteral("/conversations")), std::nullopt);
    EXPECT_EQ(itemAddressChannel(QStringLiteral("/work/items/x")), std::nullopt);
}

TEST(ItemAddress, EntriesMatchByIdOrKeyAndTheStackPopsToThem) {
    ItemStack stack;
    stack.open(QStringLiteral("aaaa"), std::nullopt, std::nullopt, false);
    stack.open(QStringLiteral("bbbb"), std::nullopt, std::nullopt, true);
    stack.open(QStringLiteral("cccc"), std::nullopt, std::nullopt, true);
    // The key is set in upper case because matching() upper-cases only the value it is asked for;
    // that is how "eng-1" finds it.
    stack.setKey(0, QStringLiteral("ENG-1"));
    EXPECT_EQ(stack.matching(QStringLiteral("eng-1")), 0);
    EXPECT_EQ(stack.matching(QStringLiteral("BBBB")), 1);
    EXPECT_EQ(stack.matching(QStringLiteral("ENG-2")), -1);
    // Index 2 is the top of three entries, so there is nothing above it to drop.
    EXPECT_FALSE(stack.popTo(2));
    EXPECT_TRUE(stack.popTo(0));
    ASSERT_EQ(stack.entries().size(), 1);
    EXPECT_EQ(stack.top()->itemId, QStringLiteral("aaaa"));
}

TEST(ItemAddress, EchoesComeBackInOrderAndKeepTheLastTwenty) {
    ItemAddressEchoes echoes;
    echoes.wrote(QStringLiteral("ENG-1"));
    echoes.wrote(QStringLiteral("ENG-2"));
    echoes.wrote(QStringLiteral("ENG-3"));
    // A later write coming back drops the ones the router skipped.
    EXPECT_TRUE(echoes.cameBack(QStringLiteral("ENG-2")));
    EXPECT_EQ(echoes.values(), QStringList{QStringLiteral("ENG-3")});
    EXPECT_FALSE(echoes.cameBack(QStringLiteral("ENG-1")));
    // A router that drops every write leaves at most 20 values.
    for (int i = 0; i < 50; ++i) echoes.wrote(QStringLiteral("ENG-%1").arg(100 + i));
    // ENG-3 is still waiting when the 50 writes ENG-100 to ENG-149 arrive. Of these 51 values the
    // last 20 stay, starting at ENG-130.
    EXPECT_EQ(echoes.values().size(), kItemStackMax);
    EXPECT_EQ(echoes.values().first(), QStringLiteral("ENG-130"));
    echoes.clear();
    EXPECT_TRUE(echoes.values().isEmpty());
}

}  // namespace
}  // namespace vantery::work
