// Frame to injected event under real timers: the latency of pointer moves arriving at 250 a
// second, and the reliable queue while keys arrive at 60 a second. Run under an X display
// with a window manager (xvfb-run sh -c 'openbox & sleep 1; remote_control_benchmark') to
// inject through XTEST; without one a recording platform stands in.

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include "tests/support/bench_percentiles.h"
#include "vantery/features/remote_control/platform/linux/x11_host_platform.h"
#include "vantery/features/remote_control/tests/fake_host.h"

namespace vantery::remote_input {
namespace {

// Forwards to a platform and notes when each injection returned.
class TimedPlatform final : public HostPlatform, InputInjector {
public:
    explicit TimedPlatform(std::shared_ptr<HostPlatform> inner) : _inner(std::move(inner)) {}
    // The session is handed this object as its injector, so its calls pass through the overrides
    // below before reaching the inner platform.
    InputInjector &injector() override { return *this; }
    SurfaceResolver &surfaces() override { return _inner->surfaces(); }
    LocalActivityMonitor &localActivity() override { return _inner->localActivity(); }
    SecureContextProbe &secureContext() override { return _inner->secureContext(); }
    std::optional<HostUnavailableReason> checkAvailable() override { return _inner->checkAvailable(); }
    PeerPlatform platform() const override { return _inner->platform(); }

    InjectResult movePointer(QPointF p, const std::set<PointerButton> &held) override {
        const InjectResult r = _inner->injector().movePointer(p, held);
        // Looked up after the inner call, so the time includes the injection itself, whatever its
        // result. The match is on exact doubles; a move to a point that was never registered adds
        // no sample.
        if (auto it = sentAtByPoint.find({p.x(), p.y()}); it != sentAtByPoint.end())
            latencyUs.push_back(double(clock.nsecsElapsed() - it->second) / 1000.0);
        return r;
    }
    InjectResult pointerButton(QPointF p, PointerButton b, int c, bool d) override {
        return note(_inner->injector().pointerButton(p, b, c, d));
    }
    InjectResult wheel(QPointF p, int dx, int dy, WheelUnit u) override {
        return note(_inner->injector().wheel(p, dx, dy, u));
    }
    InjectResult key(std::int64_t usage, bool down, bool repeat) override {
        return note(_inner->injector().key(usage, down, repeat));
    }
    InjectResult text(const QString &t) override { return note(_inner->injector().text(t)); }

    // Filled by everything except moves, in call order. run() pairs entries with frames by index,
    // so a key run must send nothing else that injects.
    std::vector<qint64> injectedAtNs;
    std::map<std::pair<double, double>, qint64> sentAtByPoint;  // moves: by the point they map to
    std::vector<double> latencyUs;
    // Send and injection times are both read from this clock, which has to be started before the
    // first frame.
    QElapsedTimer clock;

private:
    InjectResult note(InjectResult r) {
        // The argument was evaluated before this body ran, so the stamp falls after the inner call
        // returned. Failed injections are stamped too.
        injectedAtNs.push_back(clock.nsecsElapsed());
        return r;
    }
    std::shared_ptr<HostPlatform> _inner;
};

std::shared_ptr<HostPlatform> basePlatform() {
    if (auto x11 = makeLinuxHostPlatform({[] { return std::optional(LoginSessionState{true, false}); }})) return x11;
    return std::make_shared<test::FakePlatform>();
}

// Sends `count` frames, one every `intervalMs`, through a live session; answers per frame
// the time from its arrival to its injection (µs) and the deepest the queue got.
std::pair<std::vector<double>, int> run(int count, int intervalMs, bool keys) {
    auto platform = std::make_shared<TimedPlatform>(basePlatform());
    platform->clock.start();
    auto link = std::make_shared<test::FakeLink>();
    link->open = true;
    auto session = ControlSession::create(link, {}, {}, platform, SharedSurface::rectangle(QRectF(0, 0, 800, 600)));
    // Encoded only now because the nonce and tag come from the session. It takes number 1; the
    // first timed frame takes 2.
    link->reliable.emit(encodeMessage(Hello{1, session->nonce(), PeerPlatform::linuxDesktop, 0}, session->sessionTag()));
    std::vector<qint64> sentAt;
    int maxQueue = 0;
    std::int64_t seq = 1;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QEventLoop loop;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // With 500 frames this is tick 501: nothing more is sent, and the loop runs another 50 ms
        // so that late injections still count.
        if (int(sentAt.size()) == count) {
            timer.stop();
            QTimer::singleShot(50, &loop, &QEventLoop::quit);
            return;
        }
        sentAt.push_back(platform->clock.nsecsElapsed());
        ++seq;
        if (keys) {
            // The size already includes this frame, so odd frames press and even ones release. An
            // even count, such as 300, ends on a release.
            const bool down = sentAt.size() % 2 == 1;
            link->reliable.emit(encodeMessage(KeyMessage{seq, 0x70004, down ? KeyAction::down : KeyAction::up, 0},
                                              session->sessionTag()));
        } else {
            // 97 is odd, so x does not repeat within 65536 frames; a repeated point would
            // overwrite an earlier send time. For 500 frames seq runs from 2 to 501 and x from 194
            // to 48597.
            const int x = int(seq * 97 % 65536), y = int(seq * 31 % 65536);
            // Must equal the surface given to the session, or the injected points would miss their
            // keys.
            const QRectF r(0, 0, 800, 600);
            const QPointF p = clampToSurface(mapNormalizedPoint(x, y, r), r);
            // Stored before the emit, since an injection made during it would otherwise find no
            // entry.
            platform->sentAtByPoint[{p.x(), p.y()}] = sentAt.back();
            link->unreliable.emit(encodeMessage(PointerMove{seq, 0, x, y, 0, seq}, session->sessionTag()));
        }
        maxQueue = std::max(maxQueue, session->queued());
    });
    timer.start(intervalMs);
    loop.exec();
    std::vector<double> latency = platform->latencyUs;
    if (keys) {  // keys are never coalesced: the n-th injection is the n-th frame's
        // If fewer keys were injected than sent, the unmatched frames are left out. A frame sent
        // at 16,000,000 ns and injected at 16,250,000 ns gives 250 µs.
        const size_t n = std::min(sentAt.size(), platform->injectedAtNs.size());
        for (size_t i = 0; i < n; ++i) latency.push_back(double(platform->injectedAtNs[i] - sentAt[i]) / 1000.0);
    }
    // Printed before stop(), so it shows the state the run itself ended in.
    if (latency.empty()) std::fprintf(stderr, "nothing injected: %s\n", qPrintable(session->state().toString()));
    session->stop();
    return {latency, maxQueue};
}

void BM_MovesAt250PerSecond(benchmark::State &state) {
    std::vector<double> all;
    for (auto _ : state) {
        auto [latency, queue] = run(500, 4, false);
        all.insert(all.end(), latency.begin(), latency.end());
        state.counters["injected"] = double(latency.size());
    }
    vantery::test::reportPercentiles(state, all);
}
// One iteration already lasts about two seconds (500 frames, 4 ms apart). Real time is reported
// because the thread mostly waits in the event loop.
BENCHMARK(BM_MovesAt250PerSecond)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KeysAt60PerSecond(benchmark::State &state) {
    std::vector<double> all;
    int deepest = 0;
    for (auto _ : state) {
        auto [latency, queue] = run(300, 16, true);
        all.insert(all.end(), latency.begin(), latency.end());
        deepest = std::max(deepest, queue);
    }
    state.counters["max_queue"] = deepest;
    vantery::test::reportPercentiles(state, all);
}
BENCHMARK(BM_KeysAt60PerSecond)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vantery::remote_input

int main(int argc, char **argv) {
    // The timers and event loop in run() need the application object, so it comes before any
    // benchmark.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
