#pragma once

// The service's length checks on the texts members write: a row past one is refused with
// 23514 naming the constraint "<table>_<column>_length", whoever writes it; and its integer
// columns, refused with 22P02 when they hold anything but a whole number of their range. Only a row put
// straight into the state (POST /stand-in/rows, as an older service left it) is past them.

#include <QtCore/QJsonObject>
#include <QtCore/QString>

namespace vantery::test {

// The longest text, in characters, the service keeps in a column; 0 for a column it does not
// limit this way.
int columnLengthLimit(const QString &table, const QString &column);
// Throws PgError 22P02 for an integer column holding no integer of its range, 23514 for the first
// text of `row` past its column's limit.
void checkColumnLimits(const QString &table, const QJsonObject &row);
// Throws PgError 23514 ("<table>_<column>_visible") for a name, display name or (of pages and
// work items) title that holds text and shows none: one of invisible characters reads as a bare
// "#" or " (member)". An empty one is the form's to refuse; a DM has no name. Checked where every
// write lands, a procedure's as a table write's.
void checkNamesShow(const QString &table, const QJsonObject &row);

}  // namespace vantery::test
