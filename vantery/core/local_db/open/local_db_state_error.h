#pragma once

#include <QtCore/QString>

#include <stdexcept>

namespace vantery::local_db {

// An operation that the local store's state does not allow (database not open, SQLite
// build without encryption, key refused). Never carries a key or SQL text.
class LocalDbStateError : public std::logic_error {
public:
    explicit LocalDbStateError(QString message_)
        : std::logic_error(message_.toStdString()), message(std::move(message_)) {}
    QString message;
};

}  // namespace vantery::local_db
