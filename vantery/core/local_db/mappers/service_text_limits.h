#pragma once

// The longest text the service keeps in each field of a mirrored row. Every text another member
// or the service wrote is cut to it as the row is read, before any screen measures, lays out or
// names it: a 10 MB display name, description or reaction written past the service's checks
// (an older service, another client) reaches the app as the service would have kept it.

#include <QtCore/QString>
#include <QtCore/QStringView>
#include <optional>

#include "vantery/core/local_db/mappers/server_row_mapping.h"
#include "vantery/core/models/text_limits/service_text_limits.h"

namespace vantery::local_db {

using text_limits::cutToCharacters;
using text_limits::declaredTextLimit;
using text_limits::kServiceFieldLimit;
using text_limits::kServiceNestedLimit;
using text_limits::serviceNestedLimit;
using text_limits::serviceTextLimit;
using text_limits::shortestServiceTextLimit;
using text_limits::tableWithLimits;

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
