// The top bar's search dropdown over an in-memory organisation: the keyboard (arrows clamp, a
// held Enter opens one row, "Jump to" rows first), what a choice records among the recent
// searches, late server answers dropped, rich text shown as text, and the dropdown rendered
// light and dark to PNG under the build folder (gallery/) so a person can look at it.
#include "vantery/features/search/presentation/search_panel.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QtCore/QDir>
#include <QtGui/QAccessible>
#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QVBoxLayout>

#include "tests/support/task_helpers.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/media/motion_environment.h"
#include "vantery/core/sync/counters/thread_counters.h"
#include "vantery/core/sync/realtime/targeted_fetcher.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/focus_order.h"
#include "vantery/features/apps/application/app_directory_providers.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/search/application/recent_searches.h"
#include "vantery/features/search/data/message_search_repository.h"
#include "vantery/features/search/presentation/bar_search.h"
#include "vantery/features/search/presentation/phone_search.h"
#include "vantery/features/search/presentation/search_screen.h"
#include "vantery/features/search/presentation/search_widgets.h"
#include "vantery/features/work/application/item_opener.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {
namespace {

using test::await;
using test::processUntil;

// Microseconds, taken once when the program starts, so all seeded rows are dated from the same
// moment. The ages passed to channel() and message() use the same unit: 60'000'000 is one minute
// ago, 3'600'000'000 one hour.
const qint64 kNow = QDateTime::currentMSecsSinceEpoch() * 1000;

class FixedMembers final : public OrgMembersController {
public:
    // The map is set as finished data in the constructor, so whoever reads the members finds them
    // at once and no test has to wait for a load.
    explicit FixedMembers(MemberMap map) { setState(AsyncValue<MemberMap>::data(std::move(map))); }
};

// The server's answers: immediate, or held until released (a slow answer).
class ScriptedServer final : public MessageSearchRepository {
public:
    // Each query in the order it was asked, noted before any wait. Tests use it both to know that
    // a request is under way and to count how often the server was asked.
    QStringList asked;
    // A query stays unanswered for as long as it is in this set; clearing the set lets the waiting
    // searches finish.
    QSet<QString> held;
    // Answers by exact query text. A query without an entry gets an empty list, which is how a
    // test scripts "the server found nothing".
    QHash<QString, QList<MessageSearchHit>> answers;
    // The two unnamed arguments are ignored, so a scoped and an unscoped search for the same words
    // get the same answer. The query is taken by value because the coroutine reads it again after
    // each suspension, when a caller's reference could be gone.
    QCoro::Task<QList<MessageSearchHit>> search(QString, QString query, std::optional<QString>) override {
        asked << query;
        while (held.contains(query)) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        // The answer is looked up after the wait, so what counts is the table at the moment of
        // release, not at the moment of asking.
        co_return answers.value(query);
    }
};

// Builds a hit as the server would send it. In `marked`, U+E000 and U+E001 stand around each
// matching part, and parse() turns them into segments. The sender is ann unless the test resets
// it; an age of 2 gives a time 120 seconds back.
MessageSearchHit serverHit(const QString &id, const QString &conversation, const QString &marked, qint64 agoMinutes) {
    MessageSearchHit hit;
    hit.id = id;
    hit.conversationId = conversation;
    hit.senderId = QStringLiteral("ann");
    hit.snippet = search::HighlightedText::parse(marked);
    hit.createdAt = QDateTime::currentDateTimeUtc().addSecs(-60 * agoMinutes);
    return hit;
}

// The page area's search as the app binds it, here over the test's pages table: the device
// finds titles and bodies holding the query; the server adds nothing; offline it is not asked.
class TablePages final : public FoundPages {
public:
    // The stage and the hits are fixed at construction: this search is already over when the panel
    // first sees it, so it never changes under a waiting test.
    TablePages(FoundPagesStage stage, QList<FoundPage> hits) : _stage(stage), _hits(std::move(hits)) {}
    FoundPagesStage stage() const override { return _stage; }
    QList<FoundPage> hits() const override { return _hits; }

private:
    FoundPagesStage _stage;
    QList<FoundPage> _hits;
};

// One organisation with its two device databases, scripted server and provider container. Tests
// seed rows, script answers and change the signed-in user through it, then hand the container to a
// Bar, a ScreenHost or a phone page. It must outlive these, as they work on its container.
struct World {
    // Each call to openMemoryExecutor() is awaited to its end and the database is opened before it
    // is returned, so the constructor body can insert rows straight away.
    std::shared_ptr<local_db::OrgDatabase> db = [] {
        auto d = std::make_shared<local_db::OrgDatabase>(await(local_db::openMemoryExecutor()), QStringLiteral("org"));
        await(d->ensureOpen());
        return d;
    }();
    // The copy of another member of the organisation signed in on the same device.
    std::shared_ptr<local_db::OrgDatabase> benDb = [] {
        // It carries the same organisation id as the first database but has an executor of its
        // own, so only the signed-in user decides which of the two is read.
        auto d = std::make_shared<local_db::OrgDatabase>(await(local_db::openMemoryExecutor()), QStringLiteral("org"));
        await(d->ensureOpen());
        return d;
    }();
    // Who is signed in: "me" unless a test signs another in (then invalidates the provider).
    std::shared_ptr<std::optional<QString>> user = std::make_shared<std::optional<QString>>(QStringLiteral("me"));
    // Shared with the container, so answers and holds that a test changes after construction still
    // reach the searches that follow.
    std::shared_ptr<ScriptedServer> server = std::make_shared<ScriptedServer>();
    // Built at the end of the constructor, once the databases are seeded, and taken down by hand
    // in the destructor.
    std::unique_ptr<ProviderContainer> container;

    // Runs the statement to its end before returning, and always on the first database: nothing
    // seeded through this helper reaches Ben's copy.
    void exec(const QString &sql, const local_db::SqlArgs &args = {}) { await(db->customStatement(sql, args)); }
    // `ago` is in microseconds and sets last_message_at, which gives the seeded conversations
    // distinct ages, with c-general the most recent.
    void channel(const QString &id, const QString &name, qint64 ago) {
        exec(
            "INSERT INTO conversations (id, org_id, kind, name, visibility, is_archived, last_message_at) VALUES "
            "(?, 'org', 'channel', ?, 'public', 0, ?)",
            {id, name, kNow - ago});
        // The conversation also gets a state row for "me", the user the conversation list below is
        // built for.
        exec("INSERT INTO conversation_state (conversation_id, org_id, user_id) VALUES (?, 'org', 'me')", {id});
    }
    // Every message is from ann and counts as synced. A test that needs an unsent one changes
    // local_state afterwards.
    void message(const QString &id, const QString &conversation, const QString &body, qint64 ago) {
        exec(
            "INSERT INTO messages (id, conversation_id, sender_id, kind, body, created_at, local_state) VALUES "
            "(?, ?, 'ann', 'text', ?, ?, 'synced')",
            {id, conversation, body, kNow - ago});
    }

    // An app whose name tries to reverse and break the line it is shown in.
    static AppDirectory apps() {
        AppDirectory directory;
        OrgApp app;
        app.id = QStringLiteral("app-1");
        app.orgId = QStringLiteral("org");
        // U+202E turns the direction of the text after it, and the line break would split the row.
        // The rest of the name imitates a member and a channel, so a row that let it through would
        // seem to come from somebody else.
        app.name = QStringLiteral("Bot\u202E Ann Lee\n· #general");
        // Stored under its own id, which is what a hit's appId is matched with; a hit with another
        // app id finds nothing here.
        directory.apps.insert(app.id, app);
        return directory;
    }

    // Seeds the device's copy first and builds the container last. `offline` changes two things
    // together, the connectivity state and the stage the page finder reports, so the two cannot
    // contradict each other.
    explicit World(bool offline = false) {
        setAnimationsDisabled(true);
        channel("c-general", "general", 60'000'000);
        channel("c-design", "design", 3'600'000'000);
        channel("c-planning", "planning", 7'200'000'000);
        channel("c-random", "random", 86'400'000'000);
        // This body and the next both contain "review", so the device can find two messages for
        // that word without any help from the scripted server.
        message("m-budget", "c-general", "The **budget** for Q3 is ready for review", 120'000'000);
        message("m-plan", "c-design", "Planning the launch review on Friday", 600'000'000);
        message("m-rich", "c-random", "plan <b>x</b><img src=\"file:///etc/passwd\">", 900'000'000);
        MemberMap members;
        // The key repeats the id inside the profile. Both "me" and "ann" need an entry: the one is
        // signed in, the other sends all the seeded messages.
        members.insert("me", MemberProfile{"org", "me", OrgRole::member, true, "Ada Lovelace"});
        members.insert("ann", MemberProfile{"org", "ann", OrgRole::member, true, "Ann Lee"});
        // A local copy of the pointer lets the overrides below capture the database itself instead
        // of this World.
        auto database = db;
        // Held as the interface type before it is handed to the provider, which deals in
        // repositories and knows nothing of the scripted one.
        std::shared_ptr<MessageSearchRepository> repo = server;
        // The user override captures the shared holder and reads it each time the provider is
        // computed. Writing a new user into the holder therefore changes nothing until the
        // provider is invalidated.
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            currentOrgIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("org"))),
            currentUserIdProvider.overrideWith([user = this->user](Ref &) { return *user; }),
            local_db::orgDbProvider.overrideWith(
                [database, ben = benDb](Ref &ref, const QString &) -> std::shared_ptr<local_db::OrgDatabase> {
                    // Watching the user id, not just reading it, ties the database to the account:
                    // when the user provider is invalidated, this one is computed again and picks
                    // the other copy.
                    const std::optional<QString> signedIn = ref.watch(currentUserIdProvider);
                    // Signed out, there is no database at all, and consumers get a null pointer.
                    if (!signedIn) return nullptr;
                    // "ben" is the only id that leads to the second database; any other user gets
                    // the first one.
                    return *signedIn == QLatin1String("ben") ? ben : database;
                }),
            orgMembersProvider.overrideWith([members](Ref &, const QString &) -> std::shared_ptr<OrgMembersController> {
                return std::make_shared<FixedMembers>(members);
            }),
            conversations::conversationMembersProvider.overrideWithValue(members),
            conversations::conversationListProvider.overrideWith([database](Ref &) {
                // The list is built for "me" on the first database whoever is signed in, so an
                // account change in these tests switches the recent searches but not the
                // conversations.
                return std::make_shared<conversations::ConversationListController>(
                    "org", "me", database, sync::watchThreadTotals(database), nullptr, nullptr,
                    conversations::ListHooks{});
            }),
            messageSearchRepositoryProvider.overrideWithValue(repo),
            connectivityProvider.overrideWithValue(offline ? ConnectivityState::offline : ConnectivityState::online),
            connectivitySignalsProvider.overrideWithValue(std::shared_ptr<ConnectivitySignals>()),
            sync::targetedFetcherProvider.overrideWith(
                [](Ref &, const QString &) { return std::shared_ptr<sync::TargetedFetcher>(); }),
            work::projectsFeatureOnProvider.overrideWithValue(false),
            appsProvider.overrideWithValue(apps()),
            pageFinderProvider.overrideWithValue(PageFinder([database, offline](ProviderContainer &,
                                                                                const QString &query) {
                QList<FoundPage> hits;
                // The one bound value serves both columns: for "review" it is "%review%", which
                // finds "Launch review" by its title. The wait happens inside the finder, so the
                // hits are complete when it returns.
                const auto rows = await(database->customSelect(
                    QStringLiteral("SELECT id, conversation_id, title FROM pages WHERE title LIKE ?1 OR body LIKE ?1"),
                    {QStringLiteral("%") + query + QStringLiteral("%")}));
                for (const auto &row : rows.rows) {
                    // The title goes through the parser without any marks in it, so a page hit
                    // carries plain text and no highlighted segment.
                    const QString title = std::get<QString>(row[2]);
                    hits.append({std::get<QString>(row[0]),
                                 std::get<QString>(row[1]),
                                 search::HighlightedText::parse(title),
                                 {}});
                }
                // The hits are the same in both cases; only the reported stage tells the panel
                // whether the device alone was searched.
                return std::make_shared<TablePages>(offline ? FoundPagesStage::deviceOnly : FoundPagesStage::server,
                                                    hits);
            })),
        });
    }
    ~World() {
        // The container goes first, while the databases and the server still exist, and the events
        // it leaves behind are then run off. Left to the members' own destruction, that pending
        // work could run into the next test.
        container.reset();
        test::drainEvents();
    }
    // The recent searches in the first database, newest first. Ben's searches never show up here.
    QStringList recent() {
        const auto rows =
            await(db->customSelect(QStringLiteral("SELECT query FROM recent_searches ORDER BY searched_at DESC")));
        QStringList out;
        for (const auto &row : rows.rows) out << std::get<QString>(row.front());
        return out;
    }
};

// A window with the top bar's field and its dropdown, as the app places them.
struct Bar {
    // The window is the parent of the field and the search, so both are deleted with it and the
    // two pointers own nothing.
    QWidget window;
    QLineEdit *field = nullptr;
    BarSearch *search = nullptr;
    // Each location the search asked to open, in order. Nothing really navigates, so tests read
    // the outcome of a click or an Enter from here.
    QStringList went;

    Bar(World &w, bool dark = false) {
        L10nScope::install(&window, {});
        AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
        window.setAutoFillBackground(true);
        auto *column = new QVBoxLayout(&window);
        // With the window 900 wide, margins of 200 on both sides leave the field 500. The dropdown
        // is expected to be wider than that, so its width cannot simply be copied from the field.
        column->setContentsMargins(200, 8, 200, 8);
        field = new QLineEdit(&window);
        field->setObjectName(QStringLiteral("top-bar-search"));
        column->addWidget(field);
        column->addStretch(1);
        // The callback keeps a pointer to this Bar, so the Bar has to stay where it was built for
        // as long as the search lives.
        search = new BarSearch(
            *w.container, field, [this](const QString &location) { went << location; }, &window);
        window.resize(900, 640);
        window.show();
        // The same call as the search shortcut makes, so every Bar starts with its dropdown asked
        // for.
        search->focus();
    }
    SearchPanelController *controller() const { return search->controller(); }
    SearchPanel *panel() const { return search->panel(); }
    // Sends the press straight to the field and returns once it is handled, so a check can follow
    // on the next line. It works whether or not the field has the focus. `autoRepeat` marks the
    // press as one of a key held down.
    void key(int key, bool autoRepeat = false) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), autoRepeat);
        QCoreApplication::sendEvent(field, &press);
    }
    void type(const QString &text) {
        // setText() does not emit textEdited, the signal of a user's typing, so it is emitted by
        // hand. The controller is then given the query directly, which spares the test the typing
        // pause.
        field->setText(text);
        Q_EMIT field->textEdited(text);
        controller()->setQuery(text);  // as if typing had paused
    }
    // Asks for the key of a built row, not for what is visible on the screen, so it also answers
    // while the dropdown is closed.
    bool shows(const QString &key) const { return panel()->rowKeys().contains(key); }
    // The row keys that can be highlighted, in keyboard order.
    QStringList keyboardRows() const {
        QStringList rows;
        const QStringList keys = panel()->rowKeys();
        for (const QString &k : keys) {
            // The trailing dash matters: "search-panel-recent-0" is a row, while
            // "search-panel-recent" is the heading above it and must not count. With recent-0,
            // jump-c-general and jump-c-design built in that order, the result is the two jump
            // rows and then recent-0.
            if (k.startsWith("search-panel-jump-") || k.startsWith("search-panel-recent-") ||
                k.startsWith("search-panel-message-") || k.startsWith("search-panel-page-") ||
                k.startsWith("search-panel-item-")) {
                rows << k;
            }
        }
        // Jump rows are built first: they come first in keyboard order.
        std::stable_partition(rows.begin(), rows.end(),
                              [](const QString &k) { return k.startsWith("search-panel-jump-"); });
        return rows;
    }
    // Waits until the panel no longer searches. A time-out is recorded as a failure but leaves
    // only this helper, so the test itself runs on; that is why tests still wait for the row they
    // need afterwards.
    void settle() {
        ASSERT_TRUE(processUntil([&] { return !panel()->searching(); }));
        // One more round of events lets layout and painting that the last answer asked for take
        // place.
        QCoreApplication::processEvents();
    }
};

// Walks the whole list once with the arrows, past both ends, and then opens the first row with a
// held Enter. The number of rows is fixed first, as the clamp at the bottom depends on it.
TEST(SearchPanelKeyboard, ArrowsClampAndEnterOpensTheHighlightedRowOnce) {
    World w;
    // Stored before the bar exists, so the list is there when the panel first asks for it.
    await(RecentSearchStore(w.db, [] { return QDateTime::currentDateTimeUtc(); }).add(QStringLiteral("roadmap")));
    Bar bar(w);
    ASSERT_TRUE(
        processUntil([&] { return bar.shows("search-panel-jump-c-general") && bar.shows("search-panel-recent-0"); }));
    EXPECT_TRUE(bar.search->dropdown()->isVisible());
    const QStringList keys = bar.panel()->rowKeys();
    // Recent shows above Jump to, but the keyboard starts on the first conversation.
    EXPECT_LT(keys.indexOf("search-panel-recent"), keys.indexOf("search-panel-jump"));
    const QStringList order = bar.keyboardRows();
    // Four channels are seeded but only three are offered, so with the one recent search the
    // highlight runs from 0 to 3.
    ASSERT_EQ(order.size(), 4) << order.join(',').toStdString();  // three conversations, one recent
    EXPECT_EQ(order.first(), QStringLiteral("search-panel-jump-c-general"));
    EXPECT_EQ(bar.controller()->rowCount(), 4);

    struct Step {
        int key;
        int highlight;
    };
    // The first Up stays on 0. Three Downs reach 3, two more stay there, and three Ups lead back
    // to 0, where the last one stays. An index that wrapped, or that counted past the end, would
    // show at the very next step.
    const std::vector<Step> steps = {{Qt::Key_Up, 0},   {Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Down, 3},
                                     {Qt::Key_Down, 3}, {Qt::Key_Down, 3}, {Qt::Key_Up, 2},   {Qt::Key_Up, 1},
                                     {Qt::Key_Up, 0},   {Qt::Key_Up, 0}};
    for (size_t i = 0; i < steps.size(); ++i) {
        bar.key(steps[i].key);
        EXPECT_EQ(bar.controller()->highlight(), steps[i].highlight) << "step " << i;
    }
    // Enter held down: the press opens the conversation, the repeats open nothing more.
    bar.key(Qt::Key_Return);
    // These two carry the repeat flag, as a keyboard sends them while the key stays down.
    bar.key(Qt::Key_Return, true);
    bar.key(Qt::Key_Return, true);
    ASSERT_EQ(bar.went.size(), 1);
    EXPECT_EQ(bar.went.first(), QStringLiteral("/conversations/c-general"));
    EXPECT_FALSE(bar.search->dropdown()->isVisible());
    // A conversation opened from "Jump to" is not a search.
    test::drainEvents();
    // The events were run off just before, so a search recorded by mistake would have been written
    // by now. Only the seeded entry may be there.
    EXPECT_EQ(w.recent(), QStringList{"roadmap"});
}

// The bar lives in the window across sign-outs: the next member of the same organisation signed
// in on the device is offered none of the last one's searches nor their typed query, and the
// first, back, finds her own list again.
TEST(SearchPanelAccounts, AnotherAccountInTheSameOrganisationGetsItsOwnRecentSearches) {
    World w;
    await(RecentSearchStore(w.db, [] { return QDateTime::currentDateTimeUtc(); }).add(QStringLiteral("zanzibar")));
    await(RecentSearchStore(w.benDb, [] { return QDateTime::currentDateTimeUtc(); }).add(QStringLiteral("standup")));
    Bar bar(w);
    // Collects what a reader hears for the recent rows in view. Rows that are hidden are skipped,
    // as they may belong to an earlier build of the list. isVisibleTo() judges a row relative to
    // the panel, so a closed dropdown does not make it count as hidden.
    const auto recentShown = [&bar] {
        QStringList texts;
        for (QWidget *row : bar.panel()->findChildren<QWidget *>()) {
            if (!row->objectName().startsWith(QLatin1String("search-panel-recent-")) || !row->isVisibleTo(bar.panel()))
                continue;
            texts << row->accessibleName();
        }
        return texts.join(QLatin1Char('|'));
    };
    ASSERT_TRUE(processUntil([&] { return recentShown().contains(QLatin1String("zanzibar")); }))
        << recentShown().toStdString();
    // Leaves a query in the field that belongs to the first account, so that the first change of
    // user has something to clear.
    bar.type(QStringLiteral("zanzi"));

    struct Step {
        std::optional<QString> user;
        const char *offered;
        const char *notOffered;
    };
    // The order is the point: signing out must empty the list, Ben must get his own entry, and the
    // return of "me" must bring the first list back, not an empty one.
    const Step steps[] = {
        {std::nullopt, nullptr, "zanzibar"},
        {QStringLiteral("ben"), "standup", "zanzibar"},
        {QStringLiteral("me"), "zanzibar", "standup"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.user.value_or(QStringLiteral("signed out")).toStdString());
        *w.user = step.user;
        // Changing the holder goes unnoticed by the container; this makes it compute the user
        // again, and with it the database that watches the user.
        w.container->invalidate(currentUserIdProvider);
        test::drainEvents();
        EXPECT_TRUE(bar.field->text().isEmpty()) << "the last account's query stays in the field";
        // Asks for the dropdown again under the new account, as its member would.
        bar.search->focus();
        if (step.offered) {
            ASSERT_TRUE(processUntil([&] { return recentShown().contains(QLatin1String(step.offered)); }))
                << recentShown().toStdString();
        } else {
            // Signed out there is no row to wait for, so the events are run off instead, to give a
            // row that should not be there the chance to appear.
            test::drainEvents();
        }
        EXPECT_FALSE(recentShown().contains(QLatin1String(step.notOffered))) << recentShown().toStdString();
    }
}

// Escape closes the dropdown and gives the focus back to the control that had it before the
// field; with that control gone, to the screen's typing control; never to nothing.
TEST(SearchPanelKeyboard, EscapeClearsTheWordsAndGivesTheFocusBackWhereItWas) {
    World w;
    Bar bar(w);
    // A widget only has the focus while its window is the active one, so without this the
    // hasFocus() checks below could not come true.
    QApplication::setActiveWindow(&bar.window);
    auto *composer = new QTextEdit(&bar.window);
    // Marks the text box as the screen's typing control, the fallback that the second case
    // expects.
    markTypingControl(composer);
    composer->setGeometry(10, 300, 200, 60);
    composer->show();
    auto *opener = new QPushButton(QStringLiteral("opener"), &bar.window);
    opener->setGeometry(10, 400, 100, 30);
    opener->show();
    struct Case {
        const char *what;
        bool openerGoes;
        QWidget *back;
    };
    // The case that hides the opener has to come last: the button stays hidden afterwards and
    // could not take the focus for another round.
    const Case cases[] = {{"back to the opener", false, opener},
                          {"the opener gone: the typing control", true, composer}};
    for (const Case &c : cases) {
        opener->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(processUntil([&] { return opener->hasFocus(); })) << c.what;
        bar.search->focus();
        ASSERT_TRUE(processUntil([&] { return bar.field->hasFocus(); })) << c.what;
        // Puts words in the field without the typing signal: Escape has to clear what stands
        // there, whether or not it was searched.
        bar.field->setText(QStringLiteral("stale"));
        // Hidden only once the field has the focus, so the search has already noted the opener as
        // the place to return to and finds it gone at Escape.
        if (c.openerGoes) opener->hide();
        bar.key(Qt::Key_Escape);
        EXPECT_FALSE(bar.search->dropdown()->isVisible()) << c.what;
        // The search left is over: coming back (Tab at a phone's width opens its page on it)
        // starts with no words.
        EXPECT_TRUE(bar.field->text().isEmpty()) << c.what;
        // Waited for rather than checked at once, so the focus may also come back in a later round
        // of events.
        EXPECT_TRUE(processUntil([&] { return c.back->hasFocus(); }))
            << c.what << ": focused "
            << (QApplication::focusWidget() ? qPrintable(QApplication::focusWidget()->metaObject()->className())
                                            : "nothing");
    }
}

// The dropdown opens on what the user does to the field (a click, the shortcut, Tab into it,
// typing, Down), never on focus that comes by itself: the window handing its first control the
// focus after a page change, or the focus back from a closed menu or sheet.
TEST(SearchPanelKeyboard, TheDropdownOpensOnTheUsersIntentNotOnAFocusThatArrives) {
    World w;
    Bar bar(w);
    auto *other = new QPushButton(QStringLiteral("elsewhere"), &bar.window);
    other->move(10, 300);
    other->show();
    QApplication::setActiveWindow(&bar.window);
    QFrame *dropdown = bar.search->dropdown();
    // Puts the focus on the other button and checks that the dropdown is closed. Every round
    // begins here, so an open dropdown can only come from the step under test.
    const auto away = [&] {
        other->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(processUntil([&] { return other->hasFocus(); }));
        EXPECT_FALSE(dropdown->isVisible());
    };
    // Three ways for the focus to arrive without the user asking for the search: set by code,
    // window activated, popup closed.
    for (const Qt::FocusReason reason : {Qt::OtherFocusReason, Qt::ActiveWindowFocusReason, Qt::PopupFocusReason}) {
        SCOPED_TRACE(int(reason));
        away();
        bar.field->setFocus(reason);
        ASSERT_TRUE(processUntil([&] { return bar.field->hasFocus(); }));
        // Gives a delayed opening time to happen before the check that nothing opened.
        test::drainEvents();
        EXPECT_FALSE(dropdown->isVisible());
        // A modifier held for a shortcut opens nothing.
        for (const int key : {int(Qt::Key_Control), int(Qt::Key_Shift)}) bar.key(key);
        EXPECT_FALSE(dropdown->isVisible());
    }
    // Tab and Shift+Tab are keys the user pressed to get here, so these two reasons count as
    // intent while the three above do not.
    for (const Qt::FocusReason reason : {Qt::TabFocusReason, Qt::BacktabFocusReason}) {
        SCOPED_TRACE(int(reason));
        away();
        bar.field->setFocus(reason);
        ASSERT_TRUE(processUntil([&] { return bar.field->hasFocus(); }));
        EXPECT_TRUE(dropdown->isVisible()) << "the user moved the focus in";
    }
    struct Intent {
        const char *what;
        std::function<void()> act;
    };
    // Each act runs on a field that already has the focus and a closed dropdown, so it is the act
    // that opens it and not the arrival of the focus.
    const std::vector<Intent> intents{
        {"Down", [&] { bar.key(Qt::Key_Down); }},
        {"typing", [&] { QTest::keyClicks(bar.field, QStringLiteral("b")); }},
        {"a click on the focused field", [&] { QTest::mouseClick(bar.field, Qt::LeftButton); }},
        {"the shortcut", [&] { bar.search->focus(); }},
    };
    for (const Intent &intent : intents) {
        SCOPED_TRACE(intent.what);
        away();
        // One of the reasons shown above to open nothing, used here to bring the focus in quietly.
        bar.field->setFocus(Qt::ActiveWindowFocusReason);
        ASSERT_TRUE(processUntil([&] { return bar.field->hasFocus(); }));
        intent.act();
        EXPECT_TRUE(dropdown->isVisible());
    }
    // A click that gives the field the focus.
    away();
    // Unlike the click among the intents, this one starts with the focus on the other button, so a
    // single click has to do both: move the focus and open the dropdown.
    QTest::mouseClick(bar.field, Qt::LeftButton);
    EXPECT_TRUE(bar.field->hasFocus());
    EXPECT_TRUE(dropdown->isVisible());
}

// The highlight moved by the arrows is the row a reader hears selected (the field keeps the focus).
TEST(SearchPanelReader, TheHighlightedRowIsTheSelectedOne) {
    World w;
    await(RecentSearchStore(w.db, [] { return QDateTime::currentDateTimeUtc(); }).add(QStringLiteral("roadmap")));
    Bar bar(w);
    ASSERT_TRUE(
        processUntil([&] { return bar.shows("search-panel-jump-c-general") && bar.shows("search-panel-recent-0"); }));
    // Returns the names of all rows that report themselves selected, not just the first. Comparing
    // it with a list of one therefore also proves that the row left behind has lost its selection.
    const auto selectedRows = [&] {
        QStringList out;
        for (QWidget *row : bar.panel()->findChildren<QWidget *>()) {
            // Skips hidden rows and the widgets that are no rows, such as headings and the footer,
            // which have no selected state to answer for.
            if (row->isHidden() || !bar.keyboardRows().contains(row->objectName())) continue;
            const QAccessible::State state = QAccessible::queryAccessibleInterface(row)->state();
            EXPECT_TRUE(state.selectable) << row->objectName().toStdString();
            if (state.selected) out << row->objectName();
        }
        return out;
    };
    const QStringList order = bar.keyboardRows();
    ASSERT_GE(order.size(), 3);
    // Before any key is pressed the first row is already the selected one, in step with a
    // highlight that starts at 0.
    EXPECT_EQ(selectedRows(), QStringList{order[0]});
    const struct {
        int key;
        int highlight;
    } steps[] = {{Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Up, 1}, {Qt::Key_Up, 0}, {Qt::Key_Up, 0}};
    for (const auto &step : steps) {
        bar.key(step.key);
        test::drainEvents();
        EXPECT_EQ(selectedRows(), QStringList{order[step.highlight]}) << step.highlight;
    }
}

// A reader finds each row as a button named by what it shows, and its press opens what a click
// opens: a conversation of "Jump to", a recent search filled in again.
TEST(SearchPanelReader, EveryRowPressesAsAClick) {
    World w;
    await(RecentSearchStore(w.db, [] { return QDateTime::currentDateTimeUtc(); }).add(QStringLiteral("roadmap")));
    Bar bar(w);
    ASSERT_TRUE(
        processUntil([&] { return bar.shows("search-panel-jump-c-general") && bar.shows("search-panel-recent-0"); }));
    // Goes over every kind of row on show, jump rows and recent ones alike, as each must offer the
    // same role, name and press action.
    for (const QString &key : bar.keyboardRows()) {
        auto *row = bar.panel()->findChild<QWidget *>(key);
        ASSERT_NE(row, nullptr) << key.toStdString();
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(row);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->role(), QAccessible::Button) << key.toStdString();
        EXPECT_FALSE(node->text(QAccessible::Name).isEmpty()) << key.toStdString();
        ASSERT_NE(node->actionInterface(), nullptr) << key.toStdString();
        EXPECT_TRUE(node->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()))
            << key.toStdString();
    }
    auto *general = bar.panel()->findChild<QWidget *>(QStringLiteral("search-panel-jump-c-general"));
    // Presses through the accessibility interface alone, with no mouse event, as a screen reader
    // does.
    QAccessible::queryAccessibleInterface(general)->actionInterface()->doAction(
        QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(processUntil([&] { return !bar.went.isEmpty(); }));
    EXPECT_EQ(bar.went.first(), QStringLiteral("/conversations/c-general"));
}

// The highlight is an index into rows that change with every answer. This test checks that it
// stays within them, and that a new query starts again at the top.
TEST(SearchPanelKeyboard, ANewQueryResetsTheHighlightAndFewerRowsPullItBack) {
    World w;
    // No seeded conversation has "review" in its name, so the rows for this query are the two
    // messages and nothing else.
    w.server->answers.insert(QStringLiteral("review"),
                             {serverHit("m-budget", "c-general", "The budget is ready for \uE000review\uE001", 2),
                              serverHit("m-plan", "c-design", "Planning the launch \uE000review\uE001", 10)});
    w.server->answers.insert(QStringLiteral("plan"),
                             {serverHit("m-plan", "c-design", "\uE000Planning\uE001 the launch", 10)});
    Bar bar(w);
    bar.type(QStringLiteral("review"));
    bar.settle();
    ASSERT_TRUE(processUntil(
        [&] { return bar.shows("search-panel-message-m-budget") && bar.shows("search-panel-message-m-plan"); }));
    ASSERT_EQ(bar.controller()->rowCount(), 2);
    bar.key(Qt::Key_Down);
    EXPECT_EQ(bar.controller()->highlight(), 1);
    // The answer shrinks to one row: the highlight moves onto it.
    bar.controller()->setRows({[] { return std::optional<SearchTarget>(); }}, {});
    // It stood on 1, and with a single row left 0 is the last index there is. Had it stayed on 1,
    // Enter would have had no row to open.
    EXPECT_EQ(bar.controller()->highlight(), 0);
    // The server has no answer scripted for this word, so it returns an empty list; the highlight
    // must be 0 here too.
    bar.type(QStringLiteral("budget"));
    bar.settle();
    EXPECT_EQ(bar.controller()->highlight(), 0);
    bar.type(QStringLiteral("plan"));
    bar.settle();
    ASSERT_TRUE(processUntil([&] { return bar.shows("search-panel-jump-c-planning"); }));
    const QStringList order = bar.keyboardRows();
    ASSERT_GE(order.size(), 2);
    // The name "planning" matches "plan", so the conversation stands at index 0, ahead of the
    // messages. One Down then leads to the first message, which is what Enter opens.
    EXPECT_EQ(order.first(), QStringLiteral("search-panel-jump-c-planning")) << "matching conversations first";
    bar.key(Qt::Key_Down);
    bar.key(Qt::Key_Return);
    ASSERT_EQ(bar.went.size(), 1);
    // The location names the conversation as well as the message, so the page can open at the hit
    // and not at the end of the conversation.
    EXPECT_EQ(bar.went.first(), QStringLiteral("/conversations/c-design?message=m-plan"));
    // A message opened from the dropdown records what was typed.
    ASSERT_TRUE(processUntil([&] { return w.recent() == QStringList{"plan"}; }));
}

// Two answers arrive in the wrong order. Both are scripted with ids of their own, s-stale and
// s-fresh, so a row shows which query it came from.
TEST(SearchPanelAnswers, ALateAnswerOfAnEarlierQueryIsDropped) {
    World w;
    w.server->held.insert(QStringLiteral("pla"));
    w.server->answers.insert(QStringLiteral("pla"), {serverHit("s-stale", "c-general", "stale \uE000pla\uE001ce", 1)});
    w.server->answers.insert(QStringLiteral("plan"), {serverHit("s-fresh", "c-design", "fresh \uE000plan\uE001", 1)});
    Bar bar(w);
    bar.type(QStringLiteral("pla"));
    // The first request has to be under way before the query changes; otherwise it might never be
    // sent and there would be no late answer to drop.
    ASSERT_TRUE(processUntil([&] { return w.server->asked.contains("pla"); }));
    bar.type(QStringLiteral("plan"));
    bar.settle();
    ASSERT_TRUE(bar.shows("search-panel-message-s-fresh"));
    // The held search looks at this set every 5 ms, so it ends at its next look and not on this
    // line.
    w.server->held.clear();
    // The slow answer for "pla" ends now; nothing of it reaches the dropdown.
    ASSERT_TRUE(processUntil([&] { return w.server->held.isEmpty(); }));
    // Several rounds of events, as the late answer has to wake from its timer and then travel back
    // to the panel before its absence means anything.
    for (int i = 0; i < 20; ++i) test::drainEvents();
    EXPECT_FALSE(bar.shows("search-panel-message-s-stale"));
    EXPECT_TRUE(bar.shows("search-panel-message-s-fresh"));
}

// The match lies inside the tag itself, so the marks split the markup in the middle. The row must
// show the characters as written, without building an image from them.
TEST(SearchPanelAnswers, RichTextInABodyShowsAsText) {
    World w;
    w.server->answers.insert(
        QStringLiteral("passwd"),
        {serverHit("m-rich", "c-random", "plan <b>x</b><img src=\"file:///etc/\uE000passwd\uE001\">", 3)});
    Bar bar(w);
    bar.type(QStringLiteral("passwd"));
    bar.settle();
    ASSERT_TRUE(processUntil([&] { return bar.shows("search-panel-message-m-rich"); }));
    QWidget *row = bar.panel()->findChild<QWidget *>(QStringLiteral("search-panel-message-m-rich"));
    ASSERT_NE(row, nullptr);
    // The marks are gone from the name while the tag is kept whole: what is read aloud is the
    // message as typed.
    EXPECT_TRUE(row->accessibleName().contains(QStringLiteral("<img src=\"file:///etc/passwd\">")))
        << row->accessibleName().toStdString();
    for (QLabel *label : bar.panel()->findChildren<QLabel *>()) {
        // A QLabel left at its default guesses from the text whether it is rich text, and a body
        // like this one would be taken for it. Each label of the panel must therefore be set to
        // plain text.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    }
}

// Counts the pixels that stand out from the background, as a rough test that something was drawn.
// The background is one sample at the right edge, halfway down, so callers should pass a rectangle
// with no text there. On a white ground of 255, a pixel of grey 100 counts and one of 200 does
// not.
int inked(const QImage &image, const QRect &rect) {
    // Clipped to the picture, so no pixel outside it is read. A widget that lies wholly outside
    // gives 0 and fails the caller's check.
    const QRect r = rect.intersected(image.rect());
    if (r.isEmpty()) return 0;
    const QRgb ground = image.pixel(r.right(), r.top() + r.height() / 2);
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            if (qAbs(qGray(image.pixel(x, y)) - qGray(ground)) > 60) ++n;
        }
    }
    return n;
}

// Offline the dropdown says that only the device's copy was searched, and since when.
TEST(SearchPanelAnswers, OfflineTheDropdownNotesTheDevicesCopy) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    // Succeeds as well when the folder is already there, so the gallery tests can run in any order
    // or alone.
    QDir().mkpath(dir);
    // Online comes once, to see that the note stays away; offline comes in both themes, since only
    // then is there a picture to save.
    for (const auto &[offline, dark] : {std::pair{false, false}, std::pair{true, false}, std::pair{true, true}}) {
        World w(offline);
        Bar bar(w, dark);
        bar.type(QStringLiteral("review"));
        bar.settle();
        auto *note = bar.panel()->findChild<SearchDeviceNote *>();
        ASSERT_NE(note, nullptr);
        if (offline) {
            ASSERT_TRUE(processUntil([&] {
                return note->text().startsWith(QStringLiteral("Searching this device's copy, since"));
            })) << note->text().toStdString();
        }
        // The note widget exists in both cases; being online only hides it.
        EXPECT_EQ(note->isVisibleTo(bar.panel()), offline);
        // After settle() nothing may still look busy, offline included, where no server answer
        // will come to end the progress bar.
        EXPECT_FALSE(bar.panel()->findChild<SearchProgress *>()->active());
        if (offline) {
            // No answer is scripted in this test, so this row can only come from the messages
            // seeded on the device.
            ASSERT_TRUE(processUntil([&] { return bar.shows("search-panel-message-m-budget"); }));
            test::drainEvents();
            const QImage shot = bar.window.grab().toImage();
            // Looks at the inner part of the note only, leaving out 30 pixels on the left and a
            // margin on the other sides, so that ink has to come from what is written there.
            EXPECT_GT(inked(shot, QRect(note->mapTo(&bar.window, QPoint()), note->size()).adjusted(30, 4, -8, -4)), 40);
            EXPECT_TRUE(shot.save(dir + (dark ? QStringLiteral("/search_dropdown_offline_dark.png")
                                              : QStringLiteral("/search_dropdown_offline_light.png"))));
        }
    }
}

// Four pictures, each theme with an empty field and with results. Each is also measured, so a
// dropdown that is cut off, misplaced or blank fails without anyone looking at it.
TEST(SearchPanelGallery, RendersTheDropdownLightAndDark) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    for (const bool dark : {false, true}) {
        World w;
        await(
            RecentSearchStore(w.db, [] { return QDateTime::currentDateTimeUtc(); }).add(QStringLiteral("launch date")));
        // Both states share one World but get a Bar each. The answer is scripted only for the
        // second, and the first shows the recent search stored above.
        for (const bool typed : {false, true}) {
            Bar bar(w, dark);
            if (typed) {
                w.server->answers.insert(
                    QStringLiteral("review"),
                    {serverHit("m-budget", "c-general", "The budget for Q3 is ready for \uE000review\uE001", 2),
                     serverHit("m-plan", "c-design", "Planning the launch \uE000review\uE001 on Friday", 10)});
                bar.type(QStringLiteral("review"));
                bar.settle();
                ASSERT_TRUE(processUntil([&] { return bar.shows("search-panel-message-m-plan"); }));
            } else {
                ASSERT_TRUE(processUntil(
                    [&] { return bar.shows("search-panel-recent-0") && bar.shows("search-panel-jump-c-general"); }));
            }
            QCoreApplication::processEvents();
            QFrame *dropdown = bar.search->dropdown();
            ASSERT_TRUE(dropdown->isVisible());
            // Under the field, inside the window, as wide as the window allows up to 560.
            const QRect place = dropdown->geometry();
            // The field is 500 wide here, so the dropdown reaches its full width by growing past
            // the field on its own.
            EXPECT_EQ(place.width(), 560);
            EXPECT_TRUE(bar.window.rect().contains(place)) << place.x() << "," << place.y();
            EXPECT_GE(place.top(), bar.field->geometry().bottom());
            // Nothing cut off: the whole panel fits the dropdown.
            EXPECT_GE(place.height(), bar.panel()->sizeHint().height());
            const QImage shot = bar.window.grab().toImage();
            const QString name = QStringLiteral("%1/search_dropdown_%2_%3.png")
                                     .arg(dir, typed ? "results" : "empty", dark ? "dark" : "light");
            EXPECT_TRUE(shot.save(name)) << name.toStdString();
            const QStringList rows = typed ? QStringList{"search-panel-message-m-budget", "search-panel-message-m-plan"}
                                           : QStringList{"search-panel-recent-0", "search-panel-jump-c-general"};
            for (const QString &key : rows) {
                QWidget *row = bar.panel()->findChild<QWidget *>(key);
                ASSERT_NE(row, nullptr) << key.toStdString();
                // The row's position is mapped to the window because both the dropdown's rectangle
                // and the picture are measured from there.
                const QRect r(row->mapTo(&bar.window, QPoint(0, 0)), row->size());
                EXPECT_TRUE(place.contains(r)) << key.toStdString();
                // The rectangle is drawn in by 8 and 4 pixels, so the row's own edges do not count
                // as text. More than 40 differing pixels means that something is written in it.
                EXPECT_GT(inked(shot, r.adjusted(8, 4, -8, -4)), 40) << key.toStdString();
            }
            // The dropdown stands out from the window behind it.
            EXPECT_NE(shot.pixel(place.left() + 4, place.bottom() - 2), shot.pixel(8, place.bottom() - 2));
            // Deletes the search while its field and window still exist. deleteLater() only takes
            // effect in the event loop, so the drain below has to come before the Bar goes out of
            // scope.
            bar.search->deleteLater();
            test::drainEvents();
        }
    }
}

// A long query cuts the footer's "See all" text; the key hints keep their room and the panel
// keeps its width, with no sideways scrolling.
TEST(SearchPanelGallery, ALongQueryKeepsTheFooterInsideThePanel) {
    World w;
    Bar bar(w);
    bar.type(QStringLiteral("the quarterly budget review of the harbour lights project"));
    bar.settle();
    // The panel builds its rows again as answers come: the footer shown now.
    QWidget *footer = nullptr;
    // An earlier footer may still be among the children, so only one that is visible and has a
    // width will do. The pointer is reset in each round, lest it keep a footer that has since been
    // deleted.
    ASSERT_TRUE(processUntil([&] {
        footer = nullptr;
        for (QWidget *w : bar.panel()->findChildren<QWidget *>(QStringLiteral("search-panel-footer"))) {
            if (w->isVisible() && w->width() > 0) footer = w;
        }
        return footer != nullptr;
    }));
    QCoreApplication::processEvents();
    const QRect place = bar.search->dropdown()->geometry();
    EXPECT_EQ(place.width(), 560);
    const QRect inWindow(footer->mapTo(&bar.window, QPoint(0, 0)), footer->size());
    EXPECT_TRUE(place.contains(inWindow)) << inWindow.width();
    for (QLabel *hint : footer->findChildren<QLabel *>()) {
        // No hint may be narrower than its text asks for, so whatever is lacking in width has to
        // come off the "See all" button.
        EXPECT_GE(hint->width(), hint->sizeHint().width()) << hint->text().toStdString();
        EXPECT_TRUE(footer->rect().contains(QRect(hint->pos(), hint->size()))) << hint->text().toStdString();
    }
    for (QAbstractScrollArea *area : bar.panel()->findChildren<QAbstractScrollArea *>()) {
        EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
    }
    auto *all = footer->findChild<QPushButton *>(QStringLiteral("search-panel-see-all"));
    ASSERT_NE(all, nullptr);
    // Its width is below what its full text needs. This also proves that the query is long enough
    // to test anything: with a short one nothing would be cut.
    EXPECT_LT(all->width(), all->sizeHint().width()) << "the see-all text is cut, not the hints";
}

// A work hit's title shows its matches whether or not the hit carried them (the server's don't).
TEST(SearchHitTitle, MatchesAreMarkedFromTheQueryWhenTheHitHasNone) {
    // In the first case the given mark wins over the query: "harb" is only four letters, yet the
    // whole of "harbour" stays marked. In the third the title arrives without marks and is treated
    // as if none had come, so both words are looked for, and "fix" finds "Fix" despite the
    // capital.
    const struct {
        const char *what;
        std::optional<QString> marked;
        QString query;
        QStringList matched;
    } cases[] = {
        {"the device's marks", QString::fromUtf8("Fix the \uE000harbour\uE001 lights"), "harb", {"harbour"}},
        {"no marks from the server", std::nullopt, "lights", {"lights"}},
        {"a copy of the plain title", QStringLiteral("Fix the harbour lights"), "fix lights", {"Fix", "lights"}},
    };
    for (const auto &c : cases) {
        const search::HighlightedText text = hitTitle(c.marked, QStringLiteral("Fix the harbour lights"), c.query);
        QStringList matched;
        for (const auto &segment : text.segments) {
            if (segment.match) matched << segment.text;
        }
        // Marking may split the title into segments, but put together they must give back the same
        // text, without the mark characters.
        EXPECT_EQ(text.plain(), QStringLiteral("Fix the harbour lights")) << c.what;
        EXPECT_EQ(matched, c.matched) << c.what;
    }
}

// Checks both directions, reading the arguments from a location and writing a location from them.
// Anything that is not a whole UUID is dropped, so the screen never works with an id that cannot
// exist.
TEST(SearchScreenLocation, KeepsOrgAndConversationOnlyAsUuids) {
    const QString uuid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    struct Case {
        std::vector<std::pair<QString, QString>> query;
        std::optional<QString> org, conversation, q;
    };
    // Spaces around a value are cut: "  plan  " becomes "plan", and a query of spaces alone counts
    // as none. " uuid " is accepted once trimmed, while "general" and a UUID with one character
    // too many leave the field empty. A dropped id does not take the query with it.
    const std::vector<Case> cases = {
        {{}, {}, {}, {}},
        {{{"q", "   "}}, {}, {}, {}},
        {{{"q", "  plan  "}, {"conversation", "general"}}, {}, {}, QStringLiteral("plan")},
        {{{"org", " " + uuid + " "}, {"conversation", uuid}, {"q", "a"}}, uuid, uuid, QStringLiteral("a")},
        {{{"org", "1; DROP TABLE"}, {"conversation", uuid + "x"}}, {}, {}, {}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const SearchScreenArgs args = SearchScreenArgs::fromQuery(cases[i].query);
        EXPECT_EQ(args.orgId, cases[i].org) << i;
        EXPECT_EQ(args.conversationId, cases[i].conversation) << i;
        EXPECT_EQ(args.query, cases[i].q) << i;
    }
    // The words are trimmed and the space within them is written as %20. The parameters come in a
    // fixed order, so the same search always has the same location.
    EXPECT_EQ(searchLocation(QStringLiteral(" a b "), uuid, uuid),
              "/search?conversation=" + uuid + "&org=" + uuid + "&q=a%20b");
    // Blank words leave no parameter behind, not even an empty q.
    EXPECT_EQ(searchLocation(QStringLiteral("   ")), QStringLiteral("/search"));
}

// A window holding nothing but the search screen, the counterpart of Bar for the full page. It
// notes the locations asked for and offers lookups by row key and by object name.
struct ScreenHost {
    QWidget window;
    SearchScreen *screen = nullptr;
    QStringList went;
    ScreenHost(World &w, SearchScreenArgs args, bool dark = false) {
        L10nScope::install(&window, {});
        AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
        window.setAutoFillBackground(true);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        screen = new SearchScreen(
            *w.container, std::move(args), [this](const QString &l) { went << l; }, {}, &window);
        column->addWidget(screen);
        window.resize(720, 560);
        window.show();
    }
    // Rows of the results view are data with a key, not widgets of their own, so tests ask for
    // them by key here and cannot find them with findChild().
    QStringList keys() const {
        QStringList out;
        for (const SearchRow &r : screen->results()->rows()) out << r.key;
        return out;
    }
    // Gives null when there is no widget of that name. Callers use the result directly, so a
    // renamed widget ends the test run with a crash rather than a failed check.
    QWidget *child(const char *name) const { return screen->findChild<QWidget *>(QString::fromLatin1(name)); }
};

// The same screen in three states, one after the other: no query, a query within one conversation,
// and that query widened to everything.
TEST(SearchScreenView, HintScopeAndSections) {
    World w;
    w.server->answers.insert(QStringLiteral("review"),
                             {serverHit("m-budget", "c-general", "The budget is ready for \uE000review\uE001", 2)});
    {
        // Only spaces: the hint, an empty field.
        ScreenHost h(w, SearchScreenArgs{});
        EXPECT_TRUE(h.child("search-hint")->isVisible());
        EXPECT_FALSE(h.screen->results()->isVisible());
        EXPECT_FALSE(h.child("search-clear")->isVisible());
    }
    {
        // The second value limits the search to one conversation and the third is the query, so
        // the screen starts searching as soon as it is built.
        ScreenHost h(w, SearchScreenArgs{std::nullopt, QStringLiteral("c-general"), QStringLiteral("review")});
        ASSERT_TRUE(processUntil([&] { return !h.screen->searching() && h.keys().contains("message-hit-m-budget"); }));
        EXPECT_TRUE(h.child("search-scope")->isVisible());
        EXPECT_FALSE(h.keys().contains("search-pages")) << "a scoped search shows only messages";
        // Opening the screen with a query must ask the server once, not a second time when the
        // field is filled in.
        EXPECT_EQ(w.server->asked.size(), 1);
        // "Search everywhere" keeps the query and brings the pages.
        static_cast<QPushButton *>(h.child("search-everywhere"))->click();
        // No page is stored in this test, so the pages section appears because the scope is gone
        // and not because something was found.
        ASSERT_TRUE(processUntil([&] { return !h.screen->searching() && h.keys().contains("search-pages"); }));
        EXPECT_EQ(h.screen->query(), QStringLiteral("review"));
        EXPECT_FALSE(h.child("search-scope")->isVisible());
        // Activates the row by its key, as a click on it would, and the location is noted at once.
        EXPECT_TRUE(h.screen->results()->activate("message-hit-m-budget"));
        EXPECT_EQ(h.went, QStringList{"/conversations/c-general?message=m-budget"});
    }
}

// "Nothing found" is a claim about the server too, so it must wait for the server. The answer is
// held to keep the screen in between: the messages section stands, but without a verdict.
TEST(SearchScreenView, NoEmptyTextWhileTheServerMayStillAnswer) {
    World w;
    w.server->held.insert(QStringLiteral("nothing"));
    ScreenHost h(w, SearchScreenArgs{std::nullopt, std::nullopt, QStringLiteral("nothing")});
    // Both conditions are needed: the request is really open, and the section in which the empty
    // text would appear has been built.
    ASSERT_TRUE(
        processUntil([&] { return w.server->asked.contains("nothing") && h.keys().contains("search-messages"); }));
    test::drainEvents();
    EXPECT_TRUE(h.screen->searching());
    EXPECT_FALSE(h.keys().contains("search-messages-none"));
    // No answer is scripted for this word and no seeded message contains it, so the release brings
    // an empty list, and only now may the empty text show.
    w.server->held.clear();
    ASSERT_TRUE(processUntil([&] { return h.keys().contains("search-messages-none"); }));
    EXPECT_FALSE(h.screen->searching());
}

// Relies on the screen's own pause, which the dropdown tests skip by giving the controller its
// query.
TEST(SearchScreenView, TypingWaitsForAPauseThenSearches) {
    World w;
    w.server->answers.insert(QStringLiteral("budget"), {serverHit("m-budget", "c-general", "\uE000budget\uE001", 2)});
    ScreenHost h(w, SearchScreenArgs{});
    auto *field = h.screen->findChild<QLineEdit *>(QStringLiteral("search-field"));
    // The three edits follow each other without the event loop running in between, so no timer can
    // fire after "b" or "bu".
    for (const QString &text : {QStringLiteral("b"), QStringLiteral("bu"), QStringLiteral("budget")}) {
        field->setText(text);
        Q_EMIT field->textEdited(text);
    }
    EXPECT_TRUE(h.child("search-clear")->isVisible());
    EXPECT_EQ(h.screen->query(), QString()) << "nothing is searched while typing";
    ASSERT_TRUE(processUntil([&] { return h.keys().contains("message-hit-m-budget"); }));
    // One entry proves that the shorter texts were never sent, neither early nor late.
    EXPECT_EQ(w.server->asked, QStringList{"budget"});
}

// An override in a hit's text (a member's message) reads as typed in the dropdown, drawn and
// heard: it neither turns the title around nor runs on into the time and place after it.
TEST(SearchAnswers, AnOverrideInAHitTurnsNothingInTheDropdown) {
    World w;
    // U+202E stands before letters that are typed backwards, so a display that obeyed it would
    // show them as "quarterly" and turn what follows as well.
    const MessageSearchHit hit = serverHit("m-rev", "c-general", "searchable \u202Eylretrauq \uE000report\uE001", 4);
    w.server->answers.insert(QStringLiteral("report"), {hit});
    Bar bar(w);
    bar.type(QStringLiteral("report"));
    bar.settle();
    ASSERT_TRUE(processUntil([&] { return bar.shows("search-panel-message-m-rev"); }));
    const QString name =
        bar.panel()->findChild<QWidget *>(QStringLiteral("search-panel-message-m-rev"))->accessibleName();
    // The control is gone, and the letters after it stay in the order in which they were typed.
    EXPECT_FALSE(name.contains(QChar(0x202E))) << name.toStdString();
    EXPECT_TRUE(name.contains(QStringLiteral("ylretrauq"))) << name.toStdString();
}

// An app's name is isolated before " (app)" is added, in the dropdown's meta line and the
// screen's sender; its own controls are dropped and its line break is a space.
TEST(SearchAnswers, AnAppsNameCannotSpoofTheRowAroundIt) {
    World w;
    MessageSearchHit hit = serverHit("m-app", "c-general", "deploy \uE000report\uE001", 4);
    // A message has either a member or an app as its author, so the sender set by serverHit() is
    // cleared before the app is named.
    hit.senderId.reset();
    hit.appId = QStringLiteral("app-1");
    MessageSearchHit unknown = serverHit("m-app2", "c-general", "second \uE000report\uE001", 5);
    unknown.senderId.reset();
    // No app of this id is in the directory, which tests the wording used when the name is not
    // known.
    unknown.appId = QStringLiteral("app-gone");
    w.server->answers.insert(QStringLiteral("report"), {hit, unknown});
    // The seeded name loses its U+202E and its line break becomes a space, which gives "Bot Ann
    // Lee · #general". U+2068 and U+2069 enclose it, so its direction cannot affect the suffix,
    // which stays outside.
    const QString isolated = QStringLiteral("\u2068Bot Ann Lee · #general\u2069 (app)");
    {
        Bar bar(w);
        bar.type(QStringLiteral("report"));
        bar.settle();
        ASSERT_TRUE(processUntil([&] { return bar.shows("search-panel-message-m-app2"); }));
        QWidget *row = bar.panel()->findChild<QWidget *>(QStringLiteral("search-panel-message-m-app"));
        ASSERT_NE(row, nullptr);
        // A reader hears the row on one line, with no bidi control left to turn it.
        EXPECT_TRUE(row->accessibleName().contains(QStringLiteral(", Bot Ann Lee · #general (app) · ")))
            << row->accessibleName().toStdString();
        QWidget *other = bar.panel()->findChild<QWidget *>(QStringLiteral("search-panel-message-m-app2"));
        // Without a name the row says "an app", and the suffix is added just the same.
        EXPECT_TRUE(other->accessibleName().contains(QStringLiteral("an app (app)")))
            << other->accessibleName().toStdString();
    }
    ScreenHost h(w, SearchScreenArgs{std::nullopt, std::nullopt, QStringLiteral("report")});
    ASSERT_TRUE(processUntil([&] { return h.keys().contains("message-hit-m-app"); }));
    // The wait above has made sure that the row is in the list, so the comparison in this loop
    // does take place. The title is drawn text and keeps the isolating characters that the spoken
    // name does without.
    for (const SearchRow &r : h.screen->results()->rows()) {
        if (r.key == QStringLiteral("message-hit-m-app")) {
            EXPECT_EQ(r.title, isolated);
        }
    }
}

// Records the items it is asked to show over the results.
class RecordingHost final : public work::ItemOverlayHost {
public:
    using ItemOverlayHost::ItemOverlayHost;
    // One entry for each call, as item|channel|comment, with an empty part where an id is missing.
    QStringList opened;
    // Always has room, so the choice between the overlay and a page of its own falls on the
    // overlay, whatever the size of the test window.
    bool fits() const override { return true; }
    // No widget counts as being inside the overlay, so a press in the results is treated as coming
    // from outside it.
    bool isInOverlay(const QWidget *) const override { return false; }
    void open(const QString &itemId, const std::optional<QString> &channelId, const std::optional<QString> &commentId,
              bool) override {
        opened << itemId + QLatin1Char('|') + channelId.value_or(QString()) + QLatin1Char('|') +
                      commentId.value_or(QString());
    }
};

// A comment on a work item opens the item over the results: the screen does not go anywhere,
// so its query and rows stay; a plain message still goes to its conversation.
TEST(SearchScreenView, AWorkItemCommentOpensOverTheResults) {
    World w;
    MessageSearchHit comment = serverHit("m-comment", "c-general", "the \uE000estimate\uE001 is off", 3);
    // Root and parent are both the item, which makes this message a comment on it. The second hit
    // has neither and stays a plain message.
    comment.itemRootId = QStringLiteral("item-9");
    comment.parentId = QStringLiteral("item-9");
    w.server->answers.insert(QStringLiteral("estimate"),
                             {comment, serverHit("m-plain", "c-design", "\uE000estimate\uE001", 4)});
    // The project's key and the item's number below make up the name ENG-12 that the row is
    // expected to show. The project's channel is the conversation the comment is in.
    w.exec("INSERT INTO projects (id, org_id, channel_id, \"key\") VALUES ('p-eng', 'org', 'c-general', 'ENG')");
    w.exec(
        "INSERT INTO work_items (id, org_id, project_id, number, title) VALUES ('item-9', 'org', 'p-eng', 12, "
        "'Estimate')");
    ScreenHost h(w, SearchScreenArgs{std::nullopt, std::nullopt, QStringLiteral("estimate")});
    // Attached to the results view through its constructor and handed over nowhere else; it has to
    // be there before a row is activated.
    auto *host = new RecordingHost(h.screen->results());
    ASSERT_TRUE(processUntil([&] { return !h.screen->searching() && h.keys().contains("message-hit-m-plain"); }));
    // The row names the item by its key once the device has read it.
    const auto placeOf = [&](const QString &key) {
        for (const SearchRow &r : h.screen->results()->rows()) {
            if (r.key == key) return r.place;
        }
        return QString();
    };
    // The hits can be on screen before the item's name has been read from the device, so the text
    // is waited for and not checked at once.
    ASSERT_TRUE(processUntil([&] { return placeOf("message-hit-m-comment") == QStringLiteral("Comment on ENG-12"); }))
        << placeOf("message-hit-m-comment").toStdString();
    EXPECT_TRUE(h.screen->results()->activate("message-hit-m-comment"));
    EXPECT_EQ(host->opened, QStringList{"item-9|c-general|m-comment"});
    // Nothing was opened as a page. The checks after it see that the query and the rows outlived
    // the overlay.
    EXPECT_TRUE(h.went.isEmpty());
    EXPECT_EQ(h.screen->query(), QStringLiteral("estimate"));
    EXPECT_TRUE(h.keys().contains("message-hit-m-comment"));
    EXPECT_TRUE(h.screen->results()->activate("message-hit-m-plain"));
    EXPECT_EQ(h.went, QStringList{"/conversations/c-design?message=m-plain"});
}

// The phone page: the panel with five rows a section and no keyboard highlight; opening a
// result closes the page first and records the search; Escape closes it. On this desktop the
// button that would open it takes no space.
TEST(PhoneSearch, ThePanelOnAPageOfItsOwn) {
    World w;
    QList<MessageSearchHit> hits;
    // Seven hits, m-0 to m-6, each a minute older than the last. With five to a section, m-4 is
    // the last one shown and m-5 the first left out.
    for (int i = 0; i < 7; ++i) {
        hits << serverHit(QStringLiteral("m-%1").arg(i), "c-general", "the \uE000review\uE001", i + 1);
    }
    w.server->answers.insert(QStringLiteral("review"), hits);
    QWidget window;
    L10nScope::install(&window, {});
    window.resize(420, 720);
    window.show();
    QStringList went;
    bool closed = false;
    // Both callbacks write to locals of this test, which are declared before the page is used and
    // outlast every key sent to it.
    auto *page = new PhoneSearchPage(
        *w.container, [&](const QString &l) { went << l; }, [&] { closed = true; }, &window);
    page->resize(window.size());
    page->show();
    EXPECT_FALSE(page->findChild<QWidget *>(QStringLiteral("phone-search-clear"))->isVisible());
    page->field()->setText(QStringLiteral("review"));
    // Only the typing signal is sent here and the controller is left alone, so the query takes the
    // page's own way to the search.
    Q_EMIT page->field()->textEdited(QStringLiteral("review"));
    EXPECT_TRUE(page->findChild<QWidget *>(QStringLiteral("phone-search-clear"))->isVisible());
    ASSERT_TRUE(processUntil([&] { return page->panel()->rowKeys().contains("search-panel-message-m-4"); }));
    EXPECT_FALSE(page->panel()->rowKeys().contains("search-panel-message-m-5")) << "five a section";
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(page->field(), &down);
    // With results on show, Down would move a highlight to 1 in the dropdown. Here it stays on 0,
    // and Enter below opens the search screen instead of a row.
    EXPECT_EQ(page->controller()->highlight(), 0) << "arrows move nothing here";
    // Enter submits the field: the search screen for the query, the page closed first.
    QTest::keyClick(page->field(), Qt::Key_Return);
    EXPECT_TRUE(closed);
    EXPECT_EQ(went, QStringList{"/search?q=review"});
    // The recent search is written after the page has already asked to close, so it is waited for.
    ASSERT_TRUE(processUntil([&] { return w.recent() == QStringList{"review"}; }));
    // Set back so that the check after Escape cannot pass on the close that Enter caused.
    closed = false;
    QTest::keyClick(page->field(), Qt::Key_Escape);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(topBarHasSearch());
    PhoneSearchButton button(*w.container, {}, &window);
    // Hiding it is not enough on its own: a size of zero by zero keeps a layout from setting room
    // aside for it.
    EXPECT_EQ(button.sizeHint(), QSize(0, 0));
    EXPECT_TRUE(button.isHidden());
}

// The phone page with one result in both themes. Opening and closing get empty callbacks, as
// nothing is chosen here.
TEST(PhoneSearchGallery, RendersThePageLightAndDark) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    for (const bool dark : {false, true}) {
        World w;
        w.server->answers.insert(QStringLiteral("review"),
                                 {serverHit("m-budget", "c-general", "The budget is ready for \uE000review\uE001", 2)});
        QWidget window;
        L10nScope::install(&window, {});
        AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
        window.setAutoFillBackground(true);
        window.resize(420, 640);
        window.show();
        auto *page = new PhoneSearchPage(*w.container, {}, {}, &window);
        page->resize(window.size());
        page->show();
        page->field()->setText(QStringLiteral("review"));
        Q_EMIT page->field()->textEdited(QStringLiteral("review"));
        // Waits for the row and for the end of the search, so the picture does not catch the page
        // with its progress still showing.
        ASSERT_TRUE(processUntil([&] {
            return page->panel()->rowKeys().contains("search-panel-message-m-budget") && !page->panel()->searching();
        }));
        test::drainEvents();
        const QImage shot = window.grab().toImage();
        QWidget *row = nullptr;
        // The panel builds its rows anew as answers come, so more than one widget may carry this
        // name; only the visible one is in the picture.
        for (QWidget *r : page->panel()->findChildren<QWidget *>(QStringLiteral("search-panel-message-m-budget"))) {
            if (r->isVisible()) row = r;
        }
        ASSERT_NE(row, nullptr);
        EXPECT_GT(inked(shot, QRect(row->mapTo(&window, QPoint()), row->size())), 0);
        EXPECT_TRUE(shot.save(
            dir + (dark ? QStringLiteral("/phone_search_dark.png") : QStringLiteral("/phone_search_light.png"))));
    }
}

// Four pictures of the full screen, online and offline in both themes. Each has a page, messages
// and an unsent message, so all kinds of rows can be looked at together.
TEST(SearchScreenGallery, RendersResultsAndTheOfflineNoteLightAndDark) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    for (const bool offline : {false, true}) {
        for (const bool dark : {false, true}) {
            World w(offline);
            // Stored on the device before the screen opens. The title contains "review", so the
            // page finder returns it online and offline alike.
            w.exec(
                "INSERT INTO pages (id, org_id, conversation_id, title, body, updated_at, local_state) VALUES "
                "('p-review', 'org', 'c-design', 'Launch review', 'Notes for the review of the launch', 1, 'synced')");
            w.message("m-pending", "c-general", "Draft for the review, not sent yet", 60'000'000);
            // The helper stores messages as synced only, so the state is changed afterwards to
            // make this one unsent.
            w.exec("UPDATE messages SET local_state = 'pending' WHERE id = 'm-pending'");
            w.server->answers.insert(
                QStringLiteral("review"),
                {serverHit("m-budget", "c-general", "The budget for Q3 is ready for \uE000review\uE001", 2),
                 serverHit("m-plan", "c-design",
                           "Planning the launch \uE000review\uE001 on Friday with everyone who "
                           "worked on it, so that the notes reach the whole team before the weekend",
                           10)});
            ScreenHost h(w, SearchScreenArgs{std::nullopt, std::nullopt, QStringLiteral("review")}, dark);
            // The page row is among what is waited for, so both the message and the page search
            // have delivered before anything is measured.
            ASSERT_TRUE(
                processUntil([&] { return !h.screen->searching() && h.keys().contains("search-hit-p-review"); }));
            QCoreApplication::processEvents();
            auto *note = h.screen->findChild<SearchDeviceNote *>(QStringLiteral("search-device-note"));
            ASSERT_NE(note, nullptr);
            EXPECT_EQ(note->isVisible(), offline);
            if (offline) {
                ASSERT_TRUE(processUntil([&] {
                    return note->text().startsWith("Searching this device's copy, since ");
                })) << note->text().toStdString();
                EXPECT_TRUE(h.keys().contains("message-hit-m-budget")) << "device rows offline";
            } else {
                EXPECT_TRUE(h.keys().contains("message-hit-m-plan"));
            }
            // The scripted answer does not contain this message: the server cannot know what was
            // never sent. It has to come from the device, and it must be kept when the server's
            // hits arrive.
            EXPECT_TRUE(h.keys().contains("message-hit-m-pending"));
            const QImage shot = h.window.grab().toImage();
            const QString name = QStringLiteral("%1/search_screen_%2_%3.png")
                                     .arg(dir, offline ? "offline" : "online", dark ? "dark" : "light");
            EXPECT_TRUE(shot.save(name)) << name.toStdString();
            SearchResultsView *list = h.screen->results();
            // Row rectangles are measured from the list's viewport and the picture from the
            // window; this offset leads from the one to the other.
            const QPoint origin = list->viewport()->mapTo(&h.window, QPoint(0, 0));
            for (const QString &key : {QStringLiteral("message-hit-m-budget"), QStringLiteral("search-hit-p-review"),
                                       QStringLiteral("search-messages")}) {
                const QRect r = list->rectOfKey(key).translated(origin);
                // An empty rectangle would mean that the key has no row laid out, and it stops the
                // test here, before its missing ink is taken for a drawing problem.
                ASSERT_FALSE(r.isEmpty()) << key.toStdString();
                EXPECT_GT(inked(shot, r.adjusted(8, 4, -8, -4)), 30) << key.toStdString();
            }
        }
    }
}

}  // namespace
}  // namespace vantery
