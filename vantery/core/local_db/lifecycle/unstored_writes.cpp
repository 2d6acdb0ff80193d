#include "vantery/core/local_db/lifecycle/unstored_writes.h"

#include "vantery/core/local_db/lifecycle/disk_full_state.h"

namespace vantery::local_db {

void UnstoredWrites::hold(const QString &id, const QString &text, UnstoredKind kind, const QString &owner) {
    if (!_texts.contains(id)) _order.append(id);
    _texts.insert(id, Held{text, kind, owner});
    Q_EMIT changed();
}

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
        if (!it->owner.isEmpty() && it->owner != userId) {
            gone.append(it.key());
            _order.removeOne(it.key());
            it = _texts.erase(it);
        } else {
            ++it;
        }
    }
    if (!gone.isEmpty()) Q_EMIT changed();
    return gone;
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
    if (_texts.remove(id) == 0) return;
    _order.removeOne(id);
    Q_EMIT changed();
}

std::optional<QString> UnstoredWrites::text(const QString &id) const {
    const auto it = _texts.constFind(id);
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

QList<int> UnstoredWrites::countsByKind() const {
    QList<int> counts(kUnstoredKinds, 0);
    for (const Held &held : _texts) ++counts[int(held.kind)];
    return counts;
}

DiskFullState &appDiskFullState() {
    static DiskFullState state;
    return state;
}

UnstoredWrites &appUnstoredWrites() {
    static UnstoredWrites writes;
    return writes;
}

}  // namespace vantery::local_db
