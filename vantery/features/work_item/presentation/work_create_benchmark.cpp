// The create form of a project with 50 custom fields: from the open to the first paint with
// every field shown, the project and its configuration read from an encrypted organisation
// database on its worker.

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>

#include "tests/support/bench_org_db.h"
#include "tests/support/bench_percentiles.h"
#include "tests/support/bench_work_items.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work_item/presentation/work_create_form.h"
#include "vantery/l10n/l10n_scope.h"

namespace {

using namespace vantery;
using namespace vantery::work;

// The count appears in the benchmark's name too, so the two change together.
constexpr int kFields = 50;

// BenchOrgDb takes this as its seeding step. The project, one type and one workflow with three
// statuses are the least the form needs to have a type chosen and a status list to draw.
QCoro::Task<void> seedProject(local_db::OrgDatabase &db) {
    QStringList sql{
        QStringLiteral("INSERT INTO projects (id, org_id, channel_id, key) VALUES ('p-00', 'org', 'c-00', 'ENG')"),
        QStringLiteral("INSERT INTO work_item_types (id, name) VALUES ('task', 'Task')"),
        QStringLiteral("INSERT INTO project_types (id, project_id, type_id, workflow_id) VALUES ('pt', 'p-00', 'task', 'wf')"),
        QStringLiteral("INSERT INTO workflows (id, project_id) VALUES ('wf', 'p-00')"),
        QStringLiteral("INSERT INTO workflow_statuses (id, project_id, workflow_id, name, category, position, is_initial) "
                       "VALUES ('s1', 'p-00', 'wf', 'To do', 'not_started', 0, 1), "
                       "('s2', 'p-00', 'wf', 'Doing', 'started', 1, 0), ('s3', 'p-00', 'wf', 'Done', 'done', 2, 0)"),
    };
    // Every kind of field, a fifth of them required.
    const char *kinds[] = {"text", "number", "date", "single_select", "multi_select", "member", "url", "checkbox"};
    // The number i serves as id suffix, name suffix and position. Kinds repeat every eight fields
    // and each fifth field is required: field 10 is a "date" (10 % 8 = 2) and required (10 % 5 =
    // 0), and ten of the fifty are required in all.
    for (int i = 0; i < kFields; ++i)
        sql << QStringLiteral("INSERT INTO custom_field_defs (id, project_id, name, kind, options, required_on_create, position) "
                              "VALUES ('f%1', 'p-00', 'Field %1', '%2', '[{\"id\":\"o1\",\"label\":\"One\"},{\"id\":\"o2\",\"label\":\"Two\"}]', %3, %1)")
                   .arg(i)
                   .arg(QString::fromLatin1(kinds[i % 8]))
                   .arg(i % 5 == 0 ? 1 : 0);
    for (const QString &s : sql) {
        auto step = db.customStatement(s);
        co_await std::move(step);
    }
    auto items = test::seedBenchWorkItems(db, 100, 1);
    co_await std::move(items);
}

// Each round opens a new dialog, waits until the form is ready and paints it. The local timer
// stops before the teardown, so the reported percentiles hold the opening alone.
void BM_CreateFormWithFiftyFieldsOpens(benchmark::State &state) {
    test::BenchOrgDb f(seedProject);
    std::vector<ProviderOverride> o = test::benchWorkOverrides(f);
    // The member directory is not what is measured: an empty one, without a backend.
    o.push_back(orgMembersProvider.overrideWith(
        [](Ref &, const QString &) { return std::make_shared<OrgMembersController>(); }));
    ProviderContainer container(std::move(o));
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    window.resize(1440, 900);
    window.show();
    WorkCreatePreset full;
    full.statusId = QStringLiteral("s2");  // opens with every field shown
    std::vector<double> micros;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QDialog *dialog = showWorkCreate(&window, container, QStringLiteral("p-00"), full, [](std::optional<WorkCreated>) {});
        auto *form = dialog->findChild<WorkCreateForm *>();
        // Readiness needs the project, its configuration and a chosen type, which arrive through
        // the event loop, so events are pumped until then.
        test::processUntil([form] { return form->isReady(); });
        // grab() lays out and paints the dialog before it returns, so the paint falls inside the
        // measured time.
        benchmark::DoNotOptimize(dialog->grab());
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        state.PauseTiming();
        // No title was typed, so reject() closes at once instead of asking whether to drop the
        // item.
        dialog->reject();
        QCoreApplication::processEvents();
        // The dialog deletes itself on close through a deferred delete, which processEvents() does
        // not carry out here; without this line closed dialogs would pile up over the forty
        // rounds.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    test::reportPercentiles(state, micros);
}
BENCHMARK(BM_CreateFormWithFiftyFieldsOpens)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

int main(int argc, char **argv) {
    // Qt reads the platform when QApplication is constructed, so this must come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
