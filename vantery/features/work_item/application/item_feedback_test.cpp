/*
 * Pins down the rules for comments that go from a work item to the reporter of a Feedback report,
 * using hand-built records, comments and marks. Small helpers build the inputs with fixed ids and
 * a fixed post time, and the tests pass the current time in as a number, so the edge of the edit
 * window can be hit to the microsecond. The free functions are tested by input and output; the
 * refresher runs on a fake clock and the ask flag through its Qt signal. Banner texts are compared
 * partly with English wording and partly with the localization getters, so a change to the English
 * strings can fail a test here.
 */
#include <gtest/gtest.h>

#include "tests/support/fake_time.h"
#include "vantery/features/work_item/application/item_feedback.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {
namespace {

// Post time of the test comments in µs, and the default fetch time in `marksOf`. Since both are
// equal, a first-seen time of `kPosted - 1` lies just before the fetch and `kPosted + 1` just
// after it.
constexpr qint64 kPosted = 1'700'000'000'000'000LL;

FeedbackItem record(FeedbackLinkState state = FeedbackLinkState::open) {
    FeedbackItem item;
    item.id = QStringLiteral("f1");
    item.workItemId = QStringLiteral("w1");
    item.reporterName = QStringLiteral("Ada");
    item.orgName = QStringLiteral("Acme");
    item.linkState = state;
    return item;
}

Message comment(QString id, QString body) {
    Message m;
    m.id = std::move(id);
    m.senderId = QStringLiteral("u1");
    m.body = std::move(body);
    m.createdAtMicros = kPosted;
    return m;
}

FeedbackQuestionMarks marksOf(QHash<QString, FeedbackQuestionMark> marks, qint64 fetchedAt = kPosted) {
    return FeedbackQuestionMarks{std::move(marks), fetchedAt};
}

// The mention must open the body, with leading whitespace skipped and case ignored, and the word
// must end there: ":" or a tab, a newline or the end of the text will do, while the "s" in
// "@reporters" will not.
TEST(ItemFeedback, WhichCommentsAreQuestions) {
    struct Case {
        const char *body;
        bool question;
    } cases[] = {{"@REPORTER: does it crash?", true}, {"  @reporter\tplease", true}, {"@reporter", true},
                 {"@reporter\nline", true},          {"@reporters are", false},       {"hi @reporter", false}};
    for (const Case &c : cases) {
        EXPECT_EQ(isFeedbackQuestionComment(comment(QStringLiteral("m"), QString::fromUtf8(c.body))), c.question)
            << c.body;
    }
    // A matching body is not enough: a comment posted by an app, written through an agent, or
    // deleted is no question.
    Message fromApp = comment(QStringLiteral("m"), QStringLiteral("@reporter hi"));
    fromApp.appId = QStringLiteral("app");
    Message agent = comment(QStringLiteral("m"), QStringLiteral("@reporter hi"));
    agent.viaAgent = QStringLiteral("agent");
    Message gone = comment(QStringLiteral("m"), QStringLiteral("@reporter hi"));
    gone.deletedAt = QDateTime::currentDateTimeUtc();
    for (const Message &m : {fromApp, agent, gone}) EXPECT_FALSE(isFeedbackQuestionComment(m));
}

// The window counts from the creation time of the comment. At `kPosted + 86'400'000'000` the edit
// still goes out; one microsecond later the banner turns into a warning.
TEST(ItemFeedback, EditBannerHoldsForTwentyFourHoursInclusive) {
    const AppLocalizations l(QStringLiteral("en"));
    const Message sent = comment(QStringLiteral("q1"), QStringLiteral("@reporter is it fixed?"));
    const FeedbackQuestionMarks marks = marksOf({{QStringLiteral("q1"), {FeedbackQuestionStatus::sent, {}, {}}}});
    const auto at = [&](qint64 now) {
        return feedbackBannerFor(l, sent, record(), marks, false, now, sent.body);
    };
    const std::optional<FeedbackBannerText> onTime = at(kPosted + kFeedbackEditWindowMicros);
    ASSERT_TRUE(onTime);
    EXPECT_FALSE(onTime->warning);
    EXPECT_TRUE(onTime->title.startsWith(QStringLiteral("This edit will be sent to"))) << onTime->title.toStdString();
    const std::optional<FeedbackBannerText> late = at(kPosted + kFeedbackEditWindowMicros + 1);
    ASSERT_TRUE(late);
    EXPECT_TRUE(late->warning);
    EXPECT_EQ(late->title, QStringLiteral("Won't be sent: edits after 24 hours aren't sent"));
}

TEST(ItemFeedback, BannerByRecordLinkAndMarks) {
    const AppLocalizations l(QStringLiteral("en"));
    const Message plain = comment(QStringLiteral("c1"), QStringLiteral("thanks"));
    const QString question = QStringLiteral("@reporter which version?");
    // Without a record: only an item that may have come from Feedback says anything.
    EXPECT_FALSE(feedbackBannerFor(l, std::nullopt, std::nullopt, std::nullopt, false, kPosted, question));
    EXPECT_EQ(feedbackBannerFor(l, std::nullopt, std::nullopt, std::nullopt, true, kPosted, question)->title,
              l.feedbackHostBannerMaybe());
    // The same state as two checks before, but the composer text has no mention, so the banner
    // depends on the text typed and not on the item alone.
    EXPECT_FALSE(feedbackBannerFor(l, std::nullopt, std::nullopt, std::nullopt, true, kPosted, QStringLiteral("hi")));
    EXPECT_EQ(feedbackBannerFor(l, plain, std::nullopt, std::nullopt, true, kPosted, question)->title,
              l.feedbackHostBannerEditRule());
    // A new question on an open link says where it goes; on a closed one that it won't.
    const std::optional<FeedbackBannerText> open = feedbackBannerFor(l, std::nullopt, record(), std::nullopt, false,
                                                                     kPosted, question);
    // ASSERT leaves the test here if there is no banner; the lines below dereference the optional.
    ASSERT_TRUE(open);
    EXPECT_FALSE(open->warning);
    EXPECT_EQ(open->body, l.feedbackHostBannerBody());
    const std::optional<FeedbackBannerText> blocked = feedbackBannerFor(
        l, std::nullopt, record(FeedbackLinkState::blocked), std::nullopt, false, kPosted, question);
    ASSERT_TRUE(blocked);
    EXPECT_TRUE(blocked->warning);
    EXPECT_EQ(blocked->title, QStringLiteral("Won't be sent: reports from this person are stopped"));
    // The warning carries its reason in the title, so there is no second text.
    EXPECT_FALSE(blocked->body);
    // Adding the mention in an edit of an unmarked comment does not send it.
    const FeedbackQuestionMarks none = marksOf({});
    EXPECT_EQ(feedbackBannerFor(l, plain, record(), none, false, kPosted, question)->title,
              l.feedbackHostBannerNotSent(l.feedbackHostReasonEditAdded()));
    EXPECT_FALSE(feedbackBannerFor(l, plain, record(), none, false, kPosted, QStringLiteral("thanks!")));
    // A question that was not sent keeps its reason.
    const FeedbackQuestionMarks limit =
        marksOf({{QStringLiteral("c1"), {FeedbackQuestionStatus::notSent, FeedbackNotSentReason::limit, {}}}});
    EXPECT_EQ(feedbackBannerFor(l, plain, record(), limit, false, kPosted, question)->title,
              l.feedbackHostBannerNotSent(l.feedbackHostReasonLimit()));
    EXPECT_EQ(FeedbackBannerText({QStringLiteral("T"), std::nullopt, true}).toString(),
              QStringLiteral("FeedbackBannerText(T, null, true)"));
}

// The first line of a relayed body is only a placeholder and gives way to the escaped header. A
// reply gets a bold header and a blank line, dropping at most one empty line of its own: after
// "placeholder\n" the rest "\r\n\nIt crashes." loses its "\r\n", and the join gives three
// newlines. Attachments keep the header plain with a single newline. With nothing after the
// placeholder, no newline is added.
TEST(ItemFeedback, RelayedAnswersTakeTheirHeader) {
    struct Case {
        FeedbackRelayTemplate relay;
        const char *body;
        const char *shown;
    } cases[] = {
        {FeedbackRelayTemplate::reply, "placeholder", "**Ada \\(Acme\\)**"},
        {FeedbackRelayTemplate::reply, "placeholder\r\nIt crashes on start.", "**Ada \\(Acme\\)**\n\nIt crashes on start."},
        {FeedbackRelayTemplate::reply, "placeholder\n\r\n\nIt crashes.", "**Ada \\(Acme\\)**\n\n\nIt crashes."},
        {FeedbackRelayTemplate::reply, "placeholder\n\nIt crashes.", "**Ada \\(Acme\\)**\n\nIt crashes."},
        {FeedbackRelayTemplate::attachments, "placeholder\n[file](x)", "Ada \\(Acme\\)\n[file](x)"},
        {FeedbackRelayTemplate::attachments, "placeholder", "Ada \\(Acme\\)"},
    };
    for (const Case &c : cases) {
        Message m = comment(QStringLiteral("r"), QString::fromUtf8(c.body));
        EXPECT_EQ(feedbackRelayedMessage(m, c.relay, QStringLiteral("Ada (Acme)")).body, QString::fromUtf8(c.shown))
            << c.body;
    }
    EXPECT_EQ(feedbackMarkdownPlain(QStringLiteral("a*b_[c](d)~{e}!")), QStringLiteral("a\\*b\\_\\[c\\]\\(d\\)\\~\\{e\\}\\!"));
}

TEST(ItemFeedback, MarksKeyAndWhatIsStillOnItsWay) {
    Message q = comment(QStringLiteral("q1"), QStringLiteral("@reporter hi"));
    Message post = comment(QStringLiteral("a1"), QStringLiteral("agent"));
    post.agentSessionId = QStringLiteral("s");
    EXPECT_EQ(feedbackMarksKey({q}, {post}), QStringLiteral("q1@null,a1@null"));
    // The key counts in microseconds while Qt gives milliseconds, so 1000 ms appears as 1000000.
    q.editedAt = QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC);
    EXPECT_EQ(feedbackMarksKey({q}, {}), QStringLiteral("q1@1000000"));

    const QHash<QString, qint64> seenBefore{{QStringLiteral("q1"), kPosted - 1}};
    const QHash<QString, qint64> seenAfter{{QStringLiteral("q1"), kPosted + 1}};
    const FeedbackQuestionMarks empty = marksOf({});
    // Seen before the marks were read and still unmarked: the feedback system did not take it.
    EXPECT_TRUE(feedbackNotTaken(QStringLiteral("q1"), seenBefore, empty));
    EXPECT_FALSE(feedbackWaiting({q}, {}, empty, seenBefore));
    // Newer than the marks: its mark is still to come.
    EXPECT_FALSE(feedbackNotTaken(QStringLiteral("q1"), seenAfter, empty));
    EXPECT_TRUE(feedbackWaiting({q}, {}, empty, seenAfter));
    // Without marks there is no fetch time to compare with, so nothing counts as waiting.
    EXPECT_FALSE(feedbackWaiting({q}, {}, std::nullopt, seenAfter));
    // A default-constructed mark is pending. It keeps the refresh going for an agent post even
    // though no first-seen time is given.
    const FeedbackQuestionMarks pendingPost = marksOf({{QStringLiteral("a1"), {}}});
    EXPECT_TRUE(feedbackWaiting({}, {post}, pendingPost, {}));
    const FeedbackQuestionMarks sent = marksOf({{QStringLiteral("q1"), {FeedbackQuestionStatus::sent, {}, {}}}});
    // A settled mark wins over a late first-seen time, and the agent post "a1", which has no mark
    // at all, does not cause waiting.
    EXPECT_FALSE(feedbackWaiting({q}, {post}, sent, seenAfter));
}

// The limit applies to one unbroken stretch of waiting: only `update(false)` sets the count back
// to 0 here, and the next `update(true)` starts a new stretch.
TEST(ItemFeedback, RefresherStopsAfterFifteenRoundsAndStartsAgainAfterAPause) {
    auto time = std::make_shared<test::FakeTime>();
    int runs = 0;
    FeedbackMarksRefresher refresher(time, [&] { ++runs; });
    refresher.update(true);
    // Twenty intervals are five more than the limit, so the last ones show that further
    // `update(true)` calls do not start the timer again.
    for (int i = 0; i < 20; ++i) {
        time->advance(FeedbackMarksRefresher::kInterval);
        refresher.update(true);  // the mark stays pending
    }
    EXPECT_EQ(runs, FeedbackMarksRefresher::kLimit);
    EXPECT_FALSE(refresher.running());
    refresher.update(false);
    EXPECT_EQ(refresher.refreshes(), 0);
    refresher.update(true);
    time->advance(FeedbackMarksRefresher::kInterval);
    EXPECT_EQ(runs, FeedbackMarksRefresher::kLimit + 1);
    // Nothing waiting cancels the running timer.
    refresher.update(true);
    refresher.update(false);
    // Two intervals pass so that a timer left running would have fired and raised `runs`.
    time->advance(FeedbackMarksRefresher::kInterval * 2);
    EXPECT_EQ(runs, FeedbackMarksRefresher::kLimit + 1);
}

TEST(ItemFeedback, AskFlagIsRaisedUntilTaken) {
    FeedbackAsk ask;
    int raised = 0;
    // Adds 1 only for "w1", so the final count of 1 shows that `raise` signals once and that
    // `taken` does not emit `raised`.
    QObject::connect(&ask, &FeedbackAsk::raised, [&](const QString &id) { raised += id == QStringLiteral("w1"); });
    ask.raise(QStringLiteral("w1"));
    EXPECT_TRUE(ask.isRaised(QStringLiteral("w1")));
    EXPECT_FALSE(ask.isRaised(QStringLiteral("w2")));
    ask.taken(QStringLiteral("w1"));
    EXPECT_FALSE(ask.isRaised(QStringLiteral("w1")));
    EXPECT_EQ(raised, 1);
}

}  // namespace
}  // namespace vantery::work
