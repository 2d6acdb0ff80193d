#pragma once

// Writes the device could not store because its disk was full, of every kind (messages,
// comments, work edits, page saves, settings), tried again every few seconds until they are
// stored, whether or not the screen that made them is still there. Until then the text is held
// among the unstored writes, so that a quit warns of it. A kept write belongs to the account and
// organisation it was made in: it is tried only while they are the ones signed in and on
// screen, so it outlives its session (the service ending it, a sign-out) and goes once the same
// account is back, and another account's sign-in lets go of it. Each try finds the store anew
// (a store of an ended session is closed). UI thread only.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/local_db/lifecycle/unstored_writes.h"
#include "vantery/core/providers/provider.h"

namespace vantery::local_db {

// The account and organisation a kept write was made in.
struct KeptOwner {
    QString userId;
    QString orgId;
    friend bool operator==(const KeptOwner &, const KeptOwner &) = default;
};

// A kept write's try found no store of its account open (signed out, another organisation on
// screen, or the store closed): it waits, as for the disk.
class KeptWriteWaits : public std::runtime_error {
public:
    KeptWriteWaits() : std::runtime_error("no store of the write's account is open") {}
};

// A write made in one of the account's organisations while another is on screen: held, and
// stored by itself once its organisation is back; not refused, and its text is not lost.
class KeptForItsOrganisation : public KeptWriteWaits {};

class DiskFullWrites : public std::enable_shared_from_this<DiskFullWrites> {
public:
    static constexpr std::chrono::seconds kRetry{3};
    // One try at storing the write; it throws what the store threw. It must read the store it
    // writes to when it runs (the one of its session may be closed by then).
    using Attempt = std::function<QCoro::Task<void>()>;
    // Who is signed in and which organisation is on screen now; none when signed out.
    using OwnerReader = std::function<std::optional<KeptOwner>()>;

    // Without `current`, writes belong to nobody and are always tried (tests).
    explicit DiskFullWrites(std::shared_ptr<TimerFactory> timers, OwnerReader current = {});

    // The account and organisation on screen now, whose writes are made now; none when signed out.
    std::optional<KeptOwner> owner() const { return _current ? _current() : std::nullopt; }
    // Whether a write made under `owner` may reach a store now: its own account and organisation
    // are the ones on screen. A write made in a session that has ended (a screen or a timer that
    // outlived a sign-out) is not, and must never be tried under the next account; one made with
    // no one signed in is tried only while no one is.
    bool onScreen(const std::optional<KeptOwner> &owner) const { return !_current || _current() == owner; }
    // Keeps trying `attempt` until it stores the write or fails for another reason than a full
    // disk; `text` is held as unstored meanwhile, in `owner`'s name (the account and organisation
    // it was made in). Keeping an id again replaces its attempt.
    void keep(const QString &id, const std::optional<KeptOwner> &owner, const QString &text, Attempt attempt,
              UnstoredKind kind = UnstoredKind::message);
    // The user discarded it, or a later write of the same thing was stored: no more tries.
    void drop(const QString &id);
    // Whether it keeps `id` for the account signed in (another account's are not its to show).
    bool keeps(const QString &id) const { return _pending.contains(id) && appUnstoredWrites().text(id).has_value(); }
    // The text of the write kept under `id` while it is still tried: what the user sees meanwhile.
    std::optional<QString> keptText(const QString &id) const;
    int count() const { return int(_pending.size()); }
    // The account, or its organisation, is gone for this device (the user left it, an admin
    // removed them, it or the account was deleted): its writes can never be stored, so they
    // are let go of. `told`: the user was asked, counting them, before; otherwise they are
    // named once (UnstoredWrites::lost). Gives how many of each kind went.
    QList<int> letGoOf(const QString &userId, const std::optional<QString> &orgId, bool told);
    // Marks the let-gos so far: a write whose try began before a later let-go of its owner is
    // not kept when the try fails (its account or organisation went while it ran).
    int endings() const { return int(_endings.size()); }
    bool letGoSince(int mark, const std::optional<KeptOwner> &owner) const;
    // The signed-in account changed: another account's writes are let go of (the sign-in screen
    // and the sign-out window warned of them), and those shown are that account's only.
    void accountChanged(const std::optional<QString> &userId);

private:
    struct Pending {
        Attempt attempt;
        std::shared_ptr<Timer> timer;
        int generation = 0;
        std::optional<KeptOwner> owner;
        bool failedOtherwise = false;  // a failure not of the disk was logged already
    };
    void schedule(const QString &id);
    static QCoro::Task<void> tryOnce(std::weak_ptr<DiskFullWrites> self, QString id, int generation);

    std::shared_ptr<TimerFactory> _timers;
    OwnerReader _current;
    QHash<QString, Pending> _pending;
    // Each let-go's account and organisation (none: all of the account's), in order.
    QList<std::pair<QString, std::optional<QString>>> _endings;
    int _generation = 0;
};

// True when the failure is the device's disk (or quota) being full.
bool isDiskFull(const std::exception_ptr &failure);
// The failure of a write the full disk refused and that is kept, to be stored by itself once
// there is room: its words say so. A full disk's failure not passed through here says the
// write was not made.
std::exception_ptr keptWriteFailure(const std::exception_ptr &failure);

// The one way a write of the user's reaches a store: every kind names the account and
// organisation it was made in (`owner`, taken when the user made it). Made under another than
// the one on screen, it is refused with KeptWriteWaits before anything is tried or kept: the
// screen or timer that asks outlived its session. One of the same account's other organisations
// on screen holds it instead, through `again`, until its own is back (KeptForItsOrganisation).
// Otherwise runs `attempt`. A full disk keeps the write under `id`, tried again (through `again` when given, which must not depend on the
// caller living on) until stored, and its failure still goes to the caller, as
// keptWriteFailure, whose words say it goes on by itself; a stored write drops an older kept one
// of the same id, which would otherwise overwrite it later.
QCoro::Task<void> storeOrKeep(std::shared_ptr<DiskFullWrites> writes, std::optional<KeptOwner> owner, QString id,
                              UnstoredKind kind, QString text, DiskFullWrites::Attempt attempt,
                              DiskFullWrites::Attempt again = {});

extern const Provider<std::shared_ptr<DiskFullWrites>> diskFullWritesProvider;

}  // namespace vantery::local_db
