/*
 * Builds provider values on first use and keeps each in an element of a dependency graph. Watching
 * through Ref adds an edge; reading or listening adds none. When a controller announces a change
 * or a provider is invalidated, dropAndRebuild tears down the watchers, builds again those with
 * listeners and tells them. Elements that nobody uses are disposed from a timer on a later turn of
 * the event loop, so one that is released and taken up again within a turn survives. Failures are
 * kept as a state and rethrown to readers.
 */
#include "vantery/core/providers/provider_container.h"

#include <QtCore/QSet>
#include <QtCore/QTimer>

#include <map>
#include <stdexcept>

namespace vantery {

namespace detail {
struct ProviderElement {
    enum class State { Unbuilt, Building, Built, Failed };

    ProviderContainer *container = nullptr;
    QString id;
    std::shared_ptr<ProviderDescriptor> descriptor;
    std::any keyValue;
    // The declared build or the override that replaces it, picked once in elementFor.
    std::function<std::any(Ref &, const std::any &)> build;

    State state = State::Unbuilt;
    std::any value;
    std::exception_ptr error;

    // A watcher owns what it watches, while the way back is a raw pointer; tearDown removes both
    // sides together, or dependents would dangle.
    std::vector<std::shared_ptr<ProviderElement>> dependencies;
    QSet<ProviderElement *> dependents;
    // Ordered by an id that only grows, so listeners are called in the order they subscribed. They
    // outlast a rebuild.
    std::map<quint64, std::function<void(const std::any &)>> listeners;
    std::vector<ProviderSubscription> refSubscriptions;
    std::vector<std::function<void()>> onDispose;
    int keepAliveCount = 0;
    // Never cleared once set. Links and subscriptions that outlive the container check it before
    // they touch the container.
    bool disposed = false;
    // Dropped by a change, its listeners not yet told of the value built after it.
    bool notifyPending = false;
    QMetaObject::Connection controllerConnection;
    // Borrowed from the value above, so it must be cleared before the value is.
    ControllerBase *controller = nullptr;
};
}  // namespace detail

using detail::ProviderElement;

namespace {
// Copies of a provider share one descriptor and so one id: a descriptor at 0x5a10 with key "7"
// gives "5a10|7". The element holds the descriptor, so its address cannot be reused while the
// entry exists.
QString elementId(const ProviderBase &p) {
    return QString::number(reinterpret_cast<quintptr>(p.descriptor().get()), 16) + QLatin1Char('|') + p.key();
}
}  // namespace

// ---- KeepAliveLink / ControllerBase -------------------------------------------------

KeepAliveLink::KeepAliveLink(std::weak_ptr<ProviderElement> element) : _element(std::move(element)) {
    // An expired element gives a link that holds nothing.
    if (auto e = _element.lock()) {
        ++e->keepAliveCount;
    }
}

// The count goes over with the link unchanged, and the emptied source releases nothing.
KeepAliveLink::KeepAliveLink(KeepAliveLink &&other) noexcept : _element(std::move(other._element)) { other._element.reset(); }

KeepAliveLink &KeepAliveLink::operator=(KeepAliveLink &&other) noexcept {
    if (this != &other) {
        // Gives up the element held so far, whose count would otherwise never drop.
        close();
        _element = std::move(other._element);
        other._element.reset();
    }
    return *this;
}

KeepAliveLink::~KeepAliveLink() { close(); }

void KeepAliveLink::close() {
    auto e = _element.lock();
    // Emptied first, so a close() followed by the destructor lowers the count once.
    _element.reset();
    if (e && !e->disposed) {
        --e->keepAliveCount;
        e->container->scheduleDisposeCheck(e);
    }
}

bool ControllerBase::mounted() const {
    auto e = _element.lock();
    // False during the build too, since the container links the controller only after the build
    // has returned. A replaced controller that someone still holds also gets false.
    return e && !e->disposed && e->controller == this;
}

KeepAliveLink ControllerBase::keepAlive() const { return KeepAliveLink(_element); }

// ---- Ref -------------------------------------------------------------------------------

const std::any &Ref::watchAny(const ProviderBase &provider) {
    auto dep = _container->elementFor(provider);
    _container->ensureBuilt(dep);
    // Watching the same provider twice in one build adds a single edge.
    if (!dep->dependents.contains(_element.get())) {
        dep->dependents.insert(_element.get());
        _element->dependencies.push_back(dep);
    }
    // Thrown after the edge is made, so a watcher that failed for this reason is still reached
    // when the provider is invalidated.
    if (dep->state == ProviderElement::State::Failed) {
        std::rethrow_exception(dep->error);
    }
    return dep->value;
}

// Makes no edge: a later change of the provider does not rebuild the reader.
const std::any &Ref::readAny(const ProviderBase &provider) { return _container->readAny(provider); }

void Ref::listenAny(const ProviderBase &provider, std::function<void(const std::any &)> onChange) {
    // The current value is not reported, only later ones. The subscription belongs to this build
    // and goes in tearDown.
    _element->refSubscriptions.push_back(_container->listenAny(provider, std::move(onChange), false));
}

// Callbacks run in the order they were added, before each rebuild as well as on disposal.
void Ref::onDispose(std::function<void()> callback) { _element->onDispose.push_back(std::move(callback)); }

KeepAliveLink Ref::keepAlive() { return KeepAliveLink(_element); }

void Ref::invalidateSelf() {
    std::weak_ptr<ProviderElement> weak = _element;
    auto *container = _container;
    auto run = [weak, container] {
        auto e = weak.lock();
        if (!e || e->disposed) {
            return;
        }
        container->dropAndRebuild(e, true);
    };
    if (_element->state == ProviderElement::State::Building) {
        // The build function is still running and tearDown would clear what it is registering, so
        // the drop waits for the event loop. With the container as context, the timer never fires
        // after the container is gone.
        QTimer::singleShot(0, container, run);
    } else {
        run();
    }
}

// ---- ProviderContainer -----------------------------------------------------------------

ProviderContainer::ProviderContainer(std::vector<ProviderOverride> overrides, QObject *parent)
    : QObject(parent), _overrides(std::move(overrides)) {}

ProviderContainer::~ProviderContainer() {
    // What runs while the services go (a clean-up, a coroutine resumed by one) finds them
    // closed: nothing is built again on a container half torn down.
    _closing = true;
    const auto closed = std::make_exception_ptr(std::logic_error("the provider container is closing"));
    // Watchers go before what they watch, as on a change: a database closing fails the reads
    // still waiting on it, and the services that made them are gone by then.
    std::vector<ElementPtr> elements;
    QSet<ProviderElement *> seen;
    const auto all = _elements.values();
    for (const auto &e : all) {
        if (!seen.contains(e.get())) {
            seen.insert(e.get());
            // If C watches B and B watches A, the order becomes C, B, A, whichever of them the
            // loop meets first.
            collectWatchers(e, seen, elements);
            elements.push_back(e);
        }
    }
    for (const auto &e : elements) {
        tearDown(e, true);
        e->disposed = true;
        // Set after tearDown, which clears the error. Whoever still holds the element gets this
        // failure instead of a new build.
        e->state = ProviderElement::State::Failed;
        e->error = closed;
    }
    _elements.clear();
}

// Finds or makes the element but does not build it; callers follow with ensureBuilt.
ProviderContainer::ElementPtr ProviderContainer::elementFor(const ProviderBase &provider) {
    const QString id = elementId(provider);
    if (auto it = _elements.constFind(id); it != _elements.constEnd()) {
        return *it;
    }
    auto e = std::make_shared<ProviderElement>();
    e->container = this;
    e->id = id;
    e->descriptor = provider.descriptor();
    e->keyValue = provider.keyValue();
    e->build = provider.descriptor()->build;
    // A key's own override beats one for the whole family.
    const ProviderOverride *familyOverride = nullptr;
    const ProviderOverride *keyOverride = nullptr;
    // Runs through the whole list, so of two overrides of the same kind the later one wins. A
    // plain provider has an empty key on both sides and matches as a key override.
    for (const auto &o : _overrides) {
        if (o.descriptor != provider.descriptor()) {
            continue;
        }
        if (o.wholeFamily) {
            familyOverride = &o;
        } else if (o.key == provider.key()) {
            keyOverride = &o;
        }
    }
    if (keyOverride) {
        e->build = keyOverride->build;
    } else if (familyOverride) {
        e->build = familyOverride->build;
    }
    _elements.insert(id, e);
    return e;
}

void ProviderContainer::ensureBuilt(const ElementPtr &e) {
    switch (e->state) {
    case ProviderElement::State::Unbuilt:
        build(e);
        break;
    case ProviderElement::State::Building:
        // A cycle: A's build watches B and B's build reads A, which is still building. The error
        // is stored as B's failure and then reaches A.
        throw std::logic_error("provider depends on itself");
    case ProviderElement::State::Built:
    // A failure is not retried on each read; it stays until the element is dropped or disposed.
    case ProviderElement::State::Failed:
        break;
    }
}

void ProviderContainer::build(const ElementPtr &e) {
    if (_closing) {
        e->value.reset();
        e->error = std::make_exception_ptr(std::logic_error("the provider container is closing"));
        e->state = ProviderElement::State::Failed;
        return;
    }
    e->state = ProviderElement::State::Building;
    Ref ref(this, e);
    try {
        std::any value = e->build(ref, e->keyValue);
        e->value = std::move(value);
        e->error = nullptr;
        e->state = ProviderElement::State::Built;
    } catch (...) {
        // Edges made before the throw stay, so a change of something already watched lets this
        // provider build again.
        e->value.reset();
        e->error = std::current_exception();
        e->state = ProviderElement::State::Failed;
        return;
    }
    if (e->descriptor->controllerOf) {
        if (ControllerBase *c = e->descriptor->controllerOf(e->value)) {
            e->controller = c;
            c->_element = e;
            // The element owns the value and so the controller; a strong capture in the
            // controller's connection would close a cycle.
            std::weak_ptr<ProviderElement> weak = e;
            e->controllerConnection = connect(c, &ControllerBase::changed, this, [this, weak] {
                auto el = weak.lock();
                if (!el || el->disposed) {
                    return;
                }
                // Direct listeners hear first, then the watchers are rebuilt. The element itself
                // is kept, as dropping it would lose the state that has just changed.
                notifyListeners(el);
                dropAndRebuild(el, false);
            });
        }
    }
}

// Undoes one build but leaves listeners, keepAliveCount and state alone: the first two carry over
// to the next build, and the caller sets the state.
void ProviderContainer::tearDown(const ElementPtr &e, bool disposing) {
    Q_UNUSED(disposing);
    // Taken out before the calls, so a callback that adds another does not change the list being
    // walked. The value is still there while they run.
    auto callbacks = std::exchange(e->onDispose, {});
    for (auto &cb : callbacks) {
        try {
            cb();
        } catch (...) {
            // A failing clean-up never stops the others.
        }
    }
    auto subs = std::exchange(e->refSubscriptions, {});
    subs.clear();
    if (e->controllerConnection) {
        disconnect(e->controllerConnection);
    }
    if (e->controller) {
        // Makes mounted() false even if someone else keeps the controller alive, and must come
        // before the value is reset, which may free it.
        e->controller->_element.reset();
        e->controller = nullptr;
    }
    auto deps = std::exchange(e->dependencies, {});
    for (const auto &d : deps) {
        d->dependents.remove(e.get());
        // The check is delayed, so a dependency that the rebuild watches again in the same turn is
        // not disposed in between.
        scheduleDisposeCheck(d);
    }
    e->value.reset();
    e->error = nullptr;
}

// Every provider that watches `e`, directly or through others, each after those that watch
// it; one being built now is left to its build.
void ProviderContainer::collectWatchers(const ElementPtr &e, QSet<ProviderElement *> &seen,
                                        std::vector<ElementPtr> &out) {
    const auto dependents = e->dependents.values();
    for (ProviderElement *d : dependents) {
        // Turns the raw pointer back into an owning one; the comparison skips an element no longer
        // registered under its id.
        auto dp = _elements.value(d->id);
        if (!dp || dp.get() != d || dp->state == ProviderElement::State::Building || seen.contains(d)) {
            continue;
        }
        // With B and C watching A, and D watching both, D is listed once, ahead of both B and C.
        seen.insert(d);
        collectWatchers(dp, seen, out);
        out.push_back(dp);
    }
}

// `e` changed (or, with `dropSelf`, lost its state): everything that watches it goes first,
// watchers before what they watch and `e` last, so none of them meets a service of `e` being
// closed under it and no rebuild reads a provider the change has not reached yet. Then what
// someone listens to is built again, each after what it watches, and its listeners are told.
void ProviderContainer::dropAndRebuild(const ElementPtr &e, bool dropSelf) {
    QSet<ProviderElement *> seen{e.get()};
    std::vector<ElementPtr> dropped;
    collectWatchers(e, seen, dropped);
    if (dropSelf) {
        dropped.push_back(e);
    }
    // Everything is torn down before anything is built, otherwise an early rebuild could watch a
    // value about to be dropped.
    for (const ElementPtr &d : dropped) {
        tearDown(d, false);
        d->state = ProviderElement::State::Unbuilt;
        d->notifyPending = true;
    }
    // Backwards through the list: torn down as C, B, A, built as A, B, C.
    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) {
        const ElementPtr &d = *it;
        if (d->disposed) {
            continue;
        }
        // Without listeners the element stays unbuilt until someone reads or watches it.
        if (!d->listeners.empty()) {
            if (d->state == ProviderElement::State::Unbuilt) {
                build(d);
            }
            // A read on the way may have built it already; its listeners are told once.
            if (d->notifyPending) {
                notifyListeners(d);
            }
        }
        scheduleDisposeCheck(d);
    }
}

void ProviderContainer::notifyListeners(const ElementPtr &e) {
    // A failed build is not announced to listeners.
    if (e->state != ProviderElement::State::Built) {
        return;
    }
    e->notifyPending = false;
    auto listeners = e->listeners;  // a listener may cancel itself or others
    // A copy, because a callback may cause a teardown that resets the element's value during the
    // loop.
    const std::any value = e->value;
    for (auto &[id, cb] : listeners) {
        // Skips listeners cancelled by an earlier callback. Those added during the loop are not in
        // the copy and wait for the next change.
        if (e->listeners.count(id)) {
            cb(value);
        }
    }
}

void ProviderContainer::invalidate(const ProviderBase &provider) {
    auto it = _elements.constFind(elementId(provider));
    if (it == _elements.constEnd()) {
        return;
    }
    ElementPtr e = *it;
    // Ignored during its own build, with nothing queued, unlike invalidateSelf.
    if (e->state == ProviderElement::State::Building) {
        return;
    }
    dropAndRebuild(e, true);
}

// True for unbuilt and failed elements as well; built() asks for a usable value.
bool ProviderContainer::exists(const ProviderBase &provider) const { return _elements.contains(elementId(provider)); }

bool ProviderContainer::built(const ProviderBase &provider) const {
    const ElementPtr e = _elements.value(elementId(provider));
    return e && !e->disposed && e->state == ProviderElement::State::Built;
}

bool ProviderContainer::isOverridden(const ProviderBase &provider) const {
    for (const auto &o : _overrides) {
        // Must match the same overrides as elementFor, or the answer would differ from what gets
        // built.
        if (o.descriptor == provider.descriptor() && (o.wholeFamily || o.key == provider.key())) {
            return true;
        }
    }
    return false;
}

const std::any &ProviderContainer::readAny(const ProviderBase &provider) {
    auto e = elementFor(provider);
    ensureBuilt(e);
    // With no other user, an auto-dispose provider goes on a later turn, so the returned reference
    // is for immediate use. Placed before the rethrow, it clears failed elements too, and a later
    // read then builds afresh.
    scheduleDisposeCheck(e);
    if (e->state == ProviderElement::State::Failed) {
        std::rethrow_exception(e->error);
    }
    return e->value;
}

ProviderSubscription ProviderContainer::listenAny(const ProviderBase &provider,
                                                  std::function<void(const std::any &)> onChange,
                                                  bool fireImmediately) {
    auto e = elementFor(provider);
    const quint64 id = _nextListenerId++;
    e->listeners.emplace(id, std::move(onChange));
    ensureBuilt(e);
    // A failed first build is not thrown here; the listener stays and hears of a later rebuild
    // that succeeds.
    if (fireImmediately && e->state == ProviderElement::State::Built) {
        const std::any value = e->value;
        e->listeners.at(id)(value);
    }
    std::weak_ptr<ProviderElement> weak = e;
    return ProviderSubscription([this, weak, id] {
        auto el = weak.lock();
        // The destructor marks its elements disposed, so a subscription ending after the container
        // returns before using `this`.
        if (!el || el->disposed) {
            return;
        }
        el->listeners.erase(id);
        scheduleDisposeCheck(el);
    });
}

void ProviderContainer::scheduleDisposeCheck(const ElementPtr &e) {
    if (!e->descriptor->autoDispose || e->disposed) {
        return;
    }
    _pendingDisposeChecks.push_back(e);
    // Many checks in one turn share one timer.
    if (!_disposeScheduled) {
        _disposeScheduled = true;
        QTimer::singleShot(0, this, [this] { flushDisposals(); });
    }
}

void ProviderContainer::flushDisposals() {
    _disposeScheduled = false;
    // Disposing C queues a check of the B it watched, and B one of A, so a whole unused chain goes
    // in one run.
    while (!_pendingDisposeChecks.empty()) {
        auto pending = std::exchange(_pendingDisposeChecks, {});
        for (const auto &weak : pending) {
            if (auto e = weak.lock()) {
                disposeIfUnused(e);
            }
        }
    }
}

void ProviderContainer::disposeIfUnused(const ElementPtr &e) {
    if (e->disposed || !e->descriptor->autoDispose || e->state == ProviderElement::State::Building) {
        return;
    }
    // Judged now and not when the check was queued, since a watcher or listener may have come in
    // between.
    if (e->listeners.empty() && e->dependents.isEmpty() && e->keepAliveCount == 0) {
        dispose(e);
    }
}

void ProviderContainer::dispose(const ElementPtr &e) {
    auto it = _elements.find(e->id);
    // Unregistered before the clean-up, so a callback that reads this provider gets a new element.
    // The comparison leaves a newer element under the same id in place.
    if (it != _elements.end() && it->get() == e.get()) {
        _elements.erase(it);
    }
    e->disposed = true;
    tearDown(e, true);
    e->state = ProviderElement::State::Unbuilt;
}

}  // namespace vantery
