/*
 * Picks the simulcast layer in which each remote video is received, and the layers of the local
 * video that keep being sent. Views report tile sizes to a controller, which combines them per
 * track through chooseLayer() and calls back when the preference changes. For sending,
 * layersToSend() turns the watchers' requests into a set of rids, and a pauser takes such a set,
 * resuming layers at once and pausing them late. Layers are handled from largest to smallest, so a
 * lower index means a bigger picture.
 */
#include "vantery/features/calls/media/layer_selection.h"

#include <cmath>

namespace vantery::calls {

bool TileDemand::needsVideo() const {
    return visible && std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0;
}

TileDemand TileDemand::fromLogicalSize(double width, double height, bool visible, double ratio) {
    // The result is in the unit that is compared with layer heights: 320x180 at a ratio of 2 asks
    // for 640x360.
    return {width * ratio, height * ratio, visible};
}

QString TileDemand::text() const {
    return QStringLiteral("TileDemand(%1x%2%3)").arg(width, 0, 'f', 0).arg(height, 0, 'f', 0).arg(visible ? QString() : QStringLiteral(", hidden"));
}

QString LayerPreference::text() const {
    return rid ? QStringLiteral("LayerPreference(") + *rid + u')' : QStringLiteral("LayerPreference.paused");
}

namespace {
// Walks up from the smallest layer to the first whose height, stretched by the tolerance, covers
// the tile. With heights 720, 360 and 180 and tolerance 1.5, a need of 300 passes over 180 (270)
// and takes 360 (540). If none is enough, the largest is used.
int lowestCovering(const TileDemand &demand, const SimulcastLadder &ladder, double tolerance) {
    for (int i = int(ladder.specs.size()) - 1; i >= 0; --i) {
        const SimulcastLayerSpec &s = ladder.specs[i];
        // Turns the tile's width into a height at this layer's proportions, so the more demanding
        // side decides: 640 wide against a 320x180 layer needs 360.
        const double fromWidth = s.width == 0 ? 0 : demand.width * s.height / s.width;
        const double needed = std::max(demand.height, fromWidth);
        if (s.height * tolerance >= needed) return i;
    }
    return 0;
}
}  // namespace

LayerPreference chooseLayer(const TileDemand &demand, const SimulcastLadder &ladder, const std::optional<QString> &currentRid,
                            const LayerSelectionOptions &options) {
    if (!demand.needsVideo() || ladder.specs.isEmpty()) return {};
    const int j = lowestCovering(demand, ladder, options.upscaleTolerance);
    const std::optional<int> current = currentRid ? ladder.rankOf(*currentRid) : std::nullopt;
    if (!current || j < *current) return {ladder.specs[j].rid};
    // Going down uses a smaller tolerance, so a tile near a limit does not flip back and forth.
    // With 1.5 and a margin of 0.15 it is 1.275: a 180 layer is left above 270 but taken again
    // only at 229.5 or less.
    const int i = lowestCovering(demand, ladder, options.upscaleTolerance * (1 - options.downgradeMargin));
    // The stricter test may point at a larger layer than the current one; max() turns that into
    // staying put.
    return {ladder.specs[std::max(i, *current)].rid};
}

LayerSelectionController::LayerSelectionController(ChangeFn onChange, std::shared_ptr<TimerFactory> timers, LayerSelectionOptions options)
    : _onChange(std::move(onChange)), _timers(std::move(timers)), _options(options) {}

LayerSelectionController::~LayerSelectionController() { dispose(); }

LayerSelectionController::Subscription &LayerSelectionController::subscriptionFor(const QString &trackId) {
    auto &s = _subscriptions[trackId];
    if (!s) {
        // The h720() ladder serves until setLadder() replaces it. The new serial tells this
        // subscription from an earlier one with the same track id.
        s = std::make_shared<Subscription>();
        s->ladder = SimulcastLadder::h720();
        s->serial = _nextSerial++;
    }
    return *s;
}

void LayerSelectionController::setLadder(const QString &trackId, const SimulcastLadder &ladder) {
    if (_disposed) return;
    const bool existed = _subscriptions.contains(trackId);
    Subscription &s = subscriptionFor(trackId);
    if (!existed) {
        s.ladder = ladder;
        return;
    }
    if (s.ladder == ladder) return;
    s.ladder = ladder;
    evaluate(trackId);
}

void LayerSelectionController::reportDemand(const QString &trackId, const void *viewKey, const TileDemand &demand) {
    if (_disposed) return;
    Subscription &s = subscriptionFor(trackId);
    for (auto &entry : s.demands) {
        if (entry.first != viewKey) continue;
        if (entry.second == demand) return;
        entry.second = demand;
        evaluate(trackId);
        return;
    }
    s.demands.append({viewKey, demand});
    evaluate(trackId);
}

void LayerSelectionController::removeView(const QString &trackId, const void *viewKey) {
    if (_disposed || !_subscriptions.contains(trackId)) return;
    Subscription &s = *_subscriptions[trackId];
    const auto before = s.demands.size();
    s.demands.removeIf([&](const auto &e) { return e.first == viewKey; });
    // Losing the last view makes desired() return paused, but evaluate() debounces that, so a view
    // replaced in time causes no pause.
    if (s.demands.size() != before) evaluate(trackId);
}

void LayerSelectionController::removeSubscription(const QString &trackId) { _subscriptions.remove(trackId); }

void LayerSelectionController::dispose() {
    _disposed = true;
    _subscriptions.clear();
}

// The most demanding view wins. Ranks are indexes into the ladder, so views at ranks 2 and 0 give
// rank 0; if no view needs video, the result is paused.
LayerPreference LayerSelectionController::desired(const Subscription &s) const {
    const std::optional<QString> currentRid = s.current ? s.current->rid : std::nullopt;
    std::optional<int> best;
    for (const auto &[key, demand] : s.demands) {
        const LayerPreference p = chooseLayer(demand, s.ladder, currentRid, _options);
        if (!p.rid) continue;
        const std::optional<int> rank = s.ladder.rankOf(*p.rid);
        if (rank && (!best || *rank < *best)) best = rank;
    }
    if (!best) return {};
    return {s.ladder.specs[*best].rid};
}

void LayerSelectionController::evaluate(const QString &trackId) {
    Subscription &s = *_subscriptions[trackId];
    if (!s.current && s.demands.isEmpty()) return;
    const LayerPreference want = desired(s);
    // A first preference and a return from paused skip the debounce, which would keep a visible
    // tile empty for longer.
    if (!s.current || (!s.current->rid && want.rid)) {
        s.timer.reset();
        s.pending.reset();
        s.current = want;
        _onChange(trackId, want);
        return;
    }
    if (want == *s.current) {
        s.timer.reset();
        s.pending.reset();
        return;
    }
    // The same change is already waiting. Restarting its timer on each step of a resize would put
    // the change off until the resizing ends.
    if (s.pending == want && s.timer && s.timer->isActive()) return;
    s.pending = want;
    // The lambda carries the serial instead of a reference, as the subscription may be removed, or
    // replaced under the same id, before the timer fires.
    const quint64 serial = s.serial;
    s.timer = _timers->oneShot(_options.debounce, [this, trackId, serial] { fire(trackId, serial); });
}

void LayerSelectionController::fire(const QString &trackId, quint64 serial) {
    if (_disposed) return;
    const auto it = _subscriptions.find(trackId);
    if (it == _subscriptions.end() || (*it)->serial != serial) return;
    Subscription &s = **it;
    s.pending.reset();
    const LayerPreference want = desired(s);
    if (s.current && want == *s.current) return;
    s.current = want;
    _onChange(trackId, want);
}

QSet<QString> layersToSend(const QStringList &configured, const QStringList &active, const QList<std::optional<QString>> &demands,
                           int minActiveLayers) {
    if (active.isEmpty()) return {};
    qsizetype start = demands.isEmpty() ? active.size() : active.size();
    for (const std::optional<QString> &d : demands) {
        // A watcher with no rid, or one that is not configured, stays at index 0 and so keeps
        // every active layer. A configured but inactive rid needs just the last one. With active
        // f, h, q, a request for h gives index 1 and the result h, q.
        qsizetype index = 0;
        if (d && active.contains(*d)) index = active.indexOf(*d);
        else if (d && configured.contains(*d)) index = active.size() - 1;
        start = std::min(start, index);
    }
    // Keeps at least minActiveLayers, counted from the small end; a minimum above the active count
    // goes negative here and is raised to 0 next.
    start = std::min<qsizetype>(start, active.size() - minActiveLayers);
    start = std::max<qsizetype>(start, 0);
    QSet<QString> out;
    for (qsizetype i = start; i < active.size(); ++i) out.insert(active[i]);
    return out;
}

LayerPauser::LayerPauser(std::shared_ptr<TimerFactory> timers, std::function<qint64()> nowMs, ApplyFn apply,
                         std::function<void(const QSet<QString> &)> onChange, LayerPausingOptions options)
    : _timers(std::move(timers)), _nowMs(std::move(nowMs)), _apply(std::move(apply)), _onChange(std::move(onChange)), _options(options) {
    _runner = std::make_unique<CoalescingRunner>([this]() -> QCoro::Task<void> {
        QCoro::Task<void> applying = _apply(_paused);
        co_await std::move(applying);
    });
}

void LayerPauser::update(const QSet<QString> &all, const QSet<QString> &needed) {
    if (_disposed) return;
    const QSet<QString> unneeded = QSet<QString>(all).subtract(needed);
    // Layers needed again leave the paused set here and resume without delay. Newly unneeded ones
    // only start their wait below, and those already waiting keep their first time.
    QSet<QString> next = QSet<QString>(_paused).intersect(unneeded);
    for (const QString &rid : needed) _pending.remove(rid);
    const qint64 now = _nowMs();
    for (const QString &rid : unneeded)
        if (!next.contains(rid) && !_pending.contains(rid)) _pending.insert(rid, now);
    apply(next);
    reschedule();
}

void LayerPauser::reschedule() {
    _timer.reset();
    if (_pending.isEmpty()) return;
    qint64 earliest = std::numeric_limits<qint64>::max();
    for (const qint64 at : _pending) earliest = std::min(earliest, at);
    // One timer serves all waiting layers. With times 1000 and 3000 and a delay of 5000 it is due
    // at 6000, then onTimer() sets it again for 8000.
    const qint64 delay = std::max<qint64>(0, earliest + _options.pauseDelay.count() - _nowMs());
    _timer = _timers->oneShot(std::chrono::milliseconds(delay), [this] { onTimer(); });
}

void LayerPauser::onTimer() {
    if (_disposed) return;
    const qint64 now = _nowMs();
    QSet<QString> next = _paused;
    for (auto it = _pending.begin(); it != _pending.end();) {
        if (it.value() + _options.pauseDelay.count() <= now) {
            next.insert(it.key());
            it = _pending.erase(it);
        } else {
            ++it;
        }
    }
    apply(next);
    reschedule();
}

void LayerPauser::apply(QSet<QString> next) {
    if (next == _paused) return;
    _paused = std::move(next);
    if (_onChange) _onChange(_paused);
    _runner->run();
}

void LayerPauser::resumeAll() {
    _pending.clear();
    _timer.reset();
    apply({});
}

// Stops further pausing but resumes nothing: _paused keeps its last value.
void LayerPauser::dispose() {
    _disposed = true;
    _timer.reset();
    _pending.clear();
}

}  // namespace vantery::calls
