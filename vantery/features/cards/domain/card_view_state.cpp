/*
 * Derives what a card shows and allows from the card, its server state and the viewer's own
 * answer. CardViewState::of settles the facts first (closed, blocked, answered), builds the
 * permissions from them and then picks one status; the member functions only read the result. The
 * tallies are worked out apart from that: the viewer's own choice is merged into the server's
 * counts, then a total is chosen and each count becomes a percentage. Nothing is stored between
 * calls.
 */
#include "vantery/features/cards/domain/card_view_state.h"

#include <QtCore/QJsonArray>
#include <algorithm>
#include <cmath>

#include "vantery/core/models/cards/interactive_card.h"

namespace vantery {

// The names are looked up by the enum's number, so this table must keep the same order and length
// as CardStatus.
QString toString(CardStatus status) {
    static const char *const names[] = {"none",    "needsConnection", "failed", "willSend", "notResponding",
                                        "waiting", "noReplyYet",      "closed", "recorded"};
    return QStringLiteral("CardStatus.") + QLatin1String(names[int(status)]);
}

QString toString(CardDisabledReason reason) {
    static const char *const names[] = {"offline", "closed", "guest", "answered"};
    return QStringLiteral("CardDisabledReason.") + QLatin1String(names[int(reason)]);
}

CardViewState CardViewState::of(const InteractiveCard &card, const CardViewInputs &in) {
    CardViewState s;
    const bool takes = card.takesAnswers();
    const CardResponses responses = card.responses();
    // A card sent by an app is not treated as a poll, even when its source says so.
    s.poll = card.source() == CardSource::poll && !in.appId;
    const QDateTime now = in.now.toUTC();
    // A closing recorded by the server wins over the card's own time, so a card closed early stays
    // closed while closes_at is still ahead.
    if (in.state && in.state->closedAt) {
        s.closed = true;
    } else if (responses.closesAt) {
        // The closing moment counts as closed: at exactly 12:00 a card that closes at 12:00 takes
        // no more answers.
        s.closed = !(now < *responses.closesAt);
    }
    // Polls are left out because an answer to one may stay pending while offline, which is shown
    // as willSend below.
    s.needsConnection = in.offline && !s.poll && takes;
    s.guestBlocked = in.guest && !responses.guests && takes;
    s.mine = in.mine;
    const auto is = [&in](MyCardAnswerStatus status) { return in.mine && in.mine->status == status; };
    // A rejected or failed answer does not count, so the viewer can answer again.
    s.answered = in.mine && !is(MyCardAnswerStatus::rejected) && !is(MyCardAnswerStatus::failed);
    const bool open = !s.closed && !s.guestBlocked && !s.needsConnection && takes;
    const bool changeable = responses.mode == CardResponseMode::changeable;
    // The request to edit holds only while there is an answer to change and the card is open to
    // changes; otherwise the flag is ignored. It must be set before the next two lines, which use
    // it so that canAnswer and canChange are never both true.
    s.editing = in.editing && s.answered && changeable && open;
    s.canAnswer = open && (!s.answered || s.editing);
    s.canChange = open && s.answered && changeable && !s.editing;
    if (responses.results == CardResults::hidden || (responses.results == CardResults::onClose && !s.closed)) {
        s.showResults = false;
    } else {
        const QJsonValue counts = in.state ? in.state->json.value(QLatin1String("counts")) : QJsonValue();
        // With no state read yet the results show; a state that has no counts hides them.
        s.showResults = !in.state || !(counts.isNull() || counts.isUndefined());
    }
    const bool pending = is(MyCardAnswerStatus::pending);
    const bool awaitingReply = responses.confirm && !s.poll && (pending || is(MyCardAnswerStatus::recorded));
    const bool notResponding =
        in.appInactive && responses.confirm && !s.poll && !s.closed && takes && !is(MyCardAnswerStatus::accepted);
    // The wait runs from the viewer's answer, or from the sending of the card when no answer time
    // is known.
    std::optional<QDateTime> waitStart = in.mine ? in.mine->answeredAt : std::nullopt;
    if (!waitStart) waitStart = in.sentAt;
    // Ten seconds exactly is already long: 9999 ms gives waiting, 10000 ms gives noReplyYet.
    const bool longWait = waitStart && waitStart->msecsTo(in.now) >= 10000;
    // The first match wins, so the order of the branches is the priority. An offline app card with
    // a recorded answer shows needsConnection, not recorded.
    if (s.needsConnection) {
        s.status = CardStatus::needsConnection;
    } else if (is(MyCardAnswerStatus::failed)) {
        s.status = CardStatus::failed;
    } else if (s.poll && pending && in.offline) {
        s.status = CardStatus::willSend;
    } else if (notResponding) {
        s.status = CardStatus::notResponding;
    } else if (awaitingReply && !s.closed) {
        s.status = longWait ? CardStatus::noReplyYet : CardStatus::waiting;
    } else if (s.closed) {
        s.status = CardStatus::closed;
    } else if (s.answered && !s.poll && !s.editing) {
        s.status = CardStatus::recorded;
    }
    // The user's own answer is one before the state counts it (not sent yet, or not read back).
    s.respondents = std::max<qint64>(in.state ? in.state->respondents : 0, s.answered ? 1 : 0);
    return s;
}

std::optional<QString> CardViewState::chosenAction() const {
    // answered is set only when mine holds a value, so this check also guards the access below.
    if (!answered) return std::nullopt;
    const QJsonValue v = mine->answer.value(QLatin1String("action"));
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

QJsonObject CardViewState::answeredInputs() const {
    if (!answered) return {};
    return mine->answer.value(QLatin1String("inputs")).toObject();
}

std::optional<CardDisabledReason> CardViewState::disabledReason() const {
    // Comes first because a viewer who is editing has answered and can still answer.
    if (canAnswer) return std::nullopt;
    if (needsConnection) return CardDisabledReason::offline;
    if (closed) return CardDisabledReason::closed;
    if (guestBlocked) return CardDisabledReason::guest;
    if (answered) return CardDisabledReason::answered;
    // Reached when the card takes no answers at all and none of the reasons above applies.
    return std::nullopt;
}

QList<QString> chosenOptionIds(const QJsonValue &value) {
    if (value.isString()) return {value.toString()};
    QList<QString> out;
    if (value.isArray()) {
        for (const QJsonValue &v : value.toArray()) {
            if (v.isString()) out.append(v.toString());
        }
    }
    return out;
}

int cardShare(qint64 count, qint64 total) {
    if (total <= 0) return 0;
    // The result is not capped at 100: 3 of 2 gives 150. Multiplying before dividing keeps the
    // fraction for rounding, so 1 of 8 is 12.5 and gives 13.
    return int(std::round(double(count) * 100.0 / double(total)));
}

namespace {

qint64 totalOf(const std::optional<CardState> &state, const QList<qint64> &counts) {
    // Without respondents in the state the votes themselves make the total, including the viewer's
    // own, which the callers have already merged in.
    if (state && state->respondents >= 1) return state->respondents;
    qint64 sum = 0;
    for (qint64 c : counts) sum += c;
    return sum;
}

// The user's own choices counted where the state does not count them yet, as its count does.
QMap<QString, qint64> withMine(QMap<QString, qint64> counts, const QList<QString> &mine) {
    for (const QString &id : mine) {
        // Only a count below 1 is lifted, so a choice the server already counts is not counted
        // twice.
        if (counts.value(id) < 1) counts.insert(id, 1);
    }
    return counts;
}

}  // namespace

QList<CardTally> buttonTallies(const InteractiveCard &card, const std::optional<CardState> &state,
                               const std::optional<QString> &chosenAction) {
    const QMap<QString, qint64> counts = withMine(state ? state->counts : QMap<QString, qint64>(),
                                                  chosenAction ? QList<QString>{*chosenAction} : QList<QString>{});
    const qint64 total = totalOf(state, counts.values());
    QList<CardTally> out;
    for (const CardAction &action : card.actions()) {
        const auto *button = std::get_if<CardButtonAction>(&action);
        if (!button) continue;
        const qint64 count = counts.value(button->id);
        // An empty chosenAction equals no id, so no button is marked.
        out.append(CardTally{button->id, button->label, count, cardShare(count, total), chosenAction == button->id});
    }
    return out;
}

QList<CardTally> choiceTallies(const CardInput &input, const std::optional<CardState> &state,
                               const QJsonValue &chosen) {
    const CardChoiceInput *choice = input.choice();
    if (!choice) return {};
    const QList<QString> picked = chosenOptionIds(chosen);
    const QMap<QString, qint64> counts =
        withMine(state ? state->optionCounts.value(input.id) : QMap<QString, qint64>(), picked);
    qint64 total = 0;
    // One person may pick several options, so each share is of the respondents and the shares can
    // add up to more than 100. With a single choice the votes are the total: counts of 1 and 3
    // give 25 and 75.
    if (choice->multiple) {
        total = totalOf(state, counts.values());
    } else {
        for (qint64 c : counts) total += c;
    }
    QList<CardTally> out;
    for (const CardChoiceOption &option : choice->options) {
        const qint64 count = counts.value(option.id);
        out.append(CardTally{option.id, option.label, count, cardShare(count, total), picked.contains(option.id)});
    }
    return out;
}

}  // namespace vantery
