/*
 * Declares small value types that are compared by content, a controller for received layers and a
 * pauser for sent ones. Both classes get their timers from a TimerFactory and report through
 * callbacks, and after dispose() they ignore new demands and updates.
 */
#pragma once

// Which simulcast layer to receive for each remote video, from the sizes of the views that
// show it; and on the sending side, which layers must keep being sent.

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/features/calls/engine/coalescing_runner.h"
#include "vantery/features/calls/engine/track_types.h"

namespace vantery::calls {

// The defaulted equality lets reportDemand() drop a repeated size without evaluating the track
// again.
struct TileDemand {
    double width = 0;
    double height = 0;
    bool visible = true;
    bool needsVideo() const;
    static TileDemand fromLogicalSize(double width, double height, bool visible, double devicePixelRatio);
    bool operator==(const TileDemand &) const = default;
    QString text() const;
};

// A rid, or paused (none).
struct LayerPreference {
    std::optional<QString> rid;
    bool operator==(const LayerPreference &) const = default;
    QString text() const;
};

struct LayerSelectionOptions {
    // How far a layer may be stretched before a larger one is chosen: at 1.5, a layer 360 high
    // serves a need of up to 540.
    double upscaleTolerance = 1.5;
    // Share taken off the tolerance when stepping down: 1.5 * (1 - 0.15) = 1.275.
    double downgradeMargin = 0.15;
    // Delays changes away from a running layer, pausing included.
    std::chrono::milliseconds debounce{300};
};

LayerPreference chooseLayer(const TileDemand &demand, const SimulcastLadder &ladder, const std::optional<QString> &currentRid,
                            const LayerSelectionOptions &options = {});

class LayerSelectionController {
public:
    using ChangeFn = std::function<void(const QString &trackId, const LayerPreference &)>;
    LayerSelectionController(ChangeFn onChange, std::shared_ptr<TimerFactory> timers, LayerSelectionOptions options = {});
    ~LayerSelectionController();

    void setLadder(const QString &trackId, const SimulcastLadder &ladder);
    void reportDemand(const QString &trackId, const void *viewKey, const TileDemand &demand);
    void removeView(const QString &trackId, const void *viewKey);
    void removeSubscription(const QString &trackId);
    void dispose();

private:
    struct Subscription {
        SimulcastLadder ladder;
        // One entry per view. The pointer is only compared as a key and never dereferenced.
        QList<std::pair<const void *, TileDemand>> demands;
        // The preference last reported through the callback; unset until the first one, which
        // differs from a set value without a rid, meaning paused.
        std::optional<LayerPreference> current;
        // The change waiting for the timer. It serves to recognise a repeat; fire() works out the
        // preference afresh.
        std::optional<LayerPreference> pending;
        std::unique_ptr<Timer> timer;
        quint64 serial = 0;
    };
    Subscription &subscriptionFor(const QString &trackId);
    LayerPreference desired(const Subscription &s) const;
    void evaluate(const QString &trackId);
    void fire(const QString &trackId, quint64 serial);

    ChangeFn _onChange;
    std::shared_ptr<TimerFactory> _timers;
    LayerSelectionOptions _options;
    QHash<QString, std::shared_ptr<Subscription>> _subscriptions;
    quint64 _nextSerial = 1;
    bool _disposed = false;
};

// The rids that must keep being sent: the highest any watcher asks for, and every one below.
QSet<QString> layersToSend(const QStringList &configured, const QStringList &active, const QList<std::optional<QString>> &demands,
                           int minActiveLayers = 1);

struct LayerPausingOptions {
    bool enabled = false;
    bool reportDemand = true;
    // The pauser does not apply this minimum itself; it reads only pauseDelay from these options.
    int minActiveLayers = 1;
    std::chrono::milliseconds pauseDelay{5000};
};

// Pauses send layers unneeded for the pause delay. Unused while pausing is disabled.
class LayerPauser {
public:
    using ApplyFn = std::function<QCoro::Task<void>(QSet<QString>)>;
    LayerPauser(std::shared_ptr<TimerFactory> timers, std::function<qint64()> nowMs, ApplyFn apply,
                std::function<void(const QSet<QString> &)> onChange = {}, LayerPausingOptions options = {});
    const QSet<QString> &paused() const { return _paused; }
    void update(const QSet<QString> &all, const QSet<QString> &needed);
    void resumeAll();
    void dispose();

private:
    void apply(QSet<QString> next);
    void reschedule();
    void onTimer();
    std::shared_ptr<TimerFactory> _timers;
    std::function<qint64()> _nowMs;
    ApplyFn _apply;
    std::function<void(const QSet<QString> &)> _onChange;
    LayerPausingOptions _options;
    QSet<QString> _paused;
    // Maps a waiting rid to the _nowMs() time at which it was first found unneeded; it moves to
    // _paused once pauseDelay has passed.
    QHash<QString, qint64> _pending;
    std::unique_ptr<Timer> _timer;
    std::unique_ptr<CoalescingRunner> _runner;
    bool _disposed = false;
};

}  // namespace vantery::calls
