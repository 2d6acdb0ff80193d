#pragma once

// JSON from the server is measured before anything recursive walks it: a value nested past
// kMaxJsonDepth is never converted, compared, counted or shown. Every check here runs without
// recursion, whatever the input.

#include <QtCore/QByteArray>
#include <QtCore/QJsonValue>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace vantery {

// The deepest nesting of containers a value read from the server may have (a card's limit too).
inline constexpr int kMaxJsonDepth = 1024;

// The deepest nesting of arrays and objects in JSON text, counted in one pass over its bytes
// (strings skipped with their escapes); the count stops once it passes `stopAbove`. The text need
// not be valid JSON.
int jsonTextDepth(std::string_view text, int stopAbove = kMaxJsonDepth);

// True when the text is at most `maxBytes` long (none: any length) and nests at most `maxDepth`.
bool jsonTextWithin(std::string_view text, int maxDepth = kMaxJsonDepth, std::optional<qsizetype> maxBytes = {});

// The same for decoded values, walked with a stack of their own.
bool jsonWithin(const QJsonValue &value, int maxDepth = kMaxJsonDepth);
bool jsonWithin(const nlohmann::ordered_json &value, int maxDepth = kMaxJsonDepth);

// The value as Qt's JSON, or none when it nests deeper than `maxDepth` (then nothing deeper was
// visited). A value the parser left out reads as null.
std::optional<QJsonValue> qtJsonWithin(const nlohmann::ordered_json &value, int maxDepth = kMaxJsonDepth);
// As the stored JSON form, or none when deeper than `maxDepth`.
std::optional<nlohmann::ordered_json> orderedJsonWithin(const QJsonValue &value, int maxDepth = kMaxJsonDepth);

// A whole answer of the server (a response body, a realtime frame) as Qt's JSON: any JSON value,
// scalars included; none when the text is not JSON. One deep value never fails the answer: where
// Qt's own parser would refuse the depth, containers nested past kMaxJsonDepth and a margin for
// the answer's own envelope are left out (an object's member then reads as null), so the value
// they were in is still deeper than kMaxJsonDepth and its reader refuses it alone.
std::optional<QJsonValue> parseServerJson(const QByteArray &text);

}  // namespace vantery
