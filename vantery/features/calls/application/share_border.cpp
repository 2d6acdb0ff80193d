/*
 * Picks at most one shared window out of the calls' shares and keeps the channel's frame in step
 * with it. Changes to the shares, the seed colour or the step-aside set lead to reconcile(), which
 * works out the wanted frame, records it at once and queues a channel call only when something
 * differs. drain() runs those calls one at a time, and the jobs check the recorded wish, which may
 * have moved on while they waited. The controller must be owned by a shared_ptr, since reconcile()
 * and drain() take weak and shared handles to it.
 */
#include "vantery/features/calls/application/share_border.h"

#include <QtGui/QColor>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/auth/application/sign_out_hooks.h"
#include "vantery/features/calls/application/call_controller.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery::calls {

void ShareBorderStepAside::set(const QString &callId, bool on) {
    const bool changed = on ? !_calls.contains(callId) : _calls.contains(callId);
    if (!changed) return;
    if (on) {
        _calls.insert(callId);
    } else {
        _calls.remove(callId);
    }
    // Iterates over a copy, so a listener may add or remove listeners without invalidating the
    // loop.
    const auto listeners = _listeners;
    for (const auto &[id, fn] : listeners) fn();
}

int ShareBorderStepAside::addListener(std::function<void()> listener) {
    const int id = _nextId++;
    _listeners.emplace_back(id, std::move(listener));
    return id;
}

void ShareBorderStepAside::removeListener(int id) {
    std::erase_if(_listeners, [id](const auto &l) { return l.first == id; });
}

ShareBorderController::ShareBorderController(std::shared_ptr<ShareBorderChannel> channel,
                                             std::shared_ptr<ShareBorderStepAside> stepAside)
    : _channel(std::move(channel)), _stepAside(std::move(stepAside)), _idle(Completion::done()) {
    if (_stepAside) {
        // The lambda holds a bare `this`, so the listener has to be removed before the controller
        // dies; dispose() and the destructor both do it.
        _stepAsideListener = _stepAside->addListener([this] { reconcile(); });
    }
}

ShareBorderController::~ShareBorderController() {
    // After dispose() the id is 0, which matches no listener because ids start at 1.
    if (_stepAside) _stepAside->removeListener(_stepAsideListener);
}

// Weighs the colour channels as stored, without undoing gamma, and picks black above 0.5, white
// otherwise. For 0xFF7318A7 the sum is about 0.096 + 0.067 + 0.047 = 0.21, so the outline is
// white.
quint32 ShareBorderController::contrastingOutline(quint32 color) {
    const QColor c = QColor::fromRgba(color);
    const double luminance = 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
    return luminance > 0.5 ? 0xFF000000u : 0xFFFFFFFFu;
}

void ShareBorderController::update(const QString &callId, std::optional<VideoSharedScreen> screen) {
    if (_disposed) return;
    // After forgetAll() a repeated update for the same source is ignored. With c1 forgotten on w5,
    // update(c1, w5) stops here, while w7 or nullopt goes on and clears the entry, after which w5
    // counts again.
    if (screen && _forgotten.value(callId, QStringLiteral("\x01")) == screen->sourceId) return;
    _forgotten.remove(callId);
    const auto at = std::find_if(_shares.begin(), _shares.end(), [&](const auto &s) { return s.first == callId; });
    if (!screen) {
        if (at != _shares.end()) _shares.erase(at);
    } else if (at != _shares.end() && at->second.sourceId == screen->sourceId) {
        // The same source keeps its place in the order; only its details are refreshed. A new
        // source goes to the end and becomes the newest.
        at->second = *screen;
    } else {
        if (at != _shares.end()) _shares.erase(at);
        _shares.append({callId, *screen});
    }
    reconcile();
}

void ShareBorderController::setSeed(quint32 color) {
    if (color == _seed) return;
    _seed = color;
    reconcile();
}

void ShareBorderController::reconcile() {
    if (_disposed) return;
    std::optional<QString> target;
    // Newest share first; screens, windows that allow no frame and calls that step aside are
    // passed over, so an older window can get the frame back.
    for (auto it = _shares.crbegin(); it != _shares.crend(); ++it) {
        const VideoSharedScreen &s = it->second;
        if (s.sourceType != VideoSharedScreen::SourceType::Window || !s.allowsFrame) continue;
        if (_stepAside && _stepAside->contains(it->first)) continue;
        target = s.sourceId;
        break;
    }
    std::weak_ptr<ShareBorderController> weak = weak_from_this();
    auto channel = _channel;
    if (!target) {
        if (!_shownSource) return;
        // The wish is cleared before the hide has run, so another reconcile() in the meantime
        // queues no second hide.
        _shownSource.reset();
        _shownColors.reset();
        enqueue([weak, channel]() -> QCoro::Task<void> {
            auto t = channel->hide();
            co_await std::move(t);
            // If a new source was wanted during the hide, the show queued behind it sets the flag
            // instead.
            if (auto self = weak.lock(); self && !self->_shownSource) self->_shown = false;
        });
        return;
    }
    // Forces full opacity: a seed of 0x007318A7 becomes 0xFF7318A7.
    const quint32 color = _seed | 0xFF000000u;
    const std::pair<quint32, quint32> colors{color, contrastingOutline(color)};
    if (_shownSource == target) {
        if (_shownColors == colors) return;
        _shownColors = colors;
        const QString source = *target;
        enqueue([weak, channel, colors, source]() -> QCoro::Task<void> {
            auto self = weak.lock();
            // Checked when the job's turn comes: by then the frame may be meant for another
            // source, or the show before it may have drawn nothing.
            if (!self || self->_shownSource != source || !self->_shown) co_return;
            auto t = channel->setColors(colors.first, colors.second);
            co_await std::move(t);
        });
        return;
    }
    // Recorded before the call runs, so a frame that could not be drawn is not tried again while
    // the target stays the same. A change of window queues a show with no hide in between.
    _shownSource = target;
    _shownColors = colors;
    const QString source = *target;
    enqueue([weak, channel, colors, source]() -> QCoro::Task<void> {
        auto t = channel->show(colors.first, colors.second, source);
        const bool drawn = co_await std::move(t);
        auto self = weak.lock();
        if (self && self->_shownSource == source) {
            self->_shown = drawn;
            if (!drawn) qDebug().noquote() << "calls: no frame around the shared window here";
        }
    });
}

void ShareBorderController::enqueue(std::function<QCoro::Task<void>()> job) {
    _queue.push_back(std::move(job));
    if (_draining) return;
    // Must be in place before drain() starts: with a channel that answers at once, drain() runs to
    // its end inside this call and finishes it.
    _idle = std::make_shared<Completion>();
    auto t = drain();
    Q_UNUSED(t);
}

QCoro::Task<void> ShareBorderController::drain() {
    _draining = true;
    // Keeps the controller alive until the queue is empty, so a hide queued by dispose() still
    // runs after the owner lets go.
    auto keep = shared_from_this();
    while (!_queue.empty()) {
        // The job stays in a local until it has finished, because a lambda coroutine reads its
        // captures from the closure, not from its own frame.
        auto job = std::move(_queue.front());
        _queue.erase(_queue.begin());
        try {
            auto t = job();
            co_await std::move(t);
        } catch (...) {
            logSafe(QStringLiteral("calls: the shared window frame failed"), std::current_exception());
        }
    }
    _draining = false;
    _idle->finish();
}

QCoro::Task<void> ShareBorderController::idle() {
    auto wait = waitFor(_idle);
    co_await std::move(wait);
}

QCoro::Task<void> ShareBorderController::forgetAll() {
    // Sources are noted before the list is cleared; update() needs them to turn away late repeats.
    for (const auto &[callId, screen] : std::as_const(_shares)) _forgotten.insert(callId, screen.sourceId);
    _shares.clear();
    reconcile();
    auto wait = idle();
    co_await std::move(wait);
}

void ShareBorderController::dispose() {
    if (_disposed) return;
    _shares.clear();
    // Has to come before _disposed is set, as reconcile() does nothing afterwards and the frame
    // would stay up.
    reconcile();
    _disposed = true;
    if (_stepAside) _stepAside->removeListener(_stepAsideListener);
    _stepAsideListener = 0;
}

// With this default, show answers false, so the controller's shown() stays false.
const Provider<std::shared_ptr<ShareBorderChannel>> shareBorderChannelProvider(
    QStringLiteral("shareBorderChannelProvider"),
    [](Ref &) -> std::shared_ptr<ShareBorderChannel> { return std::make_shared<NoShareBorderChannel>(); },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<ShareBorderStepAside>> shareBorderStepAsideProvider(
    QStringLiteral("shareBorderStepAsideProvider"), [](Ref &) { return std::make_shared<ShareBorderStepAside>(); },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<ShareBorderController>> shareBorderProvider(
    QStringLiteral("shareBorderProvider"),
    [](Ref &ref) {
        auto controller = std::make_shared<ShareBorderController>(ref.watch(shareBorderChannelProvider),
                                                                  ref.watch(shareBorderStepAsideProvider));
        // The frame takes the organisation's colour, now and when it changes.
        controller->setSeed(ref.read(orgThemeSeedProvider));
        ref.listen<QRgb>(orgThemeSeedProvider, [weak = std::weak_ptr<ShareBorderController>(controller)](const QRgb &seed) {
            if (auto c = weak.lock()) c->setSeed(seed);
        });
        // Signing out drops every frame before the session goes.
        auto hooks = ref.watch(signOutHooksProvider);
        const SignOutHooks::HookId hook =
            hooks ? hooks->add(SignOutHook([weak = std::weak_ptr<ShareBorderController>(controller)]() -> QCoro::Task<void> {
                // The strong handle lives across the await, so the controller cannot go away while
                // the hide is pending.
                if (auto c = weak.lock()) {
                    auto t = c->forgetAll();
                    co_await std::move(t);
                }
            }))
                  : 0;
        // This closure owns the controller until disposal; the hook and the colour listener hold
        // it weakly and so do not prolong its life.
        ref.onDispose([controller, hooks, hook] {
            if (hooks) hooks->remove(hook);
            controller->dispose();
        });
        return controller;
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::calls
