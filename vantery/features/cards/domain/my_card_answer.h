#pragma once

// The signed-in member's own answer of one card, as the card views see it: the stored row, its
// outbox error, or the in-memory overlay of an online answer still on its way.

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <optional>

namespace vantery {

enum class MyCardAnswerStatus { pending, recorded, accepted, rejected, failed };

QString toString(MyCardAnswerStatus status);

struct MyCardAnswer {
    QJsonObject answer;
    MyCardAnswerStatus status = MyCardAnswerStatus::pending;
    std::optional<QString> note;
    qint64 revision = 0;  // 0 in overlays without a stored answer
    std::optional<QString> errorCode;  // only when failed
    std::optional<QDateTime> answeredAt;

    // Answers compare by value, whatever their key order.
    bool operator==(const MyCardAnswer &other) const;
};

// One member's answer as others see it.
struct CardAnswerOf {
    QString userId;
    QJsonObject answer;
    qint64 revision = 1;
    std::optional<QDateTime> answeredAt;
    bool mine = false;
    bool operator==(const CardAnswerOf &other) const;
};

// The milliseconds a one-shot timer waits for `at` plus `extraMs`: never negative, and never more
// than 24 hours so that a distant time is reached by re-arming instead of an overflowing interval.
int cardTimerDelay(const QDateTime &now, const QDateTime &at, int extraMs);

}  // namespace vantery
