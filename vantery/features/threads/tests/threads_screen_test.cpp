// The threads inbox on screen: what a click does at each window width, the bar's "Mark all
// read", the card menu, and the gallery: the inbox with its cards (new markers, a failed
// further page, the small thread views) rendered light and dark to PNG under the build
// folder (gallery/), so a person can look at them.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <functional>

#include "tests/support/open_menus.h"
#include "tests/support/reader_rows.h"
#include "vantery/core/l10n/app_language.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/media/motion_environment.h"
#include "vantery/core/sync/counters/thread_counters.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/home/presentation/shell_app_bar.h"
#include "vantery/features/threads/application/thread_inbox_controller.h"
#include "vantery/features/threads/application/thread_providers.h"
#include "vantery/features/threads/presentation/thread_summary_row.h"
#include "vantery/features/threads/presentation/threads_inbox_screen.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/threads/tests/thread_test_support.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/l10n_scope.h"
#include <QtGui/QPainter>

namespace vantery::threads {
namespace {

using namespace test_support;

const QString kDmId = QStringLiteral("dddddddd-dddd-4ddd-8ddd-000000000001");

// The time is counted back from now, so a larger `minutesAgo` is an older reply: 9 comes before 5.
QJsonObject reply(const QString &id, const QString &root, const QString &sender, const QString &body, int minutesAgo) {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("conversation_id"), kGeneralId},
                       {QStringLiteral("parent_id"), root},
                       {QStringLiteral("sender_id"), sender},
                       {QStringLiteral("kind"), QStringLiteral("text")},
                       {QStringLiteral("body"), body},
                       {QStringLiteral("created_at"),
                        QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo).toString(Qt::ISODateWithMs)}};
}

// Starts from thread() and overwrites what a card shows. The conversation is written into both
// root and state, so the two agree when a test picks another one.
QJsonObject richThread(const QString &id, const QString &body, qint64 unread, qint64 mentions, bool following,
                       qint64 replyCount, QJsonArray latest, const QString &conversation = kGeneralId) {
    QJsonObject t = thread(id, unread, following);
    // toObject() gives a copy, so changes to the root, and to the state below, count only once
    // they are inserted back.
    QJsonObject root = t.value(QLatin1String("root")).toObject();
    root.insert(QStringLiteral("body"), body);
    root.insert(QStringLiteral("reply_count"), replyCount);
    root.insert(QStringLiteral("conversation_id"), conversation);
    root.insert(QStringLiteral("sender_id"), kAliceId);
    // Two hours ago, which is older than any reply the tests attach.
    root.insert(QStringLiteral("created_at"), QDateTime::currentDateTimeUtc().addSecs(-7200).toString(Qt::ISODateWithMs));
    t.insert(QStringLiteral("root"), root);
    QJsonObject state = t.value(QLatin1String("state")).toObject();
    state.insert(QStringLiteral("mention_count"), mentions);
    state.insert(QStringLiteral("conversation_id"), conversation);
    t.insert(QStringLiteral("state"), state);
    t.insert(QStringLiteral("latest"), latest);
    return t;
}

// The inbox screen with its device, provider container and recorded navigation. A test first sets
// the remote's pages, then calls compose(), then screen(), which dereferences the container and so
// cannot come earlier.
struct Screen {
    std::shared_ptr<PagedRemote> remote = std::make_shared<PagedRemote>();
    ThreadDevice d{remote};
    // Declared after the device, so it goes first and lets go of the repository and database
    // before the device's destructor disposes the queue.
    std::unique_ptr<ProviderContainer> container;
    // What the screen asked of navigation: `went` has the locations, `pushed` has
    // "conversation/root", with "+focus" added when the composer should take the keys.
    QStringList went;
    QStringList pushed;
    // Guarded pointers: they turn null when a page is destroyed, which is how a test sees that the
    // screen has put it away.
    QList<QPointer<QWidget>> pages;

    Screen() {
        // No check should depend on how far a running animation has come.
        setAnimationsDisabled(true);
        d.org.exec(QStringLiteral("INSERT INTO conversations (id, org_id, kind, name, visibility, is_archived) VALUES "
                                  "(?, ?, 'channel', 'general', 'public', 0)"),
                   {kGeneralId, kOrgId});
        // The direct message has no name; its two members are stored below.
        d.org.exec(QStringLiteral("INSERT INTO conversations (id, org_id, kind) VALUES (?, ?, 'dm')"), {kDmId, kOrgId});
        // Both conversations need Bob's own state row beside the conversation row.
        for (const QString &id : {kGeneralId, kDmId}) {
            d.org.exec(QStringLiteral("INSERT INTO conversation_state (conversation_id, org_id, user_id) VALUES (?, ?, ?)"),
                       {id, kOrgId, kBobId});
        }
        d.org.exec(QStringLiteral("INSERT INTO conversation_members (id, conversation_id, user_id, joined_at) VALUES "
                                  "('m1', ?, ?, 1), ('m2', ?, ?, 2)"),
                   {kDmId, kBobId, kDmId, kAliceId});
    }
    // Wires the providers to this device's database and repository, with fixed ids for the user
    // and the organisation. Carol exists only in this member map, which is enough for showing her
    // name as a replier.
    void compose() {
        conversations::Members members;
        members.insert(kAliceId, MemberProfile{kOrgId, kAliceId, OrgRole::member, true, QStringLiteral("Alice Park")});
        members.insert(kBobId, MemberProfile{kOrgId, kBobId, OrgRole::member, true, QStringLiteral("Bob Stone")});
        members.insert(QStringLiteral("carol"),
                       MemberProfile{kOrgId, QStringLiteral("carol"), OrgRole::member, true, QStringLiteral("Carol Diaz")});
        // A local copy of the pointer, so the callbacks below share ownership of the database and
        // do not capture the Screen.
        auto db = d.org.db;
        std::shared_ptr<ThreadRepository> repo = d.repo;
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            threadRepositoryProvider.overrideWithValue(repo),
            local_db::localDataUserIdProvider.overrideWithValue(std::optional<QString>(kBobId)),
            local_db::localDataCurrentOrgIdProvider.overrideWithValue(std::optional<QString>(kOrgId)),
            local_db::orgDbProvider.overrideWith([db](Ref &, const QString &) { return db; }),
            conversations::conversationMembersProvider.overrideWithValue(members),
            conversations::conversationListProvider.overrideWith([db](Ref &) {
                // The real controller over the stored conversations, so what the inbox learns from
                // the list comes from the rows that the constructor inserted.
                return std::make_shared<conversations::ConversationListController>(
                    kOrgId, kBobId, db, sync::watchThreadTotals(db), nullptr, nullptr, conversations::ListHooks{});
            }),
        });
    }
    // Owns the top-level widgets. Calling screen() again adds another one and leaves the earlier
    // screens alive and shown.
    std::vector<std::unique_ptr<QWidget>> hosts;
    // Inline replies as the app makes them: one widget per open reply, its close kept.
    bool inlineReplies = false;
    // Root ids in the order their reply widgets were made, with repeats, so a test can see when
    // one was made anew.
    QStringList madeInline;
    // Each new reply overwrites this, so it closes the latest one only.
    std::function<void()> closeInline;
    // Builds and shows an inbox that believes its window is `width` wide. The returned screen
    // belongs to its host and lives until the Screen is destroyed.
    ThreadsInboxScreen *screen(int width) {
        InboxNavigation nav;
        // When this is off the callback stays unset, and a card's reply opens the thread page even
        // in a window wide enough for inline replies.
        if (inlineReplies) {
            nav.inlineReply = [this](QString, QString rootId, std::function<void()> close, QWidget *parent) {
                madeInline.append(rootId);
                closeInline = std::move(close);
                auto *w = new QWidget(parent);
                w->setObjectName(QStringLiteral("inline-") + rootId);
                // A known height, so the inline test can check that the card grows by at least
                // this much.
                w->setMinimumHeight(64);
                auto *field = new QLineEdit(w);
                field->setObjectName(QStringLiteral("inline-field"));
                field->setAccessibleName(QStringLiteral("Reply in thread"));
                return w;
            };
        }
        nav.go = [this](const QString &location) { went.append(location); };
        nav.pushThread = [this](const QString &conversationId, const QString &rootId, bool focus) -> QWidget * {
            pushed.append(conversationId + QLatin1Char('/') + rootId + (focus ? QStringLiteral("+focus") : QString()));
            // Made without a parent: the screen that receives it decides where it goes and when it
            // is deleted.
            auto *page = new QWidget;
            pages.append(page);
            return page;
        };
        auto host = std::make_unique<QWidget>();
        L10nScope::install(host.get(), {});
        auto *layout = new QVBoxLayout(host.get());
        auto *s = new ThreadsInboxScreen(*container, true, std::move(nav), host.get());
        layout->addWidget(s);
        // Set before show(), so the screen is first shown at the wanted width class.
        s->setWindowWidthOverride(width);
        // The real widget stops at 900 px, so a test asking for 1000 gets the wide behaviour in a
        // 900 px host.
        host->resize(std::min(width, 900), 760);
        host->show();
        hosts.push_back(std::move(host));
        return s;
    }
    // The screens go first, while the container and the lists and callbacks that their navigation
    // writes to still exist. Left to member order, `closeInline` and `madeInline` would be gone
    // before them.
    ~Screen() { hosts.clear(); }
};

// The tests wait on this, because a row appears only after the remote's answer has been processed.
bool hasRow(ThreadsInboxScreen &s, const QString &key) { return s.list()->listModel()->indexOfKey(key) >= 0; }

// The same click at 800 and at 840 px takes two different ways: the narrower window pushes the
// thread as a page, the wider one goes to the conversation.
TEST(ThreadsInboxScreenTest, OpeningACardDependsOnTheWindowWidth) {
    Screen t;
    t.remote->pages.insert(QString(), QJsonObject{{QStringLiteral("threads"),
                                                   QJsonArray{richThread(QStringLiteral("r1"), QStringLiteral("Root"), 1,
                                                                         0, true, 3,
                                                                         QJsonArray{reply(QStringLiteral("x1"),
                                                                                          QStringLiteral("r1"), kAliceId,
                                                                                          QStringLiteral("one"), 9),
                                                                                    reply(QStringLiteral("x2"),
                                                                                          QStringLiteral("r1"), kAliceId,
                                                                                          QStringLiteral("two"), 5)})}}});
    t.compose();
    // Both widths run before the checks. The lists are compared whole, so each click must have
    // navigated exactly once and only its own way.
    for (const int width : {800, 840}) {
        auto s = t.screen(width);
        ASSERT_TRUE(test::processUntil([&] { return hasRow(*s, QStringLiteral("inbox-thread-r1")); }));
        s->list()->click(QStringLiteral("inbox-thread-r1"), CardPart::open);
    }
    EXPECT_EQ(t.pushed, QStringList{kGeneralId + QStringLiteral("/r1")});
    // The location names x2, the newer of the two latest replies (5 minutes old against 9), and
    // not the root.
    EXPECT_EQ(t.went, QStringList{QStringLiteral("/conversations/") + kGeneralId + QStringLiteral("?message=x2")});

    // The more-replies button opens the thread too; the reply button pushes it with the composer.
    auto s = t.screen(800);
    ASSERT_TRUE(test::processUntil([&] { return hasRow(*s, QStringLiteral("inbox-thread-r1")); }));
    // Inline replies are off in this test, so the reply goes to the thread page at 800 px as well.
    s->list()->click(QStringLiteral("inbox-thread-r1"), CardPart::reply);
    EXPECT_EQ(t.pushed.last(), kGeneralId + QStringLiteral("/r1+focus"));
}

// From 760 px a card's reply opens under the card, one at a time; narrower, it opens the
// thread page and the open one is remembered until the window is wide again.
TEST(ThreadsInboxScreenTest, InlineRepliesOpenUnderTheirCardOneAtATime) {
    // Walks one screen through wide and narrow widths. inlineReply() is the widget that exists
    // now, inlineReplyRoot() the thread whose reply counts as open; in a narrow window the second
    // can be set while the first is null.
    Screen t;
    t.inlineReplies = true;
    // A third conversation, archived, for the thread r3; like the others it needs Bob's state row.
    t.d.org.exec(QStringLiteral("INSERT INTO conversations (id, org_id, kind, name, visibility, is_archived) VALUES "
                                "('archived', ?, 'channel', 'old', 'public', 1)"),
                 {kOrgId});
    t.d.org.exec(QStringLiteral("INSERT INTO conversation_state (conversation_id, org_id, user_id) VALUES "
                                "('archived', ?, ?)"),
                 {kOrgId, kBobId});
    // An otherwise ordinary thread whose root carries a deletion time, so only that can take its
    // reply away.
    QJsonObject deleted = richThread(QStringLiteral("r4"), QStringLiteral("gone"), 1, 0, true, 1, {});
    QJsonObject deletedRoot = deleted.value(QLatin1String("root")).toObject();
    deletedRoot.insert(QStringLiteral("deleted_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    deleted.insert(QStringLiteral("root"), deletedRoot);
    t.remote->pages.insert(
        QString(),
        QJsonObject{{QStringLiteral("threads"),
                     QJsonArray{richThread(QStringLiteral("r1"), QStringLiteral("One"), 1, 0, true, 1, {}),
                                richThread(QStringLiteral("r2"), QStringLiteral("Two"), 1, 0, true, 1, {}),
                                richThread(QStringLiteral("r3"), QStringLiteral("Old"), 1, 0, true, 1, {},
                                           QStringLiteral("archived")),
                                deleted}}});
    t.compose();
    auto *s = t.screen(1000);
    // r4 is the last thread of the page, so once its row exists the others are there too.
    ASSERT_TRUE(test::processUntil([&] { return hasRow(*s, QStringLiteral("inbox-thread-r4")); }));
    // No reply under a card of an archived conversation or of a deleted root.
    EXPECT_TRUE(s->list()->pointOf(QStringLiteral("inbox-thread-r1"), CardPart::reply));
    EXPECT_FALSE(s->list()->pointOf(QStringLiteral("inbox-thread-r3"), CardPart::reply));
    EXPECT_FALSE(s->list()->pointOf(QStringLiteral("inbox-thread-r4"), CardPart::reply));

    // The height with no reply open; it is compared again after the reply has been closed.
    const int closedHeight = s->list()->rectOfKey(QStringLiteral("inbox-thread-r1")).height();
    s->list()->click(QStringLiteral("inbox-thread-r1"), CardPart::reply);
    ASSERT_TRUE(s->inlineReply());
    EXPECT_EQ(s->inlineReply()->objectName(), QStringLiteral("inline-r1"));
    // The widget exists right after the click but is shown later, so its geometry is only worth
    // reading after this wait.
    ASSERT_TRUE(test::processUntil([&] { return s->inlineReply()->isVisible(); }));
    const QRect card = s->list()->rectOfKey(QStringLiteral("inbox-thread-r1"));
    EXPECT_GE(card.height(), closedHeight + 64) << "the card makes room for it";
    // geometry() is relative to the reply's parent widget, so this comparison relies on that
    // widget and rectOfKey() having the same origin.
    EXPECT_TRUE(card.contains(s->inlineReply()->geometry())) << "under its own card";
    EXPECT_TRUE(t.pushed.isEmpty());
    {
        // A reader finds the reply's field in the list, after the cards, as it shows under one.
        auto *field = s->inlineReply()->findChild<QLineEdit *>(QStringLiteral("inline-field"));
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(s->list());
        ASSERT_TRUE(list && field);
        // Searches the accessible tree depth first. It is a std::function because a plain lambda
        // cannot call itself by name, and the depth limit ends the search if the tree is deeper
        // than expected.
        std::function<QAccessibleInterface *(QAccessibleInterface *, int)> find =
            [&](QAccessibleInterface *node, int depth) -> QAccessibleInterface * {
            if (!node || depth > 6) return nullptr;
            if (node->object() == field) return node;
            for (int i = 0; i < node->childCount(); ++i)
                if (QAccessibleInterface *found = find(node->child(i), depth + 1)) return found;
            return nullptr;
        };
        QAccessibleInterface *read = find(list, 0);
        ASSERT_NE(read, nullptr) << "the reply's field is not in the reader's tree";
        EXPECT_EQ(read->text(QAccessible::Name), QStringLiteral("Reply in thread"));
        // Climbs from the field to the node of the widget that holds the reply. That node must be
        // a child of the list, so that walking up from the field leads back to it.
        QAccessibleInterface *holder = read->parent();
        while (holder && holder->object() != s->inlineReply()->parentWidget()) holder = holder->parent();
        ASSERT_TRUE(holder);
        EXPECT_EQ(holder->parent()->object(), s->list()) << "its way up leads through the list";
        // The way down must agree with the way up: the holder is the last child, after the rows.
        EXPECT_EQ(list->indexOfChild(holder), list->childCount() - 1);
        // childAt() takes screen coordinates, so the field's centre is mapped to global first. A
        // reader that looks up a point over the field must get the holder and not the card painted
        // behind it.
        const QPoint at = field->mapToGlobal(field->rect().center());
        EXPECT_EQ(list->childAt(at.x(), at.y()), holder);
    }

    // Opening another closes the first; its close control clears it.
    s->list()->click(QStringLiteral("inbox-thread-r2"), CardPart::reply);
    // r1 was open until this click. There is one remembered root and one widget, so r2 replaces
    // both.
    EXPECT_EQ(s->inlineReplyRoot(), QStringLiteral("r2"));
    ASSERT_TRUE(s->inlineReply());
    EXPECT_EQ(s->inlineReply()->objectName(), QStringLiteral("inline-r2"));
    // This is the close callback handed out with r2, the latest one made. It clears the widget and
    // the remembered root together, unlike narrowing the window.
    t.closeInline();
    EXPECT_FALSE(s->inlineReplyRoot());
    EXPECT_FALSE(s->inlineReply());
    // The room made for the reply is given back, so r1 is as high as before its reply was opened.
    EXPECT_EQ(s->list()->rectOfKey(QStringLiteral("inbox-thread-r1")).height(), closedHeight);

    // Narrow: none shown, the open one remembered.
    s->list()->click(QStringLiteral("inbox-thread-r1"), CardPart::reply);
    // 700 is below the 760 px limit. The reply does not have the focus, so no page is pushed and
    // only the root is kept.
    s->setWindowWidthOverride(700);
    EXPECT_FALSE(s->inlineReply());
    EXPECT_EQ(s->inlineReplyRoot(), QStringLiteral("r1"));
    // Widening makes a new widget for the remembered root; the earlier one is not brought back.
    s->setWindowWidthOverride(1000);
    ASSERT_TRUE(s->inlineReply());
    EXPECT_EQ(s->inlineReply()->objectName(), QStringLiteral("inline-r1"));
    // A reply in a narrow window opens the thread's page, the reply's one place: no composer
    // waits under a card meanwhile. Wide again, the page goes and the reply is under its card.
    s->setWindowWidthOverride(700);
    // r1 is still remembered at this point. Replying to r2 in the narrow window pushes r2's page
    // and forgets r1, so r1 does not return when the window widens.
    s->list()->click(QStringLiteral("inbox-thread-r2"), CardPart::reply);
    EXPECT_EQ(t.pushed, QStringList{kGeneralId + QStringLiteral("/r2+focus")});
    EXPECT_FALSE(s->inlineReplyRoot());
    ASSERT_EQ(t.pages.size(), 1);
    s->setWindowWidthOverride(1000);
    // Made once the page is gone, its composer's draft saved: the reply reads all of it back.
    EXPECT_FALSE(s->inlineReply());
    // A plain processEvents() does not normally run deferred deletions, so they are sent
    // explicitly. The page's destruction is what lets the inline reply be made, hence null before
    // this call and set after it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(t.pages.front()) << "the page is put away";
    ASSERT_TRUE(s->inlineReply());
    EXPECT_EQ(s->inlineReply()->objectName(), QStringLiteral("inline-r2"));
    // One entry for each widget made: r1 clicked, r2 clicked, r1 clicked again after the close, r1
    // once the window was wide again, r2 after its page went. An extra or missing rebuild would
    // show here.
    EXPECT_EQ(t.madeInline, (QStringList{"r1", "r2", "r1", "r1", "r2"}));

    // A reply being typed in (the keys in it) goes on on the thread's page as the window narrows,
    // focused; wide again, it is back under its card.
    s->window()->show();
    // A widget reports focus only in the active window, so the window is activated before the
    // field asks for it.
    QApplication::setActiveWindow(s->window());
    // Any focused widget inside the reply will do; this one is added by the test as a child of the
    // reply.
    auto *field = new QLineEdit(s->inlineReply());
    field->show();
    field->setFocus();
    ASSERT_TRUE(test::processUntil([&] { return field->hasFocus(); }));
    // Cleared so that the next check sees only what narrowing the window pushes.
    t.pushed.clear();
    // The same narrowing as before, but now the keys are in the reply, so the page is pushed at
    // once with the focus flag and the reply is not just remembered.
    s->setWindowWidthOverride(700);
    EXPECT_EQ(t.pushed, QStringList{kGeneralId + QStringLiteral("/r2+focus")});
    EXPECT_FALSE(s->inlineReply());
    s->setWindowWidthOverride(1000);
    // Again the page has to be destroyed before the reply can come back under its card.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(s->inlineReply());
    EXPECT_EQ(s->inlineReply()->objectName(), QStringLiteral("inline-r2"));
}

// Left, the inbox is let go; the next visit asks the backend again and shows a thread followed
// meanwhile. New activity shows over the empty view too.
TEST(ThreadsInboxScreenTest, LeavingLetsTheInboxGoAndNewActivityShowsOverTheEmptyView) {
    Screen t;
    // A valid answer with no threads and no next page, which leads to the empty view.
    t.remote->pages.insert(QString(), page({}, QJsonValue()));
    t.compose();
    auto s = t.screen(600);
    // The view is there from the start and only hidden, so it can be looked up once and then
    // waited for.
    auto *empty = s->findChild<QWidget *>(QStringLiteral("threads-inbox-empty"));
    ASSERT_TRUE(test::processUntil([&] { return empty->isVisible(); }));
    // A followed thread gets an unread reply after the load: "New activity" over the empty view.
    t.d.message(QStringLiteral("fresh"), 1000);
    // Written straight into the database after the load. The remote's page still lacks this
    // thread, so the screen can only announce it with the button and has no card to show.
    t.d.state(QStringLiteral("fresh"), true, 1);
    auto *activity = s->findChild<QPushButton *>(QStringLiteral("threads-new-activity"));
    ASSERT_TRUE(test::processUntil([&] { return activity->isVisible(); }));
    EXPECT_TRUE(empty->isVisible());
    // A live switch of language writes it anew, measured for its text and centred again.
    auto *scope = const_cast<L10nScope *>(L10nScope::of(s));
    // Kept so the loop can end on it: the text changes to Serbian and back, which tests the
    // button's size for two different texts.
    const ResolvedLocale english = scope->resolvedLocale();
    for (const ResolvedLocale &locale :
         {ResolvedLocale{AppLanguage::serbianCyrillic, appLanguage::locale(AppLanguage::serbianCyrillic)}, english}) {
        scope->setResolvedLocale(locale);
        // The wanted text is read from the scope after the switch, so no translation is spelled
        // out here.
        const QString wanted = QStringLiteral("↑ ") + AppFormats::of(s).l10n().threadsInboxNewActivity();
        EXPECT_TRUE(test::processUntil([&] { return activity->text() == wanted; })) << activity->text().toStdString();
        // A button that kept its old width could cut off the new text.
        EXPECT_GE(activity->width(), activity->sizeHint().width());
        // Direct children only, so that a stacked widget deeper inside the screen is not taken for
        // the main one.
        const auto *stack = s->findChild<QStackedWidget *>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(stack, nullptr);
        // Centres are whole pixels, so an even and an odd width can differ by one even when the
        // button is centred.
        EXPECT_LE(std::abs(activity->geometry().center().x() - stack->geometry().center().x()), 1);
    }

    // Hiding the screen counts as leaving it. The provider disappears some time later, so the test
    // waits until the container no longer has it.
    s->hide();
    ASSERT_TRUE(test::processUntil([&] { return !t.container->exists(threadInboxProvider); }));
    // Counted once the inbox is gone, so the check below shows that coming back costs exactly one
    // request.
    const qsizetype asked = t.remote->asked.size();
    // From here on the backend knows the followed thread too, so the new load can bring it as a
    // card.
    t.remote->pages.insert(QString(), page({QStringLiteral("fresh")}, QJsonValue()));
    s->show();
    ASSERT_TRUE(test::processUntil([&] { return hasRow(*s, QStringLiteral("inbox-thread-fresh")); }));
    EXPECT_EQ(t.remote->asked.size(), asked + 1);
    // The fresh load already contains the activity, so there is nothing left to announce.
    EXPECT_FALSE(activity->isVisible());
}

TEST(ThreadsInboxScreenTest, MarkAllReadIsOfferedOnlyWithThreadsAndQueuesOneEntry) {
    // No page is set here, so the remote answers with an empty object, and the inbox must treat
    // that as having no threads.
    Screen empty;
    empty.compose();
    auto none = empty.screen(600);
    auto *markAll = none->findChild<QToolButton *>(QStringLiteral("threads-mark-all-read"));
    ASSERT_NE(markAll, nullptr);
    ASSERT_TRUE(test::processUntil([&] {
        auto *view = none->findChild<QWidget *>(QStringLiteral("threads-inbox-empty"));
        return view && view->isVisible();
    }));
    // Read only after the empty view is visible, so it shows the settled state and not the one
    // during loading.
    EXPECT_FALSE(markAll->isEnabled());
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    // Saving an image does not create folders, so the folder must exist first.
    QDir().mkpath(dir);
    EXPECT_TRUE(none->window()->grab().save(dir + QStringLiteral("/threads_inbox_empty.png")));

    Screen t;
    // Two threads with 2 unread each, so 4 unread are stored before the click.
    t.remote->pages.insert(QString(), page({QStringLiteral("a"), QStringLiteral("b")}, QJsonValue()));
    t.compose();
    auto s = t.screen(600);
    auto *button = s->findChild<QToolButton *>(QStringLiteral("threads-mark-all-read"));
    // The button becomes enabled once threads have arrived; a click on a disabled button would do
    // nothing.
    ASSERT_TRUE(test::processUntil([&] { return button->isEnabled(); }));
    button->click();
    // One entry covers the whole inbox: two threads still give a count of 1.
    ASSERT_TRUE(test::processUntil([&] { return t.d.outboxCount(QStringLiteral("markAllThreadsRead")) == 1; }));
    // The stored counts drop from 4 to 0 at once on the device, without waiting for the entry to
    // be sent.
    EXPECT_EQ(t.d.org.count(QStringLiteral("SELECT sum(unread_count) FROM thread_state")), 0);
}

TEST(ThreadsInboxScreenTest, CardMenuAndFooter) {
    Screen t;
    // The two differ in each point the menu looks at: one is a DM, unfollowed, with 3 unread; the
    // other a channel thread, followed and read.
    QJsonArray threads{richThread(QStringLiteral("dm-root"), QStringLiteral("In a DM"), 3, 0, false, 0, {}, kDmId),
                       richThread(QStringLiteral("ch-root"), QStringLiteral("In a channel"), 0, 0, true, 0, {})};
    // "p2" is both the cursor handed to the screen and the key that the remote looks up, so the
    // two must match.
    t.remote->pages.insert(QString(), QJsonObject{{QStringLiteral("threads"), threads}, {QStringLiteral("next"), "p2"}});
    t.remote->failing.insert(QStringLiteral("p2"));
    t.compose();
    auto s = t.screen(600);
    // The end of the list is built, the next page is asked for and fails: the footer offers a retry.
    ASSERT_TRUE(test::processUntil([&] { return hasRow(*s, QStringLiteral("threads-load-more-failed")); }));
    const InboxRow *dm = s->list()->listModel()->rowAt(s->list()->listModel()->indexOfKey("inbox-thread-dm-root"));
    ASSERT_NE(dm, nullptr);
    // The thread's JSON does not tell what kind of conversation it is in, so this has to come from
    // the stored conversation, whose kind is 'dm'.
    EXPECT_TRUE(dm->isDm);
    // Not followed, 3 unread, no mention: no marker, but the menu offers to mark read.
    using A = ThreadsInboxScreen::CardAction;
    // The order is checked too, as it is the order of the menu. An unfollowed thread offers to
    // follow, and its 3 unread add the second action.
    EXPECT_EQ(s->cardActions(*dm), (QList<A>{A::follow, A::markRead, A::openInConversation}));
    s->runCardAction(*dm, A::openInConversation);
    // This thread has no replies, and the location points at its root message.
    EXPECT_EQ(t.went.last(), QStringLiteral("/conversations/") + kDmId + QStringLiteral("?message=dm-root"));
    // Following works without a connection: it leaves an entry in the outbox.
    s->runCardAction(*dm, A::follow);
    ASSERT_TRUE(test::processUntil([&] { return t.d.outboxCount(QStringLiteral("setThreadFollow")) == 1; }));

    // Both are needed before the retry: the cursor must stop failing, and it must have a page to
    // return.
    t.remote->failing.clear();
    // ch-root is already on the first page, so this page repeats one thread and brings one new
    // one.
    t.remote->pages.insert(QStringLiteral("p2"), page({QStringLiteral("ch-root"), QStringLiteral("late")}, QString()));
    s->list()->click(QStringLiteral("threads-load-more-failed"), CardPart::retry);
    ASSERT_TRUE(test::processUntil([&] { return hasRow(*s, QStringLiteral("inbox-thread-late")); }));
    EXPECT_FALSE(hasRow(*s, QStringLiteral("threads-load-more-failed")));
    EXPECT_FALSE(hasRow(*s, QStringLiteral("threads-loading-more")));
    // Two cards and two more make three, because ch-root is not shown twice; the count also leaves
    // no room for a footer row.
    EXPECT_EQ(s->list()->listModel()->rowCount(), 3);
}

// A reader finds each card as a row whose press opens the thread, with the card's menu, its
// more-replies and its reply as buttons inside it, and the failed footer as a row whose press
// tries again; each does what its click does, and the card's keys reach the same.
TEST(ThreadsInboxScreenTest, ACardsPaintedButtonsAreItsRowsAccessibleChildrenAndPressAsTheirClicks) {
    Screen t;
    // Three replies of which two are shown, which leaves the "1 more reply" button: 3 - 2 = 1.
    QJsonArray threads{richThread(QStringLiteral("r1"), QStringLiteral("Root"), 1, 0, true, 3,
                                  QJsonArray{reply(QStringLiteral("x1"), QStringLiteral("r1"), kAliceId, QStringLiteral("one"), 9),
                                             reply(QStringLiteral("x2"), QStringLiteral("r1"), kAliceId, QStringLiteral("two"), 5)})};
    t.remote->pages.insert(QString(), QJsonObject{{QStringLiteral("threads"), threads}, {QStringLiteral("next"), "p2"}});
    t.remote->failing.insert(QStringLiteral("p2"));
    t.compose();
    auto s = t.screen(800);
    InboxListView *list = s->list();
    ASSERT_TRUE(test::processUntil([&] { return hasRow(*s, QStringLiteral("threads-load-more-failed")); }));
    // Lets pending layout and model events finish, so the rows are read in their final places.
    test::drainEvents();
    const QList<test::ReadRow> rows = test::readRows(list);
    // The card and the failed footer; neither the card's buttons nor anything else may count as a
    // row of its own.
    ASSERT_EQ(rows.size(), 2);
    // One expected row: the row's own actions, and its buttons written as "name: action".
    struct Case {
        const char *what;
        QStringList rowActions;
        QStringList buttons;
    };
    // The buttons stand in a fixed order, options, more replies, reply, and the presses below pick
    // them by that index.
    const std::vector<Case> cases{
        {"a card", {QAccessibleActionInterface::pressAction()}, {"Thread options: ShowMenu", "1 more reply: Press", "Reply: Press"}},
        {"the failed footer", {QAccessibleActionInterface::pressAction()}, {}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(rows[qsizetype(i)].actions, cases[i].rowActions);
        EXPECT_EQ(test::buttonsSaid(rows[qsizetype(i)]), cases[i].buttons);
        // A reader that outlines a button must draw it within its card, so each rectangle has to
        // lie inside the row's.
        for (const test::ReadButton &b : rows[qsizetype(i)].buttons)
            EXPECT_TRUE(rows[qsizetype(i)].node->rect().contains(b.node->rect())) << b.name.toStdString();
    }
    EXPECT_TRUE(rows[0].name.contains(QStringLiteral("Root"))) << rows[0].name.toStdString();
    EXPECT_EQ(rows[1].name, QStringLiteral("Couldn't load more threads. Try again"));

    // The card's press and its more-replies open the thread; its reply opens it to write.
    const QString opened = kGeneralId + QStringLiteral("/r1");
    // Inline replies are off, so the reply button also ends in a pushed page, told apart by
    // "+focus".
    const std::vector<std::pair<QAccessibleInterface *, QString>> presses{
        {rows[0].node, opened}, {rows[0].buttons[1].node, opened}, {rows[0].buttons[2].node, opened + QStringLiteral("+focus")}};
    for (const auto &[node, pushed] : presses) {
        // The first two presses push the same text, so only a growing list proves that the second
        // one did something.
        const qsizetype before = t.pushed.size();
        node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        ASSERT_TRUE(test::processUntil([&] { return t.pushed.size() > before; }));
        EXPECT_EQ(t.pushed.last(), pushed);
    }
    const auto openMenu = [&] { return test::activeMenuOf(s); };
    // Its menu opens below the button, wherever the pointer is; so does the card's menu key.
    QAccessibleInterface *options = test::readRows(list)[0].buttons[0].node;
    // Taken before the menu opens, as the place the menu is compared with.
    const QRect at = options->rect();
    // Moves the pointer to the lower left corner of the list, away from the button, so a menu that
    // opened at the pointer would fail the check on its position.
    QCursor::setPos(list->mapToGlobal(QPoint(2, list->height() - 2)));
    options->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    QMenu *menu = nullptr;
    ASSERT_TRUE(test::processUntil([&] { return (menu = openMenu()) != nullptr; }));
    EXPECT_EQ(menu->objectName(), QStringLiteral("inbox-menu-r1"));
    // bottom() is the last pixel row inside the button, so a menu right below it already differs
    // by one; two are allowed.
    EXPECT_LE(std::abs(menu->geometry().top() - at.bottom()), 2) << menu->geometry().top() << " vs " << at.bottom();
    menu->close();
    // Waits until the first menu is gone, or the next search could find it again and pass without
    // a new one.
    ASSERT_TRUE(test::processUntil([&] { return test::shownMenuOf(s) == nullptr; }));
    list->setFocus();
    // The keys act on the current row, so the card has to be made current first.
    list->setCurrentIndex(list->model()->index(0, 0));
    // Shift+F10 is the usual keyboard way to a context menu.
    QKeyEvent menuKey(QEvent::KeyPress, Qt::Key_F10, Qt::ShiftModifier);
    QCoreApplication::sendEvent(list, &menuKey);
    ASSERT_TRUE(test::processUntil([&] { return (menu = openMenu()) != nullptr; }));
    EXPECT_EQ(menu->objectName(), QStringLiteral("inbox-menu-r1"));
    menu->close();
    ASSERT_TRUE(test::processUntil([&] { return test::shownMenuOf(s) == nullptr; }));
    const qsizetype before = t.pushed.size();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(list, &enter);
    // sendEvent() delivers the key before it returns, so the push can be checked without waiting.
    ASSERT_EQ(t.pushed.size(), before + 1);
    EXPECT_EQ(t.pushed.last(), opened);

    // The footer's press loads the next page again.
    t.remote->failing.clear();
    t.remote->pages.insert(QStringLiteral("p2"), page({QStringLiteral("late")}, QString()));
    // The rows are read again for this press, after all that has happened in the list since the
    // first reading.
    test::readRows(list)[1].node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(test::processUntil([&] { return hasRow(*s, QStringLiteral("inbox-thread-late")); }));
}

// Counts the pixels of a region that differ from its corner.
int inked(const QImage &shot, const QRect &region) {
    const QRgb background = shot.pixel(region.topLeft());
    int n = 0;
    for (int x = region.left(); x < region.right(); x += 2) {
        for (int y = region.top(); y < region.bottom(); y += 2) n += shot.pixel(x, y) != background;
    }
    return n;
}

// Besides saving the pictures, checks that the parts of the window really are painted and that
// card layouts are cached.
TEST(ThreadsGallery, RendersTheInboxAndTheSmallThreadViews) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    // Each theme gets its own Screen, so the unread count changed further down does not carry over
    // to the second picture.
    for (const bool dark : {false, true}) {
        Screen t;
        // One card for each look: unread with a mention, mentions without unread, and nothing new.
        QJsonArray threads{
            richThread(QStringLiteral("mention"), QStringLiteral("Can you look at the **release notes** before Friday?"),
                       4, 1, true, 5,
                       QJsonArray{reply(QStringLiteral("m1"), QStringLiteral("mention"), QStringLiteral("carol"),
                                        QStringLiteral("I added the migration section."), 30),
                                  reply(QStringLiteral("m2"), QStringLiteral("mention"), kAliceId,
                                        QStringLiteral("@Bob this one needs your eyes too"), 4)}),
            richThread(QStringLiteral("dot"), QStringLiteral("Lunch order for the offsite"), 0, 2, true, 1,
                       QJsonArray{reply(QStringLiteral("d1"), QStringLiteral("dot"), QStringLiteral("carol"),
                                        QStringLiteral("Two vegetarian, one vegan please"), 50)}),
            richThread(QStringLiteral("quiet"), QStringLiteral("Deploy checklist for the new region"), 0, 0, true, 0,
                       {}, kDmId)};
        // The next page fails on purpose, so that the failed footer is in the picture.
        t.remote->pages.insert(QString(),
                               QJsonObject{{QStringLiteral("threads"), threads}, {QStringLiteral("next"), "more"}});
        t.remote->failing.insert(QStringLiteral("more"));
        t.compose();

        // Declared after `t`, so the window and the inbox in it are destroyed before the container
        // they read from.
        QWidget window;
        L10nScope::install(&window, {});
        AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
        window.setAutoFillBackground(true);
        auto *row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        // Left empty, as nothing is clicked here.
        InboxNavigation nav;
        auto *screen = new ThreadsInboxScreen(*t.container, true, nav, &window);
        // The inbox gets only part of the 1000 px window beside the small views, so its width is
        // set by hand.
        screen->setWindowWidthOverride(600);
        row->addWidget(screen, 3);

        // The small views beside it: summary rows, the follow button, the chip, the failed view.
        auto *side = new QWidget(&window);
        auto *column = new QVBoxLayout(side);
        auto *follow = new ThreadFollowButton(*t.container, kGeneralId, QStringLiteral("mention"), side);
        column->addWidget(follow, 0, Qt::AlignLeft);
        auto *chip = new InThreadChip(side);
        column->addWidget(chip, 0, Qt::AlignLeft);
        // Paints summary rows under each other without a list around them.
        struct SummaryCanvas : QWidget {
            std::vector<ThreadSummary> rows;
            MemberProfiles members;
            using QWidget::QWidget;
            void paintEvent(QPaintEvent *) override {
                QPainter p(this);
                int y = 0;
                for (const ThreadSummary &s : rows) {
                    // Measured with the same width and font that it is painted with, so the rows
                    // do not overlap; 8 px stay free between them.
                    const int h = threadSummaryHeight(s, width(), font());
                    paintThreadSummary(p, QRect(0, y, width(), h), s, members, AppFormats::of(this), *AppTheme::of(this));
                    y += h + 8;
                }
            }
        };
        auto *summaries = new SummaryCanvas(side);
        summaries->setMinimumHeight(140);
        column->addWidget(summaries);
        column->addWidget(new ThreadsLoadFailedView([] {}, side), 1);
        row->addWidget(side, 2);
        window.resize(1000, 760);
        window.show();

        const AppFormats formats = AppFormats::of(&window);
        // A negative `minutesAgo` leaves the time of the last reply unset.
        auto root = [](std::optional<qint64> count, QStringList repliers, int minutesAgo) {
            Message m;
            m.id = QStringLiteral("s");
            m.replyCount = count;
            m.replyUserIds = repliers;
            if (minutesAgo >= 0) m.lastReplyAt = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
            return m;
        };
        // Unread replies and a mention, which give the number 4 as badge and the mention mark.
        ThreadState mentioned = blankThreadState(QStringLiteral("s"), kGeneralId);
        mentioned.unread = 4;
        mentioned.mentions = 1;
        // Followed and read an hour ago, while the root below had a reply 10 minutes ago: no
        // unread count, but something newer than the last reading, so a dot.
        ThreadState readBefore = blankThreadState(QStringLiteral("s"), kGeneralId);
        readBefore.following = true;
        readBefore.lastReadAt = local_db::toMicros(QDateTime::currentDateTimeUtc().addSecs(-3600));
        auto me = [] { return std::optional<QString>(kBobId); };
        summaries->members = t.container->read(conversations::conversationMembersProvider);
        summaries->rows = {threadSummaryOf(formats, root(5, {kAliceId, QStringLiteral("carol"), kBobId}, 3), mentioned, me),
                           threadSummaryOf(formats, root(2, {QStringLiteral("carol")}, 10), readBefore, me),
                           threadSummaryOf(formats, root(1, {}, -1), std::nullopt, me)};
        EXPECT_EQ(summaries->rows[0].badge.count, 4);
        EXPECT_TRUE(summaries->rows[0].mentioned);
        EXPECT_TRUE(summaries->rows[1].badge.dot);
        // With no thread state and no reply time, only the number of replies is left, in the
        // singular.
        EXPECT_EQ(summaries->rows[2].text, QStringLiteral("1 reply"));

        ASSERT_TRUE(test::processUntil([&] { return hasRow(*screen, QStringLiteral("threads-load-more-failed")); }));
        // The button starts from the same stored state as the inbox, so it says this once the
        // loaded thread, which is followed, has been stored.
        ASSERT_TRUE(test::processUntil([&] { return follow->text() == QStringLiteral("Following"); }));
        // A new reply in a followed thread after loading: "New activity" floats over the list.
        t.d.org.exec(QStringLiteral("UPDATE thread_state SET unread_count = 5 WHERE root_id = 'mention'"));
        // The stored count has just gone from 4 to 5 behind the screen's back, which is what makes
        // the button appear.
        auto *newActivity = screen->findChild<QPushButton *>(QStringLiteral("threads-new-activity"));
        ASSERT_TRUE(test::processUntil([&] { return newActivity->isVisible(); }));
        // Gives the newly shown button a chance to be laid out and painted before the picture is
        // taken.
        QCoreApplication::processEvents();
        const QImage shot = window.grab().toImage();
        const QString name = QStringLiteral("%1/threads_inbox_%2.png").arg(dir, dark ? "dark" : "light");
        EXPECT_TRUE(shot.save(name)) << name.toStdString();

        InboxListView *list = screen->list();
        // rectOfKey() counts from the list's viewport and the picture from the window, so the
        // rectangles are moved by this offset. Using them as image positions also needs one image
        // pixel per widget pixel.
        const QPoint origin = list->viewport()->mapTo(&window, QPoint(0, 0));
        for (const char *key : {"inbox-thread-mention", "inbox-thread-dot", "threads-load-more-failed"}) {
            const QRect r = list->rectOfKey(QString::fromLatin1(key)).translated(origin);
            ASSERT_FALSE(r.isEmpty()) << key;
            // Drawn in by 14 and 8 px, so that the corner taken as background lies inside the card
            // and not on its edge.
            EXPECT_GT(inked(shot, r.adjusted(14, 8, -14, -8)), 40) << key;
        }
        // The mention card is tinted unlike the plain one.
        const QRect mentionCard = list->rectOfKey(QStringLiteral("inbox-thread-mention")).translated(origin);
        const QRect quietCard = list->rectOfKey(QStringLiteral("inbox-thread-quiet")).translated(origin);
        // The same spot in both cards, near the lower left corner, so the difference comes from
        // the card's background.
        EXPECT_NE(shot.pixel(mentionCard.left() + 20, mentionCard.bottom() - 12),
                  shot.pixel(quietCard.left() + 20, quietCard.bottom() - 12));
        EXPECT_GT(inked(shot, QRect(chip->mapTo(&window, QPoint(0, 0)), chip->size())), 10);
        // A repaint reuses the cached card layouts.
        const int layouts = list->cardDelegate()->layouts();
        list->viewport()->repaint();
        EXPECT_EQ(list->cardDelegate()->layouts(), layouts);
    }
}

}  // namespace
}  // namespace vantery::threads

namespace vantery::threads {
namespace {

using namespace test_support;

// The thread line under a root, over the stored thread state: the cases of the summary row
// as one table, checked on the painted parts the timeline hit-tests and on its menu.
TEST(ThreadSummaryRowTest, EachStateGivesItsBadgeTintAndMenu) {
    Screen t;
    t.compose();
    auto db = t.d.org.db;
    conversations::Members members = t.container->read(conversations::conversationMembersProvider);
    // A second container without the thread repository or an inbox, so the states it gives can
    // only come from the stored rows.
    ProviderContainer c(std::vector<ProviderOverride>{
        local_db::localDataUserIdProvider.overrideWithValue(std::optional<QString>(kBobId)),
        local_db::localDataCurrentOrgIdProvider.overrideWithValue(std::optional<QString>(kOrgId)),
        currentUserIdProvider.overrideWithValue(std::optional<QString>(kBobId)),
        local_db::orgDbProvider.overrideWith([db](Ref &, const QString &) { return db; }),
        conversations::conversationMembersProvider.overrideWithValue(members),
    });
    QWidget host;
    L10nScope::install(&host, {});
    const AppFormats formats = AppFormats::of(&host);
    const qint64 now = local_db::toMicros(QDateTime::currentDateTimeUtc());
    // One row of the table: the root and its stored state first, then what the summary must show.
    // An empty `text` means that the exact wording is not checked, because it contains a relative
    // time.
    struct Case {
        const char *root;
        std::optional<qint64> replies;
        QStringList repliers;
        bool lastReply;
        bool stored;
        bool following;
        qint64 unread;
        qint64 mentions;
        bool readBefore;
        QString badge;  // "", "dot" or the count
        bool tinted;
        QList<ThreadMenuAction> menu;
        QString text;
    };
    // "dot" and "mine-last" differ only in the order of the repliers: with Bob first, the latest
    // reply is his own and gives no dot. "counts" shows its number although the thread is not
    // followed. "mentions-only" has no badge, yet it is tinted and can be marked read.
    const QList<Case> cases{
        {"none", 2, {kAliceId}, false, false, false, 0, 0, false, "", false, {ThreadMenuAction::follow}, "2 replies"},
        {"dot", 3, {kAliceId, kBobId}, true, true, true, 0, 0, true, "dot", false, {ThreadMenuAction::unfollow}, ""},
        {"mine-last", 3, {kBobId, kAliceId}, true, true, true, 0, 0, true, "", false, {ThreadMenuAction::unfollow}, ""},
        {"counts", 5, {kAliceId}, false, true, false, 4, 1, false, "4", true,
         {ThreadMenuAction::follow, ThreadMenuAction::markRead}, "5 replies"},
        {"mentions-only", 2, {kAliceId}, true, true, true, 0, 2, false, "", true,
         {ThreadMenuAction::unfollow, ThreadMenuAction::markRead}, ""},
        {"one", 1, {kAliceId}, false, false, false, 0, 0, false, "", false, {ThreadMenuAction::follow}, "1 reply"},
        {"forum", 4, {}, false, false, false, 0, 0, false, "", false, {ThreadMenuAction::follow}, "4 replies"},
    };
    // One source serves all cases, so the change checked at the end is watched among several shown
    // roots.
    ThreadSummaryRows rows(c);
    timeline::RowContentEnv env;
    env.formats = &formats;
    env.threadOpener = true;
    // Held here because `env` only takes a raw pointer to the theme.
    const ThemePtr theme = AppTheme::light();
    env.theme = theme.get();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.root);
        const QString id = QString::fromLatin1(k.root);
        // The other cases get no row at all, which is not the same as a row with zeros. The read
        // time is in microseconds: 3'600'000'000 is one hour, well before the reply of a minute
        // ago.
        if (k.stored) {
            t.d.state(id, k.following, k.unread, k.mentions,
                      k.readBefore ? std::optional<qint64>(now - 3'600'000'000LL) : std::nullopt);
        }
        Message root;
        root.id = id;
        root.conversationId = kGeneralId;
        root.replyCount = k.replies;
        root.replyUserIds = k.repliers;
        if (k.lastReply) root.lastReplyAt = QDateTime::currentDateTimeUtc().addSecs(-60);
        // A stored state arrives some time after the insert; without this wait the summary could
        // be built as if there were none.
        ASSERT_TRUE(test::processUntil([&] { return myThreadState(c, kGeneralId, id).has_value() == k.stored; }));
        const auto contents = rows.contentsFor(root, 600, env);
        ASSERT_EQ(contents.size(), 1u);
        // The parts are what a click can hit, so their keys show which controls and markers the
        // painted summary has.
        QSet<QString> keys;
        for (const auto &part : contents[0]->parts()) keys.insert(part.key);
        EXPECT_TRUE(keys.contains("thread-" + id));
        EXPECT_TRUE(keys.contains("thread-menu-" + id));
        EXPECT_EQ(keys.contains("thread-unread-dot-" + id), k.badge == "dot");
        // The number and the dot have different keys, so a thread can be checked to have one and
        // not the other.
        EXPECT_EQ(keys.contains("thread-new-" + id), !k.badge.isEmpty() && k.badge != "dot");
        EXPECT_EQ(keys.contains("thread-mention-" + id), k.tinted);
        const ThreadSummary s = rows.summaryOf(root, formats);
        if (!k.text.isEmpty()) {
            EXPECT_EQ(s.text, k.text);
        }
        if (k.lastReply) {
            EXPECT_TRUE(s.text.startsWith(QString::number(*k.replies) + " replies · Last reply ")) << s.text.toStdString();
        }
        if (k.badge != "dot" && !k.badge.isEmpty()) {
            EXPECT_EQ(s.badge.count, k.badge.toLongLong());
        }
        EXPECT_EQ(s.repliers, k.repliers);
        // The menu is decided by the state alone; neither the replies nor the badge are passed in.
        EXPECT_EQ(threadMenuActions(myThreadState(c, kGeneralId, id)), k.menu);
        if (id == QLatin1String("counts")) {
            // Its menu opens below its button however it is pressed, not where the pointer is.
            const QRect button(host.mapToGlobal(QPoint(200, 100)), QSize(28, 28));
            contents[0]->activateAt("thread-menu-" + id, &host, button);
            // Guarded, as the menu may be deleted once it closes.
            QPointer<QMenu> menu = host.findChild<QMenu *>("thread-menu-" + id);
            ASSERT_TRUE(menu);
            ASSERT_TRUE(test::processUntil([&] { return menu->isVisible(); }));
            // bottomLeft() is still inside the button, so one pixel further down is the first
            // place below it: for a top of 100 that is 100 + 27 + 1 = 128.
            EXPECT_EQ(menu->pos(), button.bottomLeft() + QPoint(0, 1));
            menu->close();
        }
        // The mention tint is painted; the plain line leaves the background alone.
        QImage canvas(QSize(int(contents[0]->size().width()) + 2, int(contents[0]->size().height()) + 2),
                      QImage::Format_ARGB32);
        // A new QImage has undefined pixels, so it is filled before the background can be
        // compared.
        canvas.fill(Qt::white);
        {
            // The painter ends with this block, so the painting is finished before a pixel is
            // read.
            QPainter p(&canvas);
            contents[0]->paint(p, QRectF(QPointF(0, 0), contents[0]->size()), {});
        }
        // Three pixels from the left edge at half height, where only the tint is expected to
        // change the white.
        EXPECT_EQ(canvas.pixel(3, int(contents[0]->size().height() / 2)) != QColor(Qt::white).rgb(), k.tinted);
    }
    // No thread opener (inside a thread) or no replies: no line.
    Message plain;
    plain.id = QStringLiteral("plain");
    plain.conversationId = kGeneralId;
    // No reply count is set, so the opener alone is not enough.
    EXPECT_TRUE(rows.contentsFor(plain, 600, env).empty());
    plain.replyCount = 2;
    env.threadOpener = false;
    // Now there are replies but no opener, so each of the two conditions is seen to matter by
    // itself.
    EXPECT_TRUE(rows.contentsFor(plain, 600, env).empty());
    // A change of a shown root's state asks for that row only.
    QStringList changed;
    // Connected only after the table has run, so the signals from building the rows are not
    // counted.
    QObject::connect(&rows, &timeline::RowContentSource::changed, &rows, [&](const QString &root) { changed << root; });
    t.d.org.exec(QStringLiteral("UPDATE thread_state SET unread_count = 7 WHERE root_id = 'counts'"));
    // Goes from 4 to 7 unread. Waiting for "counts" first gives a signal for "dot" the same chance
    // to arrive before its absence is checked.
    ASSERT_TRUE(test::processUntil([&] { return changed.contains(QStringLiteral("counts")); }));
    EXPECT_FALSE(changed.contains(QStringLiteral("dot")));
}

}  // namespace
}  // namespace vantery::threads
