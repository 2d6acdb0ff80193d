#pragma once

// The limits of the card schema: every card document and card state is checked here before it is read.
// A run stops at the first rule that fails; the messages are fixed English texts for developers.

#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <optional>

namespace vantery {

enum class CardErrorKind { invalid, unknownField, unknownType, version };

QString toString(CardErrorKind kind);

// One failed rule. The path names the failing place ("inputs[0].options[2].id"); empty for the whole document.
struct CardError {
    QString path;
    CardErrorKind kind = CardErrorKind::invalid;
    QString message;

    // "path: message"
    QString toString() const;
    bool operator==(const CardError &) const = default;
};

// Empty when the document is valid, else exactly the first error. Never throws. `knownBytes`:
// the document's size as compact JSON when it was measured already (as the store keeps it).
QList<CardError> validateCard(const QJsonValue &json, std::optional<qsizetype> knownBytes = std::nullopt);

// Unicode code points of a text; a surrogate pair counts as one.
qsizetype codePoints(const QString &text);

// A text "YYYY-MM-DD" naming a real calendar day from year 1000 on.
bool isCardDate(const QJsonValue &value);
std::optional<QDate> parseCardDate(const QString &text);

// A UTC time "YYYY-MM-DDTHH:MM:SS[.ffffff]Z" (1 to 6 fraction digits, seconds up to 59).
bool isCardTime(const QJsonValue &value);
// The instant of a card time, in UTC; the fraction is kept to the millisecond.
std::optional<QDateTime> parseCardTime(const QString &text);

// The address of a card link when it passes the link rule: an https URL with a public host name,
// whose host as parsed (and opened) is the host the rule checked, with a port up to 65535.
std::optional<QUrl> cardLinkUrl(const QString &url);

// The rules that the document model and the state parser share with validation.
namespace card_rules {

// A text of 1 to max code points with some character other than space and line feed, no control character
// (a line feed is allowed when multiline) and no lone surrogate.
bool textOk(const QJsonValue &value, int max, bool multiline = false);
// A finite number without a fractional part from min to max (3.0 passes).
bool intOk(const QJsonValue &value, double min, double max);
// A text matching [a-z0-9_]{1,40}.
bool idOk(const QJsonValue &value);
bool idOk(const QString &text);
// The message of a failed text rule.
QString textMessage(int max);

}  // namespace card_rules

}  // namespace vantery
