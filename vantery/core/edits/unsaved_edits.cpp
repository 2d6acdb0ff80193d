#include "vantery/core/edits/unsaved_edits.h"

#include <QCoroSignal>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <algorithm>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {

namespace {

class KeepsLeft : public QObject {
    Q_OBJECT
public:
    int running = 0;
    int failed = 0;     // keeps that could not store their text
    QStringList names;  // of the keeps still running, for the log
    bool over = false;
    void end() {
        if (!over) {
            over = true;
            Q_EMIT ended();
        }
    }
Q_SIGNALS:
    void ended();
};

// Detached: a keep that outruns the limit goes on, and its end no longer counts.
QCoro::Task<void> runKeep(QString what, KeepUnsavedEdit keep, UnsavedExit exit, std::shared_ptr<KeepsLeft> left) {
    try {
        QCoro::Task<void> keeping = keep(exit);
        co_await std::move(keeping);
    } catch (const PrefsKeptException &) {
        // Held in memory by the store until the disk has room: counted with the unstored writes.
        logSafe(QStringLiteral("edits: the unsaved text waits in memory for room: ") + what);
    } catch (...) {
        logSafe(QStringLiteral("edits: the unsaved text could not be kept: ") + what, std::current_exception());
        if (!left->over) ++left->failed;
    }
    left->names.removeOne(what);
    if (--left->running == 0) left->end();
}

std::function<void()> &beforeKeepingAll() {
    static std::function<void()> look;
    return look;
}

}  // namespace

void lookBeforeKeepingAll(std::function<void()> look) { beforeKeepingAll() = std::move(look); }

UnsavedEdits::UnsavedEdits(std::shared_ptr<TimerFactory> timers) : _timers(std::move(timers)) {}

UnsavedEdits::~UnsavedEdits() = default;

UnsavedEdits::Id UnsavedEdits::add(QString what, KeepUnsavedEdit keep) {
    const Id id = _next++;
    _edits.push_back(Entry{id, std::move(what), std::move(keep)});
    return id;
}

void UnsavedEdits::remove(Id id) {
    std::erase_if(_edits, [id](const Entry &e) { return e.id == id; });
    _typed.erase(id);
}

namespace {
QCoro::Task<void> keepWhileTyping(QString what, KeepUnsavedEdit keep) {
    try {
        QCoro::Task<void> keeping = keep(UnsavedExit::whileTyping);
        co_await std::move(keeping);
    } catch (...) {
        logSafe(QStringLiteral("edits: the text being typed could not be put down yet: ") + what,
                std::current_exception());
    }
}
}  // namespace

void UnsavedEdits::typed(Id id) {
    if (!_timers || std::none_of(_edits.begin(), _edits.end(), [id](const Entry &e) { return e.id == id; })) return;
    Pending &pending = _typed[id];
    // Timers die with the registry (or the entry): the weak pointer is never needed, `this` lives.
    pending.still = _timers->oneShot(kKeepWhileTyping, [this, id] { keepTyped(id); });
    if (!pending.cap) pending.cap = _timers->oneShot(kKeepWhileTypingCap, [this, id] { keepTyped(id); });
}

void UnsavedEdits::keepTyped(Id id) {
    // The timer that runs this is one of the entry's: held to the end of the call, as the
    // composer's own draft timer is.
    const auto at = _typed.find(id);
    if (at == _typed.end()) return;
    std::unique_ptr<Timer> still = std::move(at->second.still);
    std::unique_ptr<Timer> cap = std::move(at->second.cap);
    _typed.erase(at);
    for (const Entry &e : _edits) {
        if (e.id != id) continue;
        auto keeping = keepWhileTyping(e.what, e.keep);
        Q_UNUSED(keeping);
        break;
    }
}

QCoro::Task<int> UnsavedEdits::keepAll(UnsavedExit exit, std::chrono::milliseconds limit) {
    if (beforeKeepingAll()) beforeKeepingAll()();
    const std::vector<Entry> copy = _edits;
    if (copy.empty()) co_return 0;
    auto left = std::make_shared<KeepsLeft>();
    left->running = static_cast<int>(copy.size());
    for (const Entry &e : copy) left->names << e.what;
    for (const Entry &e : copy) {
        auto keeping = runKeep(e.what, e.keep, exit, left);
        Q_UNUSED(keeping);
    }
    if (left->over) co_return left->failed;
    std::unique_ptr<Timer> bound = afterRunningFor(*_timers, limit, [weak = std::weak_ptr<KeepsLeft>(left)] {
        if (const auto l = weak.lock()) {
            if (!l->over)
                logSafe(QStringLiteral("edits: keeping the unsaved text ran out of time: ") +
                        l->names.join(QStringLiteral(", ")));
            l->end();
        }
    });
    co_await qCoro(left.get(), &KeepsLeft::ended);
    co_return left->running + left->failed;
}

UnsavedEditRegistration::UnsavedEditRegistration(std::shared_ptr<UnsavedEdits> edits, QString what,
                                                 KeepUnsavedEdit keep)
    : _edits(edits), _id(edits ? edits->add(std::move(what), std::move(keep)) : 0) {}

UnsavedEditRegistration &UnsavedEditRegistration::operator=(UnsavedEditRegistration &&other) noexcept {
    if (this != &other) {
        reset();
        _edits = std::move(other._edits);
        _id = std::exchange(other._id, 0);
    }
    return *this;
}

void UnsavedEditRegistration::typed() const {
    if (_id == 0) return;
    if (const auto edits = _edits.lock()) edits->typed(_id);
}

void UnsavedEditRegistration::reset() {
    if (_id == 0) return;
    if (const auto edits = _edits.lock()) edits->remove(_id);
    _id = 0;
}

namespace {
class RegistrationHolder : public QObject {
public:
    RegistrationHolder(QObject *owner, UnsavedEditRegistration registration)
        : QObject(owner), _registration(std::move(registration)) {}

private:
    UnsavedEditRegistration _registration;
};
}  // namespace

UnsavedEdits::Id keepWhileAlive(QObject *owner, std::shared_ptr<UnsavedEdits> edits, QString what,
                                KeepUnsavedEdit keep) {
    if (!owner || !edits) return 0;
    const UnsavedEdits::Id id = edits->add(std::move(what), std::move(keep));
    // The registry hands the id back: the holder removes it as the owner goes.
    UnsavedEditRegistration registration;
    registration.adopt(edits, id);
    new RegistrationHolder(owner, std::move(registration));
    return id;
}

// Kept for the container's life: the editors hold their registrations by a weak pointer.
const Provider<std::shared_ptr<UnsavedEdits>> unsavedEditsProvider(
    QStringLiteral("unsavedEditsProvider"),
    [](Ref &ref) { return std::make_shared<UnsavedEdits>(ref.read(timerFactoryProvider)); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery

#include "unsaved_edits.moc"
