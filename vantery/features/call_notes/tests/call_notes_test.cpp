// Call notes: the capture records and their wire names, the refusals and their texts, the
// capture procedures' replies, the live captures' single read, who may add or stop notes, the
// banners with one chime per capture, and the organisation's switch. With VANTERY_SHOT_DIR set,
// pictures of the banners and the switch in light and dark.

#include "vantery/features/call_notes/presentation/call_notes.h"

#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>

#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtCore/QTimer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "tests/support/fixture_ids.h"
#include "tests/support/stand_in_backend/world_client.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/l10n/app_language.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/switch_button.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/agents/application/agents_actions.h"
#include "vantery/features/call_notes/presentation/org_notes_switch.h"
#include "vantery/features/calls/presentation/call_stage.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::calls {
namespace {

// Ada is the signed-in user of the rules below and the default inviter of capture(), so a capture
// made without naming an inviter is her own. Passing kBen makes it somebody else's, which is what
// the tests of who may stop turn on.
const QString kAda = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QString kBen = QStringLiteral("22222222-2222-4222-8222-222222222222");
const QString kOrg = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");

CallCapture capture(const QString &id, CallCaptureStatus status, CallCaptureKind kind = CallCaptureKind::notes,
                    std::optional<QString> inviter = kAda) {
    CallCapture c;
    c.captureId = id;
    c.kind = kind;
    c.status = status;
    c.inviterUserId = std::move(inviter);
    c.agentName = QStringLiteral("Ada's helper");
    return c;
}

// The tests compare whole sentences, so the widget tree gets a fixed English scope and does not
// depend on the language of the machine. It goes on the window before the views are made, since
// they read their texts while building.
void english(QWidget *w) {
    L10nScope::install(w, ResolvedLocale{AppLanguage::english, appLanguage::locale(AppLanguage::english)});
}

// A repository whose reads wait for `gate` (when set) and answer what the test holds.
struct FakeCaptures final : CallCapturesRepository {
    QList<CallCapture> next;
    std::exception_ptr fetchError;
    // Without a gate a read answers without waiting. With one it waits for the timer's next
    // timeout, so a test starts the timer once for each read it wants to let through.
    QTimer *gate = nullptr;
    int fetches = 0;
    // None makes notesEnabled() throw, which stands for a failed read; true and false are the two
    // answers.
    std::optional<bool> enabled = true;
    std::exception_ptr setError;
    QTimer *setGate = nullptr;
    // Filled before the gate and the error are looked at, so a change that is still waiting or is
    // refused counts as sent too.
    QList<bool> sets;
    QStringList stops;

    QCoro::Task<QList<CallCapture>> fetchState(QString) override {
        // Counted before the gate, so a test can see that a read has begun while it is still held.
        ++fetches;
        if (gate) co_await qCoro(gate, &QTimer::timeout);
        // The error and the list are looked at after the gate: what a test sets while the read
        // waits is what the read answers.
        if (fetchError) std::rethrow_exception(fetchError);
        const QList<CallCapture> answer = next;
        co_return answer;
    }
    std::exception_ptr stopError;
    QCoro::Task<bool> stop(QString id) override {
        stops << id;
        if (stopError) std::rethrow_exception(stopError);
        co_return true;
    }
    std::exception_ptr startError;
    QStringList starts;
    QCoro::Task<CallCaptureStarted> startNotes(QString call, QString request, QString session) override {
        // Written as call/request/session, in the order of this method's parameters, so a caller
        // that swaps the request and the session shows up in the text.
        starts << call + QLatin1Char('/') + request + QLatin1Char('/') + session;
        if (startError) std::rethrow_exception(startError);
        co_return CallCaptureStarted{};
    }
    QCoro::Task<bool> notesEnabled(QString) override {
        if (!enabled) throw AppException(ErrorTextKey::Generic, std::nullopt);
        const bool answer = *enabled;
        co_return answer;
    }
    QCoro::Task<int> setNotesEnabled(QString, bool value) override {
        sets << value;
        if (setGate) co_await qCoro(setGate, &QTimer::timeout);
        if (setError) std::rethrow_exception(setError);
        co_return 0;
    }
};

struct FakeChime final : CaptureChime {
    int plays = 0;
    void play() override { ++plays; }
    void dispose() override {}
};

// Wire names match exactly, case included: "Notes" is unknown although "notes" is a kind. A number
// or a null falls back in the same way and does not throw, so a value added by the backend later
// does not break the reading of a row.
TEST(CaptureRecords, EnumerationsReadTheirWireNamesAndFallBackOnAnythingElse) {
    EXPECT_EQ(parseCallCaptureKind(QStringLiteral("notes")), CallCaptureKind::notes);
    EXPECT_EQ(parseCallCaptureKind(QStringLiteral("Notes")), CallCaptureKind::unknown);
    EXPECT_EQ(parseCallCaptureKind(QJsonValue(3)), CallCaptureKind::unknown);
    EXPECT_EQ(parseCallCaptureStatus(QStringLiteral("delivering")), CallCaptureStatus::delivering);
    EXPECT_EQ(parseCallCaptureStatus(QJsonValue()), CallCaptureStatus::unknown);
    EXPECT_EQ(parseCallCaptureStopReason(QStringLiteral("inviter_lost_access")), CallCaptureStopReason::inviterLostAccess);
    EXPECT_EQ(parseCallCaptureStopReason(QStringLiteral("unknown")), CallCaptureStopReason::unknown);
    EXPECT_EQ(parseCallCaptureFailure(QStringLiteral("no_audio")), CallCaptureFailure::noAudio);
    EXPECT_EQ(parseCallCaptureFailure(QStringLiteral("other")), CallCaptureFailure::other);
    EXPECT_EQ(describe(CallCaptureStopReason::callEnded), QStringLiteral("CallCaptureStopReason.callEnded"));
    EXPECT_EQ(describe(CallCaptureFailure::noCapacity), QStringLiteral("CallCaptureFailure.noCapacity"));
    EXPECT_EQ(describe(CallCaptureStatus::live), QStringLiteral("CallCaptureStatus.live"));
    // The two questions differ for one status here: a capture that is stopping is still on, so it
    // keeps its banner, but can't be stopped again. From processing onward it is neither on nor
    // stoppable.
    const struct {
        CallCaptureStatus status;
        bool on, stoppable;
    } statuses[] = {{CallCaptureStatus::requested, true, true}, {CallCaptureStatus::live, true, true},
                    {CallCaptureStatus::stopping, true, false}, {CallCaptureStatus::processing, false, false},
                    {CallCaptureStatus::done, false, false},    {CallCaptureStatus::unknown, false, false}};
    for (const auto &s : statuses) {
        EXPECT_EQ(captureIsOn(s.status), s.on) << describe(s.status).toStdString();
        EXPECT_EQ(captureCanStop(s.status), s.stoppable) << describe(s.status).toStdString();
    }
}

// A null and an absent field read alike: agent_app_id is null and agent_name is missing, and both
// come out empty. A wrong type is treated by field: live_at as the number 17 is dropped, while a
// number for a name or an id refuses the row.
TEST(CaptureRecords, ARowNeedsItsIdAndTextNames) {
    const CallCapture c = CallCapture::fromRow(QJsonObject{{QStringLiteral("capture_id"), QStringLiteral("c1")},
                                                          {QStringLiteral("kind"), QStringLiteral("notes")},
                                                          {QStringLiteral("status"), QStringLiteral("live")},
                                                          {QStringLiteral("inviter_user_id"), kAda},
                                                          {QStringLiteral("agent_app_id"), QJsonValue()},
                                                          {QStringLiteral("requested_at"), QStringLiteral("2026-12-01T09:00:00Z")},
                                                          {QStringLiteral("live_at"), 17}});
    EXPECT_EQ(c.captureId, QStringLiteral("c1"));
    EXPECT_EQ(c.status, CallCaptureStatus::live);
    EXPECT_EQ(c.agentAppId, QString());
    EXPECT_EQ(c.agentName, QString());
    ASSERT_TRUE(c.requestedAt.has_value());
    EXPECT_FALSE(c.liveAt.has_value()) << "a time that is not text is absent";
    // The second row leaves out agent_app_id and live_at and writes the time with milliseconds,
    // yet the records are equal. Equality rests on the parsed values and not on the text of the
    // row, which lets a repeated read of the same state count as no change.
    EXPECT_EQ(c, CallCapture::fromRow(QJsonObject{{QStringLiteral("capture_id"), QStringLiteral("c1")},
                                                  {QStringLiteral("kind"), QStringLiteral("notes")},
                                                  {QStringLiteral("status"), QStringLiteral("live")},
                                                  {QStringLiteral("inviter_user_id"), kAda},
                                                  {QStringLiteral("requested_at"), QStringLiteral("2026-12-01T09:00:00.000Z")}}));
    // One flaw per row. The last two have a good capture_id, so it is the other field's type that
    // refuses them.
    const struct {
        const char *what;
        QJsonObject row;
    } bad[] = {{"no id", {{QStringLiteral("kind"), QStringLiteral("notes")}}},
               {"an empty id", {{QStringLiteral("capture_id"), QString()}}},
               {"a number for an id", {{QStringLiteral("capture_id"), 5}}},
               {"a number for the inviter", {{QStringLiteral("capture_id"), QStringLiteral("c")}, {QStringLiteral("inviter_user_id"), 5}}},
               {"an object for the agent name",
                {{QStringLiteral("capture_id"), QStringLiteral("c")}, {QStringLiteral("agent_name"), QJsonObject{}}}}};
    for (const auto &b : bad) EXPECT_THROW(CallCapture::fromRow(b.row), CallCaptureFormatError) << b.what;
    // The message names the source and the missing field, which is what a log reader has to go by.
    try {
        CallCapture::fromRow({});
    } catch (const CallCaptureFormatError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("call_capture_state: no capture_id"));
    }
    // The reply to a start is laxer than a captured row: a null capture_id is accepted here. It
    // must still be an object, and a field that is present must have its type, down to the label
    // inside the session.
    EXPECT_NO_THROW(CallCaptureStarted::fromJson(QJsonObject{{QStringLiteral("capture_id"), QJsonValue()}}));
    EXPECT_THROW(CallCaptureStarted::fromJson(QJsonArray()), CallCaptureFormatError);
    EXPECT_THROW(CallCaptureStarted::fromJson(QJsonObject{{QStringLiteral("agent"), 3}}), CallCaptureFormatError);
    EXPECT_THROW(CallCaptureStarted::fromJson(QJsonObject{{QStringLiteral("session"), QJsonObject{{QStringLiteral("label"), 3}}}}),
                 CallCaptureFormatError);
}

TEST(CaptureErrors, TheCodeIsTheMessageUpToItsColonAndEachShowsItsText) {
    using C = CallCaptureErrorCode;
    // The code is cut at the colon and trimmed: "notes_already_on: x" and " notes_already_on "
    // both give notes_already_on. Case is not folded, so the upper-case form is no code at all.
    EXPECT_EQ(parseCallCaptureErrorCode(QStringLiteral("notes_already_on: x")), C::notesAlreadyOn);
    EXPECT_EQ(parseCallCaptureErrorCode(QStringLiteral(" notes_already_on ")), C::notesAlreadyOn);
    EXPECT_EQ(parseCallCaptureErrorCode(QStringLiteral("NOTES_ALREADY_ON")), std::nullopt);
    EXPECT_EQ(parseCallCaptureErrorCode(QStringLiteral("capture_notice_required")), C::captureNoticeRequired);

    const AppLocalizations &l = englishL10n();
    const auto text = [&](C code, CallCaptureAction a, std::optional<QString> hint = std::nullopt) {
        return callCaptureErrorText(l, code, a, hint);
    };
    // The action picks the text as well as the code: not_allowed reads differently for a stop and
    // for the settings, and for a start it falls to the general "couldn't start" text. The two
    // codes after it fall to the general text of their own action in the same way.
    EXPECT_EQ(text(C::notAllowed, CallCaptureAction::stop),
              QStringLiteral("Only whoever turned notes on, or an owner or admin of the organization, can stop them."));
    EXPECT_EQ(text(C::notAllowed, CallCaptureAction::settings), QStringLiteral("Only owners and admins can change this."));
    EXPECT_EQ(text(C::notAllowed, CallCaptureAction::start), QStringLiteral("Notes couldn't start. Try again."));
    EXPECT_EQ(text(C::agentCannotManage, CallCaptureAction::settings), QStringLiteral("Couldn't change meeting notes. Try again."));
    EXPECT_EQ(text(C::idempotencyConflict, CallCaptureAction::stop), QStringLiteral("Notes couldn't stop. Try again."));
    EXPECT_EQ(text(C::guestNotAllowed, CallCaptureAction::start), QStringLiteral("Guests can't use agents."));
    EXPECT_EQ(text(C::captureNotFound, CallCaptureAction::stop), QStringLiteral("Those notes have already ended."));
    // The version in this text comes from the refusal's hint when that has the form of a version,
    // such as 1.2.3.
    const QString old = QStringLiteral("That session's vantery-mcp is too old to take requests. Update it to %1.");
    EXPECT_EQ(text(C::clientTooOld, CallCaptureAction::start, QStringLiteral("1.2.3")), old.arg(QStringLiteral("1.2.3")));
    // None of these is taken as a version: two parts, a letter as the last part, five digits in
    // the first part, and no hint. Each gives the text with 0.14.0, so a malformed hint from the
    // backend is not put before the user.
    for (const std::optional<QString> &hint : {std::optional<QString>(QStringLiteral("1.2")),
                                               std::optional<QString>(QStringLiteral("1.2.a")),
                                               std::optional<QString>(QStringLiteral("12345.1.1")), std::optional<QString>()})
        EXPECT_EQ(text(C::clientTooOld, CallCaptureAction::start, hint), old.arg(QStringLiteral("0.14.0"))) << hint.value_or("none").toStdString();

    // A query error naming a refusal becomes it, with its trimmed hint; others stay app errors.
    const auto mapped = [](PostgrestException e, CallCaptureAction a) { return mapCallCaptureError(std::make_exception_ptr(e), a); };
    // The code is read from the message, before the colon, and not from P0001, which the
    // upper-case case below carries too. The hint " 0.15.1 " arrives without its spaces and so
    // passes as a version in the text.
    try {
        std::rethrow_exception(mapped(PostgrestException(QStringLiteral("client_too_old: refused"), QStringLiteral("P0001"), {},
                                                         QStringLiteral(" 0.15.1 ")),
                                      CallCaptureAction::start));
    } catch (const CallCaptureException &e) {
        EXPECT_EQ(e.captureCode(), C::clientTooOld);
        EXPECT_EQ(e.code(), QStringLiteral("client_too_old"));
        EXPECT_EQ(e.hint(), QStringLiteral("0.15.1"));
        EXPECT_EQ(e.messageIn(l), old.arg(QStringLiteral("0.15.1")));
        EXPECT_FALSE(e.isServer());
    } catch (...) {
        ADD_FAILURE() << "not a capture refusal";
    }
    // An unknown code must come out as an AppException. An exception of another type would leave
    // the test body, which the framework reports as a failure.
    try {
        std::rethrow_exception(mapped(PostgrestException(QStringLiteral("NOT_ALLOWED"), QStringLiteral("P0001")), CallCaptureAction::stop));
    } catch (const CallCaptureException &) {
        ADD_FAILURE() << "upper case is no wire name";
    } catch (const AppException &) {
    }
    // An error that is already a refusal comes back as the same exception. Comparing exception_ptr
    // values compares the object they point at, so a rebuilt copy would fail here; mapping twice
    // along a call path must therefore do no harm.
    const auto app = std::make_exception_ptr(CallCaptureException(C::rateLimited, CallCaptureAction::start, nullptr, std::nullopt));
    EXPECT_EQ(mapCallCaptureError(app), app);
}

class CaptureRepository : public ::testing::Test {
protected:
    // Declared in order of use: the client talks to the backend and the repository asks for the
    // client through the lambda. Members are destroyed in reverse, so none outlives what it uses.
    test::WorldBackend backend{test::orgWorldSeed()};
    test::WorldClient alice{backend, test::aliceEmail(), QStringLiteral("alice-pass-1")};
    SupabaseCallCapturesRepository repo{[this] { return alice.client.get(); }};

    // Makes the named procedure answer with one fixed reply. The parameter names are those of
    // several procedures together, so one helper serves the stop, the state and the switch. A
    // second call for the same name replaces the first, as the test below relies on.
    void answer(const char *name, QJsonValue reply) {
        backend.rpcs().add(QLatin1String(name), {QStringLiteral("p_call"), QStringLiteral("p_capture"), QStringLiteral("p_org"),
                                                 QStringLiteral("p_enabled")},
                           [reply](test::RpcCall &) { return reply; });
    }
};

TEST_F(CaptureRepository, RepliesAreReadAsTheProceduresGiveThem) {
    EXPECT_TRUE(test::await(repo.notesEnabled(kOrg))) << "no settings row: notes are on";
    EXPECT_THROW(test::await(repo.stop(test::fixtureId(QStringLiteral("gone")))), CallCaptureException)
        << "no such capture";
    // The reply must hold a real boolean: the text "true" counts as not stopped, and the same
    // reply with true counts as stopped.
    answer("stop_call_capture", QJsonObject{{QStringLiteral("stopped"), QStringLiteral("true")}});
    EXPECT_FALSE(test::await(repo.stop(test::fixtureId(QStringLiteral("c1")))));
    answer("stop_call_capture", QJsonObject{{QStringLiteral("stopped"), true}});
    EXPECT_TRUE(test::await(repo.stop(test::fixtureId(QStringLiteral("c1")))));
    // The count is cut to a whole number, 2.9 giving 2, while a text "2" is no number and gives 0.
    // Neither is an error, since by then the change has been made.
    answer("set_org_notetaker", QJsonObject{{QStringLiteral("discarded"), 2.9}});
    EXPECT_EQ(test::await(repo.setNotesEnabled(kOrg, false)), 2);
    answer("set_org_notetaker", QJsonObject{{QStringLiteral("discarded"), QStringLiteral("2")}});
    EXPECT_EQ(test::await(repo.setNotesEnabled(kOrg, false)), 0);
    answer("call_capture_state", QJsonObject{{QStringLiteral("capture_id"), QStringLiteral("c1")}});
    EXPECT_TRUE(test::await(repo.fetchState(test::fixtureId(QStringLiteral("call")))).isEmpty())
        << "an object is no list";
    // Four entries, of which two are objects: the number and the text are passed over and the
    // other rows still arrive, giving a size of 2.
    answer("call_capture_state", QJsonArray{QJsonObject{{QStringLiteral("capture_id"), QStringLiteral("c1")}}, 3,
                                            QStringLiteral("x"), QJsonObject{{QStringLiteral("capture_id"), QStringLiteral("c2")}}});
    EXPECT_EQ(test::await(repo.fetchState(test::fixtureId(QStringLiteral("call")))).size(), 2);
    // Without the procedure the list is empty and nothing is thrown, so calls keep working on a
    // backend that doesn't offer captures.
    backend.rpcs().remove(QStringLiteral("call_capture_state"));
    EXPECT_TRUE(test::await(repo.fetchState(test::fixtureId(QStringLiteral("call")))).isEmpty())
        << "a backend without the procedure";
}

// The test is on the error's code, not its text, which is "x" throughout. Another query code, or
// an exception that is no query error, must not count as missing: it would turn a real failure
// into an empty list.
TEST(CaptureRepositoryMissing, OnlyAMissingProcedureOrTableCounts) {
    for (const char *code : {"PGRST202", "PGRST205", "42P01"})
        EXPECT_TRUE(SupabaseCallCapturesRepository::missing(
            std::make_exception_ptr(PostgrestException(QStringLiteral("x"), QString::fromLatin1(code)))));
    EXPECT_FALSE(SupabaseCallCapturesRepository::missing(
        std::make_exception_ptr(PostgrestException(QStringLiteral("x"), QStringLiteral("42501")))));
    EXPECT_FALSE(SupabaseCallCapturesRepository::missing(std::make_exception_ptr(std::runtime_error("x"))));
}

TEST(LiveCaptures, ChangesDuringAReadMakeOneMoreReadAndAnEqualListIsNotEmitted) {
    auto repo = std::make_shared<FakeCaptures>();
    QTimer gate;
    // Single shot, so one start lets one read through and the next read stays held until the timer
    // is started again.
    gate.setSingleShot(true);
    repo->gate = &gate;
    repo->next = {capture(QStringLiteral("c1"), CallCaptureStatus::live)};
    CallCapturesController live(repo, nullptr, QStringLiteral("call"));
    // The first read began in the constructor, but the gate holds it, so connecting here is early
    // enough to count its result.
    int emitted = 0;
    QObject::connect(&live, &ControllerBase::changed, [&] { ++emitted; });
    EXPECT_EQ(repo->fetches, 1);
    // A request during a read only marks that another is due. Traced: read 1 is waiting, three
    // requests come, read 1 answers, read 2 starts, and there is no third. The extra read is
    // needed because read 1 may have looked before the change that caused the request.
    for (int i = 0; i < 3; ++i) live.refetch();
    EXPECT_EQ(repo->fetches, 1) << "one read at a time";
    gate.start(0);
    ASSERT_TRUE(test::processUntil([&] { return repo->fetches == 2; }));
    // The second read is now waiting on the same timer, so it needs its own start.
    gate.start(0);
    ASSERT_TRUE(test::processUntil([&] { return !live.fetching(); }));
    EXPECT_EQ(repo->fetches, 2) << "the three requests became one more read";
    EXPECT_EQ(emitted, 1) << "the second read was the same list";
    // The same captures in another order are news; a failure after a list keeps the list.
    repo->next = {capture(QStringLiteral("c2"), CallCaptureStatus::live), capture(QStringLiteral("c1"), CallCaptureStatus::live)};
    live.refetch();
    gate.start(0);
    ASSERT_TRUE(test::processUntil([&] { return !live.fetching(); }));
    EXPECT_EQ(emitted, 2);
    // The list of two from the read before must survive this failure, or the banners would vanish
    // from a call whose captures are still on.
    repo->fetchError = std::make_exception_ptr(std::runtime_error("down"));
    live.refetch();
    gate.start(0);
    ASSERT_TRUE(test::processUntil([&] { return !live.fetching(); }));
    EXPECT_EQ(live.state()->size(), 2);

    // Without an earlier list there is nothing to keep. The state becomes an empty list and not
    // none, since none means loading and would otherwise last until some later read.
    auto failing = std::make_shared<FakeCaptures>();
    failing->fetchError = std::make_exception_ptr(std::runtime_error("down"));
    CallCapturesController first(failing, nullptr, QStringLiteral("call"));
    ASSERT_TRUE(test::processUntil([&] { return first.state().has_value(); }));
    EXPECT_TRUE(first.state()->isEmpty()) << "a first failure leaves the loading state with no captures";

    // Which feed events call for a new read: the feed becoming ready, and a change in the
    // call_captures table. Changes in another table and broadcasts are passed over, so a busy call
    // doesn't read its captures again for news about participants or media.
    EXPECT_TRUE(refetchesCaptures(FeedReady{}));
    EXPECT_TRUE(refetchesCaptures(FeedChange{DbChange{QStringLiteral("call_captures")}}));
    EXPECT_FALSE(refetchesCaptures(FeedChange{DbChange{QStringLiteral("call_participants")}}));
    EXPECT_FALSE(refetchesCaptures(FeedBroadcast{QStringLiteral("media_state"), {}}));
}

TEST(NotesRules, WhoMayAddAndWhoMayStop) {
    // A member who may add notes. The cases below start from a copy of this and alter what their
    // name says, so a false answer can be put down to that one alteration.
    CallNotesRules base;
    base.userId = kAda;
    base.callOrgId = kOrg;
    base.currentOrgId = kOrg;
    base.role = OrgRole::member;
    base.agentsOffer = true;
    base.notesEnabled = true;
    const auto with = [&](auto change) {
        CallNotesRules r = base;
        change(r);
        return r;
    };
    EXPECT_TRUE(base.canAdd());
    // An unknown counts as a no: without the call's organisation, the role or the switch's value,
    // adding is not offered. Captures block adding only when they are notes and still on, which is
    // why a live recording and notes that are done leave it open.
    const struct {
        const char *what;
        CallNotesRules rules;
        bool canAdd;
    } adds[] = {
        {"notes already on", with([](auto &r) { r.captures = {capture(QStringLiteral("c"), CallCaptureStatus::requested)}; }), false},
        {"a live recording does not block notes",
         with([](auto &r) { r.captures = {capture(QStringLiteral("c"), CallCaptureStatus::live, CallCaptureKind::recording)}; }), true},
        {"notes that ended", with([](auto &r) { r.captures = {capture(QStringLiteral("c"), CallCaptureStatus::done)}; }), true},
        {"the call's organisation unknown", with([](auto &r) { r.callOrgId.reset(); }), false},
        {"an admin with another organisation selected",
         with([](auto &r) {
             // The role is raised to admin so that the refusal can't come from the role: what
             // decides is that the selected organisation is not the call's.
             r.role = OrgRole::admin;
             r.currentOrgId = QStringLiteral("other");
         }),
         false},
        {"a guest", with([](auto &r) { r.role = OrgRole::guest; }), false},
        {"no membership found", with([](auto &r) { r.role.reset(); }), false},
        {"no agent, or notes not offered", with([](auto &r) { r.agentsOffer = false; }), false},
        {"the switch still loading", with([](auto &r) { r.notesEnabled.reset(); }), false},
        {"the switch off", with([](auto &r) { r.notesEnabled = false; }), false},
    };
    for (const auto &a : adds) EXPECT_EQ(a.rules.canAdd(), a.canAdd) << a.what;

    // Two ways to the right to stop: having invited the capture, whatever the role, even as a
    // guest; or being an admin or owner, whatever the kind. The last row is one that Ada invited
    // and owns the right to on both counts, yet a capture that is stopping can't be stopped.
    const struct {
        const char *what;
        OrgRole role;
        CallCapture capture;
        bool canStop;
    } stops[] = {
        {"the inviter", OrgRole::member, capture(QStringLiteral("c"), CallCaptureStatus::live), true},
        {"a guest who invited", OrgRole::guest, capture(QStringLiteral("c"), CallCaptureStatus::starting), true},
        {"another member", OrgRole::member, capture(QStringLiteral("c"), CallCaptureStatus::live, CallCaptureKind::notes, kBen), false},
        {"an admin", OrgRole::admin, capture(QStringLiteral("c"), CallCaptureStatus::live, CallCaptureKind::notes, kBen), true},
        {"an owner, of a recording", OrgRole::owner,
         capture(QStringLiteral("c"), CallCaptureStatus::live, CallCaptureKind::recording, kBen), true},
        {"already stopping", OrgRole::owner, capture(QStringLiteral("c"), CallCaptureStatus::stopping), false},
    };
    for (const auto &s : stops) {
        CallNotesRules r = base;
        r.role = s.role;
        EXPECT_EQ(r.canStop(s.capture), s.canStop) << s.what;
    }
    // Stopping doesn't look at currentOrgId, unlike canAdd(), where the same difference refuses an
    // admin.
    CallNotesRules elsewhere = base;
    elsewhere.role = OrgRole::admin;
    elsewhere.currentOrgId = QStringLiteral("other");
    EXPECT_TRUE(elsewhere.canStop(capture(QStringLiteral("c"), CallCaptureStatus::live, CallCaptureKind::notes, kBen)))
        << "an admin stops from the banner whichever organisation is selected";
}

// A container whose rules follow the fake's captures and whose chime counts.
struct NotesRig {
    // The fakes are shared with the container's overrides, so a test can alter their answers and
    // read their counts while the widgets use them.
    std::shared_ptr<FakeCaptures> repo = std::make_shared<FakeCaptures>();
    std::shared_ptr<FakeChime> chime = std::make_shared<FakeChime>();
    std::shared_ptr<agents::AgentRequestTargetsCache> targets = std::make_shared<agents::AgentRequestTargetsCache>();
    CallNotesRules rules;
    // Declared last and so destroyed first: its rules override reads `rules` through the rig's
    // pointer. For the same reason a rig must not be moved once it is made.
    std::unique_ptr<ProviderContainer> container;

    NotesRig() {
        // Ada as a plain member, with the call's organisation selected and notes offered and
        // allowed. She may stop her own captures but not Ben's.
        rules.userId = kAda;
        rules.callOrgId = kOrg;
        rules.currentOrgId = kOrg;
        rules.role = OrgRole::member;
        rules.agentsOffer = true;
        rules.notesEnabled = true;
        auto repository = repo;
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            callCapturesRepositoryProvider.overrideWithValue(repo),
            callCapturesProvider.overrideWith([repository](Ref &, const QString &id) {
                return std::make_shared<CallCapturesController>(repository, nullptr, id);
            }),
            callNotesRulesProvider.overrideWith([this](Ref &ref, const QString &id) {
                // The fixed rules are copied and their captures taken from the live controller. As
                // that controller is watched, a new list also makes new rules, and these are what
                // the menu and the stop button go by. While the first read runs, the list counts
                // as empty.
                CallNotesRules r = rules;
                r.captures = ref.watch(callCapturesProvider(id))->state().value_or(QList<CallCapture>{});
                return r;
            }),
            captureChimeProvider.overrideWithValue(std::static_pointer_cast<CaptureChime>(chime)),
            agents::agentRequestTargetsCacheProvider.overrideWithValue(targets),
            connectivityProvider.overrideWithValue(ConnectivityState::online)});
    }
    // Brings a new list in the way the feed would, by a refetch. If reading the provider has just
    // made the controller, its first read may be under way; the refetch then becomes one more
    // read, so the list set here is the one that ends up shown. The events are drained last so the
    // widgets have caught up before a test looks.
    void captures(QList<CallCapture> list, const QString &call = QStringLiteral("call")) {
        repo->next = std::move(list);
        auto live = container->read(callCapturesProvider(call));
        live->refetch();
        EXPECT_TRUE(test::processUntil([&] { return !live->fetching(); }));
        test::drainEvents();
    }
};

// The banner now shown under that key (one that is going may still be there, hidden).
CallBanner *shownBanner(QWidget *root, const QString &key) {
    // isVisibleTo() asks whether the banner would show if root did, so it leaves out banners
    // hidden for themselves without needing root on screen.
    for (CallBanner *b : root->findChildren<CallBanner *>(key))
        if (b->isVisibleTo(root)) return b;
    return nullptr;
}

// Sorted, so the result says which keys are there and not in what order; the banner test below
// collects its order separately.
QStringList keysUnder(QWidget *root, const QString &prefix) {
    QStringList out;
    for (QWidget *w : root->findChildren<QWidget *>())
        if (w->objectName().startsWith(prefix) && w->isVisibleTo(root)) out << w->objectName();
    out.sort();
    return out;
}

TEST(CaptureBanners, EachCaptureThatIsOnHasABannerAndCapturesComingOnChimeOnce) {
    NotesRig rig;
    QWidget window;
    english(&window);
    auto *column = new QVBoxLayout(&window);
    auto *banners = new CallCaptureBanners(*rig.container, QStringLiteral("call"), true, &window);
    column->addWidget(banners);
    window.show();
    // Waits for the first read, which is empty, so the silence checked next is that of a call with
    // no captures and not of a view that hasn't read yet.
    ASSERT_TRUE(test::processUntil([&] { return rig.repo->fetches >= 1; }));
    test::drainEvents();
    EXPECT_EQ(rig.chime->plays, 0);
    EXPECT_TRUE(keysUnder(banners, QStringLiteral("call-notes-banner-")).isEmpty());

    // Two captures coming on together: two banners in list order, one chime.
    rig.captures({capture(QStringLiteral("c1"), CallCaptureStatus::requested),
                  capture(QStringLiteral("c2"), CallCaptureStatus::live, CallCaptureKind::recording, kBen)});
    EXPECT_EQ(rig.chime->plays, 1);
    // findChildren() follows the order in which the children were added, so unlike the sorted
    // keysUnder() this can show that the banners come in the order of the list.
    const QList<CallBanner *> shown = banners->findChildren<CallBanner *>();
    QStringList order;
    for (CallBanner *b : shown)
        if (b->isVisibleTo(banners)) order << b->objectName();
    EXPECT_EQ(order, (QStringList{QStringLiteral("call-notes-banner-c1"), QStringLiteral("call-notes-banner-c2")}));
    auto *first = shownBanner(banners, QStringLiteral("call-notes-banner-c1"));
    ASSERT_TRUE(first);
    // The name stands between Unicode isolate marks, which keep a name written right to left from
    // reordering the sentence around it. A comparison without them would fail though it looks the
    // same on screen.
    EXPECT_EQ(first->message(), QStringLiteral("Being transcribed by \u2068Ada's helper\u2069"));
    EXPECT_TRUE(first->findChild<QWidget *>(QStringLiteral("call-notes-stop"))) << "Ada turned these on";
    EXPECT_TRUE(first->findChild<QWidget *>(QStringLiteral("call-notes-dot")));
    auto *second = shownBanner(banners, QStringLiteral("call-notes-banner-c2"));
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->findChild<QWidget *>(QStringLiteral("call-notes-stop"))) << "Ben's, and Ada is a member";

    // The menu: a notes capture is on, so no "Add notes"; Ada may stop hers.
    QStringList menu;
    // c2 is on as well but is a recording by Ben, so it gives Ada no menu entry.
    for (const CallExtraAction &a : callNotesMoreActions(&window, *rig.container, QStringLiteral("call"))) menu << a.key;
    EXPECT_EQ(menu, QStringList{QStringLiteral("call-notes-stop-menu")});

    // Stopping: the banner stays, without its stop; no second chime for the same captures.
    rig.captures({capture(QStringLiteral("c1"), CallCaptureStatus::stopping),
                  capture(QStringLiteral("c2"), CallCaptureStatus::live, CallCaptureKind::recording, kBen)});
    auto *stopping = shownBanner(banners, QStringLiteral("call-notes-banner-c1"));
    ASSERT_TRUE(stopping);
    EXPECT_FALSE(stopping->findChild<QWidget *>(QStringLiteral("call-notes-stop")));
    EXPECT_EQ(rig.chime->plays, 1);

    // The call view opened again in this run: the captures already on do not chime again.
    auto *again = new CallCaptureBanners(*rig.container, QStringLiteral("call"), true, &window);
    column->addWidget(again);
    test::drainEvents();
    EXPECT_EQ(rig.chime->plays, 1);
    // Ended, then a new capture: its own chime; the menu offers "Add notes" again once notes ended.
    rig.captures({capture(QStringLiteral("c1"), CallCaptureStatus::done)});
    EXPECT_TRUE(keysUnder(banners, QStringLiteral("call-notes-banner-")).isEmpty());
    menu.clear();
    for (const CallExtraAction &a : callNotesMoreActions(&window, *rig.container, QStringLiteral("call"))) menu << a.key;
    EXPECT_EQ(menu, QStringList{QStringLiteral("call-notes-add")});
    // Both views in the window announce for the same container, and the count goes from 1 to 2,
    // not 3. Which captures have chimed must therefore be remembered outside the single view.
    rig.captures({capture(QStringLiteral("c3"), CallCaptureStatus::live)});
    EXPECT_EQ(rig.chime->plays, 2) << "two views on screen, one chime";

    // Without the announce flag (the pre-join view) nothing sounds.
    NotesRig quiet;
    auto *silent = new CallCaptureBanners(*quiet.container, QStringLiteral("call"), false, &window);
    column->addWidget(silent);
    quiet.captures({capture(QStringLiteral("c9"), CallCaptureStatus::live)});
    EXPECT_EQ(quiet.chime->plays, 0);
    EXPECT_EQ(keysUnder(silent, QStringLiteral("call-notes-banner-")), QStringList{QStringLiteral("call-notes-banner-c9")});
}

TEST(CaptureBanners, AStopRefusedShowsWhoMayStop) {
    NotesRig rig;
    QWidget window;
    english(&window);
    window.resize(600, 400);
    ToastHost toasts(&window, true);
    window.show();
    rig.repo->stopError = std::make_exception_ptr(CallCaptureException(CallCaptureErrorCode::notAllowed, CallCaptureAction::stop,
                                                                       nullptr, std::nullopt));
    // The repository throws, yet the await returns normally: the flow turns the failure into a
    // toast. The stop had been sent first, as the recorded id shows.
    test::await(stopCallCapture(QPointer<QWidget>(&window), rig.container.get(), capture(QStringLiteral("c1"), CallCaptureStatus::live)));
    EXPECT_EQ(rig.repo->stops, QStringList{QStringLiteral("c1")});
    ASSERT_NE(toasts.current(), nullptr);
    EXPECT_EQ(toasts.current()->objectName(), QStringLiteral("call-notes-refused-not_allowed"));
    QStringList texts;
    for (QLabel *l : toasts.current()->findChildren<QLabel *>()) texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Only whoever turned notes on, or an owner or admin of the organization, can stop them.")))
        << texts.join(QStringLiteral(" | ")).toStdString();
    // Anything else is the generic key.
    rig.repo->stopError = std::make_exception_ptr(std::runtime_error("down"));
    test::await(stopCallCapture(QPointer<QWidget>(&window), rig.container.get(), capture(QStringLiteral("c1"), CallCaptureStatus::live)));
    ASSERT_NE(toasts.current(), nullptr);
    EXPECT_EQ(toasts.current()->objectName(), QStringLiteral("call-notes-error"));
}

TEST(CaptureBanners, AStartRefusedForItsSessionForgetsTheTargetsSoTheNextAddAsksAgain) {
    NotesRig rig;
    QWidget window;
    english(&window);
    window.resize(600, 400);
    ToastHost toasts(&window, true);
    window.show();
    agents::AgentRequestContext about;
    about.type = agents::AgentRequestContext::Type::call;
    about.callId = QStringLiteral("call");
    // Must be the same key as the flow builds for this call, kind and context included; with
    // another key the entry put below would be left alone and look as if it had been kept.
    const QString key = agents::agentRequestKey(agents::AgentRequestKind::meetingNotes, about);
    // One moment serves for both storing and asking, so the entry has no age, and its absence can
    // only mean that it was forgotten.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const struct {
        CallCaptureErrorCode code;
        bool forgets;
    } cases[] = {{CallCaptureErrorCode::scopeMissing, true}, {CallCaptureErrorCode::sessionNotLive, true},
                 {CallCaptureErrorCode::notesAlreadyOn, false}};
    // The targets are put back in each round, so one case doesn't lean on the one before. The
    // first two codes speak against the chosen session, so a picker filled from the kept targets
    // would offer it again. The third is about the call and says nothing of the sessions.
    for (const auto &c : cases) {
        rig.targets->put(key, now, agents::AgentRequestTargets{});
        rig.repo->startError = std::make_exception_ptr(CallCaptureException(c.code, CallCaptureAction::start, nullptr, std::nullopt));
        test::await(startCallNotes(QPointer<QWidget>(&window), rig.container.get(), QStringLiteral("call"), QStringLiteral("s1"),
                                   QStringLiteral("r1")));
        ASSERT_NE(toasts.current(), nullptr);
        EXPECT_EQ(toasts.current()->objectName(), QStringLiteral("call-notes-refused-") + callCaptureErrorWire(c.code));
        EXPECT_EQ(!rig.targets->fresh(key, now).has_value(), c.forgets) << callCaptureErrorWire(c.code).toStdString();
    }
    // The flow takes the session before the request, while the repository takes the request first.
    // With "s1" and "r1" as the values, a mix-up would read call/s1/r1.
    EXPECT_EQ(rig.repo->starts.first(), QStringLiteral("call/r1/s1"));
}

TEST(OrgNotes, HiddenFromMembersAndCancelOrABusySwitchSendsNothing) {
    // Declared before the window, so the window and the switches in it, which keep a reference to
    // the container, are destroyed first.
    NotesRig rig;
    QWidget window;
    english(&window);
    auto *column = new QVBoxLayout(&window);
    OrgMembership member{kOrg, QStringLiteral("Acme"), OrgRole::member};
    auto *hidden = new OrgNotesSwitch(*rig.container, member, &window);
    column->addWidget(hidden);
    OrgMembership owner{kOrg, QStringLiteral("Acme"), OrgRole::owner};
    auto *sw = new OrgNotesSwitch(*rig.container, owner, &window);
    column->addWidget(sw);
    window.show();
    ASSERT_TRUE(test::processUntil([&] { return sw->shown().has_value(); }));
    EXPECT_FALSE(hidden->isVisibleTo(&window));
    // The constructor returns early for a member, leaving a layout but no child widget.
    EXPECT_TRUE(hidden->findChildren<QWidget *>().isEmpty());
    auto *toggle = sw->findChild<SwitchButton *>(QStringLiteral("org-notes-switch"));
    ASSERT_TRUE(toggle);
    EXPECT_TRUE(toggle->isChecked());

    // Off asks first; Cancel sends nothing and leaves it on.
    bool ended = false;
    // Not awaited directly, as the dialog has to be answered while set() waits; `ended` tells when
    // it is through. The lambda has a name because its captures live in the closure, which must
    // last as long as the coroutine does.
    auto off = [&]() -> QCoro::Task<void> {
        auto t = sw->set(false);
        co_await std::move(t);
        ended = true;
    };
    auto first = off();
    QDialog *dialog = nullptr;
    // The dialog is a window of its own, so it is looked for among the top-level widgets and not
    // under `window`. Asking for a visible one passes over a dialog that is closed but not yet
    // deleted.
    ASSERT_TRUE(test::processUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("org-notes-off-dialog") && w->isVisible()) dialog = qobject_cast<QDialog *>(w);
        return dialog != nullptr;
    }));
    dialog->reject();
    ASSERT_TRUE(test::processUntil([&] { return ended; }));
    EXPECT_TRUE(rig.repo->sets.isEmpty());
    EXPECT_TRUE(toggle->isChecked());

    // On asks nothing; while it runs the switch takes no second change.
    QTimer gate;
    gate.setSingleShot(true);
    rig.repo->setGate = &gate;
    ended = false;
    auto on = [&]() -> QCoro::Task<void> {
        auto t = sw->set(true);
        co_await std::move(t);
        ended = true;
    };
    auto second = on();
    // Turning on asks nothing, so set() soon becomes busy and is then held by the gate inside the
    // repository.
    ASSERT_TRUE(test::processUntil([&] { return sw->busy(); }));
    toggle = sw->findChild<SwitchButton *>(QStringLiteral("org-notes-switch"));
    EXPECT_FALSE(toggle->isEnabled());
    // Returns at the first look at _busy, which is why it can be awaited although the gate has not
    // been started.
    test::await(sw->set(true));
    EXPECT_EQ(rig.repo->sets, QList<bool>{true}) << "a second change while one runs sends nothing";
    gate.start(0);
    ASSERT_TRUE(test::processUntil([&] { return ended; }));
    EXPECT_FALSE(sw->busy());

    // A refused change leaves the value; a made one is kept whatever the next read says.
    rig.repo->setGate = nullptr;
    // The refusal must be caught inside set(), or the await would throw here. The value is still
    // true, as the change before left it, and the switch is no longer busy, or the change to off
    // below would end without asking.
    rig.repo->setError = std::make_exception_ptr(
        CallCaptureException(CallCaptureErrorCode::notAllowed, CallCaptureAction::settings, nullptr, std::nullopt));
    test::await(sw->set(true));
    EXPECT_EQ(sw->shown(), true);
    rig.repo->setError = nullptr;
    // The fake doesn't carry a change over into `enabled`, so the reload after the off still
    // answers true. That shown() is false at the end can then only come from the value the switch
    // itself kept.
    rig.repo->enabled = true;
    ended = false;
    auto third = off();
    // Cleared, or the search below would end at once with the dialog that was cancelled before.
    dialog = nullptr;
    ASSERT_TRUE(test::processUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("org-notes-off-dialog") && w->isVisible()) dialog = qobject_cast<QDialog *>(w);
        return dialog != nullptr;
    }));
    auto *confirm = dialog->findChild<QAbstractButton *>(QStringLiteral("confirm-org-notes-off"));
    ASSERT_TRUE(confirm);
    confirm->click();
    ASSERT_TRUE(test::processUntil([&] { return ended; }));
    test::drainEvents();
    EXPECT_EQ(rig.repo->sets.last(), false);
    EXPECT_EQ(sw->shown(), false) << "the read that follows still says on";
}

TEST(OrgNotes, AFailedReadShowsTheErrorWithARetry) {
    NotesRig rig;
    // Makes the read throw, which leaves neither a value nor loading, and so the error view with
    // its retry button.
    rig.repo->enabled.reset();
    QWidget window;
    english(&window);
    auto *column = new QVBoxLayout(&window);
    auto *sw = new OrgNotesSwitch(*rig.container, OrgMembership{kOrg, QStringLiteral("Acme"), OrgRole::admin}, &window);
    column->addWidget(sw);
    window.show();
    ASSERT_TRUE(test::processUntil([&] { return sw->findChild<QWidget *>(QStringLiteral("error-view-retry")) != nullptr; }));
    // Set before the click, since the retry reads the setting again. The kind then goes from
    // failed to switch, which replaces the body; the wait below looks for the new button and not
    // for a change in the old view.
    rig.repo->enabled = false;
    auto *retry = qobject_cast<QAbstractButton *>(sw->findChild<QWidget *>(QStringLiteral("error-view-retry")));
    ASSERT_TRUE(retry);
    retry->click();
    ASSERT_TRUE(test::processUntil([&] { return sw->findChild<SwitchButton *>(QStringLiteral("org-notes-switch")) != nullptr; }));
    // The button exists only when there is a value, so an unchecked one here means a read false
    // and not a missing answer.
    EXPECT_FALSE(sw->findChild<SwitchButton *>(QStringLiteral("org-notes-switch"))->isChecked());
}

// Pictures of the banners (one with its stop) and of the switch, in light and dark.
TEST(NotesGallery, BannersAndSwitchInBothThemes) {
    // Skipped in an ordinary run, as the pictures are for looking at; the one thing checked is
    // that each could be saved.
    const QString dir = qEnvironmentVariable("VANTERY_SHOT_DIR");
    if (dir.isEmpty()) GTEST_SKIP() << "VANTERY_SHOT_DIR not set";
    QDir().mkpath(dir);
    for (const bool dark : {false, true}) {
        // A new rig for each theme, so the second picture starts without captures or kept state
        // from the first.
        NotesRig rig;
        const ThemePtr theme = dark ? AppTheme::dark() : AppTheme::light();
        QWidget window;
        english(&window);
        AppTheme::applyTo(&window, theme);
        window.setAutoFillBackground(true);
        auto *column = new QVBoxLayout(&window);
        auto *banners = new CallCaptureBanners(*rig.container, QStringLiteral("call"), false, &window);
        column->addWidget(banners);
        column->addWidget(new OrgNotesSwitch(*rig.container, OrgMembership{kOrg, QStringLiteral("Acme"), OrgRole::owner}, &window));
        column->addStretch(1);
        window.resize(720, 360);
        window.show();
        // Ada's notes and Ben's recording, seen by Ada as a member, put a banner with a stop and
        // one without into the same picture.
        rig.captures({capture(QStringLiteral("c1"), CallCaptureStatus::live),
                      capture(QStringLiteral("c2"), CallCaptureStatus::live, CallCaptureKind::recording, kBen)});
        test::drainEvents();
        // The theme gives the file its name, call_notes_light.png or call_notes_dark.png, and a
        // later run writes over the earlier pictures. save() answers false when the folder can't
        // be written to, which fails the test.
        EXPECT_TRUE(window.grab().toImage().save(QStringLiteral("%1/call_notes_%2.png").arg(dir, dark ? "dark" : "light")));
    }
}

}  // namespace
}  // namespace vantery::calls
