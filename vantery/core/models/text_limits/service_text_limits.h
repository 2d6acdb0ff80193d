#pragma once

// The longest text the service keeps in each field. Every text another member or the service
// wrote is cut to it as it is read (a stored row, an answer), before any screen measures, lays
// out or names it.

#include <QtCore/QString>
#include <QtCore/QStringView>
#include <optional>

namespace vantery::text_limits {

// Any text field of a mirrored table that the list in service_text_limits.cpp does not name.
inline constexpr int kServiceFieldLimit = 1000;
// Any text inside a JSON value (a card, a preview, an event, a list of ids).
inline constexpr int kServiceNestedLimit = 2000;

// The limit of a field in characters (code points, as the service counts them); 0 for the few
// long texts kept whole here because their own reader cuts them where they are shown, with a
// note of how much was not shown (a message's body and code, a work item's description, a
// page's body).
int serviceTextLimit(const char *table, QStringView key);
// The limit of the texts inside one field's JSON value.
int serviceNestedLimit(const char *table, QStringView key);
// The shortest limit the lists name.
int shortestServiceTextLimit();
// The limit the list names for the field, if it names one (0: kept whole).
std::optional<int> declaredTextLimit(const char *table, QStringView key);
// The local table a service table (or an answer's embed of it) is mirrored into, when the list
// names limits for it ("profiles" and "org_member_profiles" are "members"); else null.
const char *tableWithLimits(QStringView serviceTable);

// The text cut to its first `limit` characters (a pair of surrogates is never split).
QString cutToCharacters(const QString &text, qsizetype limit);

}  // namespace vantery::text_limits
