/*
 * Keeps the held writes in a hash by id, beside a list of the ids in the order they came; the two
 * change together, and results that have an order are built by walking the list. The signed-in
 * account filters text, texts, count, orgsBesides and countBesides, while idsOf, textsOf, countOf
 * and both countsByKind ignore it. Holding, releasing and switching account emit `changed`, so
 * listeners read the new state from here instead of being handed it.
 */
#include "vantery/core/local_db/lifecycle/unstored_writes.h"

#include "vantery/core/local_db/lifecycle/disk_full_state.h"

namespace vantery::local_db {

void UnstoredWrites::hold(const QString &id, const QString &text, UnstoredKind kind, const QString &owner,
                          const QString &org) {
    // Holding an id again replaces its text, kind, owner and organisation but keeps its first
    // place in the order.
    if (!_texts.contains(id)) _order.append(id);
    _texts.insert(id, Held{text, kind, owner, org});
    Q_EMIT changed();
}

// A write without an owner shows to everyone, and with no account set every write shows.
bool UnstoredWrites::visible(const Held &held) const {
    return held.owner.isEmpty() || !_account || held.owner == *_account;
}

void UnstoredWrites::setAccount(const std::optional<QString> &userId) {
    if (_account == userId) return;
    _account = userId;
    Q_EMIT changed();
}

QStringList UnstoredWrites::releaseAllBut(const QString &userId) {
    QStringList gone;
    for (auto it = _texts.begin(); it != _texts.end();) {
        // Writes without an owner belong to no account and stay.
        if (!it->owner.isEmpty() && it->owner != userId) {
            gone.append(it.key());
            _order.removeOne(it.key());
            it = _texts.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = _emails.begin(); it != _emails.end();) {
        // The addresses of other accounts go too, without a signal of their own.
        it = it.key() == userId ? std::next(it) : _emails.erase(it);
    }
    if (!gone.isEmpty()) Q_EMIT changed();
    return gone;
}

QStringList UnstoredWrites::idsOf(const QString &userId, const std::optional<QString> &orgId) const {
    QStringList ids;
    for (const QString &id : _order) {
        const auto it = _texts.constFind(id);
        // An empty `userId` matches the writes that have no owner.
        if (it != _texts.constEnd() && it->owner == userId && (!orgId || it->org == *orgId)) ids.append(id);
    }
    return ids;
}

QStringList UnstoredWrites::textsOf(const QStringList &ids) const {
    QStringList out;
    for (const QString &id : _order) {
        const auto it = _texts.constFind(id);
        if (it != _texts.constEnd() && ids.contains(id) && !it->text.isEmpty()) out.append(it->text);
    }
    return out;
}

// Ids no longer held are skipped: two held comments and one released id give 2 at the place of
// `comment`. An id listed twice counts twice.
QList<int> UnstoredWrites::countsByKind(const QStringList &ids) const {
    QList<int> counts(kUnstoredKinds, 0);
    for (const QString &id : ids) {
        const auto it = _texts.constFind(id);
        if (it != _texts.constEnd()) ++counts[int(it->kind)];
    }
    return counts;
}

void UnstoredWrites::setOwnerEmail(const QString &userId, const QString &email) {
    if (!userId.isEmpty() && !email.isEmpty()) _emails.insert(userId, email);
}

QHash<QString, QString> UnstoredWrites::ownersWithEmail() const {
    QHash<QString, QString> out;
    for (const Held &held : _texts) {
        // Several writes of one owner fall on the same key, so each account appears once.
        if (const auto it = _emails.constFind(held.owner); it != _emails.constEnd()) out.insert(it.key(), *it);
    }
    return out;
}

QStringList UnstoredWrites::orgsBesides(const QString &orgId) const {
    QStringList orgs;
    for (const QString &id : _order) {
        const auto it = _texts.constFind(id);
        if (it == _texts.constEnd() || !visible(*it) || it->org.isEmpty() || it->org == orgId) continue;
        // Each organisation is listed once, at the place of its first visible write.
        if (!orgs.contains(it->org)) orgs.append(it->org);
    }
    return orgs;
}

int UnstoredWrites::countBesides(const QString &orgId) const {
    int n = 0;
    for (const Held &held : _texts) n += visible(held) && !held.org.isEmpty() && held.org != orgId ? 1 : 0;
    return n;
}

int UnstoredWrites::count() const {
    int n = 0;
    for (const Held &held : _texts) n += visible(held) ? 1 : 0;
    return n;
}

int UnstoredWrites::countOf(const QString &userId) const {
    int n = 0;
    for (const Held &held : _texts) n += held.owner == userId ? 1 : 0;
    return n;
}

void UnstoredWrites::release(const QString &id) {
    // Releasing an unknown id is silent, so callers may release without checking and listeners are
    // not woken for nothing.
    if (_texts.remove(id) == 0) return;
    _order.removeOne(id);
    Q_EMIT changed();
}

std::optional<QString> UnstoredWrites::text(const QString &id) const {
    const auto it = _texts.constFind(id);
    // A write hidden from the signed-in account looks the same as one not held; a held write with
    // empty text gives an empty string instead.
    if (it == _texts.constEnd() || !visible(*it)) return std::nullopt;
    return it->text;
}

QStringList UnstoredWrites::texts() const {
    QStringList out;
    for (const QString &id : _order) {
        const Held held = _texts.value(id);
        // A setting has no text of its own to copy.
        if (visible(held) && !held.text.isEmpty()) out.append(held.text);
    }
    return out;
}

// Counts hidden writes too, so the sum can exceed count() while another account is signed in.
QList<int> UnstoredWrites::countsByKind() const {
    QList<int> counts(kUnstoredKinds, 0);
    for (const Held &held : _texts) ++counts[int(held.kind)];
    return counts;
}

// Never destroyed, as the next: the databases and the preferences report to them as they close,
// and a close may come after the function-local objects are gone at the process's exit.
DiskFullState &appDiskFullState() {
    static auto *state = new DiskFullState;
    return *state;
}

UnstoredWrites &appUnstoredWrites() {
    static auto *writes = new UnstoredWrites;
    return *writes;
}

}  // namespace vantery::local_db
