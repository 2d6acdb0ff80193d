/*
 * Tests the shell rules, the breakpoints and the list pane layout with plain values, without
 * creating a window or a widget. Many inputs sit at a threshold or just beside it, so a changed
 * constant or comparison shows up as a failed number. Where one function has many cases, they
 * stand in a table and the loop streams the input into the failure message.
 */
#include "vantery/features/home/domain/shell_rules.h"

#include <gtest/gtest.h>

#include "vantery/features/home/domain/breakpoints.h"
#include "vantery/features/home/domain/list_pane_layout.h"

namespace vantery {
namespace {

TEST(Breakpoints, WidthAndChromeDecideTheLayout) {
    EXPECT_TRUE(Breakpoints::isWide(840));
    // 839.5 shows that the width is compared as a fraction and not rounded up to 840.
    EXPECT_FALSE(Breakpoints::isWide(839.5));
    EXPECT_TRUE(Breakpoints::hasRail(840));
    // The braces fill the first member of DeviceChromeData, so this line relies on bar staying
    // first.
    EXPECT_FALSE(Breakpoints::hasRail(840, {BarSide::left}));
    EXPECT_FALSE(Breakpoints::isListDetail(700));
    DeviceChromeData folded;
    // The fold alone is not enough at 700; the regular size class set further down completes the
    // condition.
    folded.fold = DeviceFold{QRectF(300, 0, 10, 800), true};
    EXPECT_FALSE(Breakpoints::isListDetail(700, folded));  // no size class: not regular
    folded.horizontalSizeClass = SizeClass::regular;
    EXPECT_TRUE(Breakpoints::isListDetail(700, folded));

    EXPECT_TRUE(folded.foldInEffect());
    // The fold's own flag stays true through these steps, so the hinge alone changes the answer:
    // fullyOpen overrides the flag, and unknown hands the decision back to it.
    folded.hinge = DeviceHinge{HingeStatus::fullyOpen, 0};
    EXPECT_FALSE(folded.foldInEffect());
    folded.hinge = DeviceHinge{HingeStatus::unknown, 0};
    EXPECT_TRUE(folded.foldInEffect());
}

TEST(DeviceChromeData, ParsesSnapshotsWithoutFailing) {
    // Builds one region. An invalid active leaves the key out, so a missing flag can be told from
    // a false one. The position is given as integers and the width as a double, which exercises
    // two of the accepted number types.
    auto region = [](const char *kind, QVariant active, double w = 10) {
        QVariantMap r{{"kind", kind}, {"x", 100}, {"y", 0}, {"width", w}, {"height", 800}};
        if (active.isValid()) r.insert(QStringLiteral("active"), active);
        return QVariant(r);
    };
    EXPECT_EQ(DeviceChromeData::fromSnapshot(QVariant(QStringLiteral("junk"))), DeviceChromeData{});
    EXPECT_EQ(DeviceChromeData::fromSnapshot(QVariantMap{{"barEdge", "leading"}, {"layoutDirectionRTL", true}}).bar,
              BarSide::right);
    // The string "yes" is not a boolean, so the direction stays left to right and leading means
    // left.
    EXPECT_EQ(DeviceChromeData::fromSnapshot(QVariantMap{{"barEdge", "leading"}, {"layoutDirectionRTL", "yes"}}).bar,
              BarSide::left);
    EXPECT_EQ(DeviceChromeData::fromSnapshot(QVariantMap{{"barEdge", "top"}}).bar, BarSide::none);

    // The two divisions share their position, so the widths 10 and 20 tell which one was kept.
    const auto secondActive = DeviceChromeData::fromSnapshot(
        QVariantMap{{"regions", QVariantList{region("division", false, 10), region("division", true, 20)}}});
    ASSERT_TRUE(secondActive.fold);
    EXPECT_DOUBLE_EQ(secondActive.fold->bounds.width(), 20);
    const auto firstStays = DeviceChromeData::fromSnapshot(
        QVariantMap{{"regions", QVariantList{region("division", true, 10), region("division", false, 20)}}});
    EXPECT_DOUBLE_EQ(firstStays.fold->bounds.width(), 10);

    // Two of the five entries survive: the one without a flag and the one flagged false, and only
    // the latter is inactive. The negative width, the bare number 3 and the infinite x are skipped
    // without ending the loop.
    const auto occlusions = DeviceChromeData::fromSnapshot(QVariantMap{
        {"regions",
         QVariantList{
             region("occlusion", QVariant()), region("occlusion", false), region("occlusion", true, -1), QVariant(3),
             QVariant(QVariantMap{{"kind", "occlusion"}, {"x", qInf()}, {"y", 0}, {"width", 1}, {"height", 1}})}}});
    EXPECT_EQ(occlusions.occlusions.size(), 2);
    EXPECT_EQ(occlusions.inactive.size(), 1);

    // An unknown status word and a NaN angle do not discard the hinge; they become unknown and 0.
    // The two size classes are read independently, so "big" leaves only the vertical one absent.
    const auto hinge =
        DeviceChromeData::fromSnapshot(QVariantMap{{"hinge", QVariantMap{{"status", "half"}, {"angle", qQNaN()}}},
                                                   {"hSizeClass", "regular"},
                                                   {"vSizeClass", "big"}});
    ASSERT_TRUE(hinge.hinge);
    EXPECT_EQ(hinge.hinge->status, HingeStatus::unknown);
    EXPECT_DOUBLE_EQ(hinge.hinge->angle, 0);
    EXPECT_EQ(hinge.horizontalSizeClass, SizeClass::regular);
    EXPECT_EQ(hinge.verticalSizeClass, std::nullopt);
}

TEST(Breakpoints, ListPaneWidth) {
    // 40 % of 500 is 200, raised to 260. A preferred width of 200 lowers that floor to 200. 40 %
    // of 1000 is 400, cut to 320. At 840 the window is wide and the available width no longer
    // matters.
    EXPECT_DOUBLE_EQ(Breakpoints::listPaneWidth(500, 320, 839), 260);
    EXPECT_DOUBLE_EQ(Breakpoints::listPaneWidth(500, 200, 839), 200);
    EXPECT_DOUBLE_EQ(Breakpoints::listPaneWidth(1000, 320, 839), 320);
    EXPECT_DOUBLE_EQ(Breakpoints::listPaneWidth(500, 320, 840), 320);
}

TEST(ListPaneLayout, ParsesOnlyWhatItWrites) {
    // The table separates text that is not JSON, JSON that is not an object, and objects whose
    // fields have the wrong type or range. Each of these must give the default layout rather than
    // an error.
    struct Case {
        std::optional<QString> text;
        ListPaneLayout expected;
    } cases[] = {
        {std::nullopt, {}},
        {QStringLiteral("not json"), {}},
        {QStringLiteral("[1]"), {}},
        {QStringLiteral(R"({"width":-5,"collapsed":"true"})"), {}},
        {QStringLiteral(R"({"width":333,"collapsed":true})"), {333.0, true}},
        {QStringLiteral(R"({"width":"300"})"), {}},
        {QStringLiteral(R"({"collapsed":1})"), {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ListPaneLayout::parse(c.text), c.expected) << c.text.value_or(QStringLiteral("<none>")).toStdString();
    }
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma inside the braces. The whole number is written without a decimal part, and default
    // fields are left out.
    EXPECT_EQ((ListPaneLayout{334.0, false}).toJson(), QStringLiteral(R"({"width":334})"));
    EXPECT_EQ((ListPaneLayout{std::nullopt, true}).toJson(), QStringLiteral(R"({"collapsed":true})"));
    EXPECT_EQ(ListPaneLayout::prefsKey(QStringLiteral("conversations")), QStringLiteral("list_pane.conversations"));
}

TEST(ListPaneSizing, DragEndsAndLimits) {
    // Half of 1000 is 500, over the maximum; half of 400 is 200, under the minimum.
    EXPECT_DOUBLE_EQ(ListPaneSizing::maxListWidth(1000), 480);
    EXPECT_DOUBLE_EQ(ListPaneSizing::maxListWidth(400), 220);
    // With 320 preferred and 1000 available the limits are 220 and 480. 333.6 rounds to 334, 320.3
    // is close enough to 320 to store no width, 900 is cut to 480 and 150 raised to 220. Both
    // drags to 100 collapse the pane: a start of 320 stores no width, a start of 400 is kept.
    struct Case {
        double drag, start;
        ListPaneLayout expected;
    } cases[] = {
        {333.6, 320, {334.0, false}}, {320.3, 320, {std::nullopt, false}}, {100, 320, {std::nullopt, true}},
        {100, 400, {400.0, true}},    {900, 320, {480.0, false}},          {150, 320, {220.0, false}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ListPaneSizing::afterDrag(c.drag, c.start, 320, 1000), c.expected) << c.drag;
    }
}

TEST(HomeSections, WorkOnlyWhenVisibleAndBadges) {
    QStringList ids;
    for (const HomeSection &s : homeSections(false)) ids << s.id;
    EXPECT_EQ(ids, QStringList({"channels", "dms", "pages", "schedule"}));
    EXPECT_EQ(homeSections(true).size(), 5);
    EXPECT_EQ(homeSections(true)[2].branch, kWorkBranch);
    // Three different counts, so a mix-up between branches would show. Index 3 is pages, which has
    // no count and gives 0.
    const BadgeCounts counts{3, 4, 5};
    EXPECT_EQ(counts.of(homeSections(true)[0]), 3);
    EXPECT_EQ(counts.of(homeSections(true)[1]), 4);
    EXPECT_EQ(counts.of(homeSections(true)[2]), 5);
    EXPECT_EQ(counts.of(homeSections(true)[3]), 0);
    // The cap itself is still written as a number; the plus begins one above it.
    EXPECT_EQ(countBadgeText(999), QStringLiteral("999"));
    EXPECT_EQ(countBadgeText(1000), QStringLiteral("999+"));
    EXPECT_EQ(countBadgeText(150, 99), QStringLiteral("99+"));
    EXPECT_EQ(countBadgeText(99, 99), QStringLiteral("99"));
}

TEST(OneLineNavLabel, ScalesToFit) {
    // The same result is checked by formula and as a number, so the expected scale can be read
    // directly.
    EXPECT_NEAR(oneLineNavScale(120, 100), 100.0 / 120 * 0.98, 1e-9);
    EXPECT_NEAR(oneLineNavScale(120, 100), 0.8167, 1e-4);
    // 100 / 200 * 0.98 is 0.49, raised to the floor of 0.75.
    EXPECT_DOUBLE_EQ(oneLineNavScale(200, 100), 0.75);
    EXPECT_DOUBLE_EQ(oneLineNavScale(90, 100), 1.0);
    EXPECT_DOUBLE_EQ(oneLineNavScale(0, 100), 1.0);
}

TEST(AccountMenu, Placement) {
    // The width is 300 - 16 = 284. The anchor asks for a start of 4 + 8 = 12, but 300 - 284 - 8
    // allows only 8.
    const auto narrow = accountMenuPlacement(QRectF(4, 4, 60, 40), 300, 800, 0, false);
    EXPECT_DOUBLE_EQ(narrow.width, 284);
    EXPECT_DOUBLE_EQ(narrow.start, 8);
    EXPECT_DOUBLE_EQ(narrow.top, 48);
    EXPECT_DOUBLE_EQ(narrow.maxHeight, 800 - 48 - 8);
    const auto nearEnd = accountMenuPlacement(QRectF(900, 4, 60, 40), 1000, 800, 0, false);
    EXPECT_DOUBLE_EQ(nearEnd.start + nearEnd.width, 1000 - 8);
    // This anchor ends at 996, so it lies 4 from the right edge, from which start is measured in
    // right-to-left text.
    const auto rtl = accountMenuPlacement(QRectF(936, 4, 60, 40), 1000, 800, 0, true);
    EXPECT_DOUBLE_EQ(rtl.start, 4 + 8);
    // The menu's top is 714, which leaves 800 - 714 - 8 = 78, less than the floor of 120.
    EXPECT_DOUBLE_EQ(accountMenuPlacement(QRectF(0, 700, 10, 10), 1000, 800, 0, false).maxHeight, 120);
}

TEST(TopBar, PathsAndConversations) {
    // Covers both conversation prefixes, a deeper path, a query, the two second segments that are
    // not ids, a path without an id, and a section that holds no conversations.
    const std::pair<const char *, std::optional<QString>> cases[] = {
        {"/conversations/abc/thread/1", QStringLiteral("abc")},
        {"/dms/xyz?message=2", QStringLiteral("xyz")},
        {"/dms/browse", std::nullopt},
        {"/conversations/threads", std::nullopt},
        {"/conversations", std::nullopt},
        {"/work/abc", std::nullopt},
    };
    for (const auto &[location, expected] : cases) {
        EXPECT_EQ(conversationOfPath(QString::fromLatin1(location)), expected) << location;
    }
    EXPECT_TRUE(isSectionPath(QStringLiteral("/work")));
    EXPECT_TRUE(isSectionPath(QStringLiteral("/work/items/1")));
    // Shares its first letters with /work but not the whole segment.
    EXPECT_FALSE(isSectionPath(QStringLiteral("/workspace")));
    EXPECT_FALSE(isSectionPath(QStringLiteral("/call/1")));
}

TEST(TopBar, SearchSlot) {
    // Lead 72 and end slot 150: the centred field gets 600 - 2 * (150 + 12) = 276, above the 200
    // it needs.
    const TopBarSlots at600 = topBarSlots(600, 48, 72, 150, true, false);
    ASSERT_TRUE(at600.search);
    EXPECT_DOUBLE_EQ(at600.search->width(), 276);
    EXPECT_DOUBLE_EQ(at600.search->x(), (600 - 276) / 2.0);
    EXPECT_DOUBLE_EQ(at600.search->height(), 32);
    // Centred, only 76 would remain, so the field takes the gap: 400 - 72 - 150 - 24 = 154,
    // starting 12 after the lead.
    const TopBarSlots at400 = topBarSlots(400, 48, 72, 150, true, false);
    EXPECT_DOUBLE_EQ(at400.search->width(), 154);
    EXPECT_DOUBLE_EQ(at400.search->x(), 72 + 12);
    EXPECT_DOUBLE_EQ(at400.end.x(), 400 - 150);
    // Right to left on macOS: the lead stays on the left, the end slot follows it.
    const TopBarSlots rtl = topBarSlots(400, 48, 72, 150, true, true);
    EXPECT_DOUBLE_EQ(rtl.lead.x(), 0);
    EXPECT_DOUBLE_EQ(rtl.end.x(), 72);
    // Lead and end slot both stand on the left here and take 222, so the field is placed from the
    // right edge, 12 away from it.
    EXPECT_DOUBLE_EQ(rtl.search->x(), 400 - 12 - 154);
    // Without an end slot 1232 would be free, cut to the maximum of 560.
    EXPECT_DOUBLE_EQ(topBarSlots(1400, 48, 72, 0, true, false).search->width(), 560);
    EXPECT_FALSE(topBarSlots(600, 48, 72, 150, false, false).search);
}

TEST(OrgLinkOutcome, DecidesTheLink) {
    const QString a = QStringLiteral("a1111111-1111-4111-8111-111111111111");
    const QString b = QStringLiteral("b2222222-2222-4222-8222-222222222222");
    const QList<OrgMembership> orgs = {{a, QStringLiteral("A"), OrgRole::member},
                                       {b, QStringLiteral("B"), OrgRole::admin}};
    // The second organisation is both joined and blocked, so its case shows that membership alone
    // does not allow the switch.
    const QSet<QString> blocked = {b};
    // The upper-case id must come back in the membership's spelling. A target that is refused,
    // whether for its form or because it is /settings, still gives a switch, with /conversations
    // as the place to open. In the /work/items/7 case only the org parameter is removed and tab
    // stays. An unknown id, a malformed one and none at all share one outcome.
    struct Case {
        std::optional<QString> org;
        std::optional<QString> to;
        OrgLinkOutcome expected;
    } cases[] = {
        {a.toUpper(), QStringLiteral("/conversations/c1"), OrgLinkSwitch{a, QStringLiteral("/conversations/c1")}},
        {a, QStringLiteral("//evil"), OrgLinkSwitch{a, QStringLiteral("/conversations")}},
        {a, QStringLiteral("/settings"), OrgLinkSwitch{a, QStringLiteral("/conversations")}},
        {a, QStringLiteral("https://evil.example/work/1"), OrgLinkSwitch{a, QStringLiteral("/conversations")}},
        {a, QStringLiteral("/work\\items"), OrgLinkSwitch{a, QStringLiteral("/conversations")}},
        {a, QStringLiteral("/work/items/7?org=") + b + QStringLiteral("&tab=notes"),
         OrgLinkSwitch{a, QStringLiteral("/work/items/7?tab=notes")}},
        {a, std::nullopt, OrgLinkSwitch{a, QStringLiteral("/conversations")}},
        {b, QStringLiteral("/conversations/c1"), OrgLinkLocked{b}},
        {QStringLiteral("c3333333-3333-4333-8333-333333333333"), std::nullopt, OrgLinkNotMember{}},
        {QStringLiteral("not-a-uuid"), std::nullopt, OrgLinkNotMember{}},
        {std::nullopt, std::nullopt, OrgLinkNotMember{}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(orgLinkOutcome(blocked, orgs, c.org, c.to), c.expected)
            << c.org.value_or(QString()).toStdString() << " " << c.to.value_or(QString()).toStdString();
    }
}

}  // namespace
}  // namespace vantery
