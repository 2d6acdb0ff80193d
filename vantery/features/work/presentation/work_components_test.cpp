/*
 * Pins the look and layout rules of the work item pieces by calling the free functions and
 * comparing exact colours, texts, widths and positions. The pure rules (colour parsing, fallbacks,
 * stacking, patches, row fitting) are checked on returned values, while the painters either run
 * with a null painter to measure or draw into a small image whose pixels are then sampled. Tests
 * that need texts first install a locale on a widget and then read the localizations from it. No
 * state passes from one test to another, but widgets and pixmaps need a running QApplication.
 * Expected numbers are written out by hand, so a deliberate change of a colour or size must be
 * made here too.
 */
#include "vantery/features/work/presentation/work_components.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QSet>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <cmath>
#include <limits>

#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/avatars.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::work {
namespace {

TEST(WorkColors, ParseTakesOnlySixDigitsAfterAHash) {
    // QColor built from a plain number is opaque, so this match covers trimming, mixed case and
    // full alpha together.
    EXPECT_EQ(parseWorkColor(QStringLiteral("  #1a2B3c ")), QColor(0x1A2B3C));
    EXPECT_EQ(parseWorkColor(QStringLiteral("#1a2B3c"))->alpha(), 255);
    // Qt's own colour parser accepts both the eight-digit and the three-digit form, so handing the
    // text straight to it would fail here.
    for (const char *bad : {"#11223344", "112233", "#123", "", "#12345g"})
        EXPECT_FALSE(parseWorkColor(QString::fromLatin1(bad))) << bad;
    EXPECT_FALSE(parseWorkColor(std::nullopt));
}

TEST(WorkColors, StatusAndTypeFallBack) {
    WorkflowStatus status;
    status.category = WorkStatusCategory::started;
    status.color = QStringLiteral("#123");
    // "#123" does not parse, so the colour comes from a category. The status's own category
    // (started) wins over the one passed in (done), which counts only when there is no status, as
    // in the null case below.
    EXPECT_EQ(workStatusColor(&status, WorkStatusCategory::done), QColor(0x2563EB));
    status.color = QStringLiteral("#ABCDEF");
    EXPECT_EQ(workStatusColor(&status, WorkStatusCategory::done), QColor(0xABCDEF));
    EXPECT_EQ(workStatusColor(nullptr, WorkStatusCategory::done), QColor(0x16A34A));

    WorkItemType type;
    type.systemKey = QStringLiteral("bug");
    // A colour name is valid for Qt but not in this format, so the type falls back to the colour
    // of its system key.
    type.color = QStringLiteral("red");
    EXPECT_EQ(workTypeColor(&type), QColor(0xDC2626));
    EXPECT_EQ(workTypeColor(nullptr), QColor(0x6B7280));
    // The stored key and the public icon name can differ: "warning" is shown as "warning_amber".
    // An unknown key falls back to the system key's icon, and without a system key to the plain
    // label.
    type.icon = QStringLiteral("warning");
    EXPECT_EQ(workTypeIconData(&type), QStringLiteral("warning_amber"));
    type.icon = QStringLiteral("no-such-icon");
    EXPECT_EQ(workTypeIconData(&type), QStringLiteral("bug_report"));
    type.systemKey.reset();
    EXPECT_EQ(workTypeIconData(&type), QStringLiteral("label"));
    EXPECT_EQ(workTypeIconData(nullptr), QStringLiteral("label"));
}

TEST(WorkAvatarStack, DropsRepeatsAndShowsAtMostThree) {
    const WorkAvatarStackLayout abac = workAvatarStackLayout({"a", "b", "a", "c"});
    EXPECT_EQ(abac.shown, (QStringList{"a", "b", "c"}));
    EXPECT_TRUE(abac.hidden.isEmpty());
    // Three discs of 22 placed 14 apart: 22 + 2 * 14 = 50. The repeated "a" takes no place and is
    // not counted as hidden either.
    EXPECT_EQ(abac.width, 50);
    const WorkAvatarStackLayout five = workAvatarStackLayout({"a", "b", "c", "d", "e"});
    EXPECT_EQ(five.shown, (QStringList{"a", "b", "c"}));
    EXPECT_EQ(five.hidden, (QStringList{"d", "e"}));
    // The "+n" mark takes a fourth step after the three discs: 22 + 3 * 14 = 64.
    EXPECT_EQ(five.width, 64);
    EXPECT_EQ(workAvatarStackLayout({}).width, 0);
    EXPECT_EQ(workAvatarStackLayout({"a"}).width, 22);
}

TEST(WorkAssignee, RemovingThePersonRemovesTheAgent) {
    // The agent passed in is dropped because there is no person for it to act for; both entries
    // come out null, so the patch clears the two together.
    const WorkRow none = workAssigneePatch(std::nullopt, QStringLiteral("agent"));
    EXPECT_TRUE(none["assignee_id"].is_null());
    EXPECT_TRUE(none["assignee_agent_app_id"].is_null());
    const WorkRow both = workAssigneePatch(QStringLiteral("u1"), QStringLiteral("agent"));
    EXPECT_EQ(both["assignee_id"], "u1");
    EXPECT_EQ(both["assignee_agent_app_id"], "agent");
}

TEST(WorkKeyLabel, PendingNumberShowsTheEllipsis) {
    QWidget w;
    // The locale has to be installed on the widget before the localizations are looked up through
    // it.
    L10nScope::install(&w, ResolvedLocale{});
    const AppLocalizations l = AppLocalizations::of(&w);
    EXPECT_EQ(workKeyLabelText(l, QStringLiteral("ENG"), std::nullopt), QStringLiteral("ENG-…"));
    EXPECT_EQ(workKeyLabelText(l, QStringLiteral("ENG"), 7), QStringLiteral("ENG-7"));
}

// An agent's avatar is a rounded square (a person's a circle) with the owner's disc over its
// bottom end corner.
TEST(WorkAvatar, AnAgentShowsItsSquareAndItsOwnersDisc) {
    const ThemePtr theme = AppTheme::light();
    auto paint = [&theme](bool agent) {
        // Two pixels larger than the avatar's square, so that the owner's disc has room to reach
        // past the corner.
        QImage image(24, 24, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter p(&image);
        if (agent) paintWorkAgentAvatar(p, QRectF(0, 0, 22, 22), QStringLiteral("Helper"), QStringLiteral("Ada Park"), *theme);
        else paintWorkAvatar(p, QRectF(0, 0, 22, 22), QStringLiteral("Ada Park"), false, *theme);
        return image;
    };
    const QImage person = paint(false), agent = paint(true);
    // A circle of radius 11 round (11, 11) leaves this pixel out, as its centre is about 12 away;
    // a square with slightly rounded corners still covers it. That tells the two shapes apart.
    EXPECT_EQ(person.pixelColor(2, 2).alpha(), 0);
    EXPECT_GT(agent.pixelColor(2, 2).alpha(), 0);
    // The disc overhangs the square by a pixel at its bottom end.
    EXPECT_GT(agent.pixelColor(21, 21).alpha(), 0);
    // One sample lies in the owner's disc, the other on the agent's own square at mid height.
    EXPECT_NE(agent.pixelColor(18, 18), agent.pixelColor(4, 11));
}

// A person's disc is their avatar everywhere: their picture, else the initials on the colour of
// their id (the name's only where no id is known), never a colour of the work screens' own.
TEST(WorkAvatar, APersonLooksAsTheirAvatarDoesElsewhere) {
    const ThemePtr light = AppTheme::light(), dark = AppTheme::dark();
    // One flat colour, so scaling the picture from 44 down to 22 cannot change the sampled pixel.
    QPixmap picture(44, 44);
    picture.fill(QColor(0x2f, 0x8f, 0x83));
    struct Case {
        const char *userId;
        bool withPicture;
        QRgb expected;
    };
    const QString ben = QStringLiteral("22222222-2222-4222-8222-222222222222");
    for (const Case &c : {Case{"22222222-2222-4222-8222-222222222222", false, InitialsAvatar::colorFor(ben)},
                          Case{"", false, InitialsAvatar::colorFor(QStringLiteral("Ben"))},
                          Case{"22222222-2222-4222-8222-222222222222", true, qRgb(0x2f, 0x8f, 0x83)}}) {
        // The same colour is expected in both themes: a person's disc must not vary with light and
        // dark.
        for (const ThemePtr &theme : {light, dark}) {
            SCOPED_TRACE(testing::Message() << c.userId << (c.withPicture ? " with picture" : "")
                                            << (theme->isDark() ? " dark" : " light"));
            QImage image(22, 22, QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            QPainter p(&image);
            paintWorkAvatar(p, QRectF(0, 0, 22, 22), QStringLiteral("Ben"), false, *theme,
                            QString::fromLatin1(c.userId), c.withPicture ? picture : QPixmap());
            // The painter is ended before the image is read, so that all drawing has reached the
            // pixels.
            p.end();
            // Left of the initials, inside the circle.
            EXPECT_EQ(image.pixelColor(3, 11).rgb(), QColor::fromRgba(c.expected).rgb());
        }
    }
    // The owner's disc of an agent follows the same rule.
    QImage agent(24, 24, QImage::Format_ARGB32);
    agent.fill(Qt::transparent);
    QPainter p(&agent);
    paintWorkAgentAvatar(p, QRectF(0, 0, 22, 22), QStringLiteral("Helper"), QStringLiteral("Ben"), *light, ben);
    p.end();
    // The disc is 11 wide and ends a pixel past the square, so it spans about 12 to 23 on both
    // axes. This pixel is near its left edge at mid height, clear of the initials.
    EXPECT_EQ(agent.pixelColor(13, 17).rgb(), QColor::fromRgba(InitialsAvatar::colorFor(ben)).rgb());
}

TEST(WorkGitChip, TextsLabelsAndLooks) {
    QWidget w;
    L10nScope::install(&w, ResolvedLocale{});
    const AppLocalizations l = AppLocalizations::of(&w);
    auto summary = [](std::optional<qint64> pr, std::optional<GitRefState> state, qint64 branches, qint64 commits) {
        GitItemSummary s;
        s.prNumber = pr;
        s.prState = state;
        s.branches = branches;
        s.commits = commits;
        return s;
    };
    struct Case {
        GitItemSummary git;
        const char *full, *brief, *label;
    };
    // The order of choice is pull request, then branches, then commits: the first case has all
    // three and shows only the first. An active pull request adds no state word, and the label
    // drops the "#" of the full text.
    const Case cases[] = {
        {summary(12, GitRefState::open, 1, 3), "PR #12 open", "PR", "PR 12 open"},
        {summary(17, GitRefState::active, 0, 0), "PR #17", "PR", "PR 17"},
        {summary(std::nullopt, std::nullopt, 2, 5), "2 branches", "2", "2 branches"},
        {summary(std::nullopt, std::nullopt, 1, 0), "1 branch", "1", "1 branch"},
        {summary(std::nullopt, std::nullopt, 0, 5), "5 commits", "5", "5 commits"},
        {summary(std::nullopt, std::nullopt, 0, 0), "", "", ""},
    };
    const ThemePtr light = AppTheme::light();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.full);
        EXPECT_EQ(workGitText(l, c.git, false), QString::fromUtf8(c.full));
        EXPECT_EQ(workGitText(l, c.git, true), QString::fromUtf8(c.brief));
        EXPECT_EQ(workGitLabel(l, c.git), QString::fromUtf8(c.label));
        // An empty expected text begins with the terminating zero, so a look must exist exactly
        // when there is text to show.
        EXPECT_EQ(workGitLook(c.git, *light).has_value(), *c.full != 0);
    }
    // A pull request's chip takes its state's colour, its ink darkened on the light tint so it
    // reads at 4.5:1 or more; branches the muted colours.
    const auto luminance = [](const QColor &c) {
        // The sRGB curve of the WCAG contrast formula: linear for very dark values, a power curve
        // above.
        const auto channel = [](qreal v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    for (const GitRefState state : {GitRefState::open, GitRefState::merged, GitRefState::closed}) {
        const auto look = workGitLook(summary(3, state, 0, 0), *light);
        // Asserted rather than expected, because the look is dereferenced right below.
        ASSERT_TRUE(look.has_value());
        const qreal ink = luminance(look->foreground), tint = luminance(look->background);
        // WCAG contrast, lighter over darker; black on white would give 1.05 / 0.05 = 21. Taking
        // the larger and the smaller makes it independent of which one is the ink.
        EXPECT_GE((std::max(ink, tint) + 0.05) / (std::min(ink, tint) + 0.05), 4.5) << int(state);
    }
    const QColor merged = workGitLook(summary(3, GitRefState::merged, 0, 0), *light)->foreground;
    EXPECT_GT(merged.blue(), merged.green()) << "merged keeps its purple";
    EXPECT_EQ(workGitLook(summary(std::nullopt, std::nullopt, 2, 0), *light)->foreground,
              light->color(ColorRole::onSurfaceVariant));
    // Without text the chip takes no width at all, not even its icon or padding.
    EXPECT_EQ(paintWorkGitChip(nullptr, {}, WorkGitLook{}, QString(), false, w.font()), 0);
}

TEST(WorkPainters, NothingForEmptyValuesAndTheDashesStayInside) {
    const ThemePtr theme = AppTheme::light();
    QFont font;
    EXPECT_EQ(paintWorkPriorityIcon(nullptr, {}, WorkPriority::none, 16, false), 0);
    // With showNone the mark for no priority keeps its full width; without it the caller gets 0
    // and leaves no gap.
    EXPECT_EQ(paintWorkPriorityIcon(nullptr, {}, WorkPriority::none, 16, true), 16);
    EXPECT_EQ(paintWorkEstimateBadge(nullptr, {}, QString(), *theme, font), 0);
    EXPECT_EQ(paintWorkLabelChips(nullptr, {}, {}, 200, *theme, font), 0);
    const QRectF area(0, 0, 200, 48);
    const QPainterPath dashes = workDashedBorderPath(area);
    EXPECT_TRUE(area.contains(dashes.boundingRect()));
    // The dashes start at the border's 0.6 inset.
    EXPECT_NEAR(dashes.boundingRect().left(), 0.6, 0.01);
    // The status chip is a pill at least 24 high; the dot sits in the status colour.
    QImage image(240, 40, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        // The inner scope destroys the painter before the image is sampled below.
        QPainter p(&image);
        const qreal w = paintWorkStatusChip(&p, QPointF(4, 20), QStringLiteral("In progress"), QColor(0x2563EB), false,
                                            *theme, font);
        EXPECT_GT(w, 40);
    }
    // The dot's centre: the chip starts at 4, then 8 of padding and half of the 8-pixel dot, so x
    // = 16 on the centre line.
    EXPECT_EQ(image.pixelColor(4 + 8 + 4, 20), QColor(0x2563EB));
}

}  // namespace
}  // namespace vantery::work


namespace vantery::work {
namespace {

WorkFitCell fixedCell(qreal w) { return WorkFitCell{w, std::nullopt, false, 0, false}; }
WorkFitCell rankedCell(qreal w, int rank) { return WorkFitCell{w, rank, false, 0, false}; }
// The minimum counts when deciding which cells must hide; the natural width is used only when the
// row is unbounded.
WorkFitCell fillCell(qreal natural, qreal min) { return WorkFitCell{natural, std::nullopt, true, min, false}; }
WorkFitCell shrinkCell(qreal w) { return WorkFitCell{w, std::nullopt, false, 0, true}; }

// Each icon key of the type picker has a mark of its own: no two keys paint the same picture,
// at the picker's size and at a row's.
TEST(WorkTypeIcons, EveryKeyPaintsItsOwnMark) {
    const QStringList &keys = workTypeIconKeys();
    QImage sheet(int(keys.size()) * 40, 72, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    QPainter sp(&sheet);
    for (const int size : {16, 32}) {
        // A fresh set for each size, since marks are compared only with others of the same size.
        QSet<QByteArray> seen;
        for (int i = 0; i < keys.size(); ++i) {
            WorkItemType type;
            type.id = keys[i];
            type.icon = keys[i];
            // One colour for all keys, so that only the shape can make two pictures differ.
            type.color = QStringLiteral("#2563EB");
            QImage one(size, size, QImage::Format_ARGB32_Premultiplied);
            one.fill(Qt::transparent);
            QPainter p(&one);
            paintWorkTypeIcon(&p, QPointF(0, size / 2.0), &type, size);
            p.end();
            // This constructor copies the pixels, which the set needs because the image is gone
            // after each pass.
            const QByteArray bytes(reinterpret_cast<const char *>(one.constBits()), one.sizeInBytes());
            EXPECT_FALSE(seen.contains(bytes)) << keys[i].toStdString() << " at " << size;
            seen.insert(bytes);
            // The same mark also goes on a contact sheet for viewing: one 40-pixel column per key,
            // the small size above the large.
            paintWorkTypeIcon(&sp, QPointF(i * 40 + 4, size == 16 ? 14 : 50), &type, size);
        }
    }
    sp.end();
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    // Saving does not create folders, so this must come first. The test therefore needs a writable
    // place beside its executable.
    QDir().mkpath(dir);
    EXPECT_TRUE(sheet.save(dir + QStringLiteral("/work_type_icons.png")));
}

// First case traced: 50 + 160 + 40 = 250 does not fit 240, so the rank-2 cell hides and the fill
// gets 240 - 50 = 190. The shrinkable case is 320 wide for 250, so the status gives up 70 and
// keeps 50. In the last case the minimums add up to 520; hiding the ranked fill leaves 100 for
// two, 50 each.
TEST(WorkFitRow, HidesByRankShrinksAndFills) {
    const qreal inf = std::numeric_limits<qreal>::infinity();
    struct Case {
        const char *name;
        QList<WorkFitCell> cells;
        qreal width;
        QList<bool> shown;
        // Hidden cells still report a width: a ranked cell its natural one, a hidden fill the same
        // share as the shown fills. Callers must go by the shown flags.
        QList<qreal> widths;
        bool overflowed;
    } cases[] = {
        {"the rank-2 cell hides, the fill gets the rest", {rankedCell(50, 1), fillCell(100, 160), rankedCell(40, 2)},
         240, {true, true, false}, {50, 190, 40}, false},
        {"equal ranks: the later hides first", {rankedCell(30, 1), rankedCell(30, 1)}, 50, {true, false}, {30, 30}, false},
        {"equal ranks: then the earlier", {rankedCell(30, 1), rankedCell(30, 1)}, 20, {false, false}, {30, 30}, false},
        {"a shrinkable status beside fixed cells", {shrinkCell(120), fixedCell(200)}, 250, {true, true}, {50, 200}, false},
        {"no rank is never hidden: the row overflows", {fixedCell(100), fixedCell(100)}, 150, {true, true}, {100, 100},
         true},
        {"half a pixel over does not clip", {fixedCell(100.5)}, 100, {true}, {100.5}, false},
        {"unbounded: nothing gives way, fills take their own width",
         {rankedCell(50, 1), fillCell(300, 160), shrinkCell(80)}, inf, {true, true, true}, {50, 300, 80}, false},
        {"two fills share; a hidden fill does not count",
         {fillCell(0, 10), fillCell(0, 10), WorkFitCell{0, 1, true, 500, false}}, 100, {true, true, false}, {50, 50, 50},
         false},
    };
    for (const Case &c : cases) {
        const WorkFitLayout layout = layoutWorkFitRow(c.cells, c.width);
        EXPECT_EQ(layout.shown, c.shown) << c.name;
        EXPECT_EQ(layout.widths, c.widths) << c.name;
        EXPECT_EQ(layout.overflowed, c.overflowed) << c.name;
    }
}

TEST(WorkFitRow, PlacesCellsFromTheLeadingEdgeAndSkipsHiddenOnes) {
    const QList<WorkFitCell> cells{fixedCell(20), rankedCell(30, 1), fillCell(0, 40), fixedCell(10)};
    const WorkFitLayout ltr = layoutWorkFitRow(cells, 100);
    // At 100 the row fits exactly with the fill at its minimum: 20 + 30 + 40 + 10. Nothing hides.
    EXPECT_EQ(ltr.x, (QList<qreal>{0, 20, 50, 90}));
    const WorkFitLayout rtl = layoutWorkFitRow(cells, 100, true);
    // Mirrored, each cell's left edge is 100 less its left-to-right right edge: the first cell
    // gives 100 - 20 = 80.
    EXPECT_EQ(rtl.x, (QList<qreal>{80, 50, 10, 0}));
    const WorkFitLayout narrow = layoutWorkFitRow(cells, 60);
    EXPECT_EQ(narrow.shown, (QList<bool>{true, false, true, true}));
    EXPECT_EQ(narrow.x, (QList<qreal>{0, 0, 20, 50}));
    // Hiding the ranked cell still leaves 20 + 40 + 10 = 70 for a row of 60. The fill then takes
    // what is left, 60 - 30 = 30, below its minimum of 40: the minimum steers hiding but does not
    // hold the final width.
    EXPECT_EQ(narrow.widths[2], 30);
}

}  // namespace
}  // namespace vantery::work
