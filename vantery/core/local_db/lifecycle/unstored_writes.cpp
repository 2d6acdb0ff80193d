#include "vantery/core/local_db/lifecycle/unstored_writes.h"

#include "vantery/core/local_db/lifecycle/disk_full_state.h"

namespace vantery::local_db {

void UnstoredWrites::hold(const QString &id, const QString &text, UnstoredKind kind) {
    if (!_texts.contains(id)) _order.append(id);
    _texts.insert(id, Held{text, kind});
    Q_EMIT changed();
}

void UnstoredWrites::release(const QString &id) {
    if (_texts.remove(id) == 0) return;
    _order.removeOne(id);
    Q_EMIT changed();
}

std::optional<QString> UnstoredWrites::text(const QString &id) const {
    const auto it = _texts.constFind(id);
    if (it == _texts.constEnd()) return std::nullopt;
    return it->text;
}

QStringList UnstoredWrites::texts() const {
    QStringList out;
    for (const QString &id : _order) {
        // A setting has no text of its own to copy.
        if (const QString text = _texts.value(id).text; !text.isEmpty()) out.append(text);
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
