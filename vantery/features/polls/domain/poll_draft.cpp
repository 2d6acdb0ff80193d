/*
 * Turns what the member typed into cleaned texts, a verdict for each field and the payload to
 * send. check and toPayload share cleanQuestion, cleanOptions and closingFrom, so an unchanged
 * draft is sent with the same texts that were judged. The present is passed in as an argument,
 * because a fixed closing time that is fine now can be past a minute later. toPayload runs no
 * check of its own and would carry an empty question as it stands.
 */
#include "vantery/features/polls/domain/poll_draft.h"

#include "vantery/core/models/cards/card_validation.h"
#include "vantery/core/models/time/timestamps.h"

namespace vantery::polls {

namespace {

bool isControl(char32_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

// Microseconds since the epoch, taken from a millisecond value, so the last three digits are 0.
qint64 toMicros(const QDateTime &time) { return time.toMSecsSinceEpoch() * 1000; }

// 23:59 of the local day `days` after now's.
QDateTime endOfLocalDay(const QDateTime &now, int days) {
    // The conversion comes first so that the date is the member's own day, which can differ from
    // the UTC one. addDays carries over month and year ends: 31 January plus 1 is 1 February.
    const QDateTime local = now.toLocalTime();
    return QDateTime(local.date().addDays(days), QTime(23, 59), Qt::LocalTime);
}

}  // namespace

QList<PollCloseChoice> allPollCloseChoices() {
    return {PollCloseChoice::none,     PollCloseChoice::oneHour, PollCloseChoice::today,
            PollCloseChoice::tomorrow, PollCloseChoice::week,    PollCloseChoice::date};
}

QString toString(PollCloseChoice choice) {
    switch (choice) {
    case PollCloseChoice::none:
        return QStringLiteral("none");
    case PollCloseChoice::oneHour:
        return QStringLiteral("oneHour");
    case PollCloseChoice::today:
        return QStringLiteral("today");
    case PollCloseChoice::tomorrow:
        return QStringLiteral("tomorrow");
    case PollCloseChoice::week:
        return QStringLiteral("week");
    case PollCloseChoice::date:
        return QStringLiteral("date");
    }
    // Reached only by a value outside the enum. Without a default label, compilers can warn when a
    // new choice has no case.
    return {};
}

QString cleanPollText(const QString &text) {
    QString out;
    out.reserve(text.size());
    // Goes by UTF-16 unit, which is fine for emoji: the halves of a surrogate pair lie far above
    // the control ranges. A control character is replaced and not dropped, so "a\tb" becomes "a b"
    // and the words stay apart.
    for (const QChar c : text) {
        out.append(isControl(c.unicode()) ? QChar(u' ') : c);
    }
    return out.trimmed();
}

// A default-made check is not valid, since its optionCount of 0 is below the minimum.
bool PollCheck::isValid() const {
    if (question || closing || optionCount < kOptionsMin || optionCount > kOptionsMax) {
        return false;
    }
    for (const auto &problem : options) {
        if (problem) {
            return false;
        }
    }
    return true;
}

QString PollDraft::cleanQuestion() const { return cleanPollText(question); }

// Empty options are kept, so that position i here is still row i of the draft.
QStringList PollDraft::cleanOptions() const {
    QStringList out;
    out.reserve(options.size());
    for (const QString &option : options) {
        out.append(cleanPollText(option));
    }
    return out;
}

PollClosing PollDraft::closingFrom(const QDateTime &now) const {
    switch (close) {
    case PollCloseChoice::none:
        return {};
    case PollCloseChoice::oneHour:
        // A delay does not depend on the calendar, so it is given in seconds and not as a time;
        // the week below is 7 * 86400.
        return {std::nullopt, 3600};
    case PollCloseChoice::today:
        return {endOfLocalDay(now, 0), std::nullopt};
    case PollCloseChoice::tomorrow:
        return {endOfLocalDay(now, 1), std::nullopt};
    case PollCloseChoice::week:
        return {std::nullopt, 604800};
    case PollCloseChoice::date:
        // With no date picked yet this looks just like "none", which is why check tests closesOn
        // itself.
        return {closesOn, std::nullopt};
    }
    return {};
}

std::optional<QDateTime> PollDraft::closesAt(const QDateTime &now) const {
    const PollClosing closing = closingFrom(now);
    if (closing.at) {
        return closing.at;
    }
    if (closing.inSeconds) {
        return now.addSecs(*closing.inSeconds);
    }
    return std::nullopt;
}

PollCheck PollDraft::check(const QDateTime &now) const {
    PollCheck result;
    const QString q = cleanQuestion();
    if (q.isEmpty()) {
        result.question = PollFieldProblem::empty;
    } else if (codePoints(q) > kQuestionMax) {
        result.question = PollFieldProblem::tooLong;
    }
    const QStringList cleaned = cleanOptions();
    QStringList seen;
    for (const QString &option : cleaned) {
        // Duplicates are compared without case, after cleaning: "Yes" and " yES " both fold to
        // "yes".
        const QString folded = option.toLower();
        // Emptiness is tested before duplication, so two blank rows are both reported as empty.
        if (option.isEmpty()) {
            result.options.append(PollFieldProblem::empty);
        } else if (codePoints(option) > kOptionMax) {
            result.options.append(PollFieldProblem::tooLong);
        } else if (seen.contains(folded)) {
            result.options.append(PollFieldProblem::duplicate);
        } else {
            result.options.append(std::nullopt);
        }
        // Added whatever the verdict was, so the first use of a text stays free of the duplicate
        // mark and each later one is compared with all rows before it.
        seen.append(folded);
    }
    const PollClosing closing = closingFrom(now);
    if (close == PollCloseChoice::date && !closesOn) {
        result.closing = PollFieldProblem::empty;
    } else if (closing.at && !(*closing.at > now)) {
        // The time must be strictly later than now. "Today" picked at 23:59:30 lands here, as its
        // end of day is 23:59:00.
        result.closing = PollFieldProblem::past;
    }
    // Blank rows are counted too; they fail the check through their own entry in options.
    result.optionCount = int(cleaned.size());
    return result;
}

messages::CreatePollPayload PollDraft::toPayload(const QDateTime &now) const {
    messages::CreatePollPayload p;
    p.question = cleanQuestion();
    p.options = cleanOptions();
    p.multiple = multiple;
    p.anonymous = anonymous;
    p.resultsOnClose = results == PollResultsChoice::onClose;
    p.guests = guests;
    const PollClosing closing = closingFrom(now);
    if (closing.at) {
        // A fixed time is sent as an instant, free of the local zone, while a delay is passed on
        // in seconds and not resolved against now.
        p.closesAt = toMicros(closing.at->toUTC());
    } else if (closing.inSeconds) {
        p.closesIn = closing.inSeconds;
    }
    return p;
}

QString pollFallback(const QString &question) { return QStringLiteral("📊 Poll: ") + question; }

bool pollSheetIsPhone(qreal windowWidth) { return windowWidth < 600; }

}  // namespace vantery::polls
