// The in-call view at four people (three others and oneself in the grid): the work of one
// frame in which something changes, as a call has every few hundred ms (the speaker moves, a
// microphone is muted), from the change to the window painted. The frame budget is 16 ms.

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtWidgets/QApplication>

#include <algorithm>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/calls/presentation/call_stage.h"
#include "vantery/features/calls/presentation/in_call_view.h"
#include "vantery/features/calls/tests/fake_video_call.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::calls {
namespace {

using fakes::person;

void BM_InCallViewFrameAtFourPeople(benchmark::State &state) {
    QWidget host;
    host.resize(1280, 800);
    L10nScope::install(&host, ResolvedLocale{});
    auto time = std::make_shared<vantery::test::FakeTime>();
    auto call = std::make_shared<fakes::FakeVideoCall>();
    auto provider = std::make_shared<fakes::FakeVideoProvider>();
    InCallView::Actions actions;
    actions.hangUp = [] {};
    actions.retryMedia = [] {};
    auto *view = new InCallView(QStringLiteral("call-1"), provider, actions, time, &host);
    view->setGeometry(host.rect());
    view->setTitle(QStringLiteral("Design sync"));
    AppTheme::applyTo(view, AppTheme::dark());
    host.show();
    view->setCall(call);
    QList<VideoParticipant> others{person(QStringLiteral("ben"), false), person(QStringLiteral("cy"), false),
                                   person(QStringLiteral("dee"), false)};
    call->setParticipants(others);
    vantery::test::drainEvents();
    if (view->stage()->arrangement() != CallStageView::Arrangement::grid) {
        state.SkipWithError("four people are not in the grid");
        return;
    }
    QPixmap frame(host.size());
    std::vector<double> ms;
    int i = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        // Each frame one change: the speaker moves on, and every third frame a microphone flips.
        call->setActiveSpeakers({others[i % 3].participantId});
        if (i % 3 == 0) {
            others[1].microphone = others[1].microphone ? std::nullopt : std::optional(fakes::track(others[1].participantId, VideoTrackSource::Microphone));
            call->setParticipants(others);
        }
        vantery::test::drainEvents();
        host.render(&frame);
        ms.push_back(t.nsecsElapsed() / 1e6);
        ++i;
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * (ms.size() - 1) + 0.5))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = ms.back();
    state.counters["over_16ms"] = static_cast<double>(std::count_if(ms.begin(), ms.end(), [](double v) { return v > 16.0; }));
}
BENCHMARK(BM_InCallViewFrameAtFourPeople)->Iterations(600)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vantery::calls

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
