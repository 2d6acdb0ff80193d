/*
 * Lets GoogleTest print a QString as quoted text in failure messages.
 */
#pragma once

#include <QtCore/QString>
#include <optional>
#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
