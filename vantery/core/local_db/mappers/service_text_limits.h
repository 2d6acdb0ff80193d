#pragma once

// The longest text the service keeps in each field of a mirrored row. Every text another member
// or the service wrote is cut to it as the row is read, before any screen measures, lays out or
// names it: a 10 MB display name, description or reaction written past the service's checks
// (an older service, another client) reaches the app as the service would have kept it.

#include <QtCore/QString>
#include <QtCore/QStringView>
#include <optional>

#include "vantery/core/local_db/mappers/server_row_mapping.h"

namespace vantery::local_db {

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

// The row with every text cut to its limit: a field's own text, and every text and key inside a
// JSON value, whether the row holds it as JSON or as JSON text (an entry whose key is past the
// limit is dropped). Untouched when nothing is past its limit.
ServerRow cutToServiceLimits(const ServerRowMapping &mapping, const ServerRow &row);
// The same for a mapped row's columns (a text a hook joined from several keys, a list's entry
// read from an object): a JSON column's texts and keys, a plain column's text.
void cutToServiceLimits(const ServerRowMapping &mapping, MappedRow &row);
// Whether a field read this way holds JSON (a map, a list, a list of texts).
bool readsJson(ServerRead read);

}  // namespace vantery::local_db
