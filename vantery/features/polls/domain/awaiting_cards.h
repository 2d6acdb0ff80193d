#pragma once

// The open cards waiting for the signed-in member's answer, and the ids the member hid from the banner.

#include <QtCore/QDateTime>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

namespace vantery::polls {

// One candidate message as the query reads it.
struct AwaitingRow {
    QString id;
    QString conversationId;
    QDateTime createdAt;  // UTC
    QString body;
    QJsonValue card;  // undefined when the stored text is not JSON
    std::optional<QString> appId;

    bool operator==(const AwaitingRow &) const = default;
};

struct AwaitingCard {
    QString id;  // the message id, or "app-access:<conversation>:<app>"
    QString conversationId;
    QDateTime createdAt;
    QString title;
    std::optional<QString> appId;
    std::optional<QDateTime> closesAt;
    bool accessRequest = false;

    bool operator==(const AwaitingCard &) const = default;
};

size_t qHash(const AwaitingCard &card, size_t seed = 0);

// The rows that still take this member's answer at `now`, in row order.
QList<AwaitingCard> awaitingFrom(const QList<AwaitingRow> &rows, bool isGuest, const QDateTime &now);

// The earliest closing time among the cards, if any.
std::optional<QDateTime> earliestClosing(const QList<AwaitingCard> &cards);

inline constexpr int kHiddenAwaitingMax = 200;
inline constexpr char kHiddenAwaitingKey[] = "polls.banner.hidden";

// The stored hidden ids: a JSON list of texts; anything else (missing, malformed, a non-text element)
// reads as none.
QStringList hiddenAwaitingFrom(const std::optional<QString> &stored);
// `id` moved to the end (most recently hidden last), keeping only the last 200.
QStringList withHiddenAwaiting(QStringList hidden, const QString &id);
QString hiddenAwaitingText(const QStringList &hidden);

}  // namespace vantery::polls
