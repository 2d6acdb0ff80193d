/*
 * Decides which of the fetched card rows still wait for this member, and converts the list of
 * hidden ids from and to its stored text. The query has already dropped answered and closed cards;
 * the tests here need the parsed card, the member's role or the time. The functions keep no state,
 * so a caller has to ask again once a closing time has passed.
 */
#include "vantery/features/polls/domain/awaiting_cards.h"

#include <QtCore/QHashFunctions>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include "vantery/core/models/cards/interactive_card.h"
#include "vantery/core/models/cards/message_card.h"

namespace vantery::polls {

// closesAt goes in as milliseconds since the epoch: one moment given in two time zones hashes
// alike, just as QDateTime compares it equal.
size_t qHash(const AwaitingCard &card, size_t seed) {
    size_t h = ::qHash(card.id, seed);
    h = ::qHash(card.title, h);
    return card.closesAt ? ::qHash(card.closesAt->toMSecsSinceEpoch(), h) : h;
}

QList<AwaitingCard> awaitingFrom(const QList<AwaitingRow> &rows, bool isGuest, const QDateTime &now) {
    QList<AwaitingCard> out;
    const QDateTime nowUtc = now.toUTC();
    for (const AwaitingRow &row : rows) {
        if (row.card.isUndefined() || row.card.isNull()) {
            continue;
        }
        const MessageCard parsed = MessageCard::fromJson(row.card, row.appId);
        const InteractiveCard *card = parsed.card();
        if (parsed.kind() != MessageCard::Kind::supported || !card || !card->takesAnswers()) {
            continue;
        }
        const CardSource source = card->source();
        if (source == CardSource::feedback || source == CardSource::agentPlan ||
            source == CardSource::agentApproval || source == CardSource::agentHandoff) {
            continue;
        }
        // Skips a poll that has an app id (true == true) and any other card that has none (false
        // == false). A poll without an app id and an app's card with one go on.
        if ((source == CardSource::poll) == row.appId.has_value()) {
            continue;
        }
        const CardResponses responses = card->responses();
        if (isGuest && !responses.guests) {
            continue;
        }
        // The closing moment itself counts as closed: with closesAt 12:00:00.000 a card is listed
        // at 11:59:59.999 and gone a millisecond later.
        if (responses.closesAt && !(nowUtc < *responses.closesAt)) {
            continue;
        }
        AwaitingCard item;
        item.id = row.id;
        item.conversationId = row.conversationId;
        item.createdAt = row.createdAt;
        item.title = card->header() ? card->header()->title : row.body;
        item.appId = row.appId;
        item.closesAt = responses.closesAt;
        out.append(std::move(item));
    }
    return out;
}

std::optional<QDateTime> earliestClosing(const QList<AwaitingCard> &cards) {
    std::optional<QDateTime> earliest;
    for (const AwaitingCard &card : cards) {
        if (card.closesAt && (!earliest || *card.closesAt < *earliest)) {
            earliest = card.closesAt;
        }
    }
    return earliest;
}

QStringList hiddenAwaitingFrom(const std::optional<QString> &stored) {
    if (!stored) {
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        return {};
    }
    QStringList ids;
    for (const QJsonValue &value : document.array()) {
        // One entry that is not a string voids the whole list: ["a", 3] gives no ids, not just a.
        if (!value.isString()) {
            return {};
        }
        if (!ids.contains(value.toString())) {
            ids.append(value.toString());
        }
    }
    return ids;
}

// Hiding a again turns [a, b, c] into [b, c, a]: removing first keeps ids unique. Past the
// maximum, ids leave at the front, those hidden longest ago.
QStringList withHiddenAwaiting(QStringList hidden, const QString &id) {
    hidden.removeAll(id);
    hidden.append(id);
    if (hidden.size() > kHiddenAwaitingMax) {
        hidden = hidden.mid(hidden.size() - kHiddenAwaitingMax);
    }
    return hidden;
}

QString hiddenAwaitingText(const QStringList &hidden) {
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(hidden)).toJson(QJsonDocument::Compact));
}

}  // namespace vantery::polls
