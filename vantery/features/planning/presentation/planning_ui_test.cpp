// The planning screens over fixed services: the chart's geometry and painting, the sprint
// dialogs' fill and texts, the reports' narrow form, the sprints tab's panes; and renders of
// the tabs and dialogs in light and dark to PNG files under the build folder (gallery/).

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolButton>

#include "tests/support/fixture_ids.h"
#include "tests/support/signed_in_org.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/sync/realtime/project_feed.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/apps/application/app_directory_providers.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/channels/application/channel_providers.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/planning/application/planning_reports.h"
#include "vantery/features/planning/presentation/planning_chart.h"
#include "vantery/features/planning/presentation/planning_views.h"
#include "vantery/features/planning/presentation/release_dialogs.h"
#include "vantery/features/planning/presentation/releases_tab.h"
#include "vantery/features/planning/presentation/reports_tab.h"
#include "vantery/features/planning/presentation/sprint_dialogs.h"
#include "vantery/features/planning/presentation/sprints_tab.h"
#include "vantery/features/projects/presentation/work_filter_editor.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/features/work/data/work_remote.h"
#include "vantery/features/work_views/presentation/fixed_projects_fake.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::planning {
namespace {

using namespace vantery::work;

// The same id keys the fake project and the projects row put into the service's tables later, so
// both ways of reading see one project.
const QString kProject = test::fixtureId(u"p1");
const QString kChannel = QStringLiteral("c1");

// The ten-day sprint length is what the start dialog adds to today's date: with the clock at 7
// April it proposes 17 April as the end.
Project project() {
    Project p;
    p.id = kProject;
    p.channelId = kChannel;
    p.key = QStringLiteral("MOB");
    p.sprintsEnabled = true;
    p.releasesEnabled = true;
    p.sprintLengthDays = 10;
    p.estimateScale = EstimateScale::points;
    return p;
}

// The state goes through the same parser as service data, so `state` has to be one of its wire
// words, such as "active", "planned" or "completed". The name follows the number: 5 gives "Sprint
// 5".
Sprint sprint(const char *id, qint64 number, const char *state) {
    Sprint s;
    s.id = QString::fromLatin1(id);
    s.projectId = kProject;
    s.number = number;
    s.name = QStringLiteral("Sprint %1").arg(number);
    s.state = parseSprintState(Json(state));
    return s;
}

// These three take their value by copy on purpose: a coroutine keeps its parameters in its own
// frame, so the result stays alive even when the lambda that started it is gone.
QCoro::Task<SprintReport> fixedReport(SprintReport r) { co_return r; }
QCoro::Task<Velocity> fixedVelocity(Velocity v) { co_return v; }
QCoro::Task<BurnUp> fixedBurnUpTask(BurnUp b) { co_return b; }

// Six days from 7 to 12 April. Scope stays at 20 for three days and is 23 from the 10th; done
// rises by 1.6 a day from 0 to 8, which agrees with completedPoints. Only the end date varies, for
// the tests of the time left.
SprintReport reportOf(const QString &sprintId, WorkDate endsOn = WorkDate{2025, 4, 17}) {
    SprintReport r;
    r.sprintId = sprintId;
    r.startsOn = WorkDate{2025, 4, 7};
    r.endsOn = endsOn;
    r.committedPoints = 20;
    r.completedPoints = 8;
    for (int d = 0; d < 6; ++d) {
        ProgressPoint p;
        p.day = WorkDate{2025, 4, 7 + d};
        p.scopePoints = d < 3 ? 20 : 23;
        p.donePoints = d * 1.6;
        r.days.append(p);
    }
    // The two numbers are what was added and removed; the reports tab has to show them as "3 added
    // and 1 removed".
    r.scopeChanges = {ScopeChange{WorkDate{2025, 4, 10}, 3, 1}};
    return r;
}

// Sprints 1 to 3 commit 13, 16 and 19 points and complete 10, 12 and 14, so the average completed
// is 12.
Velocity velocityOf() {
    Velocity v;
    v.projectId = kProject;
    for (int n : {1, 2, 3}) {
        VelocitySprint s;
        s.sprintId = QStringLiteral("v%1").arg(n);
        s.name = QStringLiteral("Sprint %1").arg(n);
        s.committedPoints = 10 + n * 3;
        s.completedPoints = 8 + n * 2;
        v.sprints.append(s);
    }
    return v;
}

class FixedMembers final : public OrgMembersController {
public:
    // The state is set while constructing, so a screen finds the members on its first read and no
    // test has to wait for them.
    explicit FixedMembers(MemberMap map) { setState(AsyncValue<MemberMap>::data(std::move(map))); }
};

// The signed-in user wherever a test sets an org, and therefore whom "me" stands for in a filter.
const QString kAda = QStringLiteral("u-ada");

// The items of a query as the local database would give them: by sprint, release, text and
// assignee ("me" is Ada).
QList<WorkItemSummary> matching(const QList<WorkItemSummary> &all, const WorkItemsQuery &q) {
    QList<WorkItemSummary> out;
    for (const WorkItemSummary &i : all) {
        // An item without a release holds an empty optional, which differs from any set id, so a
        // release filter leaves it out. The sprint test works the same way.
        if (q.filter.release && i.fixReleaseId != q.filter.release) continue;
        if (q.filter.sprint && i.sprintId != q.filter.sprint) continue;
        if (q.filter.text && !i.title.written().contains(*q.filter.text, Qt::CaseInsensitive)) continue;
        if (!q.filter.assignees.isEmpty()) {
            // An unassigned item takes part under the word "none", the same word the saved view
            // puts into its assignee filter.
            const QString who = i.assigneeId.value_or(QStringLiteral("none"));
            // Ada's item passes for her own id and for "me"; Ben's passes for his id only.
            if (!q.filter.assignees.contains(who) && !(who == kAda && q.filter.assignees.contains(QStringLiteral("me"))))
                continue;
        }
        out.append(i);
    }
    return out;
}

// The fields are the switches of a test. container() copies most of them into its overrides, so
// they have to be set before it is called; a later change is not seen. The shared pointers are the
// exception: through them a test watches or changes things while the screens run.
struct PlanningScreens : ::testing::Test {
    // One sprint in each of the three states. The active one comes first, and tests that edit
    // sprints.front() rely on that.
    QList<Sprint> sprints{sprint("s5", 5, "active"), sprint("s6", 6, "planned"), sprint("s4", 4, "completed")};
    bool offline = false;

    std::unique_ptr<ProviderContainer> container() {
        std::vector<ProviderOverride> o;
        // The configuration callback returns an empty optional, so the project itself is known but
        // has no configuration.
        o.push_back(projectRepositoryProvider.overrideWithValue(
            std::shared_ptr<ProjectRepository>(std::make_shared<FixedProjects>(&project, [] { return std::optional<ProjectConfig>(); }))));
        o.push_back(
            connectivityProvider.overrideWithValue(offline ? ConnectivityState::offline : ConnectivityState::online));
        o.push_back(currentOrgIdProvider.overrideWithValue(orgId));
        // Members, saved views, apps and the current user belong to an org, so they are replaced
        // only when the test names one. A test without orgId runs with these providers as they
        // are.
        if (orgId) {
            const MemberMap people = members;
            o.push_back(orgMembersProvider.overrideWith(
                [people](Ref &, const QString &) -> std::shared_ptr<OrgMembersController> {
                    return std::make_shared<FixedMembers>(people);
                }));
            // A null feed: no live changes arrive from a project channel during the test.
            o.push_back(sync::projectFeedProvider.overrideWith(
                [](Ref &, const QString &) { return std::shared_ptr<sync::ProjectFeed>(); }));
            const QList<SavedFilter> views = savedViews;
            o.push_back(workSavedViewsProvider.overrideWith([views](Ref &, const WorkSavedViewsKey &) {
                return std::make_shared<WorkListController<SavedFilter>>(
                    std::make_unique<WorkRowsWatch<SavedFilter>>(views));
            }));
            o.push_back(currentUserIdProvider.overrideWithValue(std::optional<QString>(kAda)));
            o.push_back(appsProvider.overrideWithValue(apps));
        }
        // Without items the item provider keeps its normal implementation, so a test that expects
        // rows has to fill `items` first.
        if (!items.isEmpty()) {
            const QList<WorkItemSummary> all = items;
            // The log is a shared list, so queries made by the screens show up in the test's own
            // `asked`.
            auto log = asked;
            o.push_back(workViewItemsProvider.overrideWith([all, log](Ref &, const WorkItemsQuery &q) {
                log->append(q);
                return std::make_shared<WorkViewItemsController>(matching(all, q));
            }));
        }
        // Today is always 7 April 2025, 09:00 UTC. The expected dates and the days left in the
        // tests are counted from it.
        o.push_back(
            clockProvider.overrideWithValue(NowFn([] { return QDateTime(QDate(2025, 4, 7), QTime(9, 0), Qt::UTC); })));
        const QList<Sprint> list = sprints;
        o.push_back(workSprintsProvider.overrideWith([list](Ref &, const QString &) {
            return std::make_shared<WorkListController<Sprint>>(std::make_unique<WorkRowsWatch<Sprint>>(list));
        }));
        // Looks the id up in the same copied list as the sprint list provider, so page and list
        // cannot differ. An unknown id gives a record without a value.
        o.push_back(planningSprintProvider.overrideWith([list](Ref &, const QString &id) {
            std::optional<Sprint> found;
            for (const Sprint &s : list)
                if (s.id == id) found = s;
            return std::make_shared<WorkRecordController<Sprint>>(std::make_unique<WorkRowWatch<Sprint>>(found));
        }));
        o.push_back(planningStartPreviewProvider.overrideWith(
            [](Ref &, const QString &) { return std::make_shared<StartPreviewController>(true, nullptr); }));
        const WorkDate ends = reportEnds;
        auto fetches = reportFetches;
        // The report carries whatever sprint id was asked for, so any sprint has one.
        o.push_back(sprintReportProvider.overrideWith([ends, fetches](Ref &, const SprintReportKey &key) {
            const SprintReport r = reportOf(key.sprintId, ends);
            return std::make_shared<SprintReportController>(false, [r, fetches] {
                // Counts actual fetches, not reads of the provider: a report served from the
                // controller's held state leaves the number alone.
                ++*fetches;
                return fixedReport(r);
            });
        }));
        o.push_back(planningVelocityProvider.overrideWith([](Ref &, const QString &) {
            const Velocity v = velocityOf();
            return std::make_shared<VelocityController>(
                false, [v] { return fixedVelocity(v); }, nullptr, [] { return QString(); });
        }));
        // The local copy has the name of the field, hence `this->`; the lambda then holds its own
        // list and not the fixture.
        const QList<Release> releases = this->releases;
        const std::shared_ptr<WorkListController<Release>> live = releasesNow;
        o.push_back(workReleasesProvider.overrideWith([releases, live](Ref &, const QString &) {
            // A changing list given by the test wins over the fixed one, and the same controller
            // is handed out for any project id, so one put() reaches all who follow it.
            if (live) return live;
            return std::make_shared<WorkListController<Release>>(std::make_unique<WorkRowsWatch<Release>>(releases));
        }));
        const std::optional<BurnUp> fixedBurnUp = burnUp;
        o.push_back(releaseBurnUpProvider.overrideWith([fixedBurnUp](Ref &, const QString &) {
            // Without a burn-up the controller gets no fetch function at all; with one it answers
            // with the copied value.
            if (!fixedBurnUp) return std::make_shared<BurnUpController>(true, nullptr);
            const BurnUp b = *fixedBurnUp;
            return std::make_shared<BurnUpController>(false, [b] { return fixedBurnUpTask(b); });
        }));
        if (repository)
            o.push_back(planningRepositoryProvider.overrideWithValue(std::shared_ptr<LocalPlanningRepository>(repository)));
        // The override goes in only when a test gave a function, which then receives the location
        // a screen wants to open.
        if (go) o.push_back(channels::channelGoProvider.overrideWithValue(go));
        // The role travels in a membership of the current org; leaving it unset leaves that
        // provider alone.
        if (role) {
            OrgMembership m;
            m.orgId = QStringLiteral("org");
            m.role = *role;
            o.push_back(currentOrgProvider.overrideWithValue(std::optional<OrgMembership>(m)));
        }
        return std::make_unique<ProviderContainer>(std::move(o));
    }
    WorkDate reportEnds{2025, 4, 17};
    // Shared, so that the report lambdas can add to it after container() has returned. It runs on
    // over all containers of one test.
    std::shared_ptr<int> reportFetches = std::make_shared<int>(0);
    std::optional<QString> orgId;
    MemberMap members;
    AppDirectory apps;
    QList<SavedFilter> savedViews;
    QList<WorkItemSummary> items;
    std::shared_ptr<QList<WorkItemsQuery>> asked = std::make_shared<QList<WorkItemsQuery>>();
    // Release r1 holds Ada's started item, Ben's done one and an unassigned one; the org knows both.
    void releaseWithItems() {
        // Setting the org switches on the org-only overrides in container(), and the saved view
        // below reads it too. Call this before container().
        orgId = QStringLiteral("org");
        for (const auto &[id, name] : {std::pair{kAda, "Ada Park"}, std::pair{QStringLiteral("u-ben"), "Ben Ortiz"}}) {
            MemberProfile m;
            m.userId = id;
            m.displayName = QString::fromLatin1(name);
            members.insert(id, m);
        }
        const struct {
            const char *id;
            qint64 number;
            WorkStatusCategory category;
            std::optional<QString> assignee;
            const char *title;
        } rows[] = {{"i1", 1, WorkStatusCategory::started, kAda, "Crash report consent screen"},
                    {"i2", 2, WorkStatusCategory::done, QStringLiteral("u-ben"), "Upload crash reports over Wi-Fi"},
                    {"i3", 3, WorkStatusCategory::notStarted, std::nullopt, "Tablet layout for the inbox"}};
        // All three items belong to r1 and have an estimate of 3. One is started, one done and one
        // not started, so the release's progress is 1 of 3.
        for (const auto &r : rows) {
            WorkItemSummary i;
            i.id = QString::fromLatin1(r.id);
            i.projectId = kProject;
            i.number = r.number;
            i.statusCategory = r.category;
            i.title = QString::fromLatin1(r.title);
            i.assigneeId = r.assignee;
            i.estimate = 3;
            i.fixReleaseId = QStringLiteral("r1");
            items.append(i);
        }
        // Ben's item is in the hands of his agent.
        OrgApp scout;
        scout.id = QStringLiteral("a1");
        scout.name = QStringLiteral("Scout");
        apps.apps.insert(scout.id, scout);
        // Index 1 is Ben's item because the list starts empty. Its row then names agent and owner
        // together, as "Scout · Ben Ortiz".
        items[1].assigneeAgentAppId = scout.id;
        // Ada owns this view, which is what lets her delete it from the menu. Its "none" filter
        // matches the unassigned item i3 alone.
        SavedFilter mine;
        mine.id = QStringLiteral("v1");
        mine.orgId = *orgId;
        mine.ownerId = kAda;
        mine.name = QStringLiteral("Unassigned");
        mine.projectId = kProject;
        mine.filter.assignees = {QStringLiteral("none")};
        savedViews = {mine};
    }
    std::optional<BurnUp> burnUp;
    // A release list that changes while the test runs (someone else's edit).
    struct ChangingReleases final : WorkListController<Release> {
        explicit ChangingReleases(QList<Release> list)
            : WorkListController<Release>(std::make_unique<WorkRowsWatch<Release>>(std::move(list))) {}
        // Replaces the whole list through setState(), so the screens following the controller hear
        // of it as they would of a synced edit.
        void put(QList<Release> list) { setState(std::move(list)); }
    };
    std::shared_ptr<WorkListController<Release>> releasesNow;
    std::shared_ptr<LocalPlanningRepository> repository;
    std::function<void(QString)> go;
    std::optional<OrgRole> role;
    // The unreleased r1 comes first; tests change it through releases.front(), and the releases
    // tab is expected to open on it.
    QList<Release> releases{releaseOf("r1", "2.4.0", "unreleased"), releaseOf("r0", "2.3.0", "released")};
    // The target date is 1 May 2025 for each release made here; the status has to be a word that
    // the service's parser knows.
    static Release releaseOf(const char *id, const char *name, const char *status) {
        Release r;
        r.id = QString::fromLatin1(id);
        r.projectId = kProject;
        r.name = QString::fromLatin1(name);
        r.status = parseReleaseStatus(Json(status));
        r.targetDate = WorkDate{2025, 5, 1};
        return r;
    }
    // The theme is set for the application as well as for the widget, and the widget is shown,
    // since isVisible() is false for children of a hidden window. The caller owns the result and
    // has to delete it before its container goes, because the tabs inside work on that container.
    QWidget *host(bool dark, QSize size = {1100, 800}) {
        AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
        auto *w = new QWidget;
        L10nScope::install(w, ResolvedLocale{});
        AppTheme::applyTo(w, dark ? AppTheme::dark() : AppTheme::light());
        w->resize(size);
        w->show();
        return w;
    }
    static void save(QWidget *w, const QString &name, bool dark) {
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        QDir().mkpath(dir);
        // Pending events run first, so that layouts and late rebuilds are in the picture.
        test::drainEvents();
        const QString file =
            dir +
            QStringLiteral("/planning_%1_%2.png").arg(name, dark ? QStringLiteral("dark") : QStringLiteral("light"));
        // A failed assertion returns from this helper only; the test is marked as failed but goes
        // on.
        ASSERT_TRUE(w->grab().save(file)) << file.toStdString();
    }
    template <class T>
    static T *shown(const QString &name) {
        // Dialogs are windows of their own, so they are sought among the top-level widgets and not
        // below the tab. Hidden ones are passed over, and the result is null when nothing matches,
        // which lets a wait loop poll it.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == name && w->isVisible()) return qobject_cast<T *>(w);
        return nullptr;
    }
};

// Each point has the value 2, so the line is flat and its height is known, and the labels are the
// indexes from "0". A count of 0 gives a series without values.
PlanningChartData lineData(int points) {
    PlanningChartData d;
    d.axisTitle = QStringLiteral("Day");
    PlanningSeries s{QStringLiteral("remaining"), QStringLiteral("Remaining"), {}, PlanningMark::line};
    for (int i = 0; i < points; ++i) {
        d.labels.append(QString::number(i));
        s.values.append(2.0);
    }
    d.series = {s};
    return d;
}

TEST(PlanningChartGeometry, HoverIsDeadBeyondEightPixelsAndRightToLeftMirrors) {
    const PlanningFormatter f = [](double v) { return QString::number(v); };
    const PlanningChartData data = lineData(5);
    const PlanningChartGeometry g = PlanningChartGeometry::of(data, QFont(), Qt::LeftToRight, f, 400);
    // The limit itself still counts: 8 px outside the plot gives the end category, 8.5 px gives
    // none. Both edges are tried.
    EXPECT_EQ(g.indexAt(g.plot.left() - 8), 0);
    EXPECT_FALSE(g.indexAt(g.plot.left() - 8.5));
    EXPECT_EQ(g.indexAt(g.plot.right() + 8), 4);
    EXPECT_FALSE(g.indexAt(g.plot.right() + 8.5));
    // The largest value is 2, yet the axis reaches 4.
    EXPECT_DOUBLE_EQ(g.yMax, 4);
    // Right to left, the first category lies at the right edge and the last at the left, and the
    // lookup from a position mirrors with them. The left margin shrinks to 8 px.
    const PlanningChartGeometry r = PlanningChartGeometry::of(data, QFont(), Qt::RightToLeft, f, 400);
    EXPECT_DOUBLE_EQ(r.plot.left(), 8);
    EXPECT_NEAR(r.x(0), r.plot.right(), 1e-9);
    EXPECT_NEAR(r.x(4), r.plot.left(), 1e-9);
    EXPECT_EQ(r.indexAt(r.plot.right()), 0);

    // A single bar series switches the axis to bands: a category then sits in the middle of its
    // fifth of the width, where a line's first point sits on the plot's left edge.
    PlanningChartData bars = data;
    bars.series.front().mark = PlanningMark::bar;
    const PlanningChartGeometry b = PlanningChartGeometry::of(bars, QFont(), Qt::LeftToRight, f, 400);
    EXPECT_TRUE(b.banded());
    EXPECT_NEAR(b.x(0), b.plot.left() + b.band() / 2, 1e-9);
}

// Drawn labels keep 8 px apart however many days share the plot: ten years of days leave each
// less than a pixel.
TEST(PlanningChartGeometry, CategoryLabelsAreThinnedApartAtAnyCount) {
    const PlanningFormatter f = [](double v) { return QString::number(v); };
    // A 60 px label needs 68 px to itself. If categories were 20 px apart the step would have to
    // be 4: 80 px is enough and 60 is not.
    const double widest = 60;
    for (const auto &[points, width, bars] : {std::tuple{5, 400.0, false}, std::tuple{31, 900.0, false},
                                              std::tuple{3660, 700.0, false}, std::tuple{3660, 900.0, true},
                                              std::tuple{739000, 900.0, false}}) {
        PlanningChartData data = lineData(points);
        if (bars) data.series.front().mark = PlanningMark::bar;
        const PlanningChartGeometry g = PlanningChartGeometry::of(data, QFont(), Qt::LeftToRight, f, width);
        // Bars cut the width into one band per category; the points of a line have one interval
        // fewer than there are points.
        const double spacing = bars ? g.plot.width() / points : g.plot.width() / (points - 1);
        const int step = g.labelStep(widest);
        EXPECT_GE(step * spacing, widest + 8) << points << " at " << width;
        // The step also has to be the smallest that fits, or labels would be dropped without need.
        // A step of 1 cannot go lower and is accepted as it is.
        EXPECT_TRUE(step == 1 || (step - 1) * spacing < widest + 8) << points << " at " << width << ": " << step;
    }
    // A single point has no neighbour and no interval to divide by; the step has to come out as 1.
    EXPECT_EQ(PlanningChartGeometry::of(lineData(1), QFont(), Qt::LeftToRight, f, 400).labelStep(widest), 1);
}

// A line of up to 31 points gets dots (their ring reaches 3 px off the 2 px line); 32 do not.
TEST(PlanningChartPainting, DotsUpToThirtyOnePoints) {
    const PlanningFormatter f = [](double v) { return QString::number(v); };
    const ThemePtr theme = AppTheme::light();
    // 31 and 32 are the two sides of the limit, drawn at the same size, so the dots are the one
    // thing that should differ at the probed pixel.
    for (const auto &[points, dots] : {std::pair{31, true}, std::pair{32, false}}) {
        const PlanningChartData data = lineData(points);
        const PlanningChartGeometry g = PlanningChartGeometry::of(data, QFont(), Qt::LeftToRight, f, 900);
        QImage image(900, 220, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        const QList<QColor> colors{QColor(Qt::red)};
        paintPlanningChart(p, g, data, colors, theme->scheme(), QFont(), std::nullopt);
        // The painter is ended before the image is read, so that all drawing has reached the
        // pixels.
        p.end();
        // The line covers 1 px to either side of its centre, so 2.5 px above it there is ink only
        // where a dot's ring is. Point 10 is away from both ends of the plot.
        const QColor at = image.pixelColor(int(g.x(10)), int(std::round(g.y(2) - 2.5)));
        // The series is pure red on white. White is high in red as well, so the low green value is
        // what tells ink from background.
        EXPECT_EQ(at.red() > 200 && at.green() < 80, dots) << points << " points: " << at.name().toStdString();
    }
}

TEST(PlanningChartPainting, DashesRestartAtEverySegment) {
    QImage image(40, 4, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(QPen(Qt::black, 1));
    planningDashed(p, QPointF(0, 1.5), QPointF(5, 1.5), 6, 4);   // one dash cut at 5
    planningDashed(p, QPointF(5, 1.5), QPointF(20, 1.5), 6, 4);  // restarts: 5-11, 15-20
    p.end();
    // The second segment inks 5 to 11 and 15 to 20 and leaves 11 to 15 open. Had the pattern run
    // on from the first segment, its ink would lie at 5 to 6 and 10 to 16, and all three probes
    // would read the other way round.
    EXPECT_LT(image.pixelColor(7, 1).lightness(), 128);
    EXPECT_GT(image.pixelColor(13, 1).lightness(), 200);
    EXPECT_LT(image.pixelColor(17, 1).lightness(), 128);
}

TEST(PlanningTexts, RoundedAmountsAndCarriedLines) {
    // The helpers take a widget to find their language from, so a bare one with the localisation
    // installed is enough.
    QWidget context;
    L10nScope::install(&context, ResolvedLocale{});
    EXPECT_EQ(planningAmount(&context, true, 1), QStringLiteral("1 pt"));
    EXPECT_EQ(planningAmount(&context, true, 1.5), QStringLiteral("1.5 pts"));
    // Items are whole things: 2.5 reads as 3 and 1.2 as 1, and singular or plural follows the
    // rounded number. Points keep one decimal, so 1.5 stays and takes the plural.
    EXPECT_EQ(planningAmount(&context, false, 2.5), QStringLiteral("3 items"));
    EXPECT_EQ(planningAmount(&context, false, 1.2), QStringLiteral("1 item"));
    // Rounding goes to one decimal and a trailing zero is dropped: 2.96 becomes 3.0 and reads "3",
    // while 7.25 reads "7.3".
    EXPECT_EQ(planningNumber(&context, 2.96), QStringLiteral("3"));
    EXPECT_EQ(planningNumber(&context, 7.25), QStringLiteral("7.3"));
    SprintCompletion c;
    c.carriedCount = 3;
    // The target sprint may not be in the list the caller has; the line then says "a new sprint"
    // and shows no id.
    c.carriedToSprintId = QStringLiteral("unknown");
    EXPECT_EQ(carriedLine(&context, c, {sprint("s6", 6, "planned")}),
              QStringLiteral("3 open items moved to a new sprint."));
    c.carriedToSprintId = QStringLiteral("s6");
    EXPECT_EQ(carriedLine(&context, c, {sprint("s6", 6, "planned")}),
              QStringLiteral("3 open items moved to ") + isolatedName(u"Sprint 6") + QStringLiteral("."));
    // No target sprint means the items went back to the backlog. With a count of 0 the target no
    // longer matters.
    c.carriedToSprintId.reset();
    EXPECT_EQ(carriedLine(&context, c, {}), QStringLiteral("3 open items went back to the backlog."));
    c.carriedCount = 0;
    EXPECT_EQ(carriedLine(&context, c, {}), QStringLiteral("No items were open."));
    // The chosen year 2031 sets the range, five years to each side and from 1 January: 2026 to
    // 2036. The second date, in 2025, falls outside it and does not stretch it.
    const auto range = PlanningDateField::pickerRange(WorkDate{2031, 3, 10}, WorkDate{2025, 1, 1});
    EXPECT_EQ(range.first, (WorkDate{2026, 1, 1}));
    EXPECT_EQ(range.second, (WorkDate{2036, 1, 1}));
}

TEST(PlanningLayouts, PanesFollowTheTabAndCompactFollowsTheWindow) {
    // Both limits belong to the larger form: 640 px already has two panes and 960 px the wide
    // list, one pixel less does not.
    EXPECT_TRUE(SprintsLayout::of(640).twoPanes);
    EXPECT_FALSE(SprintsLayout::of(639).twoPanes);
    EXPECT_EQ(SprintsLayout::of(960).listWidth, 360);
    EXPECT_EQ(SprintsLayout::of(959).listWidth, 280);
}

TEST_F(PlanningScreens, StartDialogFillsFromTheProjectAndNamesTheActiveSprint) {
    auto c = container();
    QWidget *screen = host(false);
    // Planned sprint 6 while 5 is active: the notice names 5 and Start stays disabled.
    auto &dialog = *new StartSprintDialog(*c, QStringLiteral("s6"), screen);
    dialog.show();
    test::drainEvents();
    auto *notice = dialog.findChild<QLabel *>(QStringLiteral("planning-dialog-notice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), isolatedName(u"Sprint 5") + QStringLiteral(" is active. Complete it before starting another sprint."));
    EXPECT_FALSE(dialog.findChild<QPushButton *>(QStringLiteral("planning-start-submit"))->isEnabled());
    const QString starts = dialog.findChild<QPushButton *>(QStringLiteral("planning-start-starts"))->text();
    const QString ends = dialog.findChild<QPushButton *>(QStringLiteral("planning-start-ends"))->text();
    // The start is the clock's day, and the end adds the project's ten days to it, as planned
    // sprint 6 has no dates of its own.
    EXPECT_EQ(starts, planningDate(screen, WorkDate{2025, 4, 7}));
    EXPECT_EQ(ends, planningDate(screen, WorkDate{2025, 4, 17}));
    EXPECT_EQ(dialog.width(), 420);
    // Widgets go before the container they use; `c` is destroyed only at the end of the test.
    delete screen;
}

TEST_F(PlanningScreens, ReportsAreChartsFrom760AndFactsWithATableBelow) {
    // 760 is the first width with charts and 759 the last without. Each round has its own
    // container, so no report is carried over from the round before.
    for (const int width : {760, 759}) {
        auto c = container();
        QWidget *window = host(false, QSize(width, 800));
        auto *tab = new ReportsTab(*c, kProject, window);
        tab->resize(window->size());
        tab->show();
        // The average is shown in both forms, so it is a sign of readiness that does not depend on
        // the width.
        test::processUntil(
            [&] { return tab->findChild<QWidget *>(QStringLiteral("planning-velocity-average")) != nullptr; });
        const bool charts = tab->findChild<PlanningChart *>(QStringLiteral("planning-chart-burndown")) != nullptr;
        EXPECT_EQ(charts, width == 760) << width;
        EXPECT_EQ(tab->findChild<QWidget *>(QStringLiteral("planning-chart-velocity")) != nullptr, width == 760)
            << width;
        // A reader hears each chart's values, as the pointer's read-out shows them, beside its title.
        for (const QString &name : tab->findChild<QWidget *>(QStringLiteral("planning-chart-burndown")) ? QStringList{
                 QStringLiteral("planning-chart-burndown"), QStringLiteral("planning-chart-velocity")} : QStringList{}) {
            // By name: the chart is no meta-object of its own to find by its type.
            const auto *chart = static_cast<const PlanningChart *>(tab->findChild<QWidget *>(name));
            ASSERT_NE(chart, nullptr) << name.toStdString();
            const QString heard = chart->findChild<QWidget *>(QStringLiteral("planning-chart-plot"))->accessibleDescription();
            EXPECT_FALSE(chart->data().labels.isEmpty());
            for (const QString &label : chart->data().labels) EXPECT_TRUE(heard.contains(label)) << heard.toStdString();
            for (const PlanningSeries &series : chart->data().series) {
                // A series without a single value has nothing to read out, so its label is
                // required only when at least one value is there.
                if (std::any_of(series.values.begin(), series.values.end(), [](const auto &v) { return v.has_value(); })) {
                    EXPECT_TRUE(heard.contains(series.label + QStringLiteral(": "))) << heard.toStdString();
                }
            }
        }
        // The velocity table is there in the wide form too, inside the chart's switch, so its
        // presence is expected at both widths.
        EXPECT_NE(tab->findChild<QWidget *>(QStringLiteral("planning-table-velocity")), nullptr) << width;
        auto *scope = tab->findChild<QLabel *>(QStringLiteral("planning-burndown-scope-value"));
        ASSERT_NE(scope, nullptr);
        EXPECT_EQ(scope->text(), QStringLiteral("3 added and 1 removed"));
        delete window;
    }
}

TEST_F(PlanningScreens, AReportAnsweredForAnEarlierScreenIsFetchedAgainOnce) {
    auto c = container();
    QWidget *window = host(false, QSize(900, 800));
    const auto burndownShown = [](QWidget *tab) {
        return tab->findChild<QWidget *>(QStringLiteral("planning-burndown-scope-value")) != nullptr;
    };
    auto *first = new ReportsTab(*c, kProject, window);
    first->resize(window->size());
    first->show();
    ASSERT_TRUE(test::processUntil([&] { return burndownShown(first); }));
    // Without this an unwanted second fetch would still be waiting in the event queue and the
    // count would look right.
    test::drainEvents();
    EXPECT_EQ(*reportFetches, 1) << "a first answer is not asked again";
    // The next visit's tab is made while the last one still holds the answer (the tab bar
    // drops the old screen later): the nightly figures may have come since, so it asks again.
    auto *second = new ReportsTab(*c, kProject, window);
    second->resize(window->size());
    second->show();
    // Both conditions matter: the second tab could show the held answer at once, and only the
    // count proves that it asked again.
    ASSERT_TRUE(test::processUntil([&] { return *reportFetches == 2 && burndownShown(second); }));
    // The first tab goes while the second one lives. Its removal must neither start a fetch nor
    // take the answer away.
    delete first;
    test::drainEvents();
    EXPECT_EQ(*reportFetches, 2);
    delete window;
}

TEST_F(PlanningScreens, ReportSectionsOutliveTheTabsRebuildsWithTheirChartStateAndPlace) {
    // The test keeps its own pointer to the list, typed so that put() is at hand; `releasesNow`
    // passes the same controller to the screens.
    auto changing = std::make_shared<ChangingReleases>(releases);
    releasesNow = changing;
    BurnUp b;
    b.releaseId = QStringLiteral("r1");
    for (const auto &[day, scope, done] : {std::tuple{1, 5.0, 2.0}, std::tuple{5, 6.0, 3.0}}) {
        ProgressPoint p;
        p.day = WorkDate{2025, 4, day};
        p.scopePoints = scope;
        p.donePoints = done;
        b.days.append(p);
    }
    // This is the fixture's field and has to be set before container(). Further down a local
    // pointer of the same name hides it.
    burnUp = b;
    auto c = container();
    // The window is only 500 px high so that the reports have something to scroll.
    QWidget *window = host(false, QSize(900, 500));
    auto *tab = new ReportsTab(*c, kProject, window);
    tab->resize(window->size());
    tab->show();
    // QPointers turn null when their chart is destroyed, which is how the test tells a section
    // that was kept from one built anew under the same name.
    QPointer<PlanningChart> velocity, burnUp;
    ASSERT_TRUE(test::processUntil([&] {
        velocity = tab->findChild<PlanningChart *>(QStringLiteral("planning-chart-velocity"));
        burnUp = tab->findChild<PlanningChart *>(QStringLiteral("planning-chart-burnup"));
        return velocity && burnUp;
    }));
    velocity->findChild<QToolButton *>(QStringLiteral("planning-chart-table-velocity"))->click();
    ASSERT_TRUE(velocity->showsTable());
    auto *scroll = tab->findChild<QScrollArea *>(QStringLiteral("planning-reports"));
    ASSERT_NE(scroll, nullptr);
    // The scroll check below means something only if 40 lies within the range; setValue() would
    // otherwise stop short.
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 40);
    scroll->verticalScrollBar()->setValue(40);
    // Another release renamed: the tab rebuilds, the sections it shows stay as they were.
    QList<Release> next = releases;
    // Index 1 is r0, which the burn-up does not show, so none of the visible sections depends on
    // this change.
    next[1].name = QStringLiteral("2.3.0 (hotfix)");
    changing->put(next);
    // The new name in the picker proves that the rebuild took place. Checking the charts sooner
    // could pass simply because nothing had happened yet.
    ASSERT_TRUE(test::processUntil([&] {
        auto *picker = tab->findChild<QComboBox *>(QStringLiteral("planning-reports-release"));
        return picker && picker->findText(isolatedName(u"2.3.0 (hotfix)")) >= 0;
    }));
    test::drainEvents();
    // The pointer still being set means it is the very same chart, and with it the flipped table
    // and the scroll position have survived.
    ASSERT_TRUE(velocity);
    EXPECT_TRUE(velocity->showsTable());
    EXPECT_TRUE(burnUp);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 40);
    // The shown release renamed: its burn-up is built anew, the velocity still kept.
    next[0].name = QStringLiteral("2.4.0 final");
    changing->put(next);
    ASSERT_TRUE(test::processUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the old page goes
        return burnUp.isNull();
    }));
    EXPECT_TRUE(velocity && velocity->showsTable());
    // The old burn-up is gone, and a new chart has to stand in its place under the same name.
    EXPECT_NE(tab->findChild<PlanningChart *>(QStringLiteral("planning-chart-burnup")), nullptr);
    delete window;
}

TEST_F(PlanningScreens, Gallery) {
    for (const bool dark : {false, true}) {
        auto c = container();
        QWidget *window = host(dark);
        auto *sprintsTab = new SprintsTab(*c, kChannel, kProject, window);
        sprintsTab->resize(window->size());
        sprintsTab->show();
        test::processUntil(
            [&] { return sprintsTab->findChild<PlanningChart *>(QStringLiteral("planning-chart-burndown")); });
        // Nothing was clicked, so the tab itself chose the active sprint.
        EXPECT_EQ(sprintsTab->shownSprintId(), QStringLiteral("s5"));
        save(sprintsTab, QStringLiteral("sprints_tab"), dark);
        delete sprintsTab;

        auto *reports = new ReportsTab(*c, kProject, window);
        reports->resize(window->size());
        reports->show();
        test::processUntil(
            [&] { return reports->findChild<PlanningChart *>(QStringLiteral("planning-chart-velocity")); });
        auto *plot = reports->findChild<PlanningChart *>(QStringLiteral("planning-chart-burndown"))
                         ->findChild<QWidget *>(QStringLiteral("planning-chart-plot"));
        ASSERT_NE(plot, nullptr);
        // A made-up pointer move 40 % across the plot puts the hover line and the read-out into
        // the picture. It is sent directly to the plot, so the real pointer plays no part.
        QMouseEvent move(QEvent::MouseMove, QPointF(plot->width() * 0.4, 100),
                         plot->mapToGlobal(QPointF(plot->width() * 0.4, 100)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(plot, &move);
        EXPECT_TRUE(reports->findChild<PlanningChart *>(QStringLiteral("planning-chart-burndown"))->hovered());
        save(reports, QStringLiteral("reports_tab"), dark);
        auto *table = reports->findChild<QWidget *>(QStringLiteral("planning-chart-table-velocity"));
        ASSERT_NE(table, nullptr);
        // The button was looked up as a plain QWidget, so it is cast to the button base to click
        // it. The next picture shows the velocity as a table.
        static_cast<QAbstractButton *>(table)->click();
        test::drainEvents();
        save(reports, QStringLiteral("reports_table"), dark);
        delete reports;

        // The dialogs belong to `window` and go with it. They are windows of their own, so each is
        // given the theme explicitly before it is shown.
        auto *complete = new CompleteSprintDialog(*c, QStringLiteral("s5"), window);
        AppTheme::applyTo(complete, dark ? AppTheme::dark() : AppTheme::light());
        complete->show();
        test::drainEvents();
        save(complete, QStringLiteral("complete_dialog"), dark);
        auto *start = new StartSprintDialog(*c, QStringLiteral("s6"), window);
        AppTheme::applyTo(start, dark ? AppTheme::dark() : AppTheme::light());
        start->show();
        test::drainEvents();
        save(start, QStringLiteral("start_dialog"), dark);
        delete window;
    }
}


// With sprint 5 active, planned sprint 6 offers "Start sprint" disabled, for administrators too.
TEST_F(PlanningScreens, AnotherActiveSprintKeepsStartDisabled) {
    // An administrator is the strongest case: a disabled button can then not be put down to
    // missing rights.
    role = OrgRole::admin;
    auto c = container();
    QWidget *window = host(false);
    auto *tab = new SprintsTab(*c, kChannel, kProject, window);
    tab->resize(window->size());
    tab->show();
    auto *list = tab->findChild<QListView *>(QStringLiteral("planning-sprint-list"));
    ASSERT_NE(list, nullptr);
    test::processUntil([&] { return list->model()->rowCount() > 0; });
    for (int r = 0; r < list->model()->rowCount(); ++r) {
        const QModelIndex index = list->model()->index(r, 0);
        // Emitting the signal stands for a click on the row without needing its position. Sprint 6
        // is picked by id because headings and other sprints share the model.
        if (index.data(kId).toString() == QLatin1String("s6")) Q_EMIT list->clicked(index);
    }
    QPushButton *start = nullptr;
    // The page of the chosen sprint is built after the click, so the button is polled for and not
    // read straight away.
    test::processUntil([&] {
        start = tab->findChild<QPushButton *>(QStringLiteral("planning-sprint-start"));
        return start != nullptr;
    });
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(tab->shownSprintId(), QStringLiteral("s6"));
    EXPECT_FALSE(start->isEnabled());
    // The tooltip gives the reason, so a button disabled for some other cause would not pass.
    EXPECT_EQ(start->toolTip(), QStringLiteral("Complete the active sprint before starting another."));
    delete window;
}

// Names, goals and descriptions are people's text: shown as typed, never as markup.
TEST_F(PlanningScreens, NamesGoalsAndDescriptionsShowAsPlainText) {
    // The texts hold tags and an entity, which a label left to guess its format would take for
    // rich text. They are set before container() copies the lists.
    sprints.front().name = QStringLiteral("<b>Bold</b> sprint");
    sprints.front().goal = QStringLiteral("<i>ship</i> &amp; rest");
    releases.front().description = QStringLiteral("<a href='x'>link</a>");
    auto c = container();
    QWidget *window = host(false);
    auto *tab = new SprintsTab(*c, kChannel, kProject, window);
    tab->resize(window->size());
    tab->show();
    test::processUntil([&] { return tab->findChild<QLabel *>(QStringLiteral("planning-sprint-goal")) != nullptr; });
    auto *releasesTab = new ReleasesTab(*c, kChannel, kProject, window);
    releasesTab->resize(window->size());
    releasesTab->show();
    test::processUntil([&] {
        return releasesTab->findChild<QLabel *>(QStringLiteral("planning-release-description-text")) != nullptr;
    });
    const std::pair<QWidget *, const char *> shown[] = {{tab, "planning-sprint-name"},
                                                        {tab, "planning-sprint-goal"},
                                                        {releasesTab, "planning-release-description-text"}};
    for (const auto &[root, key] : shown) {
        auto *label = root->findChild<QLabel *>(QString::fromLatin1(key));
        ASSERT_NE(label, nullptr) << key;
        // The format is checked and not only the text, because text() returns the source string
        // with its tags whatever the label does with it.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << key;
        EXPECT_TRUE(label->text().contains(QLatin1Char('<'))) << key;
    }
    delete window;
}

// Time left counts whole days to the end (0 on the last day and after it); a release without
// any scope is never "all done".
TEST_F(PlanningScreens, TimeLeftAndTheOutlookFollowTheirReports) {
    // Counted from the clock's 7 April: the 17th is 10 days off and the 8th one, in the singular.
    // The last day gives 0, and so does a sprint that ended the day before, where the plain
    // difference would be -1.
    const struct {
        WorkDate ends;
        const char *left;
    } sprintCases[] = {{{2025, 4, 17}, "10 days"}, {{2025, 4, 8}, "1 day"}, {{2025, 4, 7}, "0 days"}, {{2025, 4, 6}, "0 days"}};
    for (const auto &c : sprintCases) {
        reportEnds = c.ends;
        // The local variable takes the method's name, so the call needs `this->`.
        auto container = this->container();
        QWidget *window = host(false);
        auto *tab = new ReportsTab(*container, kProject, window);
        tab->resize(window->size());
        tab->show();
        QLabel *left = nullptr;
        test::processUntil([&] {
            left = tab->findChild<QLabel *>(QStringLiteral("planning-burndown-days-left-value"));
            return left != nullptr;
        });
        ASSERT_NE(left, nullptr) << c.left;
        EXPECT_EQ(left->text(), QString::fromLatin1(c.left));
        delete window;
    }
    // Builds one day of April 2025 with its scope and done points; the two days of a case are four
    // apart.
    const auto point = [](int day, double scope, double done) {
        ProgressPoint p;
        p.day = WorkDate{2025, 4, day};
        p.scopePoints = scope;
        p.donePoints = done;
        return p;
    };
    // In both cases done equals scope at the end. With 0 of 0 there is nothing to finish and the
    // text speaks of missing progress; with 5 of 5 the release is done.
    const struct {
        QList<ProgressPoint> days;
        const char *outlook;
    } releaseCases[] = {
        {{point(1, 0, 0), point(5, 0, 0)}, "Not enough progress yet to project a finish date."},
        {{point(1, 5, 2), point(5, 5, 5)}, "Everything in this release is done."},
    };
    for (const auto &c : releaseCases) {
        BurnUp b;
        b.releaseId = QStringLiteral("r1");
        b.days = c.days;
        // Each round stores its own burn-up before building a container, since the override copies
        // it at that moment.
        burnUp = b;
        auto container = this->container();
        QWidget *window = host(false);
        auto *tab = new ReportsTab(*container, kProject, window);
        tab->resize(window->size());
        tab->show();
        QLabel *outlook = nullptr;
        test::processUntil([&] {
            outlook = tab->findChild<QLabel *>(QStringLiteral("planning-burnup-outlook"));
            return outlook != nullptr;
        });
        ASSERT_NE(outlook, nullptr) << c.outlook;
        EXPECT_EQ(outlook->text(), QString::fromLatin1(c.outlook));
        delete window;
    }
}

// Presses that land while a call runs start no second call: one sprint is created and the notes
// are written once. Against the stand-in, as a member who administers nothing.
TEST_F(PlanningScreens, ASecondPressWhileACallRunsStartsNoSecondCall) {
    // A signed-in member with a local database and the service's tables in `org.backend`, so that
    // calls really change rows which can be counted.
    test::SignedInOrg org{test::bobEmail(), QStringLiteral("bob-pass-1"), test::kBobId};
    auto &world = org.backend.world();
    // The release the tab shows is the service's row, under the uuid the service keys it by.
    const QString release = test::fixtureId(u"r1");
    releases.front().id = release;
    // The service needs the project and the release as rows of its own, as the calls act on them
    // there. The tabs themselves still read the fixture's lists, so the two have to name the same
    // ids.
    world.insert(QStringLiteral("projects"), QJsonObject{{QStringLiteral("id"), kProject},
                                                         {QStringLiteral("org_id"), test::kOrgId},
                                                         {QStringLiteral("channel_id"), test::kGeneralId},
                                                         {QStringLiteral("key"), QStringLiteral("MOB")},
                                                         {QStringLiteral("sprints_enabled"), true},
                                                         {QStringLiteral("releases_enabled"), true}});
    world.insert(QStringLiteral("releases"), QJsonObject{{QStringLiteral("id"), release},
                                                         {QStringLiteral("org_id"), test::kOrgId},
                                                         {QStringLiteral("project_id"), kProject},
                                                         {QStringLiteral("name"), QStringLiteral("2.4.0")},
                                                         {QStringLiteral("status"), QStringLiteral("unreleased")}});
    SupabaseClient *client = org.client.get();
    // The remote takes the org's clock for its limits as well as for its time, so both run on the
    // same test time.
    auto remote = std::make_shared<SupabaseWorkRemote>([client] { return client; },
                                                       RequestLimits(nullptr, org.time), org.time->nowFn());
    PlanningDeps deps;
    deps.remote = [remote] { return std::shared_ptr<WorkRemote>(remote); };
    deps.offline = [] { return false; };
    // Pulling does nothing here but still has to return a task that finishes: the outer lambda
    // starts the inner coroutine and hands its task back.
    deps.pull = []() -> QCoro::Task<void> { return []() -> QCoro::Task<void> { co_return; }(); };
    // Setting the field is what makes container() put this repository in the place of the default
    // one.
    repository = std::make_shared<LocalPlanningRepository>(org.db, deps);
    auto c = container();
    QWidget *window = host(false);

    const auto pressTwice = [](QWidget *root, const QString &key) {
        // The click may rebuild the screen and destroy the button, so it is held by a pointer that
        // turns null by itself.
        QPointer<QPushButton> first = root->findChild<QPushButton *>(key);
        ASSERT_TRUE(first && first->isEnabled()) << key.toStdString();
        first->click();
        // The second press lands on whatever the screen now shows under that key.
        QPointer<QPushButton> second;
        // Old and new buttons can exist side by side under one key until the old one is deleted;
        // the last visible one found is taken.
        for (QPushButton *b : root->findChildren<QPushButton *>(key))
            if (b->isVisible()) second = b;
        ASSERT_TRUE(second) << key.toStdString();
        EXPECT_FALSE(second->isEnabled()) << key.toStdString() << " is locked while its call runs";
        // click() does nothing on a disabled button, so this press must not reach a handler. The
        // first button is pressed again as well if it survived.
        second->click();
        if (first) first->click();
    };
    auto *tab = new SprintsTab(*c, kChannel, kProject, window);
    tab->resize(window->size());
    tab->show();
    test::processUntil([&] { return tab->findChild<QPushButton *>(QStringLiteral("planning-sprint-create")) != nullptr; });
    pressTwice(tab, QStringLiteral("planning-sprint-create"));
    // The count is taken only after the running call has ended; before that a second sprint could
    // still be on its way.
    EXPECT_TRUE(test::processUntil([&] { return !tab->busy(); }));
    EXPECT_EQ(world.rows(QStringLiteral("sprints")).size(), 1);
    delete tab;

    auto *releasesTab = new ReleasesTab(*c, kChannel, kProject, window);
    releasesTab->resize(window->size());
    releasesTab->show();
    test::processUntil(
        [&] { return releasesTab->findChild<QPushButton *>(QStringLiteral("planning-release-notes")) != nullptr; });
    // The tables may hold pages already, so the test counts the increase and not the total.
    const auto pagesBefore = world.rows(QStringLiteral("pages")).size();
    pressTwice(releasesTab, QStringLiteral("planning-release-notes"));
    EXPECT_TRUE(test::processUntil([&] { return !releasesTab->running(); }));
    EXPECT_EQ(world.rows(QStringLiteral("pages")).size(), pagesBefore + 1);
    // The version shows how often notes were written to this release: a second write would have
    // raised it past 1.
    EXPECT_EQ(world.row(QStringLiteral("releases"), release)->value(QLatin1String("notes_version")).toInteger(), 1);
    delete window;
}

// Offline the notes cannot be written but the page they are in still opens, in the channel's docs.
TEST_F(PlanningScreens, OfflineTheReleaseNotesStillOpen) {
    offline = true;
    releases.front().notesPageId = QStringLiteral("page-1");
    QString went;
    // The function keeps a reference to `went`, which therefore has to outlive the window; the
    // window is deleted at the end of the test, before the locals go.
    go = [&went](QString location) { went = location; };
    auto c = container();
    QWidget *window = host(false);
    auto *tab = new ReleasesTab(*c, kChannel, kProject, window);
    tab->resize(window->size());
    tab->show();
    test::processUntil(
        [&] { return tab->findChild<QPushButton *>(QStringLiteral("planning-release-notes-open")) != nullptr; });
    auto *notes = tab->findChild<QPushButton *>(QStringLiteral("planning-release-notes"));
    ASSERT_NE(notes, nullptr);
    // Writing is shut off while offline, and opening is checked apart from it just below: the page
    // id is already known from the release, so nothing has to be sent.
    EXPECT_FALSE(notes->isEnabled());
    auto *open = tab->findChild<QPushButton *>(QStringLiteral("planning-release-notes-open"));
    EXPECT_TRUE(open->isEnabled());
    open->click();
    EXPECT_EQ(went, Routes::conversationDocsPage(kChannel, QStringLiteral("page-1")));
    delete window;
}

TEST(ReleaseRules, DatesReadReleasedTargetOrSpan) {
    QWidget context;
    L10nScope::install(&context, ResolvedLocale{});
    Release r;
    r.targetDate = WorkDate{2025, 5, 1};
    // A target alone is announced as a target. With a start as well the two read as a span, and
    // with neither the line is empty.
    EXPECT_EQ(releaseDates(&context, r), QStringLiteral("Target ") + planningDate(&context, WorkDate{2025, 5, 1}));
    r.startDate = WorkDate{2025, 4, 1};
    EXPECT_EQ(releaseDates(&context, r), *planningDates(&context, r.startDate, r.targetDate));
    r.targetDate.reset();
    r.startDate.reset();
    EXPECT_EQ(releaseDates(&context, r), QString());
    // An archived release with both dates reads as the same span as an unreleased one.
    r.status = ReleaseStatus::archived;
    r.startDate = WorkDate{2025, 4, 1};
    r.targetDate = WorkDate{2025, 5, 1};
    EXPECT_EQ(releaseDates(&context, r), *planningDates(&context, r.startDate, r.targetDate));
}

TEST(ReleaseRules, AccessMenuAndChangedKeys) {
    // In these cases the first argument decides the first right alone and leaves the other two
    // granted. Setting either the second or the third argument takes all three away, even with the
    // first one set.
    EXPECT_EQ(ReleaseAccess::of(true, false, false), (ReleaseAccess{true, true, true}));
    EXPECT_EQ(ReleaseAccess::of(false, false, false), (ReleaseAccess{false, true, true}));  // a member: no menu
    EXPECT_EQ(ReleaseAccess::of(true, true, false), (ReleaseAccess{false, false, false}));
    EXPECT_EQ(ReleaseAccess::of(true, false, true), (ReleaseAccess{false, false, false}));
    // Releasing is no menu entry in any state. A released one can be reopened or archived, and an
    // archived one has only the way back.
    EXPECT_EQ(releaseMenuActions(ReleaseStatus::unreleased), QList<ReleaseStatusAction>{ReleaseStatusAction::archive});
    EXPECT_EQ(releaseMenuActions(ReleaseStatus::released),
              (QList<ReleaseStatusAction>{ReleaseStatusAction::reopen, ReleaseStatusAction::archive}));
    EXPECT_EQ(releaseMenuActions(ReleaseStatus::archived), QList<ReleaseStatusAction>{ReleaseStatusAction::restore});

    Release r;
    r.id = QStringLiteral("r1");
    r.name = QStringLiteral("2.4.0");
    r.description = QStringLiteral("Notes");
    r.startDate = WorkDate{2025, 4, 1};
    // Each case is a filled form held against r: untouched, a new name with spaces around it, a
    // description that differs in outer spaces only, a blank description, and a removed start
    // together with a new target. Only real differences may appear as keys.
    const struct {
        QString name, description;
        std::optional<WorkDate> start, target;
        QStringList keys;
    } cases[] = {
        {QStringLiteral("2.4.0"), QStringLiteral("Notes"), r.startDate, std::nullopt, {}},
        {QStringLiteral("  2.4.1 "), QStringLiteral("Notes"), r.startDate, std::nullopt, {QStringLiteral("name")}},
        {QStringLiteral("2.4.0"), QStringLiteral("  Notes  "), r.startDate, std::nullopt, {}},
        {QStringLiteral("2.4.0"), QStringLiteral("   "), r.startDate, std::nullopt, {QStringLiteral("description")}},
        {QStringLiteral("2.4.0"),
         QStringLiteral("Notes"),
         std::nullopt,
         WorkDate{2025, 5, 1},
         {QStringLiteral("start_date"), QStringLiteral("target_date")}},
    };
    for (const auto &c : cases) {
        const QJsonObject changes = releaseChanges(r, c.name, c.description, c.start, c.target);
        // QJsonObject returns its keys sorted, so the expected list is sorted to match.
        QStringList keys = changes.keys();
        QStringList expected = c.keys;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(keys, expected) << c.name.toStdString() << "/" << c.description.toStdString();
        if (changes.contains(QStringLiteral("name"))) {
            // Trimming comes before both the comparison and the sending: "  2.4.1 " goes out as
            // "2.4.1".
            EXPECT_EQ(changes.value(QStringLiteral("name")).toString(), QStringLiteral("2.4.1"));
        }
        if (changes.contains(QStringLiteral("description"))) {
            // A cleared field is sent as null and not left out, because a missing key means
            // unchanged. The start date follows the same rule.
            EXPECT_TRUE(changes.value(QStringLiteral("description")).isNull());
        }
        if (changes.contains(QStringLiteral("start_date"))) {
            EXPECT_TRUE(changes.value(QStringLiteral("start_date")).isNull());
        }
    }
}

TEST_F(PlanningScreens, ReleasesGallery) {
    for (const bool dark : {false, true}) {
        auto c = container();
        QWidget *window = host(dark);
        auto *tab = new ReleasesTab(*c, kChannel, kProject, window);
        tab->resize(window->size());
        tab->show();
        test::processUntil(
            [&] { return tab->findChild<QWidget *>(QStringLiteral("planning-release-page")) != nullptr; });
        test::drainEvents();
        // Without any click the tab shows r1, the unreleased version.
        EXPECT_EQ(tab->shownReleaseId(), QStringLiteral("r1"));
        save(tab, QStringLiteral("releases_tab"), dark);
        delete tab;
        // An empty optional in place of a release opens the form for creating one, hence the
        // "create" in the button's name.
        auto *form = new ReleaseFormDialog(*c, kProject, std::nullopt, window);
        AppTheme::applyTo(form, dark ? AppTheme::dark() : AppTheme::light());
        form->show();
        test::drainEvents();
        auto *submit = form->findChild<QPushButton *>(QStringLiteral("planning-release-create-submit"));
        EXPECT_FALSE(submit->isEnabled());
        // Spaces alone do not make a name, so the button has to stay disabled until a visible
        // character is typed.
        form->findChild<QLineEdit *>(QStringLiteral("planning-release-name"))->setText(QStringLiteral("   "));
        EXPECT_FALSE(submit->isEnabled());
        form->findChild<QLineEdit *>(QStringLiteral("planning-release-name"))->setText(QStringLiteral("2.5.0"));
        EXPECT_TRUE(submit->isEnabled());
        EXPECT_EQ(form->findChild<QLineEdit *>(QStringLiteral("planning-release-name"))->maxLength(), 80);
        save(form, QStringLiteral("release_form"), dark);
        auto *ship = new ReleaseVersionDialog(*c, releases.front(), window);
        AppTheme::applyTo(ship, dark ? AppTheme::dark() : AppTheme::light());
        ship->show();
        test::drainEvents();
        save(ship, QStringLiteral("release_dialog"), dark);
        delete window;
    }
}

// The shown rows of a planning item list (headings left out), and whether they are cards.
QStringList itemRows(QWidget *root, bool *cards = nullptr) {
    QStringList ids;
    // No list yet gives an empty result and no failure, so callers can poll this until the page
    // has been built.
    auto *list = root->findChild<PlanningItemList *>(QStringLiteral("planning-item-list"));
    if (!list) return ids;
    for (int r = 0; r < list->model()->rowCount(); ++r) {
        const QModelIndex index = list->model()->index(r, 0);
        if (index.data(kKind).toInt() != kRow) continue;
        ids.append(index.data(kId).toString());
        // Holds the form of the last row; the caller's value stays as it was when there are no
        // rows.
        if (cards) *cards = index.data(kCard).toBool();
    }
    return ids;
}

QMenu *shownMenu() {
    // An open menu is a popup window of its own and not a child that can be found below the tab.
    // Null while none is open, so it can be polled.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *menu = qobject_cast<QMenu *>(w); menu && menu->isVisible()) return menu;
    return nullptr;
}

QAction *actionNamed(QMenu *menu, const QString &name) {
    // Looks at the menu's own entries only, not into submenus.
    for (QAction *a : menu->actions())
        if (a->objectName() == name) return a;
    return nullptr;
}

// The release page's bar opens the project's filter editor (no fix version: the page fixes it)
// and its saved views; a filter reads the project's items with this release, progress still
// counts them all, the page keeps its place, and a saved view or the reset replace the filter and
// the search text.
TEST_F(PlanningScreens, TheReleaseViewFiltersThroughTheEditorAndItsSavedViews) {
    releaseWithItems();
    auto c = container();
    // The low window makes the page longer than its viewport, which the scroll checks need.
    QWidget *window = host(false, QSize(1100, 500));
    auto *tab = new ReleasesTab(*c, kChannel, kProject, window);
    tab->resize(window->size());
    tab->show();
    const QString bar = QStringLiteral("planning-release-view-r1");
    ASSERT_TRUE(test::processUntil([&] { return itemRows(tab).size() == 3; }));
    // Scrolled down to the bar, the page stays there while the filter rebuilds it.
    QScrollBar *scroll = nullptr;
    // The tab may hold several scroll areas, so the right one is known by the name of the page
    // inside it.
    for (auto *area : tab->findChildren<QScrollArea *>())
        if (area->widget() && area->widget()->objectName() == QStringLiteral("planning-release-page"))
            scroll = area->verticalScrollBar();
    ASSERT_NE(scroll, nullptr);
    ASSERT_TRUE(test::processUntil([&] { return scroll->maximum() > 0; }));
    scroll->setValue(scroll->maximum());
    // Remembered before filtering. The bar belongs to the area and not to the page, so the pointer
    // stays good when the page is replaced.
    const int place = scroll->value();
    auto *filter = tab->findChild<QToolButton *>(bar + QStringLiteral("-filter"));
    auto *views = tab->findChild<QToolButton *>(bar + QStringLiteral("-views"));
    ASSERT_TRUE(filter && views);
    EXPECT_EQ(filter->text(), QStringLiteral("Filter"));
    EXPECT_EQ(views->text(), QStringLiteral("Views"));

    filter->click();
    projects::WorkFilterEditor *editor = nullptr;
    ASSERT_TRUE(test::processUntil(
        [&] { return (editor = shown<projects::WorkFilterEditor>(QStringLiteral("work-filter-dialog"))) != nullptr; }));
    // The release choice is missing because the page already sets it, while the sprint choice
    // shows that the rest of the editor is offered.
    EXPECT_EQ(editor->findChild<QPushButton *>(QStringLiteral("work-filter-release-r1")), nullptr);
    EXPECT_NE(editor->findChild<QPushButton *>(QStringLiteral("work-filter-sprint-s5")), nullptr);
    editor->findChild<QPushButton *>(QStringLiteral("work-filter-assignee-me"))->click();
    // The choice has to arrive in the edited filter before it is applied, or an empty filter could
    // be sent.
    ASSERT_TRUE(test::processUntil([&] { return !editor->edited().assignees.isEmpty(); }));
    editor->findChild<QPushButton *>(QStringLiteral("work-filter-apply"))->click();
    ASSERT_TRUE(test::processUntil([&] { return itemRows(tab) == QStringList{QStringLiteral("i1")}; }));
    // The visible row alone does not prove the query. The log has to hold one that joins project,
    // release and assignee, so that the filter narrows the release's items and not the whole
    // project's.
    const bool askedWithRelease = std::any_of(asked->begin(), asked->end(), [](const WorkItemsQuery &q) {
        return q.scopeId == kProject && q.filter.release == QStringLiteral("r1") &&
               q.filter.assignees == QStringList{QStringLiteral("me")};
    });
    EXPECT_TRUE(askedWithRelease);
    EXPECT_EQ(filter->text(), QStringLiteral("Filter · 1"));
    test::drainEvents();
    // One row in place of three can make the page shorter than the old position, so the expected
    // place is capped at the new maximum.
    EXPECT_EQ(scroll->value(), std::min(place, scroll->maximum()));
    EXPECT_GT(scroll->value(), 0);
    auto *count = tab->findChild<QLabel *>(QStringLiteral("planning-release-progress-count-value"));
    ASSERT_NE(count, nullptr);
    // Ben's finished item counts although the filter hides it: progress is taken from all of the
    // release's items.
    EXPECT_EQ(count->text(), QStringLiteral("1 of 3 items"));

    // A saved view replaces the filter and names the menu; the reset brings the default back.
    auto *search = tab->findChild<QLineEdit *>(bar + QStringLiteral("-search"));
    search->setText(QStringLiteral("tablet"));
    // "tablet" is in the title of i3, which is unassigned, while the filter still asks for Ada's
    // items, so the two together match nothing.
    ASSERT_TRUE(test::processUntil([&] { return tab->findChild<QLabel *>(QStringLiteral("planning-release-no-items")); }));
    EXPECT_EQ(tab->findChild<QLabel *>(QStringLiteral("planning-release-no-items"))->text(),
              QStringLiteral("No items match these filters"));
    views->click();
    QMenu *menu = nullptr;
    ASSERT_TRUE(test::processUntil([&] { return (menu = shownMenu()) != nullptr; }));
    ASSERT_NE(actionNamed(menu, bar + QStringLiteral("-save-view")), nullptr);
    QAction *saved = actionNamed(menu, bar + QStringLiteral("-view-v1"));
    ASSERT_NE(saved, nullptr);
    saved->trigger();
    // trigger() runs the action without the mouse and leaves the menu open; left standing, it
    // would be found again by the next shownMenu().
    menu->close();
    // Only i3 is unassigned. It would also match the search for "tablet", so the row alone does
    // not show that the text was cleared; the empty search field is checked separately.
    ASSERT_TRUE(test::processUntil([&] { return itemRows(tab) == QStringList{QStringLiteral("i3")}; }));
    EXPECT_EQ(views->text(), QStringLiteral("Unassigned"));
    EXPECT_EQ(search->text(), QString());
    views->click();
    ASSERT_TRUE(test::processUntil([&] { return (menu = shownMenu()) != nullptr; }));
    // Its owner may update, rename and delete the linked view.
    EXPECT_NE(actionNamed(menu, bar + QStringLiteral("-delete-view")), nullptr);
    // The reset has to undo the link to the view as well as its filter, so the rows and both
    // button texts are checked afterwards.
    actionNamed(menu, bar + QStringLiteral("-reset-view"))->trigger();
    menu->close();
    ASSERT_TRUE(test::processUntil([&] { return itemRows(tab).size() == 3; }));
    EXPECT_EQ(views->text(), QStringLiteral("Views"));
    EXPECT_EQ(filter->text(), QStringLiteral("Filter"));
    delete window;
}

// Rows show the assignee's avatar (an agent's with its owner's disc), named in the tooltip;
// below 760 px of window they are cards with the status and estimate on a second line.
TEST_F(PlanningScreens, ReleaseItemsGallery) {
    releaseWithItems();
    for (const bool dark : {false, true}) {
        for (const bool compact : {false, true}) {
            auto c = container();
            // 600 px and 1100 px lie on either side of the 760 px limit for cards. The tab takes
            // the window's size, so both forms of the layout follow from this.
            QWidget *window = host(dark, compact ? QSize(600, 900) : QSize(1100, 900));
            auto *tab = new ReleasesTab(*c, kChannel, kProject, window);
            tab->resize(window->size());
            tab->show();
            if (compact) {
                ASSERT_TRUE(test::processUntil([&] {
                    return tab->findChild<QListView *>(QStringLiteral("planning-release-list")) &&
                           tab->findChild<QListView *>(QStringLiteral("planning-release-list"))->isVisible();
                }));
                auto *list = tab->findChild<QListView *>(QStringLiteral("planning-release-list"));
                // One pane: the list first; the tile opens the page.
                for (int r = 0; r < list->model()->rowCount(); ++r)
                    if (list->model()->index(r, 0).data(kId) == QStringLiteral("r1"))
                        Q_EMIT list->clicked(list->model()->index(r, 0));
            }
            ASSERT_TRUE(test::processUntil([&] { return itemRows(tab).size() == 3; }));
            bool cards = false;
            itemRows(tab, &cards);
            // Compact windows must give cards and wide ones must not; the flag is read from the
            // model, the same value the delegate paints by.
            EXPECT_EQ(cards, compact);
            auto *list = tab->findChild<PlanningItemList *>(QStringLiteral("planning-item-list"));
            QStringList tips;
            for (int r = 0; r < list->model()->rowCount(); ++r) {
                const QModelIndex index = list->model()->index(r, 0);
                if (index.data(kKind).toInt() == kRow) tips.append(index.data(Qt::ToolTipRole).toString());
            }
            // Sorted because the order of the rows is not what is tested here; the three names
            // are.
            tips.sort();
            EXPECT_EQ(tips, (QStringList{QStringLiteral("Ada Park"), QStringLiteral("Scout · Ben Ortiz"), QStringLiteral("Unassigned")}));
            auto *scroll = tab->findChild<QScrollArea *>();
            // Brings the items into the visible part, since the picture holds only what the tab
            // shows at that moment.
            if (auto *items = tab->findChild<QWidget *>(QStringLiteral("planning-release-items")); items && scroll)
                scroll->ensureWidgetVisible(items);
            save(tab, compact ? QStringLiteral("release_items_compact") : QStringLiteral("release_items"), dark);
            delete window;
        }
    }
}

}  // namespace
}  // namespace vantery::planning
