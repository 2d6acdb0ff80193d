// Control on another of the user's devices: which grants count, one follow-up read for any
// number of changes during a read, the 10 s recheck while there are any, and the strip's Stop
// (the row goes at once; a refusal says so and gives the button back). With VANTERY_SHOT_DIR
// set, pictures of the strip in light and dark.

#include "vantery/features/remote_control/application/remote_control_elsewhere.h"

#include <gtest/gtest.h>

#include <QCoroSignal>
#include <QtCore/QDir>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "tests/support/fake_realtime_feed.h"
#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/device/installation_id.h"
#include "vantery/core/l10n/app_language.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/data/org_event_channels.h"
#include "vantery/features/remote_control/presentation/remote_control_elsewhere_bar.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::remote_control {
namespace {

using namespace std::chrono_literals;

// World reports this id as the running installation's, so a grant whose presenterDeviceId equals
// it counts as made on this device and must stay out of the list.
const QString kHere = QStringLiteral("device-here");
const QDateTime kT0 = QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);

// Times follow from the minute: 5 gives createdAt 09:05 and expiresAt 09:20 UTC, 900 s later. Give
// grants different minutes where a test depends on their order. The presenter defaults to "ada",
// the user World signs in, so a grant belongs to that user unless a test says otherwise.
RemoteControlGrant grant(const QString &id, GrantStatus status, std::optional<QString> device, int minute,
                         const QString &presenter = QStringLiteral("ada")) {
    RemoteControlGrant g;
    g.id = id;
    g.orgId = QStringLiteral("org1");
    g.callSessionId = QStringLiteral("call1");
    g.presenterId = presenter;
    g.controllerId = QStringLiteral("ben");
    g.presenterDeviceId = std::move(device);
    g.status = status;
    g.createdAt = kT0.addSecs(60 * minute);
    g.expiresAt = g.createdAt.addSecs(900);
    return g;
}

// A signal a coroutine can wait on. It remembers nothing: opened() resumes the reads already
// waiting, and one that starts to wait later needs another emit. That is why the tests clear hold
// before they emit, so that a follow-up read passes straight through.
class Gate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void opened();
};

// The backend's grants in memory; a read waits for its gate to open when the test holds it.
class FakeGrants final : public RemoteControlRepository {
public:
    QList<RemoteControlGrant> rows;
    int reads = 0;
    bool hold = false;
    bool failRead = false;
    bool refuseRevoke = false;
    QStringList revoked;
    Gate gate;

    QCoro::Task<QList<RemoteControlGrant>> fetchActiveGrantsAsPresenter(QString userId) override {
        // Counted before the wait, so a test can see that a read has begun while it is still held.
        ++reads;
        // hold is looked at once, on entry. Clearing it later does not resume a read that already
        // waits here; the signal does.
        if (hold) co_await qCoro(&gate, &Gate::opened);
        // failRead and rows are looked at after the wait, so a held read answers with what they
        // contain when the gate opens, not when the read began.
        if (failRead) throw RemoteControlException(ErrorKind::network, QStringLiteral("offline"));
        QList<RemoteControlGrant> out;
        for (const RemoteControlGrant &g : rows) {
            if (g.presenterId == userId && g.status == GrantStatus::active) out.append(g);
        }
        co_return out;
    }
    // Marks the grant ended rather than removing it, and the status filter in
    // fetchActiveGrantsAsPresenter then leaves it out of the next read. No change event is emitted
    // from here. A refusal throws before anything is recorded, so revoked and rows stay as they
    // were.
    QCoro::Task<void> revoke(QString grantId, EndReason reason) override {
        if (refuseRevoke) throw RemoteControlException(ErrorKind::notAllowed, QStringLiteral("refused"));
        revoked << grantId + QLatin1Char(' ') + backendText(reason);
        for (RemoteControlGrant &g : rows) {
            if (g.id == grantId) g.status = GrantStatus::ended;
        }
        co_return;
    }
    // With no co_await or co_return in the body this is a plain function, so it throws at the call
    // itself and not when the task is awaited.
    QCoro::Task<ChannelGrant> request(QString, QString) override { throw std::logic_error("unused"); }
    QCoro::Task<ChannelGrant> grant(QString, bool, int, SurfaceKind) override { throw std::logic_error("unused"); }
    QCoro::Task<void> deny(QString) override { co_return; }
    QCoro::Task<void> stop(QString, EndReason) override { co_return; }
    QCoro::Task<void> started(QString) override { co_return; }
    QCoro::Task<void> setHost(QString, std::optional<QString>) override { co_return; }
    QCoro::Task<QList<RemoteControlGrant>> fetchOpenGrants(QString) override { co_return QList<RemoteControlGrant>{}; }
    QCoro::Task<QList<RemoteControlGrant>> fetchGrants(QStringList) override { co_return QList<RemoteControlGrant>{}; }
};

class Members : public OrgMembersController {
public:
    // Until a test calls this no member names have been supplied, and the strip falls back to
    // "Someone".
    void put(MemberMap map) { setState(AsyncValue<MemberMap>::data(std::move(map))); }
};

// The container's initializer copies the fakes' pointers, so they have to be declared above it.
// The members override captures this, so a World must stay where it was built and outlive its use
// by the container.
struct World {
    std::shared_ptr<FakeGrants> grants = std::make_shared<FakeGrants>();
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>(kT0);
    std::shared_ptr<test::FakeRealtimeFeed> feed = std::make_shared<test::FakeRealtimeFeed>();
    std::shared_ptr<Members> members = std::make_shared<Members>();
    ProviderContainer container{{
        currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("ada"))),
        installationIdProvider.overrideWithValue(kHere),
        remoteControlRepositoryProvider.overrideWithValue(std::static_pointer_cast<RemoteControlRepository>(grants)),
        timerFactoryProvider.overrideWithValue(std::static_pointer_cast<TimerFactory>(time)),
        realtimeFeedProvider.overrideWithValue(std::static_pointer_cast<RealtimeFeed>(feed)),
        orgMembersProvider.overrideWith([this](Ref &, const QString &) {
            return std::static_pointer_cast<OrgMembersController>(members);
        }),
    }};

    // The event names the table but carries no grant, so a listener has to read again to learn
    // what changed. Edit grants->rows first, then call this.
    void change() {
        DbChange c;
        c.table = QStringLiteral("remote_control_grants");
        c.event = DbEvent::Update;
        feed->emit(userTopic(QStringLiteral("ada")), FeedChange{c});
    }
    QStringList ids(const std::shared_ptr<RemoteControlElsewhere> &e) const {
        QStringList out;
        for (const RemoteControlGrant &g : e->state()) out << g.id;
        return out;
    }
};

TEST(RemoteControlElsewhere, OnlyActiveGrantsOfThisUserFromOtherDevicesOldestFirst) {
    struct Case {
        const char *what;
        RemoteControlGrant grant;
        bool listed;
    };
    // The minutes make list order and age disagree: "other" (5) stands before "nodevice" (2) but
    // must come out after it. "bens" has minute 0, so it would lead the result if the presenter
    // were not checked.
    const QList<Case> cases{
        {"active, this device", grant("here", GrantStatus::active, kHere, 1), false},
        {"active, another device", grant("other", GrantStatus::active, QStringLiteral("laptop"), 5), true},
        {"active, no device", grant("nodevice", GrantStatus::active, std::nullopt, 2), true},
        {"pending, another device", grant("pending", GrantStatus::pending, QStringLiteral("laptop"), 3), false},
        {"ended, another device", grant("ended", GrantStatus::ended, QStringLiteral("laptop"), 4), false},
        {"someone else presenting", grant("bens", GrantStatus::active, QStringLiteral("x"), 0, QStringLiteral("ben")),
         false},
    };
    QList<RemoteControlGrant> all;
    for (const Case &c : cases) {
        all.append(c.grant);
        // Each grant goes through alone first, so a failure names its case; the call with all six
        // afterwards checks the order.
        EXPECT_EQ(grantsElsewhere({c.grant}, QStringLiteral("ada"), kHere).size(), c.listed ? 1 : 0) << c.what;
    }
    QStringList order;
    for (const RemoteControlGrant &g : grantsElsewhere(all, QStringLiteral("ada"), kHere)) order << g.id;
    EXPECT_EQ(order, (QStringList{QStringLiteral("nodevice"), QStringLiteral("other")}));
}

TEST(RemoteControlElsewhere, ChangesDuringAReadCauseOneMoreReadAndTheRecheckRunsOnlyWhileListed) {
    World w;
    w.grants->rows = {grant("g1", GrantStatus::active, QStringLiteral("laptop"), 1)};
    w.grants->hold = true;
    // Held until the test ends so that the provider keeps a listener while time is advanced.
    ProviderSubscription keep = w.container.listen<std::shared_ptr<RemoteControlElsewhere>>(
        remoteControlElsewhereProvider, [](const auto &) {});
    auto elsewhere = w.container.read(remoteControlElsewhereProvider);
    test::drainEvents();  // the read after the build
    ASSERT_EQ(w.grants->reads, 1);
    // The first read is still suspended at the gate, so an unchanged count shows that a change
    // does not start a second read beside it.
    for (int i = 0; i < 10; ++i) w.change();
    EXPECT_EQ(w.grants->reads, 1);
    w.grants->hold = false;
    Q_EMIT w.grants->gate.opened();
    test::drainEvents();
    EXPECT_EQ(w.grants->reads, 2) << "ten changes during one read: exactly one more";
    EXPECT_EQ(w.ids(elsewhere), QStringList{QStringLiteral("g1")});
    EXPECT_TRUE(elsewhere->rechecking());

    // Advancing the fake time fires the recheck timer, and draining then lets the read it started
    // finish. Both are needed before the count is checked.
    w.time->advance(10s);
    test::drainEvents();
    EXPECT_EQ(w.grants->reads, 3) << "listed: read again every 10 s";

    // A failed read keeps the list.
    w.grants->failRead = true;
    w.time->advance(10s);
    test::drainEvents();
    EXPECT_EQ(w.grants->reads, 4);
    EXPECT_EQ(w.ids(elsewhere), QStringList{QStringLiteral("g1")});

    w.grants->failRead = false;
    w.grants->rows.clear();
    w.change();
    test::drainEvents();
    EXPECT_TRUE(elsewhere->state().isEmpty());
    EXPECT_FALSE(elsewhere->rechecking());
    // 30 s would hold three rechecks. The count stays at 5: the four reads so far and the one
    // caused by the change that emptied the list.
    w.time->advance(30s);
    test::drainEvents();
    EXPECT_EQ(w.grants->reads, 5) << "empty: no recheck";
}

// The repository does hold an active grant, so the zero read count shows that the list is empty
// because nothing was asked, not because a filter dropped the row. World is not used since it
// signs "ada" in.
TEST(RemoteControlElsewhere, SignedOutReadsNothingAndListsNothing) {
    auto grants = std::make_shared<FakeGrants>();
    grants->rows = {grant("g1", GrantStatus::active, QStringLiteral("laptop"), 1)};
    ProviderContainer container{{
        currentUserIdProvider.overrideWithValue(std::optional<QString>()),
        remoteControlRepositoryProvider.overrideWithValue(std::static_pointer_cast<RemoteControlRepository>(grants)),
    }};
    ProviderSubscription keep = container.listen<std::shared_ptr<RemoteControlElsewhere>>(
        remoteControlElsewhereProvider, [](const auto &) {});
    test::drainEvents();
    EXPECT_TRUE(container.read(remoteControlElsewhereProvider)->state().isEmpty());
    EXPECT_EQ(grants->reads, 0);
}

TEST(RemoteControlElsewhere, AReadThatOutlivesARebuildIsDropped) {
    World w;
    w.grants->rows = {grant("g1", GrantStatus::active, QStringLiteral("laptop"), 1)};
    w.grants->hold = true;
    ProviderSubscription keep = w.container.listen<std::shared_ptr<RemoteControlElsewhere>>(
        remoteControlElsewhereProvider, [](const auto &) {});
    // This pointer keeps the first instance alive past the invalidate, so its state can still be
    // examined once the late answer arrives.
    auto first = w.container.read(remoteControlElsewhereProvider);
    test::drainEvents();
    ASSERT_EQ(w.grants->reads, 1);
    w.container.invalidate(remoteControlElsewhereProvider);
    auto second = w.container.read(remoteControlElsewhereProvider);
    ASSERT_NE(first, second);
    // Cleared before the emit, so the second instance's read completes whether it began before the
    // gate opened or begins after it.
    w.grants->hold = false;
    Q_EMIT w.grants->gate.opened();
    test::drainEvents();
    // The held read would have put g1 here and started the recheck had its answer been accepted;
    // only the second instance may show it.
    EXPECT_TRUE(first->state().isEmpty());
    EXPECT_FALSE(first->rechecking());
    EXPECT_EQ(w.ids(second), QStringList{QStringLiteral("g1")});
}

// Fixes the language, because the bar test compares whole English sentences.
void elsewhereEnglish(QWidget *w) {
    L10nScope::install(w, ResolvedLocale{AppLanguage::english, appLanguage::locale(AppLanguage::english)});
}

TEST(RemoteControlElsewhereBar, StopDropsTheRowAtOnceAndARefusalSaysSoAndGivesTheButtonBack) {
    World w;
    w.grants->rows = {grant("g1", GrantStatus::active, QStringLiteral("laptop"), 1),
                      grant("g2", GrantStatus::active, QStringLiteral("desktop"), 2)};
    QWidget window;
    elsewhereEnglish(&window);
    // The refusal's message is looked up among this window's children, so the window gets a toast
    // host of its own.
    new ToastHost(&window, false);
    auto *bar = new RemoteControlElsewhereBar(w.container, new QLabel(QStringLiteral("content")), &window);
    window.resize(800, 400);
    bar->resize(800, 400);
    window.show();
    ASSERT_TRUE(test::processUntil([&] { return bar->rows().size() == 2; }));
    EXPECT_EQ(bar->rows()[0]->objectName(), QStringLiteral("rc-elsewhere-g1"));
    auto *text = bar->rows()[0]->findChild<QLabel *>(QStringLiteral("rc-elsewhere-text"));
    EXPECT_EQ(text->text(), QStringLiteral("Someone is controlling your screen on another of your devices"));
    // The names arrive after the rows exist. The same label pointer is checked before and after,
    // so the row has to change its text in place.
    w.members->put(memberMapOf({MemberProfile{QStringLiteral("org1"), QStringLiteral("ben"), OrgRole::member, true,
                                              QStringLiteral("Ben Okafor")}}));
    EXPECT_EQ(text->text(), isolatedName(QStringLiteral("Ben Okafor")) + " is controlling your screen on another of your devices");

    // Stop: revoked as the presenter, the row goes before any read confirms it.
    w.grants->hold = true;
    // Taken as a baseline so the check below counts only what the stop causes. With hold set no
    // read can deliver, so a row that disappears now was removed by the stop itself.
    const int reads = w.grants->reads;
    bar->rows()[0]->stopButton()->click();
    test::drainEvents();
    EXPECT_EQ(w.grants->revoked, QStringList{QStringLiteral("g1 presenter_stopped")});
    ASSERT_EQ(bar->rows().size(), 1);
    EXPECT_EQ(bar->rows()[0]->grant().id, QStringLiteral("g2"));
    EXPECT_EQ(w.grants->reads, reads + 1);  // the refresh after the stop, still held
    // The fake has marked g1 ended, so the released refresh returns g2 alone and agrees with what
    // the strip already shows.
    w.grants->hold = false;
    Q_EMIT w.grants->gate.opened();
    test::drainEvents();

    // Refused: the row stays, a toast says so, the button is enabled again.
    w.grants->refuseRevoke = true;
    // The pointer is used again after the click, which relies on a refused stop leaving this very
    // row in place.
    ElsewhereRow *row = bar->rows()[0];
    row->stopButton()->click();
    test::drainEvents();
    EXPECT_EQ(bar->rows().size(), 1);
    EXPECT_TRUE(row->stopButton()->isEnabled());
    EXPECT_FALSE(row->busy());
    EXPECT_TRUE(window.findChild<QWidget *>(QStringLiteral("rc-elsewhere-error")));

    // Nothing left: the strip folds away.
    w.grants->rows.clear();
    w.change();
    ASSERT_TRUE(test::processUntil([&] { return !bar->strip()->isVisible(); }));
    EXPECT_TRUE(bar->rows().isEmpty());
}

TEST(RemoteControlElsewhereGallery, TheStripInBothThemes) {
    const QString dir = qEnvironmentVariable("VANTERY_SHOT_DIR");
    // The pictures are made on request only; an ordinary run skips here before any window is
    // built.
    if (dir.isEmpty()) GTEST_SKIP() << "VANTERY_SHOT_DIR not set";
    QDir().mkpath(dir);
    for (const bool dark : {false, true}) {
        World w;
        // Put before the bar is built, so the pictures show the name and not the "Someone"
        // sentence.
        w.members->put(memberMapOf({MemberProfile{QStringLiteral("org1"), QStringLiteral("ben"), OrgRole::member,
                                                  true, QStringLiteral("Ben Okafor")}}));
        w.grants->rows = {grant("g1", GrantStatus::active, QStringLiteral("laptop"), 1),
                          grant("g2", GrantStatus::active, QStringLiteral("desktop"), 2)};
        QWidget window;
        elsewhereEnglish(&window);
        AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
        auto *content = new QLabel(QStringLiteral("Home"));
        content->setAlignment(Qt::AlignCenter);
        auto *bar = new RemoteControlElsewhereBar(w.container, content, &window);
        window.resize(720, 320);
        bar->resize(720, 320);
        window.show();
        test::processUntil([&] { return bar->rows().size() == 2; });
        // QWIDGETSIZE_MAX is Qt's value for no height limit. Waiting for it keeps the picture from
        // being taken while the strip's height is still restricted.
        test::processUntil([&] { return bar->strip()->maximumHeight() == QWIDGETSIZE_MAX; });
        test::drainEvents();
        EXPECT_TRUE(window.grab().toImage().save(QStringLiteral("%1/rc_elsewhere_%2.png").arg(dir, dark ? "dark" : "light")));
        // A narrow window: the sentence wraps and the strip grows with it.
        window.resize(360, 320);
        bar->resize(360, 320);
        test::drainEvents();
        EXPECT_TRUE(window.grab().toImage().save(
            QStringLiteral("%1/rc_elsewhere_narrow_%2.png").arg(dir, dark ? "dark" : "light")));
    }
}

}  // namespace
}  // namespace vantery::remote_control

#include "elsewhere_test.moc"
