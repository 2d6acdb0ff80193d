#pragma once

// The server's state of a card's answers: whether and when it closed, and the tallies.

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/cards/card_validation.h"

namespace vantery {

struct CardResponses;

// The state of a card's answers; only a value that validates gives one. Immutable once read.
struct CardState {
    std::optional<QDateTime> closedAt;  // UTC
    // Who closed it: a user id, "app" or "time"; present together with closedAt.
    std::optional<QString> closedBy;
    // Tallies keyed by id; a button's tally is under the button's id.
    QMap<QString, qint64> counts;
    // Answers per option of each choice input, keyed by the input's id.
    QMap<QString, QMap<QString, qint64>> optionCounts;
    qint64 respondents = 0;
    // The whole state object; equality compares this alone.
    QJsonObject json;

    // None for any value that is not a valid state, including null.
    static std::optional<CardState> fromJson(const QJsonValue &value);

    bool operator==(const CardState &other) const;
};

// Empty when valid, else exactly the first error. Never throws.
QList<CardError> validateCardState(const QJsonValue &json);

// Closed once the state says so, or once its closing time has come (even before the server's state follows).
bool isCardClosed(const CardResponses &responses, const std::optional<CardState> &state, const QDateTime &now);

}  // namespace vantery
