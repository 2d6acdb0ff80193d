// Sending a report: straight to the backend online, into the outbox offline or when the
// connection fails, never into another organisation; the classification of failures; the
// replay of queued reports and how refused ones read back.
#include <gtest/gtest.h>

#include "vantery/features/feedback/tests/print_qstring.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include "tests/support/task_helpers.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/local_db/query_executor.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/outbox/outbox_views.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/feedback/application/feedback_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_localizations.h"


namespace vantery::feedback {
namespace {

using test::await;

// A backend that notes what it was asked and then answers or fails. A call is noted before the
// failure is thrown, so a test can tell "tried and refused" from "never tried".
class FakeRemote final : public FeedbackRemote {
public:
    // Thrown inside a coroutine, the failure reaches the caller at its co_await, as a failed
    // request would.
    QCoro::Task<FeedbackSubmitted> submit(JsonMap payload) override {
        calls << QString::fromStdString(payload["p_id"].get<std::string>());
        if (failure) std::rethrow_exception(failure);
        co_return FeedbackSubmitted{QStringLiteral("server"), QStringLiteral("m1")};
    }
    QCoro::Task<void> dismiss(QString messageId) override {
        calls << QStringLiteral("dismiss ") + messageId;
        if (failure) std::rethrow_exception(failure);
        co_return;
    }
    QStringList calls;
    std::exception_ptr failure;
};

// An outbox that stores nothing and writes its calls into one list, so that the order of a discard
// and an enqueue can be checked.
class FakeOutbox final : public outbox::Outbox {
public:
    // The step names the operation, the table and the entity id but not the payload. The sequence
    // number returned is the same for each call.
    QCoro::Task<qint64> enqueue(outbox::OutboxOp op, QString entityId, QString entityTable, JsonMap payload,
                                std::optional<JsonMap>, std::optional<QString>, std::optional<qint64>,
                                local_db::Transaction *) override {
        steps << QStringLiteral("enqueue %1 %2 %3").arg(outbox::toName(op), entityTable, entityId);
        Q_UNUSED(payload);
        co_return 7;
    }
    QCoro::Task<void> retry(qint64) override { co_return; }
    // The step is noted before the throw, so a failing discard leaves a trace as well.
    QCoro::Task<void> discard(qint64 seq, local_db::Transaction *) override {
        steps << QStringLiteral("discard %1").arg(seq);
        if (discardFails) throw std::runtime_error("disk");
        co_return;
    }
    outbox::OutboxSummary summary() const override { return {}; }
    QStringList steps;
    bool discardFails = false;
};

const QString kOrg = QStringLiteral("org-1");

// The state of the world for one send. Change the fields before calling container(), which copies
// the organisation and the connectivity into its overrides. The fakes are shared, so their lists
// can be read afterwards and a failure can still be set.
struct Fixture {
    std::shared_ptr<FakeRemote> remote = std::make_shared<FakeRemote>();
    std::shared_ptr<FakeOutbox> queue = std::make_shared<FakeOutbox>();
    std::optional<QString> currentOrg = kOrg;
    ConnectivityState connectivity = ConnectivityState::online;

    std::unique_ptr<ProviderContainer> container() {
        // The lambda captures a shared pointer of its own, so the queue doesn't depend on the
        // Fixture staying alive. It ignores its key: whichever outbox is asked for, this one is
        // returned.
        auto remote_ = remote;
        auto queue_ = queue;
        return std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            currentOrgIdProvider.overrideWithValue(currentOrg),
            connectivityProvider.overrideWithValue(connectivity),
            feedbackRemoteProvider.overrideWithValue(std::shared_ptr<FeedbackRemote>(remote_)),
            outbox::outboxProvider.overrideWith(
                [queue_](Ref &, const QString &) -> std::shared_ptr<outbox::Outbox> { return queue_; })});
    }
};

// The id "r1" is what the tests look for in the remote's calls and in the outbox's steps.
FeedbackDraft draft() {
    return FeedbackDraft::fresh(QStringLiteral("r1"), FeedbackKind::bug, FeedbackSource::settings)
        .copyWith(QStringLiteral("Crash on start"), QStringLiteral("It crashes."), QString(), FeedbackSeverity::minor);
}
const FeedbackDevice kDevice = FeedbackDevice::of(FeedbackForm::desktop, QStringLiteral("Debian 12"), "1.0.0", "187");

TEST(FeedbackSender, QueuesOfflineSendsOnlineAndNeverIntoAnotherOrganisation) {
    // `pending` is the sequence number of a queued copy that this report replaces. `result` and
    // `error` exclude each other: a row expects a result or the code of a FeedbackException.
    struct Case {
        const char *name;
        std::optional<QString> currentOrg;
        ConnectivityState connectivity;
        std::exception_ptr failure;
        std::optional<qint64> pending;
        std::optional<FeedbackSendResult> result;
        QString error;
        QStringList calls, steps;
    };
    // Two kinds of failure with opposite outcomes: a time-out means there is no connection and the
    // report is queued, while a refusal by the backend is handed to the caller.
    const auto lost = std::make_exception_ptr(TimeoutException(QStringLiteral("No answer")));
    const auto refused = std::make_exception_ptr(PostgrestException(QStringLiteral("feedback_off"), "P0001"));
    // The organisation is checked first: without a match nothing is called or queued, even
    // offline. Offline, the old copy 3 is discarded before the new one is enqueued, so the queue
    // doesn't hold both. A time-out shows the call and then the enqueue. In the last row the
    // submit is refused and copy 3 isn't discarded, so online the discard has to wait for the
    // submit to succeed, or a refused edit would lose the queued report.
    const std::vector<Case> cases{
        {"another org", QStringLiteral("org-2"), ConnectivityState::online, {}, {}, {}, "not_allowed", {}, {}},
        {"no org", std::nullopt, ConnectivityState::offline, {}, {}, {}, "not_allowed", {}, {}},
        {"offline", kOrg, ConnectivityState::offline, {}, {}, FeedbackSendResult::queued, {}, {},
         {"enqueue submitFeedback feedback_submissions r1"}},
        {"offline, edited copy", kOrg, ConnectivityState::offline, {}, 3, FeedbackSendResult::queued, {}, {},
         {"discard 3", "enqueue submitFeedback feedback_submissions r1"}},
        {"online", kOrg, ConnectivityState::online, {}, {}, FeedbackSendResult::sent, {}, {"r1"}, {}},
        {"online, edited copy", kOrg, ConnectivityState::online, {}, 3, FeedbackSendResult::sent, {}, {"r1"},
         {"discard 3"}},
        {"timed out", kOrg, ConnectivityState::online, lost, {}, FeedbackSendResult::queued, {}, {"r1"},
         {"enqueue submitFeedback feedback_submissions r1"}},
        {"refused keeps the old copy", kOrg, ConnectivityState::online, refused, 3, {}, "feedback_off", {"r1"}, {}},
    };
    for (const Case &c : cases) {
        // A new fixture for each row, because the lists in the fakes only grow.
        Fixture f;
        f.currentOrg = c.currentOrg;
        f.connectivity = c.connectivity;
        f.remote->failure = c.failure;
        auto container = f.container();
        FeedbackSender sender(*container);
        std::optional<FeedbackSendResult> result;
        QString error;
        // FeedbackException is the one type caught. Any other exception leaves the loop and fails
        // the test, so the sender must not let a raw backend or network error through.
        try {
            result = await(sender.send(draft(), kDevice, kOrg, c.pending));
        } catch (const FeedbackException &e) {
            error = e.code;
        }
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(f.remote->calls, c.calls) << c.name;
        EXPECT_EQ(f.queue->steps, c.steps) << c.name;
    }
}

// The backend has the report: a discard of the queued copy that fails is not a failed send.
TEST(FeedbackSender, AFailedDiscardAfterASubmitStillReportsSent) {
    // Passing 4 as the pending copy is what makes the sender call discard at all; the fake then
    // throws a plain std::runtime_error.
    Fixture f;
    f.queue->discardFails = true;
    auto container = f.container();
    FeedbackSender sender(*container);
    EXPECT_EQ(await(sender.send(draft(), kDevice, kOrg, 4)), FeedbackSendResult::sent);
}

TEST(FeedbackException, ClassifiesBackendAndNetworkFailures) {
    struct Case {
        const char *name;
        std::exception_ptr error;
        QString wire;
    };
    // Builds the error a database function raises: P0001 is PostgreSQL's code for a raised
    // exception, and the message carries the feedback code. Details hold which limit was hit, the
    // hint holds when to try again.
    const auto pg = [](const char *message, QJsonValue details = {}, QJsonValue hint = {}) {
        return std::make_exception_ptr(PostgrestException(QString::fromLatin1(message), "P0001", details, hint, 400));
    };
    // wire() is the short form that is stored with a queued report. The detail is trimmed and
    // follows the code after a colon. "invalid_title" shrinks to "invalid", while "invalid_files"
    // keeps its own code. Both a time-out and a broken connection become "offline", which is the
    // case that may be tried again, and an unknown exception becomes "unexpected".
    const std::vector<Case> cases{
        {"limit", pg("feedback_limit", QStringLiteral(" reports_per_org_day "), QStringLiteral("2030-01-02T03:00:00+02:00")),
         "feedback_limit:reports_per_org_day"},
        {"invalid_ other", pg("invalid_title"), "invalid"},
        {"invalid_files", pg("invalid_files"), "invalid_files"},
        {"guest", pg("feedback_guest"), "feedback_guest"},
        {"read-only", std::make_exception_ptr(PostgrestException("org_read_only", "42501", {}, {}, 403)), "org_read_only"},
        {"time-out", std::make_exception_ptr(TimeoutException()), "offline"},
        {"socket", std::make_exception_ptr(HttpClientException("reset")), "offline"},
        {"other", std::make_exception_ptr(std::runtime_error("x")), "unexpected"},
    };
    for (const Case &c : cases) EXPECT_EQ(FeedbackException::of(c.error).wire(), c.wire) << c.name;
    // The hint is a time with an offset: 03:00 at +02:00 is 01:00 in UTC. The time is converted
    // rather than just relabelled, so both the spec and the printed value are checked.
    const FeedbackException limited =
        FeedbackException::of(pg("feedback_limit", QStringLiteral("d"), QStringLiteral("2030-01-02T03:00:00+02:00")));
    ASSERT_TRUE(limited.retryAt);
    EXPECT_EQ(limited.retryAt->timeSpec(), Qt::UTC);
    EXPECT_EQ(limited.retryAt->toString(Qt::ISODate), QStringLiteral("2030-01-02T01:00:00Z"));
    // A blank hint gives no time to retry; the error itself is still read.
    EXPECT_FALSE(FeedbackException::of(pg("feedback_limit", QStringLiteral("d"), QStringLiteral("  "))).retryAt);
}

TEST(FeedbackSubmitHandler, ReplaysQueuedReports) {
    // `text` is what the outbox keeps as the reason of a permanent failure, in the wire form; it
    // is empty for the other kinds.
    struct Case {
        const char *name;
        JsonMap payload;
        std::exception_ptr failure;
        outbox::OutboxResult::Kind kind;
        QString text;
    };
    const JsonMap good = JsonMap::parse(R"({"p_id":"r1","p_org":"o"})");
    // Just the lost connection is transient, so the entry can be replayed later. Refusals by the
    // backend are permanent, daily limits included, because replaying the same report would meet
    // the same answer. So is a payload without an id, which no repeat can supply.
    const std::vector<Case> cases{
        {"done", good, {}, outbox::OutboxResult::Kind::done, {}},
        {"no id", JsonMap::parse(R"({"p_org":"o"})"), {}, outbox::OutboxResult::Kind::permanent, "unexpected"},
        {"off", good, std::make_exception_ptr(PostgrestException("feedback_off", "P0001")),
         outbox::OutboxResult::Kind::permanent, "feedback_off"},
        {"limit", good,
         std::make_exception_ptr(PostgrestException("feedback_limit", "P0001", QStringLiteral("reports_per_person_day"))),
         outbox::OutboxResult::Kind::permanent, "feedback_limit:reports_per_person_day"},
        {"offline", good, std::make_exception_ptr(TimeoutException()), outbox::OutboxResult::Kind::transient, {}},
    };
    for (const Case &c : cases) {
        // A new remote and handler for each row, so one row's failure can't reach the next.
        auto remote = std::make_shared<FakeRemote>();
        remote->failure = c.failure;
        FeedbackSubmitHandler handler(remote);
        outbox::OutboxEntry entry;
        entry.op = outbox::OutboxOp::submitFeedback;
        entry.payload = c.payload;
        const outbox::OutboxResult result = await(handler.replay(entry));
        EXPECT_EQ(result.kind, c.kind) << c.name;
        EXPECT_EQ(result.text, c.text) << c.name;
    }
}

TEST(PendingFeedback, ReadsQueuedAndRefusedEntriesBack) {
    const QString payload = QStringLiteral(R"({"p_id":"r1","p_kind":"bug","p_title":"T t t"})");
    local_db::SqlResultSet rows;
    // The columns are read by position: sequence number, payload, status, error. The four rows are
    // a waiting entry with a leftover code, an entry without an id, a refused one with code and
    // detail, and a refused one without a code.
    rows.rows = {{qint64(1), payload, QStringLiteral("queued"), QStringLiteral("feedback_off")},
                 {qint64(2), QStringLiteral(R"({"p_kind":"bug"})"), QStringLiteral("queued"), nullptr},
                 {qint64(3), payload, QStringLiteral("failed"), QStringLiteral("feedback_limit:reports_per_person_day")},
                 {qint64(4), payload, QStringLiteral("failed"), nullptr}};
    const QList<PendingFeedback> list = pendingFeedbackFromRows(rows);
    // Three of four: the entry without an id can't be read as a draft and is left out rather than
    // failing the list. This is an ASSERT because the lines below index up to 2.
    ASSERT_EQ(list.size(), 3);
    EXPECT_FALSE(list[0].failed);
    EXPECT_FALSE(list[0].error) << "a waiting entry has no error, whatever its code";
    // Index 1 is sequence number 3, since the unreadable entry left no gap.
    EXPECT_EQ(list[1].seq, 3);
    ASSERT_TRUE(list[1].error);
    // The stored text is split at the colon again, the reverse of wire().
    EXPECT_EQ(list[1].error->code, QStringLiteral("feedback_limit"));
    EXPECT_EQ(list[1].error->detail, QStringLiteral("reports_per_person_day"));
    EXPECT_TRUE(list[2].failed);
    // Refused without a stored code: the status alone marks it as failed, so the text shown must
    // cope with a missing error.
    EXPECT_FALSE(list[2].error);
}

TEST(FeedbackBlockedText, GuestsOffAndUnavailable) {
    const AppLocalizations l(QStringLiteral("en"));
    // Three organisations that differ in one point each: active with a channel, active without a
    // channel, and turned off by the organisation.
    const FeedbackOrg active{kOrg, FeedbackOrgStatus::active, QStringLiteral("app"), QStringLiteral("chan"), {}};
    FeedbackOrg noChannel = active;
    noChannel.channelId.reset();
    FeedbackOrg off = active;
    off.status = FeedbackOrgStatus::offByOrg;
    OrgMembership member{kOrg, QStringLiteral("Harbour"), OrgRole::member, {}, {}};
    OrgMembership guest = member;
    guest.role = OrgRole::guest;
    // Like the helper for cards, this removes the isolates U+2068 and U+2069 around the
    // organisation's name. "-" stands for no text, which means that nothing blocks the viewer.
    const auto plain = [](std::optional<QString> t) {
        return t ? t->remove(QChar(0x2068)).remove(QChar(0x2069)) : QStringLiteral("-");
    };
    // Both reasons apply here, a guest and feedback turned off. The guest's text wins.
    EXPECT_EQ(plain(feedbackBlockedText(l, off, guest)), QStringLiteral("Guests can't send feedback. Ask a member of Harbour."));
    EXPECT_EQ(plain(feedbackBlockedText(l, active, member)), QStringLiteral("-"));
    // No organisation data at all is a different case from feedback turned off: it says that
    // feedback isn't available right now.
    EXPECT_EQ(plain(feedbackBlockedText(l, std::nullopt, member)), QStringLiteral("Feedback isn't available right now."));
    // An active status isn't enough. Without a channel there is nowhere to send a report, so it
    // reads as turned off.
    EXPECT_EQ(plain(feedbackBlockedText(l, noChannel, member)), QStringLiteral("Feedback is turned off for Harbour."));
    EXPECT_EQ(feedbackOsVersion(QStringLiteral("macOS 15")), QStringLiteral("macOS 15"));
    // The address is trimmed and must use https; plain http gives none.
    EXPECT_EQ(feedbackHelpUrlOf(QStringLiteral(" https://vantery.app ")), QStringLiteral("https://vantery.app"));
    EXPECT_FALSE(feedbackHelpUrlOf(QStringLiteral("http://vantery.app")));
}

}  // namespace
}  // namespace vantery::feedback

namespace vantery::feedback {
namespace {

// A report typed and not sent survives a quit, a signal or a sign-out: the next start of the same
// account in the same organisation opens the sheet with its text (attachments are the session's);
// another organisation or account opens none of it, a sent one is gone, and an entry the device
// file holds in a shape of its own is skipped.
TEST(FeedbackDrafts, TheTextTypedComesBackAtTheNextStartOfItsAccountAndOrganisation) {
    // One store outlives all the containers below and plays the device's file.
    auto store = std::make_shared<MemoryPrefsStore>();
    // Each call is a start of the app: a new container with empty providers over the same store,
    // for the given account and organisation. Anything found after a start must therefore have
    // come from the store.
    const auto start = [store](const QString &user, const QString &org) {
        std::vector<ProviderOverride> o;
        o.push_back(prefsStoreProvider.overrideWithValue(std::shared_ptr<PrefsStore>(store)));
        o.push_back(currentUserIdProvider.overrideWithValue(std::optional<QString>(user)));
        o.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>(org)));
        return std::make_unique<ProviderContainer>(std::move(o));
    };
    const QString ada = QStringLiteral("ada"), ben = QStringLiteral("ben");
    const QString here = QStringLiteral("org-1"), there = QStringLiteral("org-2");
    FeedbackDraft bug = FeedbackDraft::fresh(QStringLiteral("r1"), FeedbackKind::bug, FeedbackSource::form)
                            .copyWith(QStringLiteral("Crash"), QStringLiteral("It closes"),
                                      QStringLiteral("1. open\n2. wait"), FeedbackSeverity::blocker);
    const FeedbackDraft idea =
        FeedbackDraft::fresh(QStringLiteral("r2"), FeedbackKind::feature, FeedbackSource::mention, QStringLiteral("m1"))
            .copyWith(QStringLiteral("Dark"), QStringLiteral("A darker mode"));
    {
        // The container is destroyed at the end of the block, as at a quit. Nothing here waits for
        // a write, so keep() has to have its text in the store by then.
        auto c = start(ada, here);
        c->read(feedbackDraftsProvider)->keep(bug, {}, std::nullopt);
        c->read(feedbackDraftsProvider)->keep(idea, {}, std::nullopt);
    }
    // The keys come to "form:bug:" and "mention:feature:m1". Two drafts with the same source, kind
    // and message would share one place.
    const QString bugKey = feedbackDraftKey(bug.source, bug.kind, bug.sourceMessageId);
    const QString ideaKey = feedbackDraftKey(idea.source, idea.kind, idea.sourceMessageId);
    {
        // The second start. Id and fields must come back as typed, the newline in the steps
        // included; the same id means that the report stays the same one when it is sent.
        auto c = start(ada, here);
        const std::optional<FeedbackKeptDraft> kept = c->read(feedbackDraftsProvider)->at(bugKey);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->draft.id, QStringLiteral("r1"));
        EXPECT_EQ(kept->draft.title, QStringLiteral("Crash"));
        EXPECT_EQ(kept->draft.description, QStringLiteral("It closes"));
        EXPECT_EQ(kept->draft.steps, QStringLiteral("1. open\n2. wait"));
        EXPECT_EQ(kept->draft.severity, FeedbackSeverity::blocker);
        ASSERT_TRUE(c->read(feedbackDraftsProvider)->at(ideaKey));
        EXPECT_EQ(c->read(feedbackDraftsProvider)->at(ideaKey)->draft.sourceMessageId, QStringLiteral("m1"));
        // Sending one report removes that draft and must leave the other, which the next two
        // checks confirm from new starts.
        c->read(feedbackDraftsProvider)->sent(bug);
    }
    EXPECT_FALSE(start(ada, here)->read(feedbackDraftsProvider)->at(bugKey)) << "a sent report came back";
    EXPECT_TRUE(start(ada, here)->read(feedbackDraftsProvider)->at(ideaKey));
    EXPECT_FALSE(start(ada, there)->read(feedbackDraftsProvider)->at(ideaKey)) << "opened in another organisation";
    EXPECT_FALSE(start(ben, here)->read(feedbackDraftsProvider)->at(ideaKey)) << "opened for another account";

    // An entry not of the shape written is skipped; the others still come back.
    const QString key = store->keys().first();
    // The stored value is one JSON object that maps draft keys to drafts, which is why bad entries
    // can be put in beside a good one.
    QJsonObject all = QJsonDocument::fromJson(store->getString(key)->toUtf8()).object();
    // The right key for its source, but a kind that doesn't exist.
    all.insert(QStringLiteral("form:bug:"), QJsonObject{{QStringLiteral("id"), QStringLiteral("x")},
                                                        {QStringLiteral("kind"), QStringLiteral("rumour")},
                                                        {QStringLiteral("source"), QStringLiteral("form")}});
    // Known kind and source, but stored under a name that isn't the key they give, which would be
    // "form:bug:".
    all.insert(QStringLiteral("elsewhere"), QJsonObject{{QStringLiteral("id"), QStringLiteral("y")},
                                                        {QStringLiteral("kind"), QStringLiteral("bug")},
                                                        {QStringLiteral("source"), QStringLiteral("form")}});
    // The write is awaited, so the start below reads the changed object and not the old one.
    test::await(store->setString(key, QString::fromUtf8(QJsonDocument(all).toJson())));
    auto c = start(ada, here);
    // The one draft left is the feature request: neither bad entry is loaded, and neither stops
    // the good one from loading.
    EXPECT_EQ(c->read(feedbackDraftsProvider)->state().size(), 1);
    EXPECT_TRUE(c->read(feedbackDraftsProvider)->at(ideaKey));
}

}  // namespace
}  // namespace vantery::feedback
