#pragma once

// The item side of a report that came through Feedback: which comments are questions to the
// reporter, the banner above the composer, relayed answers, and the refresh of the question
// marks while one is still on its way.

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/chat/message.h"
#include "vantery/core/models/work/feedback_item.h"
#include "vantery/core/providers/provider.h"

namespace vantery {
class AppLocalizations;
class Timer;
class TimerFactory;
}  // namespace vantery

namespace vantery::work {

// Marks of one item by comment id, and when they were asked for (µs since the epoch).
struct FeedbackQuestionMarks {
    QHash<QString, FeedbackQuestionMark> marks;
    qint64 fetchedAt = 0;
    std::optional<FeedbackQuestionMark> at(const QString &commentId) const;
    friend bool operator==(const FeedbackQuestionMarks &, const FeedbackQuestionMarks &) = default;
};

struct FeedbackBannerText {
    QString title;
    std::optional<QString> body;
    bool warning = false;
    friend bool operator==(const FeedbackBannerText &, const FeedbackBannerText &) = default;
    QString toString() const;
};

inline constexpr qint64 kFeedbackEditWindowMicros = 86'400'000'000LL;

bool isFeedbackQuestionComment(const Message &m);
bool isFeedbackAgentPost(const Message &m);
QString feedbackRelayHeader(const AppLocalizations &l, const FeedbackItem &item, FeedbackRelayTemplate relay);
// A backslash before every ASCII punctuation character, so the text shows as it is.
QString feedbackMarkdownPlain(const QString &text);
Message feedbackRelayedMessage(Message m, FeedbackRelayTemplate relay, const QString &header);

// `editing`: the comment being edited, none for a new one. `nowMicros`: the current time.
std::optional<FeedbackBannerText> feedbackBannerFor(const AppLocalizations &l, const std::optional<Message> &editing,
                                                    const std::optional<FeedbackItem> &item,
                                                    const std::optional<FeedbackQuestionMarks> &marks,
                                                    bool mayComeFromFeedback, qint64 nowMicros,
                                                    const QString &composerText);

// "id@editMicros" (or "id@null") of the questions, then the agent posts, joined by ",": a change
// means the marks must be read again.
QString feedbackMarksKey(const QList<Message> &questions, const QList<Message> &agentPosts);
// The marks do not hold the question although it was seen before they were asked for.
bool feedbackNotTaken(const QString &commentId, const QHash<QString, qint64> &firstSeen,
                      const FeedbackQuestionMarks &marks);
// Whether something is still on its way: a pending mark, or a question newer than the marks.
bool feedbackWaiting(const QList<Message> &questions, const QList<Message> &agentPosts,
                     const std::optional<FeedbackQuestionMarks> &marks, const QHash<QString, qint64> &firstSeen);

// Runs its action every 20 s while something waits, at most 15 times in a row.
class FeedbackMarksRefresher {
public:
    static constexpr std::chrono::milliseconds kInterval{20'000};
    static constexpr int kLimit = 15;
    FeedbackMarksRefresher(std::shared_ptr<TimerFactory> timers, std::function<void()> action);
    ~FeedbackMarksRefresher();
    void update(bool waiting);
    int refreshes() const { return _count; }
    bool running() const;

private:
    std::shared_ptr<TimerFactory> _timers;
    std::function<void()> _action;
    std::unique_ptr<Timer> _timer;
    int _count = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// One flag per item: raised when someone asks the reporter from the panel, until the thread
// takes it (fills "@reporter " into its composer).
class FeedbackAsk final : public QObject {
    Q_OBJECT
public:
    void raise(const QString &itemId);
    void taken(const QString &itemId);
    bool isRaised(const QString &itemId) const { return _raised.contains(itemId); }

Q_SIGNALS:
    void raised(const QString &itemId);

private:
    QSet<QString> _raised;
};

extern const Provider<std::shared_ptr<FeedbackAsk>> feedbackAskProvider;

}  // namespace vantery::work
