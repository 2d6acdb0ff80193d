/*
 * Keeps a live list of shareable displays and windows. start() subscribes to the capturer's events
 * and runs the first load(), which replaces the whole list and then starts a periodic update() on
 * the capturer. Between loads, the add, remove and change handlers edit a copy of the current
 * list. Loads and handlers alike go through publish(), which derives the permission hint and sets
 * one new state. Thumbnails and blank verdicts are cached by source id in remember().
 */
#include "vantery/features/calls/media/screen_source_picker.h"

#include "vantery/features/calls/engine/realtime_log.h"
#include "vantery/features/calls/media/thumbnail_check.h"

namespace vantery::calls {

using namespace std::chrono_literals;

namespace {
const auto &blankThumbnailsProblem() {
    // One object serves all calls, so states that repeat this hint hold the same pointer and stay
    // equal.
    static const auto p = std::make_shared<const ScreenCapturePermissionException>(
        QStringLiteral("Every screen thumbnail is empty or black: Screen Recording permission is probably missing."));
    return p;
}
const auto &noScreensProblem() {
    static const auto p = std::make_shared<const ScreenCapturePermissionException>(
        QStringLiteral("No screens were listed: Screen Recording permission is probably missing."));
    return p;
}
}  // namespace

QList<ScreenSource> ScreenPickerState::screens() const {
    QList<ScreenSource> out;
    for (const ScreenSource &s : sources)
        if (s.type == ScreenSourceType::screen) out.append(s);
    return out;
}

QList<ScreenSource> ScreenPickerState::windows() const {
    QList<ScreenSource> out;
    for (const ScreenSource &s : sources)
        if (s.type == ScreenSourceType::window) out.append(s);
    return out;
}

QString ScreenPickerState::text() const {
    QString s = QStringLiteral("ScreenPickerState(%1 sources, loading: %2, error: %3")
                    .arg(sources.size())
                    .arg(isLoading ? QStringLiteral("true") : QStringLiteral("false"))
                    .arg(error ? error->text() : QStringLiteral("null"));
    if (permission) s += QStringLiteral(", permission");
    return s + u')';
}

std::shared_ptr<ScreenSourcePicker> ScreenSourcePicker::create(DesktopCapturer &capturer, std::shared_ptr<TimerFactory> timers,
                                                               bool permissionHints) {
    // The constructor is private, out of reach of make_shared, and the loader needs a weak pointer
    // to the finished object, so it is attached afterwards.
    std::shared_ptr<ScreenSourcePicker> p(new ScreenSourcePicker(capturer, std::move(timers), permissionHints));
    std::weak_ptr<ScreenSourcePicker> weak = p;
    // A strong capture would form a cycle, since the picker owns the loader; the lock holds the
    // picker only while a load runs.
    p->_loader = std::make_unique<CoalescingRunner>([weak]() -> QCoro::Task<void> {
        if (auto self = weak.lock()) {
            QCoro::Task<void> loading = self->load();
            co_await std::move(loading);
        }
    });
    return p;
}

ScreenSourcePicker::ScreenSourcePicker(DesktopCapturer &capturer, std::shared_ptr<TimerFactory> timers, bool permissionHints)
    : _capturer(capturer), _timers(std::move(timers)), _permissionHints(permissionHints) {}

// By now the weak pointers held by callbacks have expired, so a late timer tick or capturer event
// finds nothing to lock.
ScreenSourcePicker::~ScreenSourcePicker() { dispose(); }

QFuture<void> ScreenSourcePicker::start() {
    if (_disposed) throw StateError(QStringLiteral("This ScreenSourcePicker was disposed."));
    // Later calls get the future of the first run and add no second set of subscriptions.
    if (_started) return *_started;
    std::weak_ptr<ScreenSourcePicker> weak = weak_from_this();
    auto on = [weak](void (ScreenSourcePicker::*handler)(const ScreenSource &)) {
        return [weak, handler](const ScreenSource &s) {
            if (auto self = weak.lock(); self && !self->_disposed) ((*self).*handler)(s);
        };
    };
    // Subscribing before the first load lets changes that arrive during the listing reach the
    // handlers.
    _subscriptions.push_back(_capturer.onAdded.listen(on(&ScreenSourcePicker::onAdded)));
    _subscriptions.push_back(_capturer.onRemoved.listen(on(&ScreenSourcePicker::onRemoved)));
    _subscriptions.push_back(_capturer.onNameChanged.listen(on(&ScreenSourcePicker::onChanged)));
    _subscriptions.push_back(_capturer.onThumbnailChanged.listen(on(&ScreenSourcePicker::onChanged)));
    _started = _loader->run();
    return *_started;
}

QFuture<void> ScreenSourcePicker::refresh() {
    if (!_started || _disposed) return QtFuture::makeReadyFuture();
    return _loader->run();
}

void ScreenSourcePicker::dispose() {
    if (_disposed) return;
    // A suspended load() tests this flag when it resumes and stops there, without starting a new
    // timer.
    _disposed = true;
    _refreshTimer.reset();
    for (Subscription &s : _subscriptions) s.cancel();
    _subscriptions.clear();
    state.close();
}

std::shared_ptr<const ScreenCapturePermissionException> ScreenSourcePicker::permissionFor(
    const QList<ScreenSource> &sources, const std::shared_ptr<const ScreenSourcesException> &error) const {
    // There is no hint before the first successful listing, because an empty list then says
    // nothing about permission.
    if (!_permissionHints || !_listedOnce || !_types.contains(ScreenSourceType::screen)) return nullptr;
    bool anyScreen = false, allBlank = true;
    for (const ScreenSource &s : sources) {
        if (s.type != ScreenSourceType::screen) continue;
        anyScreen = true;
        // A display without a verdict counts as not blank, so one unknown among three displays is
        // enough to withhold the hint.
        if (!_blank.value(s.id, false)) allBlank = false;
    }
    if (anyScreen) return allBlank ? blankThumbnailsProblem() : nullptr;
    if (error && error->noScreensListed) return noScreensProblem();
    return nullptr;
}

void ScreenSourcePicker::publish(QList<ScreenSource> sources, bool isLoading, std::shared_ptr<const ScreenSourcesException> error) {
    if (state.isClosed()) return;
    ScreenPickerState next;
    // Must run before the moves below, which empty the list and the error it reads.
    next.permission = permissionFor(sources, error);
    next.sources = std::move(sources);
    next.isLoading = isLoading;
    next.error = std::move(error);
    state.set(std::move(next));
}

QList<ScreenSource> ScreenSourcePicker::ordered(const QList<ScreenSource> &sources) {
    // Two passes keep the incoming order within each kind: window A, display 1, window B, display
    // 2 becomes display 1, display 2, window A, window B.
    QList<ScreenSource> out;
    for (const ScreenSource &s : sources)
        if (s.type == ScreenSourceType::screen) out.append(s);
    for (const ScreenSource &s : sources)
        if (s.type == ScreenSourceType::window) out.append(s);
    return out;
}

ScreenSource ScreenSourcePicker::remember(ScreenSource source) {
    if (!source.thumbnail) {
        // A source that arrives without a picture gets the last one known for its id, and its
        // blank verdict stays as it was.
        if (_thumbnails.contains(source.id)) source.thumbnail = _thumbnails.value(source.id);
        return source;
    }
    // With no verdict the earlier one stays. Storing it before the empty check lets a verdict
    // outlast a picture that is dropped below.
    if (const std::optional<bool> verdict = thumbnailLooksBlank(*source.thumbnail)) _blank.insert(source.id, *verdict);
    if (!source.thumbnail->isEmpty()) {
        _thumbnails.insert(source.id, *source.thumbnail);
        return source;
    }
    _thumbnails.remove(source.id);
    source.thumbnail.reset();
    return source;
}

QCoro::Task<void> ScreenSourcePicker::load() {
    auto keep = shared_from_this();
    _refreshTimer.reset();
    const ScreenPickerState before = state.value();
    // The old list and error stay visible while the new listing runs.
    publish(before.sources, true, before.error);
    std::exception_ptr lastError;
    // A first failure is only remembered and the listing is tried again at once. A second failure
    // publishes the error beside the current list, including changes from events received
    // meanwhile.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (_disposed) co_return;
        try {
            QCoro::Task<QList<ScreenSource>> listing = _capturer.getSources(_types, thumbnailSize);
            const QList<ScreenSource> listed = co_await std::move(listing);
            if (_disposed) co_return;
            QList<ScreenSource> kept;
            for (const ScreenSource &s : listed)
                if (_types.contains(s.type)) kept.append(remember(s));
            kept = ordered(kept);
            _listedOnce = true;
            QSet<QString> ids;
            for (const ScreenSource &s : kept) ids.insert(s.id);
            // keys() returns a separate list, so entries can be removed during the loop. Without
            // this pruning, pictures of vanished sources could pile up.
            for (const QString &id : _thumbnails.keys())
                if (!ids.contains(id)) _thumbnails.remove(id);
            for (const QString &id : _blank.keys())
                if (!ids.contains(id)) _blank.remove(id);
            std::shared_ptr<const ScreenSourcesException> error;
            // A listing that succeeds without a display still reports an error, beside any windows
            // it found.
            if (_types.contains(ScreenSourceType::screen) &&
                std::none_of(kept.begin(), kept.end(), [](const ScreenSource &s) { return s.type == ScreenSourceType::screen; })) {
                error = std::make_shared<const ScreenSourcesException>(QStringLiteral("No screens were listed."), nullptr, true);
            }
            publish(kept, false, error);
            break;
        } catch (...) {
            lastError = std::current_exception();
        }
        if (attempt == 1) {
            publish(state.value().sources, false,
                    std::make_shared<const ScreenSourcesException>(QStringLiteral("Listing screens and windows failed."), lastError));
        }
    }
    if (_disposed) co_return;
    std::weak_ptr<ScreenSourcePicker> weak = weak_from_this();
    // Polling starts even when both attempts failed. The direct call below spares the first update
    // the three-second wait.
    _refreshTimer = _timers->periodic(3s, [weak] {
        if (auto self = weak.lock()) self->update();
    });
    update();
}

QCoro::Task<void> ScreenSourcePicker::update() {
    // A tick that finds the previous update unfinished is dropped, not queued.
    if (_disposed || _updating) co_return;
    // The timer callback's own reference ends once this coroutine first suspends, so the coroutine
    // needs one of its own.
    auto keep = shared_from_this();
    _updating = true;
    try {
        QCoro::Task<void> updating = _capturer.updateSources(_types, true);
        co_await std::move(updating);
    } catch (...) {
        RealtimeLog::warning(QStringLiteral("updateSources failed"), std::current_exception());
    }
    // Reached after a failure too, since the exception is swallowed above; a flag left set would
    // block all later updates.
    _updating = false;
}

void ScreenSourcePicker::onAdded(const ScreenSource &source) {
    if (!_types.contains(source.type)) return;
    const QList<ScreenSource> &listed = state.value().sources;
    // A load may already have listed this source, so a known id is merged instead of added twice.
    if (std::any_of(listed.begin(), listed.end(), [&](const ScreenSource &s) { return s.id == source.id; })) {
        onChanged(source);
        return;
    }
    QList<ScreenSource> next = listed;
    next.append(remember(source));
    publish(ordered(next), state.value().isLoading, state.value().error);
}

void ScreenSourcePicker::onRemoved(const ScreenSource &source) {
    // The caches are cleared even if the id is not listed, so a reused id does not inherit an old
    // picture.
    _thumbnails.remove(source.id);
    _blank.remove(source.id);
    QList<ScreenSource> next = state.value().sources;
    const auto removed = std::remove_if(next.begin(), next.end(), [&](const ScreenSource &s) { return s.id == source.id; });
    if (removed == next.end()) return;
    next.erase(removed, next.end());
    publish(next, state.value().isLoading, state.value().error);
}

void ScreenSourcePicker::onChanged(const ScreenSource &source) {
    QList<ScreenSource> next = state.value().sources;
    for (ScreenSource &listed : next) {
        if (listed.id != source.id) continue;
        const ScreenSource r = remember(source);
        ScreenSource merged;
        merged.id = listed.id;
        merged.type = listed.type;
        merged.name = r.name;
        merged.thumbnail = r.thumbnail;
        // An event without geometry keeps the listed one. An id that is not in the list changes
        // nothing and publishes nothing.
        merged.geometry = r.geometry ? r.geometry : listed.geometry;
        listed = merged;
        // Passing on the loading flag and error keeps an event during a load from ending the
        // loading state.
        publish(next, state.value().isLoading, state.value().error);
        return;
    }
}

}  // namespace vantery::calls
