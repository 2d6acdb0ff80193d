#include "vantery/core/local_db/lifecycle/unstored_writes.h"

namespace vantery::local_db {

void UnstoredWrites::hold(const QString &id, const QString &text) {
    if (!_texts.contains(id)) _order.append(id);
    _texts.insert(id, text);
    Q_EMIT changed();
}

void UnstoredWrites::release(const QString &id) {
    if (_texts.remove(id) == 0) return;
    _order.removeOne(id);
    Q_EMIT changed();
}

QStringList UnstoredWrites::texts() const {
    QStringList out;
    for (const QString &id : _order) out.append(_texts.value(id));
    return out;
}

UnstoredWrites &appUnstoredWrites() {
    static UnstoredWrites writes;
    return writes;
}

}  // namespace vantery::local_db
