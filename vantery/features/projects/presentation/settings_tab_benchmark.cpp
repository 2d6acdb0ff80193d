// The settings tab over a large configuration (10 workflows of 20 statuses, 400 transitions,
// 100 labels, 50 fields of 100 options): its first layout, and its rebuild after one label
// changed. The designer: validating 20 live statuses with 420 moves, and "Allow every move"
// on 20 statuses with the matrix brought up to date.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>

#include "tests/support/bench_percentiles.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/projects/domain/workflow_validation.h"
#include "vantery/features/projects/presentation/project_settings_tab.h"
#include "vantery/features/projects/presentation/workflow_designer_screen.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/data/work_watch.h"
#include "vantery/l10n/l10n_scope.h"

namespace {

using namespace vantery;
using namespace vantery::work;

// Answers from two public fields and ignores the ids it is asked for. Each watch is made from the
// fields as they stand at that call, so a benchmark that changes them does so before anything
// reads through the container.
class LargeRepository final : public ProjectRepository {
public:
    Project project;
    ProjectConfig config;
    // The project list is empty although one project exists; only the watches for a single project
    // return it.
    std::unique_ptr<WorkRowsWatch<Project>> watchProjects(const QString &) const override {
        return std::make_unique<WorkRowsWatch<Project>>(QList<Project>());
    }
    std::unique_ptr<WorkRowWatch<Project>> watchProject(const QString &) const override {
        return std::make_unique<WorkRowWatch<Project>>(project);
    }
    std::unique_ptr<WorkTablesWatch<std::optional<ProjectConfig>>> watchConfig(const QString &) const override {
        return std::make_unique<WorkTablesWatch<std::optional<ProjectConfig>>>(config);
    }
    std::unique_ptr<WorkRowWatch<Project>> watchProjectForChannel(const QString &) const override {
        return std::make_unique<WorkRowWatch<Project>>(project);
    }
    std::unique_ptr<WorkRowsWatch<ProjectAdmin>> watchAdmins(const QString &) const override {
        return std::make_unique<WorkRowsWatch<ProjectAdmin>>(config.admins);
    }
    std::unique_ptr<WorkRowWatch<ProjectNotifyLevel>> watchMyNotify(const QString &, const QString &) const override {
        return std::make_unique<WorkRowWatch<ProjectNotifyLevel>>(ProjectNotifyLevel::all);
    }
    std::unique_ptr<WorkRowWatch<bool>> watchFeatureOn(const QString &, const QString &) const override {
        return std::make_unique<WorkRowWatch<bool>>(true);
    }
    std::unique_ptr<WorkRowWatch<bool>> watchFlagsKnown(const QString &) const override {
        return std::make_unique<WorkRowWatch<bool>>(true);
    }
    std::unique_ptr<WorkRowWatch<bool>> watchChannelProjectKnown(const QString &) const override {
        return std::make_unique<WorkRowWatch<bool>>(true);
    }
};

// Ids are built from the loop counters, so rows can refer to each other without a lookup: status
// s3-12 belongs to workflow w3 and sits in column col4. A change to one id pattern must be
// repeated wherever it is composed.
std::shared_ptr<LargeRepository> largeRepository() {
    auto repo = std::make_shared<LargeRepository>();
    repo->project.id = QStringLiteral("p");
    repo->project.channelId = QStringLiteral("c");
    repo->project.key = QStringLiteral("ENG");
    ProjectConfig &c = repo->config;
    c.projectId = QStringLiteral("p");
    for (int col = 0; col < 8; ++col) {
        BoardColumn b;
        b.id = QStringLiteral("col%1").arg(col);
        b.name = QStringLiteral("Column %1").arg(col);
        b.position = col;
        c.boardColumns.push_back(b);
    }
    for (int w = 0; w < 10; ++w) {
        Workflow wf;
        wf.id = QStringLiteral("w%1").arg(w);
        wf.name = QStringLiteral("Workflow %1").arg(w);
        c.workflows.push_back(wf);
        for (int s = 0; s < 20; ++s) {
            WorkflowStatus st;
            st.id = QStringLiteral("s%1-%2").arg(w).arg(s);
            st.workflowId = wf.id;
            st.name = QStringLiteral("Status %1").arg(s);
            st.position = s;
            // Twenty statuses over eight columns give columns 0 to 3 three statuses of each
            // workflow and the others two.
            st.boardColumnId = QStringLiteral("col%1").arg(s % 8);
            c.statuses.push_back(st);
        }
    }
    // The same t % 10 picks the workflow and the status prefix, so a transition stays within its
    // workflow: t13 belongs to w3 and leads to s3-13. Each workflow gets 40 transitions, with no
    // source status set.
    for (int t = 0; t < 400; ++t) {
        WorkflowTransition tr;
        tr.id = QStringLiteral("t%1").arg(t);
        tr.workflowId = QStringLiteral("w%1").arg(t % 10);
        tr.toStatusId = QStringLiteral("s%1-%2").arg(t % 10).arg(t % 20);
        c.transitions.push_back(tr);
    }
    for (int i = 0; i < 100; ++i) {
        Label l;
        // Padding to three digits makes text order match number order, with l009 before l010.
        l.id = QStringLiteral("l%1").arg(i, 3, 10, QLatin1Char('0'));
        l.name = QStringLiteral("Label %1").arg(i);
        c.labels.push_back(l);
    }
    for (int f = 0; f < 50; ++f) {
        CustomFieldDef d;
        d.id = QStringLiteral("f%1").arg(f);
        d.name = QStringLiteral("Field %1").arg(f);
        d.kind = CustomFieldKind::multiSelect;
        d.position = f;
        // Option ids start again at o0 for each field, so they are unique only within it. The 50
        // fields hold 5000 options together.
        for (int o = 0; o < 100; ++o)
            d.options.push_back(CustomFieldOption{QStringLiteral("o%1").arg(o), QStringLiteral("Option %1").arg(o), std::nullopt});
        c.fields.push_back(d);
    }
    // containerOf signs in the same id, which is what makes the current user an admin of this
    // project; the two must stay equal.
    ProjectAdmin me;
    me.userId = QStringLiteral("me");
    c.admins = {me};
    c.adminIds = {me.userId};
    return repo;
}

// Replaces the repository, connectivity, organisation and user with fixed values, with no
// organisation chosen. The converted pointer shares ownership, so the container and the benchmark
// work on the same repository object.
std::unique_ptr<ProviderContainer> containerOf(const std::shared_ptr<LargeRepository> &repo) {
    std::vector<ProviderOverride> o;
    o.push_back(projectRepositoryProvider.overrideWithValue(std::shared_ptr<ProjectRepository>(repo)));
    o.push_back(connectivityProvider.overrideWithValue(ConnectivityState::online));
    o.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>()));
    o.push_back(currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("me"))));
    return std::make_unique<ProviderContainer>(std::move(o));
}

// Layout requests are posted events that would otherwise wait for the event loop. Delivering them
// to every object first and then running the queue puts the layout work inside the lap that caused
// it.
void settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
}

// Each pass builds a new window and tab over the shared repository and container. The lap is
// declared before the window and so outlives it: the window, and the tab it owns, are torn down
// before the lap object goes. Only hiding the window is paused.
void BM_SettingsTabFirstLayout(benchmark::State &state) {
    const auto repo = largeRepository();
    const auto container = containerOf(repo);
    test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        QWidget window;
        L10nScope::install(&window, ResolvedLocale{});
        window.resize(1000, 900);
        auto *tab = new projects::ProjectSettingsTab(*container, QStringLiteral("c"), QStringLiteral("p"), &window);
        tab->resize(1000, 900);
        window.show();
        settle();
        benchmark::DoNotOptimize(tab->builds());
        laps.pause();
        window.hide();
        laps.resume();
    }
}
// A fixed count keeps the library from adding passes to fill its minimum time, as each pass builds
// a whole window.
BENCHMARK(BM_SettingsTabFirstLayout)->Unit(benchmark::kMillisecond)->Iterations(20);

// The window is built, shown and settled once before the loop, so the laps hold only the update.
// The changes are made in a local copy and handed straight to the tab, which leaves the
// repository's configuration as it was.
void BM_SettingsTabRebuildAfterOneLabel(benchmark::State &state) {
    const auto repo = largeRepository();
    const auto container = containerOf(repo);
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    window.resize(1000, 900);
    auto *tab = new projects::ProjectSettingsTab(*container, QStringLiteral("c"), QStringLiteral("p"), &window);
    tab->resize(1000, 900);
    window.show();
    settle();
    ProjectConfig config = repo->config;
    int n = 0;
    test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        // The counter gives a new name on each pass, Renamed 1, then Renamed 2, so the
        // configuration always differs from the one before.
        config.labels[5].name = QStringLiteral("Renamed %1").arg(++n);
        tab->setConfigForTest(config);
        settle();
    }
}
BENCHMARK(BM_SettingsTabRebuildAfterOneLabel)->Unit(benchmark::kMillisecond)->Iterations(30);

// Makes a fixed id in the form of a UUID, the kind as eight hex digits and n as twelve decimal
// ones: 2 and 19 give 00000002-0000-4000-8000-000000000019. Equal arguments give equal ids, which
// is how the moves below name their statuses.
QString benchUuid(int kind, int n) {
    return QStringLiteral("%1").arg(kind, 8, 16, QLatin1Char('0')) + QStringLiteral("-0000-4000-8000-") +
           QStringLiteral("%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Times the validation of one definition that passes it. The workflow and its moves are built, and
// turned into a definition, before the first lap.
void BM_ValidateWorkflow20Statuses420Moves(benchmark::State &state) {
    ProjectConfig c;
    Workflow w;
    w.id = benchUuid(1, 1);
    w.name = QStringLiteral("Delivery");
    w.restrictTransitions = true;
    c.workflows = {w};
    for (int i = 0; i < 20; ++i) {
        WorkflowStatus s;
        s.id = benchUuid(2, i);
        s.workflowId = w.id;
        s.name = QStringLiteral("Status %1").arg(i);
        s.position = i;
        s.isInitial = i == 0;
        // The first status is not started, the last is done and the 18 between are started.
        s.category = i == 0 ? WorkStatusCategory::notStarted : i == 19 ? WorkStatusCategory::done : WorkStatusCategory::started;
        c.statuses.push_back(s);
    }
    int n = 0;
    // A source of -1 stands for a move without one, which gives 20 moves; the 20 statuses then
    // lead to 19 others each, 380 more. The total of 400 is what the check below expects.
    for (int from = -1; from < 20; ++from)
        for (int to = 0; to < 20; ++to) {
            if (from == to) continue;
            WorkflowTransition t;
            t.id = benchUuid(3, n++);
            t.workflowId = w.id;
            if (from >= 0) t.fromStatusId = benchUuid(2, from);
            t.toStatusId = benchUuid(2, to);
            t.requiredFields = {QStringLiteral("assignee")};
            c.transitions.push_back(t);
        }
    c = ProjectConfig::ordered(c, {});
    const projects::WorkflowDefinition d = projects::WorkflowDraft::fromConfig(c, w.id).toDefinition();
    // A result from validateWorkflow counts as a fault in the set-up. SkipWithError then keeps the
    // loop from running, so no time is reported for the wrong work.
    if (d.transitions.size() != 400 || projects::validateWorkflow(d, c)) state.SkipWithError("unexpected set-up");
    test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        benchmark::DoNotOptimize(projects::validateWorkflow(d, c));
    }
}
BENCHMARK(BM_ValidateWorkflow20Statuses420Moves)->Unit(benchmark::kMicrosecond);

void BM_DesignerAllowEveryMove20Statuses(benchmark::State &state) {
    const auto repo = largeRepository();
    // Ties a project type to w0, the workflow opened below. The configuration is changed before
    // the container exists, so the designer's first read already sees it.
    ProjectType pt;
    pt.typeId = QStringLiteral("t");
    pt.workflowId = QStringLiteral("w0");
    repo->config.projectTypes = {pt};
    for (WorkflowTransition &t : repo->config.transitions) t.fromStatusId.reset();
    const auto container = containerOf(repo);
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    window.resize(1200, 900);
    auto *designer = projects::openWorkflowDesigner(&window, *container, QStringLiteral("c"), QStringLiteral("p"),
                                                    QStringLiteral("w0"));
    window.show();
    settle();
    test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        // Paused at once, so reloading and its layout stay out of the time. Without the reload,
        // later passes would edit a draft that already allows every move.
        laps.pause();
        designer->reload();
        settle();
        laps.resume();
        designer->edit([](const projects::WorkflowDraft &d) { return d.allowEveryMove(); });
        settle();
    }
    // Twenty statuses with 19 targets each make 380 moves, the least a full draft can hold. The
    // draft read here is the one left by the last pass.
    if (designer->draft()->transitions().size() < 380) state.SkipWithError("moves missing");
}
BENCHMARK(BM_DesignerAllowEveryMove20Statuses)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
