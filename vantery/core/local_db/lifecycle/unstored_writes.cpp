#include "vantery/core/local_db/lifecycle/unstored_writes.h"

#include <sqlite3.h>

#include "vantery/core/errors/sqlite_exception.h"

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

bool isDiskFull(const std::exception_ptr &error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const SqliteException &e) {
        return e.primaryCode() == SQLITE_FULL;
    } catch (...) {
    }
    return false;
}

}  // namespace vantery::local_db
