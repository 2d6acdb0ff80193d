/*
 * Carries a failed statement's code, message and SQL in separate fields, while what() stays a
 * fixed text.
 */
#pragma once

#include <QtCore/QString>
#include <stdexcept>

namespace vantery::local_db {

// A statement failed inside SQLite.
class SqliteException : public std::runtime_error {
public:
    SqliteException(int extendedCode_, QString message_, QString sql_ = {})
        : std::runtime_error("sqlite error"),
          extendedCode(extendedCode_),
          message(std::move(message_)),
          sql(std::move(sql_)) {}
    // The low byte is the primary code: extended 2067 gives 19.
    int primaryCode() const { return extendedCode & 0xff; }
    int extendedCode;
    QString message;
    QString sql;
};

}  // namespace vantery::local_db
