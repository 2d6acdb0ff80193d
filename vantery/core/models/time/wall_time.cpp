/*
 * Turns clock text into an hour and a minute and writes them back as padded text; text that has no
 * colon, or whose first two parts are not integers, raises WallTimeFormatException.
 */
#include "vantery/core/models/time/wall_time.h"

#include <QtCore/QStringList>

namespace vantery {

namespace {

int part(const QString &text, const QString &whole) {
    bool ok = false;
    // With base 10 a leading zero is mere padding, so "09" reads as 9.
    const int value = text.toInt(&ok, 10);
    if (!ok) {
        throw WallTimeFormatException(QStringLiteral("Not a number: ") + text + QStringLiteral(" in ") + whole);
    }
    return value;
}

}  // namespace

WallTime WallTime::parse(const QString &text) {
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() < 2) {
        throw WallTimeFormatException(QStringLiteral("Not a time: ") + text);
    }
    return WallTime{part(parts.at(0), text), part(parts.at(1), text)};
}

QString WallTime::toSql() const {
    return QStringLiteral("%1:%2").arg(hour, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0'));
}

}  // namespace vantery
