#pragma once

// A poll as the member writes it, the checks that judge it, and what it becomes when sent: the queued
// payload, the card document and the plain body for places that cannot show cards.

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

#include "vantery/features/messages/data/chat_payloads.h"

namespace vantery::polls {

inline constexpr int kQuestionMax = 150;
inline constexpr int kOptionMax = 80;
inline constexpr int kOptionsMin = 2;
inline constexpr int kOptionsMax = 10;

enum class PollResultsChoice { live, onClose };
enum class PollCloseChoice { none, oneHour, today, tomorrow, week, date };
enum class PollFieldProblem { empty, tooLong, duplicate, past };

// Every choice in the order the closing list shows them.
QList<PollCloseChoice> allPollCloseChoices();
// "none", "oneHour", ... as the choice is named in keys.
QString toString(PollCloseChoice choice);

// Control characters (U+0000–U+001F, U+007F–U+009F) become spaces, then the ends are trimmed.
QString cleanPollText(const QString &text);

struct PollCheck {
    std::optional<PollFieldProblem> question;
    QList<std::optional<PollFieldProblem>> options;  // one per option, in order
    std::optional<PollFieldProblem> closing;
    int optionCount = 0;

    bool isValid() const;
};

// A closing time or a closing delay, at most one of them.
struct PollClosing {
    std::optional<QDateTime> at;
    std::optional<qint64> inSeconds;
};

struct PollDraft {
    QString question;
    QStringList options;
    bool multiple = false;
    bool anonymous = false;
    PollResultsChoice results = PollResultsChoice::live;
    PollCloseChoice close = PollCloseChoice::none;
    std::optional<QDateTime> closesOn;  // local time, for PollCloseChoice::date
    bool guests = true;

    QString cleanQuestion() const;
    QStringList cleanOptions() const;
    // Fixed times are on `now`'s local calendar: today and tomorrow end at 23:59.
    PollClosing closingFrom(const QDateTime &now) const;
    // The absolute closing time: the fixed time, else now plus the delay, else none.
    std::optional<QDateTime> closesAt(const QDateTime &now) const;
    PollCheck check(const QDateTime &now) const;
    messages::CreatePollPayload toPayload(const QDateTime &now) const;

    bool operator==(const PollDraft &) const = default;
};

// The card document of a poll and its time format live beside the poll payload, which the
// local send stores with the poll.
using messages::pollCard;
using messages::pollTimeText;
// The body of a poll message.
QString pollFallback(const QString &question);
// Narrower than 600 logical pixels: the sheet opens from the bottom instead of as a dialog.
bool pollSheetIsPhone(qreal windowWidth);

}  // namespace vantery::polls
