#pragma once

// Value equality, hashing and size of decoded JSON, as cards and card states compare and measure it.

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <cstddef>

namespace vantery {

// Numbers compare by value (1 equals 1.0); objects ignore key order; null and undefined are both "none".
bool jsonEquals(const QJsonValue &a, const QJsonValue &b);

// Consistent with jsonEquals.
size_t jsonHash(const QJsonValue &value, size_t seed = 0);

// The size in UTF-8 bytes of the object written as compact JSON (only the quotation mark, the backslash and
// control characters escaped).
qsizetype compactJsonBytes(const QJsonObject &object);

}  // namespace vantery
