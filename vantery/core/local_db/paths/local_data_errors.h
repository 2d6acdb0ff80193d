#pragma once

#include <QtCore/QString>

#include <stdexcept>

namespace vantery::local_db {

// A caller passed a value the local store refuses (an id that is not a UUID, a key of the
// wrong length). The message never holds the rejected value itself.
class LocalDbArgumentError : public std::invalid_argument {
public:
    // Named: "Invalid argument (userId): (not a uuid)".
    LocalDbArgumentError(QString name_, QString message_)
        : std::invalid_argument(("Invalid argument (" + name_ + "): " + message_).toStdString()),
          name(std::move(name_)),
          message(std::move(message_)) {}
    // Unnamed: the message alone.
    explicit LocalDbArgumentError(QString message_)
        : std::invalid_argument(message_.toStdString()), message(std::move(message_)) {}
    QString name;
    QString message;
};

// A file-system operation failed (the only kind of failure a deletion retries).
class FileSystemError : public std::runtime_error {
public:
    explicit FileSystemError(QString message_)
        : std::runtime_error(message_.toStdString()), message(std::move(message_)) {}
    QString message;
};

}  // namespace vantery::local_db
