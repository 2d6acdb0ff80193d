#pragma once

// What the generic card view shows, derived again on every build from the card, its server
// state, the viewer's own answer and a few facts about the viewer and the moment. Pure.

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/cards/card_state.h"
#include "vantery/features/cards/domain/my_card_answer.h"

namespace vantery {

class InteractiveCard;
struct CardInput;

// In priority order.
enum class CardStatus { none, needsConnection, failed, willSend, notResponding, waiting, noReplyYet, closed, recorded };
enum class CardDisabledReason { offline, closed, guest, answered };

QString toString(CardStatus status);
QString toString(CardDisabledReason reason);

struct CardViewInputs {
    std::optional<CardState> state;
    std::optional<MyCardAnswer> mine;
    QDateTime now;
    std::optional<QDateTime> sentAt;
    std::optional<QString> appId;
    bool appInactive = false;
    bool editing = false;
    bool guest = false;
    bool offline = false;
};

struct CardViewState {
    bool poll = false;
    bool closed = false;
    bool needsConnection = false;
    bool guestBlocked = false;
    std::optional<MyCardAnswer> mine;
    bool answered = false;
    bool editing = false;
    bool canAnswer = false;
    bool canChange = false;
    bool showResults = false;
    CardStatus status = CardStatus::none;
    qint64 respondents = 0;

    static CardViewState of(const InteractiveCard &card, const CardViewInputs &in);

    // The button the viewer answered with.
    std::optional<QString> chosenAction() const;
    // The input values of the viewer's answer.
    QJsonObject answeredInputs() const;
    // Why a control is disabled; none while the card takes an answer.
    std::optional<CardDisabledReason> disabledReason() const;
};

struct CardTally {
    QString id;
    QString label;
    qint64 count = 0;
    int share = 0;  // whole percent
    bool chosen = false;
    bool operator==(const CardTally &) const = default;
};

// A text gives itself; a list its texts in order; anything else nothing.
QList<QString> chosenOptionIds(const QJsonValue &value);
QList<CardTally> buttonTallies(const InteractiveCard &card, const std::optional<CardState> &state,
                               const std::optional<QString> &chosenAction);
QList<CardTally> choiceTallies(const CardInput &input, const std::optional<CardState> &state,
                               const QJsonValue &chosen);
// Rounded half away from zero; 0 without a total.
int cardShare(qint64 count, qint64 total);

}  // namespace vantery
