/*
 * Turns an answer status into its text, compares stored answers by value, and computes how long a
 * card timer should wait. The pieces are independent and keep no state.
 */
#include "vantery/features/cards/domain/my_card_answer.h"

#include <algorithm>

#include "vantery/core/models/cards/card_json.h"

namespace vantery {

QString toString(MyCardAnswerStatus status) {
    switch (status) {
        case MyCardAnswerStatus::pending: return QStringLiteral("MyCardAnswerStatus.pending");
        case MyCardAnswerStatus::recorded: return QStringLiteral("MyCardAnswerStatus.recorded");
        case MyCardAnswerStatus::accepted: return QStringLiteral("MyCardAnswerStatus.accepted");
        case MyCardAnswerStatus::rejected: return QStringLiteral("MyCardAnswerStatus.rejected");
        case MyCardAnswerStatus::failed: return QStringLiteral("MyCardAnswerStatus.failed");
    }
    // Reached only by a value outside the enumerators, which yields a null string.
    return {};
}

bool MyCardAnswer::operator==(const MyCardAnswer &o) const {
    return status == o.status && revision == o.revision && note == o.note && errorCode == o.errorCode &&
           answeredAt == o.answeredAt && jsonEquals(answer, o.answer);
}

bool CardAnswerOf::operator==(const CardAnswerOf &o) const {
    return userId == o.userId && revision == o.revision && answeredAt == o.answeredAt && mine == o.mine &&
           jsonEquals(answer, o.answer);
}

int cardTimerDelay(const QDateTime &now, const QDateTime &at, int extraMs) {
    constexpr qint64 day = 24LL * 60 * 60 * 1000;
    // Clamped as qint64 before narrowing: 30 hours ahead gives 86400000, which fits an int, and 5
    // s past with 1000 extra gives -4000, so 0.
    return int(std::clamp<qint64>(now.msecsTo(at) + extraMs, 0, day));
}

}  // namespace vantery
