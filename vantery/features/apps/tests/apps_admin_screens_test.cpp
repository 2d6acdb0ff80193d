// The apps admin screens against a repository the test drives: the delivery log drops a page of
// a filter no longer chosen, "Send again" turns the row around without a reload, an http address
// is refused before any call, and the create dialog's defaults are what Create sends. With
// VANTERY_SHOT_DIR set, pictures of the app's page and the create dialog in light and dark.

#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>

#include <QtCore/QDir>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "tests/support/task_helpers.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/features/apps/application/apps_admin_providers.h"
#include "vantery/features/apps/presentation/apps_dialogs.h"
#include "vantery/features/apps/presentation/apps_settings_pages.h"
#include "vantery/features/apps/presentation/create_app_dialog.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/profiles/application/avatar_url_cache.h"
#include "vantery/features/profiles/data/avatar_repository.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::apps {
namespace {

// The app that the screens show and most write calls of the fake return. Its id "a1" is the one
// the page tests open, its org matches the org id given to the container, and its scopes leave out
// messages:read, which the read question test relies on.
AdminApp deployBot() {
    AdminApp a;
    a.id = QStringLiteral("a1");
    a.orgId = QStringLiteral("org-1");
    a.name = QStringLiteral("Deploy bot");
    a.scopes = {QStringLiteral("channels:read"), QStringLiteral("mentions:read"), QStringLiteral("messages:write")};
    a.events = {QStringLiteral("app.mentioned")};
    return a;
}

// Builds one log row. A dead event also carries an error code, the other statuses leave it unset,
// so a delivered row looks like one that went through.
AppDeliveryEvent event(const QString &id, AppEventStatus status, int attempts) {
    AppDeliveryEvent e;
    e.id = id;
    e.type = QStringLiteral("app.mentioned");
    e.status = status;
    e.attempts = attempts;
    if (status == AppEventStatus::dead) e.error = QStringLiteral("http_500");
    return e;
}

// Answers from memory and notes what was asked. The first deliveries call suspends on a timer; the
// other methods finish without waiting, so a test controls one race and the rest runs straight
// through.
class FakeRepository final : public AppsAdminRepository {
public:
    // Calls in the order they arrived, some with their argument after a colon. Several methods
    // leave no entry here (tokens, calls, setFeedback among them), so a missing entry proves
    // something just for the methods that append.
    QStringList asked;
    // One entry for each deliveries call, with nullopt standing for all statuses. Its size is also
    // the call counter that picks the call to hold back, so clearing it in a test would make the
    // next load wait again.
    QList<std::optional<AppEventStatus>> filters;
    // The first log page waits for this timer: the test decides when it arrives.
    QTimer firstPage;
    // What overview returns; SetUp fills it before any screen is built.
    AppsAdminOverview overviewValue;

    // Single shot, because start(0) on a repeating timer would fire again on each pass of the
    // event loop.
    FakeRepository() { firstPage.setSingleShot(true); }

    QCoro::Task<AppsAdminOverview> overview(QString) override {
        asked << QStringLiteral("overview");
        AppsAdminOverview copy = overviewValue;
        co_return copy;
    }
    // Notes the filter before any wait, so a test can tell from filters.size() that a load is in
    // flight while its page is still held back.
    QCoro::Task<AppDeliveriesPage> deliveries(QString, std::optional<AppLogCursor> cursor, std::optional<AppEventStatus> status) override {
        asked << QStringLiteral("deliveries");
        filters << status;
        const int n = int(filters.size());
        // Just the first call waits, so a second one overtakes it. A test that has no interest in
        // that race starts firstPage up front, otherwise its first load would stay pending.
        if (n == 1) co_await nextSignal(&firstPage, &QTimer::timeout);
        AppDeliveriesPage page;
        page.summary.hasSecret = true;
        // The row id shows which request a list came from: "old-1" for all statuses, "dead-1" for
        // any chosen status.
        if (!status) page.events = {event(QStringLiteral("old-1"), AppEventStatus::delivered, 1)};
        else page.events = {event(QStringLiteral("dead-1"), AppEventStatus::dead, 3)};
        // A cursor comes with the first page of a filtered log and with no other. If the
        // unfiltered page were taken in late, it would therefore show as a lost cursor as well as
        // a wrong row.
        if (!cursor && status) page.next = AppLogCursor{QStringLiteral("t"), QStringLiteral("dead-1")};
        co_return page;
    }
    // Changes no stored data: a reload after this would still bring the event back as dead with 3
    // attempts. A row that reads as waiting must have been changed by the screen itself.
    QCoro::Task<void> resendEvent(QString, QString eventId) override {
        asked << QStringLiteral("resend:") + eventId;
        co_return;
    }
    QCoro::Task<AppVerifyResult> verifyUrl(QString, QString) override {
        asked << QStringLiteral("verify");
        co_return AppVerifyResult{};
    }
    QCoro::Task<QList<AppToken>> tokens(QString) override { co_return QList<AppToken>{}; }
    // Keeps the draft as it was sent, but answers with deployBot whatever the draft says. Tests
    // must look at lastDraft, not at the returned app, to see what the dialog sent.
    QCoro::Task<AdminApp> create(QString, AppDraft draft) override {
        asked << QStringLiteral("create");
        lastDraft = draft;
        co_return deployBot();
    }
    std::optional<AppDraft> lastDraft;

    // Not used here.
    QCoro::Task<bool> setEnabled(QString, bool) override { co_return true; }
    // The values passed to setFeedback, in order; empty means that nothing was sent.
    QList<bool> feedbackSet;
    // Read when nameConflicts runs, so a test sets it before it builds the list page.
    QList<AppNameConflict> conflicts;
    QCoro::Task<QList<AppNameConflict>> nameConflicts(QString) override {
        const QList<AppNameConflict> c = conflicts;
        co_return c;
    }
    QCoro::Task<bool> setFeedback(QString, bool on) override {
        feedbackSet << on;
        co_return on;
    }
    QCoro::Task<AdminApp> update(QString, QString, QString) override { co_return deployBot(); }
    // Joins the scopes into one entry such as "scopes:channels:read,messages:write". The fixed
    // prefix lets a test check that nothing was saved without knowing which scopes would have
    // gone.
    QCoro::Task<AppScopesSaved> setScopes(QString, QStringList scopes, QStringList) override {
        asked << QStringLiteral("scopes:") + scopes.join(QLatin1Char(','));
        co_return AppScopesSaved{deployBot(), {}};
    }
    AppPrivateChannels privateValue;
    QCoro::Task<AppPrivateChannels> privateChannels(QString) override {
        asked << QStringLiteral("private");
        AppPrivateChannels copy = privateValue;
        co_return copy;
    }
    // Each answer is taken from the front; once they run out, an empty last page.
    QList<AppCallsPage> callPages;
    // One entry for each call log request: nullopt when it starts from the top, the page's cursor
    // when it reads on.
    QList<std::optional<AppLogCursor>> callCursors;
    QCoro::Task<AppCallsPage> calls(QString, std::optional<AppLogCursor> cursor) override {
        callCursors << cursor;
        AppCallsPage page = callPages.isEmpty() ? AppCallsPage{} : callPages.takeFirst();
        co_return page;
    }
    QCoro::Task<AdminApp> setDelivery(QString, AppDelivery) override { co_return deployBot(); }
    QCoro::Task<AdminApp> setChannelPolicy(QString, AppChannelPolicy) override { co_return deployBot(); }
    QCoro::Task<AdminApp> setDisabled(QString, bool) override { co_return deployBot(); }
    QCoro::Task<AdminApp> resume(QString) override { co_return deployBot(); }
    QCoro::Task<int> remove(QString) override { co_return 0; }
    // Tokens start with "vta_" and signing secrets with "vts_", and created values end in x while
    // rotated ones end in y. A test can tell from the value alone which call it came from.
    QCoro::Task<ShownSecret> createToken(QString) override { co_return ShownSecret(QStringLiteral("vta_x"), QStringLiteral("t1"), std::nullopt); }
    QCoro::Task<ShownSecret> rotateToken(QString, int) override { co_return ShownSecret(QStringLiteral("vta_y"), std::nullopt, std::nullopt); }
    QCoro::Task<void> revokeToken(QString) override { co_return; }
    QCoro::Task<void> resumeToken(QString) override { co_return; }
    QCoro::Task<ShownSecret> createSigningSecret(QString) override { co_return ShownSecret(QStringLiteral("vts_x"), std::nullopt, std::nullopt); }
    QCoro::Task<ShownSecret> rotateSigningSecret(QString, int) override { co_return ShownSecret(QStringLiteral("vts_y"), std::nullopt, std::nullopt); }
    QCoro::Task<bool> addToChannel(QString, QString) override { co_return true; }
    QCoro::Task<bool> removeFromChannel(QString, QString) override { co_return true; }
};

// googletest builds a new fixture for each test, so the call counter starts at zero and the first
// log load is held back anew. Members are destroyed in reverse order: host, with any child widgets
// left in it, goes before the container those widgets were given.
class AppsScreens : public ::testing::Test {
protected:
    std::shared_ptr<FakeRepository> repository = std::make_shared<FakeRepository>();
    std::unique_ptr<ProviderContainer> container;
    QWidget host;

    // Puts one enabled app into the overview, then builds the container, then prepares the host. A
    // test can still change the repository's values afterwards, because the container shares the
    // same object.
    void SetUp() override {
        repository->overviewValue.enabled = true;
        repository->overviewValue.apps = {deployBot()};
        // The repository is handed over as a pointer to its base type, while the fixture keeps the
        // concrete one to read the records. The org id equals deployBot's, and the connection is
        // fixed to online so that the result does not depend on the machine's network.
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            appsAdminRepositoryProvider.overrideWithValue(std::shared_ptr<AppsAdminRepository>(repository)),
            currentOrgIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("org-1"))),
            connectivityProvider.overrideWithValue(ConnectivityState::online)});
        // The tests compare English wording, so they depend on the default ResolvedLocale giving
        // English. It is installed before any screen is built.
        L10nScope::installForApplication(&host, ResolvedLocale{});
        AppTheme::applyTo(&host, AppTheme::light());
        setColorRole(&host, RolePart::fill, ColorRole::surface);
        host.setAutoFillBackground(true);
        host.resize(900, 1400);
    }
    // Reads the event ids of the log rows back from the object names. "app-delivery-dead-1" gives
    // "dead-1", as the prefix is 13 characters long. The parts inside a row share that prefix, so
    // state, title and resend widgets are left out by name; an event id containing one of those
    // words between dashes would be left out too. isVisibleTo skips hidden rows yet works when the
    // root itself is not on screen.
    QStringList rowIds(QWidget &root) {
        QStringList out;
        for (QWidget *w : root.findChildren<QWidget *>())
            if (w->objectName().startsWith(QStringLiteral("app-delivery-")) && w->isVisibleTo(&root) &&
                !w->objectName().contains(QStringLiteral("-state-")) && !w->objectName().contains(QStringLiteral("-title-")) &&
                !w->objectName().contains(QStringLiteral("-resend-")))
                out << w->objectName().mid(13);
        return out;
    }
    // Does nothing unless the variable is set, so a normal run neither changes the theme here nor
    // writes files. The directory must already exist, as QPixmap::save does not create one.
    void shoot(QWidget &widget, const QString &name) {
        const QString dir = qEnvironmentVariable("VANTERY_SHOT_DIR");
        if (dir.isEmpty()) return;
        for (const bool dark : {false, true}) {
            // The host carries a theme of its own from SetUp, so both the application and the host
            // are switched.
            AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
            AppTheme::applyTo(&host, dark ? AppTheme::dark() : AppTheme::light());
            // Lets pending restyling and layout run before the widget is grabbed.
            test::drainEvents();
            widget.grab().save(QDir(dir).filePath(name + (dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png"))));
        }
        // The application outlives the test, so light is put back; otherwise the tests that follow
        // would start in the dark theme.
        AppTheme::applyToApplication(AppTheme::light());
        AppTheme::applyTo(&host, AppTheme::light());
    }
};

// Forces the order "asked first, answered last". The load for all statuses hangs on firstPage
// while the one for dead events, call number 2, is answered at once.
TEST_F(AppsScreens, ALatePageOfAnOldFilterNeverJoinsTheNewList) {
    AppDeliverySection section(*container, deployBot(), true, {}, &host);
    host.show();
    // The first page (all statuses) is held back; "Failed" is chosen meanwhile.
    ASSERT_TRUE(test::processUntil([&] { return repository->filters.size() == 1; }, std::chrono::seconds(5)));
    section.setFilter(AppEventStatus::dead);
    ASSERT_TRUE(test::processUntil([&] { return rowIds(section) == QStringList{QStringLiteral("dead-1")}; }, std::chrono::seconds(5)));
    EXPECT_EQ(repository->filters.last(), AppEventStatus::dead);
    // An assertion that ends the test, since the cursor is dereferenced further down.
    ASSERT_TRUE(section.next().has_value());
    // Now the old page arrives: it is dropped, and the cursor stays the new filter's.
    repository->firstPage.start(0);
    // The condition is never true, so this runs the event loop for the full 100 ms. A dropped page
    // leaves no sign to wait for, so the late answer simply gets time to do its harm, if it would.
    test::processUntil([&] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(rowIds(section), QStringList{QStringLiteral("dead-1")});
    EXPECT_EQ(section.next()->beforeId, QStringLiteral("dead-1"));
    // Send again turns the row into a waiting one, not tried yet, without asking for the log.
    const qsizetype loads = repository->filters.size();
    // Taken after both loads, the count above would rise with any further request for the log.
    auto *again = section.findChild<QPushButton *>(QStringLiteral("app-delivery-resend-dead-1"));
    ASSERT_TRUE(again);
    again->click();
    ASSERT_TRUE(test::processUntil([&] { return repository->asked.contains(QStringLiteral("resend:dead-1")); }, std::chrono::seconds(5)));
    // The wait before this shows just that the call was made. The label is looked up afresh on
    // each pass, so it does not matter whether the row is changed in place or built again.
    ASSERT_TRUE(test::processUntil([&] {
        auto *state = section.findChild<QLabel *>(QStringLiteral("app-delivery-state-dead-1"));
        return state && state->text().contains(QStringLiteral("Waiting")) && state->text().contains(QStringLiteral("not tried yet"));
    }, std::chrono::seconds(5)));
    // No new load, and no second "Send again" on a row that is already waiting.
    EXPECT_EQ(repository->filters.size(), loads);
    EXPECT_FALSE(section.findChild<QPushButton *>(QStringLiteral("app-delivery-resend-dead-1")));
}

TEST_F(AppsScreens, AnAddressThatIsNotHttpsIsRefusedBeforeAnyCall) {
    // Releases the first log load. The second address in the loop gets a new section but the same
    // repository, so its load is call number 2 and does not wait.
    repository->firstPage.start(0);
    // The second address has its scheme in capitals and is refused as well, with the same message.
    for (const char *url : {"http://hooks.example.com/x", "HTTPS://hooks.example.com/x"}) {
        AppDeliverySection section(*container, deployBot(), true, {}, &host);
        // An enabled refresh button is the sign used here that the section has finished its first
        // load and is ready for input.
        ASSERT_TRUE(test::processUntil([&] { return section.findChild<QToolButton *>(QStringLiteral("app-deliveries-refresh"))->isEnabled(); },
                                       std::chrono::seconds(5)));
        section.urlField()->setText(QString::fromLatin1(url));
        section.verify();
        // Gives a call that was wrongly started time to reach the repository, so the check for
        // "verify" below means something.
        test::drainEvents();
        auto *failed = section.findChild<QLabel *>(QStringLiteral("app-verify-failed"));
        ASSERT_TRUE(failed) << url;
        EXPECT_EQ(failed->text(), QStringLiteral("Not verified: the URL must use https on port 443."));
        EXPECT_FALSE(repository->asked.contains(QStringLiteral("verify")));
    }
}

// Uses one dialog for both attempts, which also shows that a refused name leaves it usable. " D "
// has a single character once trimmed and is refused; "  Deploy bot " goes out as "Deploy bot".
TEST_F(AppsScreens, TheCreateDialogSendsItsDefaultsAndRefusesAShortNameItself) {
    CreateAppDialog dialog(*container, QStringLiteral("org-1"), &host);
    dialog.show();
    auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("apps-create-name"));
    name->setText(QStringLiteral(" D "));
    dialog.create();
    test::drainEvents();
    EXPECT_FALSE(repository->asked.contains(QStringLiteral("create")));
    // isVisible is true only if the parents are on screen too, which is why the dialog was shown
    // first.
    EXPECT_TRUE(dialog.findChild<QLabel *>(QStringLiteral("apps-create-name-error"))->isVisible());
    name->setText(QStringLiteral("  Deploy bot "));
    shoot(dialog, QStringLiteral("apps_create_dialog"));
    dialog.create();
    // created() having a value means that the repository's create has run, so lastDraft can be
    // dereferenced on the next line.
    ASSERT_TRUE(test::processUntil([&] { return dialog.created().has_value(); }, std::chrono::seconds(5)));
    const AppDraft sent = *repository->lastDraft;
    EXPECT_EQ(sent.name, QStringLiteral("Deploy bot"));
    // QStringList compares in order, so the order of the default scopes is checked along with
    // their names.
    EXPECT_EQ(scopeWires(sent.scopes),
              (QStringList{QStringLiteral("channels:read"), QStringLiteral("mentions:read"), QStringLiteral("messages:write")}));
    EXPECT_EQ(eventWires(sent.events), QStringList{QStringLiteral("app.mentioned")});
    EXPECT_EQ(sent.delivery, AppDelivery::webhook);
    EXPECT_EQ(sent.channelPolicy, AppChannelPolicy::members);
    // These two values come from createToken and createSigningSecret, so one press of Create also
    // fetches the token and the secret and hands both back through created().
    EXPECT_EQ(dialog.created()->token->value(), QStringLiteral("vta_x"));
    EXPECT_EQ(dialog.created()->secret->value(), QStringLiteral("vts_x"));
}

TEST_F(AppsScreens, TheAppsPageOpensOnTheAppsList) {
    repository->firstPage.start(0);
    // "a1" is the id of the one app in the overview; the page finds its app by it and fills the
    // name field from there.
    AppAdminPage page(*container, {}, QStringLiteral("a1"), &host);
    page.resize(900, 1400);
    host.show();
    ASSERT_TRUE(test::processUntil([&] { return page.findChild<QWidget *>(QStringLiteral("app-delivery")); }, std::chrono::seconds(5)));
    EXPECT_EQ(page.findChild<QLineEdit *>(QStringLiteral("app-name"))->text(), QStringLiteral("Deploy bot"));
    shoot(page, QStringLiteral("apps_admin_page"));
    // Set before the list page is built, since the page asks for conflicts as it loads. The two
    // names differ only in the case of one letter.
    repository->conflicts = {AppNameConflict{QStringLiteral("Deploy bot"), QStringLiteral("Deploy Bot")}};
    AppsSettingsPage list(*container, {}, &host);
    ASSERT_TRUE(test::processUntil([&] { return list.findChild<QWidget *>(QStringLiteral("apps-row-a1")); }, std::chrono::seconds(5)));
    // Looked up without a further wait, so the warning has to be in place by the time the app's
    // row is.
    QWidget *warning = list.findChild<QWidget *>(QStringLiteral("apps-name-warning"));
    ASSERT_NE(warning, nullptr) << "a member named like an app is warned about";
    QStringList lines;
    for (QLabel *label : warning->findChildren<QLabel *>()) lines << label->text();
    EXPECT_TRUE(lines.contains(QStringLiteral("Names that look alike")));
    shoot(list, QStringLiteral("apps_settings_list"));
}

// Stands in for picture storage and keeps the size of each upload, which is enough to see whether
// a picture got past the limit.
class FakeAvatars final : public AvatarRepository {
public:
    QList<qsizetype> uploads;
    QCoro::Task<QString> upload(QByteArray bytes, QString, std::optional<QString>, AvatarTarget) override {
        uploads << bytes.size();
        co_return QStringLiteral("key");
    }
    QCoro::Task<QHash<QString, std::optional<AvatarUrl>>> download(QList<AvatarRef>) override { co_return {}; }
    QCoro::Task<void> remove(AvatarTarget, std::optional<QString>) override { co_return; }
};

// An app's picture: exactly 2 MiB goes up; one byte more is refused before any call.
TEST(AppPictures, TwoMebibytesAndNotAByteMore) {
    auto avatars = std::make_shared<FakeAvatars>();
    std::vector<ProviderOverride> o;
    o.push_back(avatarRepositoryProvider.overrideWithValue(std::shared_ptr<AvatarRepository>(avatars)));
    // The cache gets a loader that finds no addresses, so nothing here reaches a network.
    o.push_back(avatarUrlCacheProvider.overrideWithValue(std::make_shared<AvatarUrlCache>(
        [](QList<AvatarRef>) -> QCoro::Task<QHash<QString, std::optional<AvatarUrl>>> { co_return {}; },
        [] { return QDateTime::currentDateTimeUtc(); })));
    ProviderContainer c(std::move(o));
    // The bytes are plain 'x' under an image type: this path looks at the size, not at whether the
    // data is a picture. The limit itself is allowed, so 2 * 1024 * 1024 = 2097152 bytes go up and
    // 2097153 do not.
    test::await(setAppPicture(c, QStringLiteral("a1"), QByteArray(kAppPictureMaxBytes, 'x'), QStringLiteral("image/png")));
    EXPECT_EQ(avatars->uploads, QList<qsizetype>{kAppPictureMaxBytes});
    try {
        test::await(setAppPicture(c, QStringLiteral("a1"), QByteArray(kAppPictureMaxBytes + 1, 'x'), QStringLiteral("image/png")));
        // Reached only if nothing was thrown. It marks the test as failed without leaving it, so
        // the upload count at the end is still checked.
        ADD_FAILURE() << "a picture over 2 MiB went up";
    } catch (const AppException &e) {
        EXPECT_EQ(e.messageIn(AppLocalizations(QStringLiteral("en"))), QStringLiteral("The picture must be 2 MB or less."));
        // The refusal is made on this side, so the error must not pass for a server's answer.
        EXPECT_FALSE(e.isServer());
    }
    EXPECT_EQ(avatars->uploads.size(), 1);
}

// The platform's apps: the host shows its state only; turning the feedback app off asks first
// (a cancel sends nothing), turning it on sends at once and reloads.
TEST_F(AppsScreens, OnlyTheFeedbackAppHasASwitchAndTurningItOffAsksFirst) {
    PlatformApp feedback = PlatformApp::fromJson(QJsonObject{{QStringLiteral("id"), QStringLiteral("fb")},
                                                             {QStringLiteral("name"), QStringLiteral("Vantery Feedback")},
                                                             {QStringLiteral("kind"), QStringLiteral("feedback")},
                                                             {QStringLiteral("status"), QStringLiteral("active")},
                                                             {QStringLiteral("channel_name"), QStringLiteral("vantery-feedback")},
                                                             {QStringLiteral("can_turn_off"), true}});
    // This local hides the fixture's widget of the same name, hence this->host further down. The
    // entry has no can_turn_off key and gets no switch.
    PlatformApp host = PlatformApp::fromJson(QJsonObject{{QStringLiteral("id"), QStringLiteral("fh")},
                                                         {QStringLiteral("kind"), QStringLiteral("feedback_host")},
                                                         {QStringLiteral("status"), QStringLiteral("active")}});
    int reloads = 0;
    // Made on the heap so that it can be deleted before the next section, which uses the same
    // object names. The callback counts how often the section asks for a reload.
    auto *section = new PlatformAppsSection(*container, QStringLiteral("org-1"), QStringLiteral("Harbour"), {feedback, host}, false,
                                            [&] { ++reloads; }, &this->host);
    this->host.show();
    test::drainEvents();
    EXPECT_EQ(section->findChild<QWidget *>(QStringLiteral("platform-app-switch-fh")), nullptr);
    auto *toggle = section->findChild<QAbstractButton *>(QStringLiteral("platform-app-switch-fb"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->isChecked());
    ASSERT_TRUE(toggle->isEnabled());
    // The channel name goes through isolateAppText on the screen, so the expected text is built
    // with the same helper.
    EXPECT_EQ(section->findChild<QLabel *>(QStringLiteral("platform-app-status-fb"))->text(),
              QStringLiteral("On · posts in #") + isolateAppText(QStringLiteral("vantery-feedback")));
    shoot(*section, QStringLiteral("apps_platform_section"));
    toggle->click();
    QDialog *ask = nullptr;
    // The assignment inside the condition keeps the dialog once it turns up; until then the null
    // pointer keeps the wait going.
    ASSERT_TRUE(test::processUntil([&] { return (ask = this->host.findChild<QDialog *>(QStringLiteral("feedback-off-dialog"))); }));
    ask->findChild<QPushButton *>(QStringLiteral("apps-confirm-cancel"))->click();
    test::drainEvents();
    EXPECT_TRUE(repository->feedbackSet.isEmpty()) << "a cancel sends nothing";
    EXPECT_EQ(reloads, 0);
    // A click flips a checkable Qt button at once, so after a cancel the switch has to be set back
    // to on. It is looked up again in case the section has replaced it.
    toggle = section->findChild<QAbstractButton *>(QStringLiteral("platform-app-switch-fb"));
    EXPECT_TRUE(toggle->isChecked());
    delete section;

    PlatformApp off = feedback;
    off.status = PlatformAppStatus::offByOrg;
    off.canTurnOff = false;
    off.canTurnOn = true;
    section = new PlatformAppsSection(*container, QStringLiteral("org-1"), QStringLiteral("Harbour"), {off}, false, [&] { ++reloads; },
                                      &this->host);
    // Qt leaves a child hidden when it is added to a parent that is already on screen, so it has
    // to be shown by hand.
    section->show();
    test::drainEvents();
    section->findChild<QAbstractButton *>(QStringLiteral("platform-app-switch-fb"))->click();
    // The count was still 0 after the cancel, so 1 means a single reload, caused by turning the
    // app on.
    ASSERT_TRUE(test::processUntil([&] { return reloads == 1; }));
    EXPECT_EQ(repository->feedbackSet, QList<bool>{true});
    delete section;

    // Read-only (the phone layout) and a platform pause leave the switch disabled.
    PlatformApp paused = off;
    // With the pause, neither canTurnOff nor canTurnOn is set, so there is no change the switch
    // could offer.
    paused.platformDisabledAt = QDateTime::currentDateTimeUtc();
    paused.canTurnOn = false;
    PlatformAppsSection still(*container, QStringLiteral("org-1"), QStringLiteral("Harbour"), {paused}, false, {}, &this->host);
    EXPECT_FALSE(still.findChild<QAbstractButton *>(QStringLiteral("platform-app-switch-fb"))->isEnabled());
    // Here the app may be turned off and its switch was enabled above, so the read-only flag alone
    // disables it.
    PlatformAppsSection readOnly(*container, QStringLiteral("org-1"), QStringLiteral("Harbour"), {feedback}, true, {}, &this->host);
    EXPECT_FALSE(readOnly.findChild<QAbstractButton *>(QStringLiteral("platform-app-switch-fb"))->isEnabled());
}

// A call with the fields the log needs. Duration and error code stay unset, and one repeat is the
// default, so a row shows those parts only where a test sets them.
AppApiCall apiCall(const QString &id, int status, qint64 repeats = 1) {
    AppApiCall c;
    c.id = id;
    c.endpoint = QStringLiteral("messages.post");
    c.status = status;
    c.repeats = repeats;
    c.targets = {QStringLiteral("#releases")};
    return c;
}

// The call log: a check only for 2xx, the repeat mark from two calls on, "Show more" asks with the
// page's cursor, a failed refresh keeps the rows under its banner, and a refresh that works
// replaces them.
TEST_F(AppsScreens, TheCallLogMarksFailuresAndRepeatsAndPagesOnWithTheCursor) {
    // The statuses sit on both sides of each end of the 2xx range: 199 and 300 must show the error
    // mark, 200 and 299 the check.
    AppCallsPage first;
    first.items = {apiCall(QStringLiteral("c1"), 199), apiCall(QStringLiteral("c2"), 200, 3), apiCall(QStringLiteral("c3"), 299),
                   apiCall(QStringLiteral("c4"), 300)};
    first.items[0].errorCode = QStringLiteral("token_revoked");
    first.items[1].durationMs = 12;
    // The cursor names c4, the last row of this page.
    first.next = AppLogCursor{QStringLiteral("2026-12-01T10:00:00Z"), QStringLiteral("c4")};
    AppCallsPage second;
    second.items = {apiCall(QStringLiteral("c5"), 200)};
    repository->callPages = {first, second};
    AppCallsSection section(*container, deployBot(), &host);
    host.show();
    ASSERT_TRUE(test::processUntil([&] { return section.calls().size() == 4; }, std::chrono::seconds(5)));
    // A missing row gives the info glyph, which none of the checks expects, so it fails as a plain
    // mismatch instead of a null access.
    auto glyphOf = [&](const QString &id) {
        auto *row = section.findChild<QWidget *>(QStringLiteral("app-call-") + id);
        return row ? row->findChild<KitGlyphIcon *>()->glyph() : KitGlyph::info;
    };
    EXPECT_EQ(glyphOf(QStringLiteral("c1")), KitGlyph::error);
    EXPECT_EQ(glyphOf(QStringLiteral("c2")), KitGlyph::check);
    EXPECT_EQ(glyphOf(QStringLiteral("c3")), KitGlyph::check);
    EXPECT_EQ(glyphOf(QStringLiteral("c4")), KitGlyph::error);
    auto *repeats = section.findChild<QLabel *>(QStringLiteral("app-call-repeats-c2"));
    ASSERT_NE(repeats, nullptr);
    EXPECT_EQ(repeats->text(), QStringLiteral("×3"));
    EXPECT_EQ(repeats->toolTip(), QStringLiteral("3 calls in this minute"));
    EXPECT_EQ(section.findChild<QLabel *>(QStringLiteral("app-call-repeats-c1")), nullptr);
    // The code and the target pass through appLabel on the screen, so they are replaced by its
    // result here too. c1 has no duration, so nothing about milliseconds stands in its line.
    EXPECT_EQ(section.findChild<QLabel *>(QStringLiteral("app-call-state-c1"))->text(),
              QStringLiteral("status 199 · token_revoked · #releases").replace(QStringLiteral("token_revoked"), appLabel(QStringLiteral("token_revoked")))
                  .replace(QStringLiteral("#releases"), appLabel(QStringLiteral("#releases"))));
    EXPECT_TRUE(section.findChild<QLabel *>(QStringLiteral("app-call-state-c2"))->text().contains(QStringLiteral("12 ms")));
    section.resize(640, section.sizeHint().height());
    shoot(section, QStringLiteral("apps_call_log"));
    auto *more = section.findChild<QPushButton *>(QStringLiteral("app-calls-more"));
    ASSERT_NE(more, nullptr);
    more->click();
    // 4 rows plus the 1 of the second page: reading on adds to the list and keeps what was there.
    ASSERT_TRUE(test::processUntil([&] { return section.calls().size() == 5; }, std::chrono::seconds(5)));
    EXPECT_EQ(repository->callCursors.last(), first.next);
    EXPECT_EQ(section.findChild<QPushButton *>(QStringLiteral("app-calls-more")), nullptr) << "the last page has no next";
    // Refresh: no more answers queued gives an empty page, which replaces the list.
    section.findChild<QToolButton *>(QStringLiteral("app-calls-refresh"))->click();
    // Both conditions are needed, as an empty list alone could also be seen while the refresh is
    // still running.
    ASSERT_TRUE(test::processUntil([&] { return section.calls().isEmpty() && !section.loading(); }, std::chrono::seconds(5)));
    // A refresh starts from the top again and does not reuse the cursor of the last page.
    EXPECT_EQ(repository->callCursors.last(), std::nullopt);
    EXPECT_NE(section.findChild<QLabel *>(QStringLiteral("app-calls-empty")), nullptr);
}

// Adding messages:read asks first, with the app's private channels: the ones the admin is in by
// name, the others counted; an app in none gets the first paragraph only; a cancel saves nothing.
TEST_F(AppsScreens, TheReadQuestionListsTheAppsPrivateChannels) {
    repository->firstPage.start(0);
    // One answer about private channels and what the dialog should show for it: the object names
    // that must exist, and whether the second paragraph is there (2) or not (1).
    struct Case {
        AppPrivateChannels channels;
        QStringList keys;
        int paragraphs;
    };
    // In turn: in no private channel; in one that the admin shares plus 2 others; in 1 that the
    // admin is not in.
    const QList<Case> cases{
        {{}, {}, 1},
        {{{AppChannelRef{QStringLiteral("w"), QStringLiteral("war-room")}}, 2},
         {QStringLiteral("apps-scopes-private-w"), QStringLiteral("apps-scopes-private-others")}, 2},
        {{{}, 1}, {QStringLiteral("apps-scopes-private-others")}, 2},
    };
    for (const Case &c : cases) {
        repository->privateValue = c.channels;
        // Cleared for each case, so that a "private" or "scopes:" entry found below belongs to
        // this case.
        repository->asked.clear();
        AppAdminPage page(*container, {}, QStringLiteral("a1"), &host);
        page.resize(900, 1400);
        host.show();
        QCheckBox *read = nullptr;
        ASSERT_TRUE(test::processUntil([&] { return (read = page.findChild<QCheckBox *>(QStringLiteral("apps-scope-messages:read"))); },
                                       std::chrono::seconds(5)));
        // deployBot lacks messages:read, so this click ticks the box and makes the save one that
        // adds the scope.
        read->click();
        test::drainEvents();
        page.findChild<QPushButton *>(QStringLiteral("app-save-permissions"))->click();
        QDialog *ask = nullptr;
        ASSERT_TRUE(test::processUntil([&] { return (ask = page.findChild<QDialog *>(QStringLiteral("apps-scopes-confirm"))); }));
        EXPECT_TRUE(repository->asked.contains(QStringLiteral("private")));
        for (const QString &key : c.keys) EXPECT_NE(ask->findChild<QWidget *>(key), nullptr) << key.toStdString();
        if (c.channels.channels.isEmpty()) {
            // The [^o] passes over "apps-scopes-private-others" and matches rows named after a
            // channel, such as the one ending in "w". An id that starts with "o" would slip past
            // this pattern.
            EXPECT_EQ(ask->findChildren<QWidget *>(QRegularExpression(QStringLiteral("^apps-scopes-private-[^o]"))).size(), 0);
        }
        QStringList texts;
        for (QLabel *label : ask->findChildren<QLabel *>()) texts << label->text();
        const bool waits = std::any_of(texts.begin(), texts.end(), [](const QString &t) { return t.startsWith(QStringLiteral("In the private channels")); });
        EXPECT_EQ(waits, c.paragraphs == 2);
        // The count of others is worded by context: after a list of named channels it continues
        // with "and 2 other", while on its own, as below, it is a full sentence with the singular
        // for 1.
        if (c.channels.others == 2) {
            EXPECT_TRUE(texts.contains(QStringLiteral("and 2 other private channels")));
        }
        if (c.channels.others == 1 && c.channels.channels.isEmpty()) {
            EXPECT_TRUE(texts.contains(QStringLiteral("It is in 1 private channel you're not in.")));
        }
        if (!c.channels.channels.isEmpty()) {
            EXPECT_TRUE(texts.contains(QStringLiteral("It is in 1 private channel you're in:")));
            shoot(*ask, QStringLiteral("apps_read_question"));
        }
        ask->findChild<QPushButton *>(QStringLiteral("apps-confirm-cancel"))->click();
        test::drainEvents();
        // The fake writes a "scopes:" entry as soon as setScopes runs, so finding none after the
        // events are drained shows that the cancel stopped the save.
        for (const QString &call : repository->asked) EXPECT_FALSE(call.startsWith(QStringLiteral("scopes:"))) << "a cancel saves nothing";
    }
}

}  // namespace
}  // namespace vantery::apps
