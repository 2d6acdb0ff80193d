/*
 * Decides what an item's conversation shows about messages exchanged with a feedback reporter. It
 * recognises questions and agent posts, rewrites relayed messages, and picks the banner above the
 * composer from the record, the delivery marks and the typed text. `feedbackWaiting` compares the
 * messages with the marks, and its answer is suited to `FeedbackMarksRefresher::update`, which
 * repeats an action while something is pending. The refresher fires once per call, so it must be
 * updated again after each firing.
 */
#include "vantery/features/work_item/application/item_feedback.h"
#include <QtCore/QCoreApplication>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/models/work/work_satellites.h"
#include "vantery/features/work_item/application/feedback_texts.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

namespace {

qint64 createdMicros(const Message &m) {
    // Zero stands for no microsecond value; the fallback is exact only to the millisecond.
    return m.createdAtMicros ? m.createdAtMicros : m.createdAt.toMSecsSinceEpoch() * 1000;
}

FeedbackBannerText notSent(const AppLocalizations &l, const QString &reason) {
    return {l.feedbackHostBannerNotSent(reason), std::nullopt, true};
}

}  // namespace

std::optional<FeedbackQuestionMark> FeedbackQuestionMarks::at(const QString &commentId) const {
    const auto found = marks.constFind(commentId);
    if (found == marks.constEnd()) return std::nullopt;
    return *found;
}

QString FeedbackBannerText::toString() const {
    return QStringLiteral("FeedbackBannerText(") + title + QStringLiteral(", ") + body.value_or(QStringLiteral("null")) +
           QStringLiteral(", ") + (warning ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char(')');
}

// Only a comment a person wrote directly can be a question: posts by apps or through an agent do
// not count, nor do deleted ones.
bool isFeedbackQuestionComment(const Message &m) {
    return m.senderId && !m.appId && !m.viaAgent && !m.deletedAt && isFeedbackQuestion(m.body);
}

bool isFeedbackAgentPost(const Message &m) { return m.agentSessionId && !m.deletedAt; }

QString feedbackRelayHeader(const AppLocalizations &l, const FeedbackItem &item, FeedbackRelayTemplate relay) {
    if (relay == FeedbackRelayTemplate::reply) return feedbackReporterValue(l, item);
    // A blank name needs its own sentence, since the label would otherwise read "the reporter".
    if (!item.reporterName.value_or(QString()).trimmed().isEmpty())
        return l.feedbackHostRelayAttachments(feedbackReporterLabel(l, item), feedbackOrgLabel(item));
    return l.feedbackHostRelayAttachmentsDeleted(feedbackOrgLabel(item));
}

QString feedbackMarkdownPlain(const QString &text) {
    QString out;
    out.reserve(text.size() + text.size() / 4);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // These four ranges are the ASCII punctuation, which Markdown lets a backslash escape.
        // "Ada (Acme)" gets a backslash before each bracket; letters, spaces and the invisible
        // isolation marks pass unchanged.
        const bool punct = (u >= '!' && u <= '/') || (u >= ':' && u <= '@') || (u >= '[' && u <= '`') ||
                           (u >= '{' && u <= '~');
        if (punct) out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

// The first line of the body is replaced by the given header; what follows it is kept.
Message feedbackRelayedMessage(Message m, FeedbackRelayTemplate relay, const QString &header) {
    const QString escaped = feedbackMarkdownPlain(header);
    const qsizetype lf = m.body.indexOf(QLatin1Char('\n'));
    if (relay == FeedbackRelayTemplate::attachments) {
        // The copy starts at the line break itself, so the remaining lines stay exactly as they
        // were.
        m.body = escaped + (lf < 0 ? QString() : m.body.mid(lf));
        return m;
    }
    // Drops the old header and at most one blank line after it, because a blank line is added
    // again below. From "old\n\nHi" the rest is first "\nHi", then "Hi".
    QString rest = lf < 0 ? QString() : m.body.mid(lf + 1);
    if (rest.startsWith(QStringLiteral("\r\n"))) rest.remove(0, 2);
    else if (rest.startsWith(QLatin1Char('\n'))) rest.remove(0, 1);
    // The header is escaped already, so an asterisk in a name cannot end the bold text early.
    const QString bold = QStringLiteral("**") + escaped + QStringLiteral("**");
    m.body = rest.isEmpty() ? bold : bold + QStringLiteral("\n\n") + rest;
    return m;
}

std::optional<FeedbackBannerText> feedbackBannerFor(const AppLocalizations &l, const std::optional<Message> &editing,
                                                    const std::optional<FeedbackItem> &item,
                                                    const std::optional<FeedbackQuestionMarks> &marks,
                                                    bool mayComeFromFeedback, qint64 nowMicros,
                                                    const QString &composerText) {
    const bool r = isFeedbackQuestion(composerText);
    const FeedbackBannerText editRule{l.feedbackHostBannerEditRule(), l.feedbackHostBannerEditRuleBody(), false};
    const bool editedIsQuestion = editing && isFeedbackQuestion(editing->body);
    // Without the record neither the reporter nor the link state is known, so only general wording
    // is possible.
    if (!item) {
        if (!mayComeFromFeedback) return std::nullopt;
        if (!editing) {
            if (!r) return std::nullopt;
            return FeedbackBannerText{l.feedbackHostBannerMaybe(), l.feedbackHostBannerBody(), false};
        }
        if (r || editedIsQuestion) return editRule;
        return std::nullopt;
    }
    const std::optional<QString> closed = feedbackClosedReason(l, *item);
    const QString reporter = feedbackReporterLabel(l, *item);
    const QString org = feedbackOrgLabel(*item);
    if (!editing) {
        if (!r) return std::nullopt;
        if (closed) return notSent(l, *closed);
        return FeedbackBannerText{l.feedbackHostBannerTitle(reporter, org), l.feedbackHostBannerBody(), false};
    }
    // Until the marks are loaded nobody can tell whether the edited comment was sent, so the
    // banner states just the general rule.
    if (!marks) {
        if (r || editedIsQuestion) return editRule;
        return std::nullopt;
    }
    const std::optional<FeedbackQuestionMark> mark = marks->at(editing->id);
    // A comment without a mark was not sent as a question, and editing it into one does not send
    // it now.
    if (!mark) {
        if (r) return notSent(l, l.feedbackHostReasonEditAdded());
        return std::nullopt;
    }
    // The order sets which reason is shown: a closed link first, then an earlier failed delivery,
    // then the edit window.
    if (closed) return notSent(l, *closed);
    if (mark->status == FeedbackQuestionStatus::notSent) return notSent(l, feedbackReasonText(l, *item, mark->reason));
    // The window runs from creation, not from the last edit, and its last microsecond still
    // counts.
    if (nowMicros - createdMicros(*editing) <= kFeedbackEditWindowMicros)
        return FeedbackBannerText{l.feedbackHostBannerEditSent(reporter, org), l.feedbackHostBannerEditBody(), false};
    return notSent(l, l.feedbackHostReasonTooLate());
}

// The key changes when a message is added, removed, reordered or edited, so it can tell when marks
// need fetching again. An unedited message "c1" gives "c1@null".
QString feedbackMarksKey(const QList<Message> &questions, const QList<Message> &agentPosts) {
    QStringList parts;
    parts.reserve(questions.size() + agentPosts.size());
    const auto add = [&parts](const Message &m) {
        parts << m.id + QLatin1Char('@') +
                     (m.editedAt ? QString::number(m.editedAt->toMSecsSinceEpoch() * 1000) : QStringLiteral("null"));
    };
    for (const Message &m : questions) add(m);
    for (const Message &m : agentPosts) add(m);
    return parts.join(QLatin1Char(','));
}

bool feedbackNotTaken(const QString &commentId, const QHash<QString, qint64> &firstSeen,
                      const FeedbackQuestionMarks &marks) {
    if (marks.marks.contains(commentId)) return false;
    const auto seen = firstSeen.constFind(commentId);
    // The marks must be at least as recent as the first sight of the comment. Seen at 100 and
    // fetched at 150 without a mark, it was not taken; fetched at 90, it is still undecided.
    return seen != firstSeen.constEnd() && *seen <= marks.fetchedAt;
}

bool feedbackWaiting(const QList<Message> &questions, const QList<Message> &agentPosts,
                     const std::optional<FeedbackQuestionMarks> &marks, const QHash<QString, qint64> &firstSeen) {
    if (!marks) return false;
    for (const Message &q : questions) {
        const std::optional<FeedbackQuestionMark> mark = marks->at(q.id);
        // A question without a mark counts as waiting until a late enough fetch rules it out. An
        // agent post without one, below, never does.
        if (mark ? mark->status == FeedbackQuestionStatus::pending : !feedbackNotTaken(q.id, firstSeen, *marks))
            return true;
    }
    for (const Message &p : agentPosts) {
        const std::optional<FeedbackQuestionMark> mark = marks->at(p.id);
        if (mark && mark->status == FeedbackQuestionStatus::pending) return true;
    }
    return false;
}

FeedbackMarksRefresher::FeedbackMarksRefresher(std::shared_ptr<TimerFactory> timers, std::function<void()> action)
    : _timers(std::move(timers)), _action(std::move(action)) {}

FeedbackMarksRefresher::~FeedbackMarksRefresher() {
    *_alive = false;
    if (_timer) _timer->cancel();
}

bool FeedbackMarksRefresher::running() const { return _timer != nullptr; }

void FeedbackMarksRefresher::update(bool waiting) {
    if (!waiting) {
        // Ending the wait also clears the count, so the next wait has its full number of attempts.
        if (_timer) _timer->cancel();
        _timer.reset();
        _count = 0;
        return;
    }
    // A running timer is left alone, so repeated calls neither restart nor delay it.
    if (_timer || _count >= kLimit || !_timers) return;
    // The callback holds only a weak reference, so it can notice that the refresher is gone before
    // touching any member.
    std::weak_ptr<bool> alive = _alive;
    _timer = _timers->oneShot(kInterval, [this, alive] {
        if (alive.expired()) return;
        // The firing timer is let go after its callback, not inside it.
        std::shared_ptr<Timer> spent(std::move(_timer));
        // The empty queued call keeps the last reference until the event loop runs it. `_timer` is
        // already empty by then, so the action below may call `update` and start the next timer.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [spent] {}, Qt::QueuedConnection);
        // Counted before the action, so an `update` made inside it sees the new total.
        ++_count;
        if (_action) _action();
    });
}

void FeedbackAsk::raise(const QString &itemId) {
    // Stored before the signal, so a listener that calls `taken` at once really removes it.
    _raised.insert(itemId);
    Q_EMIT raised(itemId);
}

void FeedbackAsk::taken(const QString &itemId) { _raised.remove(itemId); }

// The ids still to be taken live in this object, so it is kept alive.
const Provider<std::shared_ptr<FeedbackAsk>> feedbackAskProvider(
    QStringLiteral("feedbackAskProvider"), [](Ref &) { return std::make_shared<FeedbackAsk>(); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::work
