#include "vantery/core/edits/unsaved_edits.h"

#include <QCoroSignal>
#include <QtCore/QObject>
#include <QtCore/QStringList>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/logging/log_safe.h"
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

UnsavedEdits::Id UnsavedEdits::add(QString what, KeepUnsavedEdit keep) {
    const Id id = _next++;
    _edits.push_back(Entry{id, std::move(what), std::move(keep)});
    return id;
}

void UnsavedEdits::remove(Id id) {
    std::erase_if(_edits, [id](const Entry &e) { return e.id == id; });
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

void keepWhileAlive(QObject *owner, std::shared_ptr<UnsavedEdits> edits, QString what, KeepUnsavedEdit keep) {
    if (!owner) return;
    new RegistrationHolder(owner, UnsavedEditRegistration(std::move(edits), std::move(what), std::move(keep)));
}

// Kept for the container's life: the editors hold their registrations by a weak pointer.
const Provider<std::shared_ptr<UnsavedEdits>> unsavedEditsProvider(
    QStringLiteral("unsavedEditsProvider"),
    [](Ref &ref) { return std::make_shared<UnsavedEdits>(ref.read(timerFactoryProvider)); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery

#include "unsaved_edits.moc"
