// The agent access screens: the create-token dialog (implied scopes locked, the sensitive
// warning, what blocks a create, limits only where they apply, the secret copied only through
// the secret clipboard, covered while the window is hidden and gone once the dialog closes),
// the token tiles' badges and owners, the call tiles' results, the entry's status line, and
// pictures of each screen in light and dark.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include "tests/support/task_helpers.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/models/profiles/deleted_user.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/outlined_text_field.h"
#include "vantery/features/agents/access/application/token_clipboard.h"
#include "vantery/features/agents/access/presentation/agent_access_pages.h"
#include "vantery/features/agents/access/presentation/agent_access_views.h"
#include "vantery/features/agents/access/presentation/create_agent_token_dialog.h"
#include "vantery/features/agents/access/tests/agent_access_fake.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::agents {
namespace {

// Builds the agent access widgets on a real window, finds their parts by object name, presses them
// and checks what is shown and what reaches the fake repository. Screens holds the shared set-up:
// provider overrides, a locale, and a clock fixed at kNow so that expiry texts do not depend on
// the day of the run. A press travels from the widget through the container to the fake, which
// records drafts and counts reads, while secret copies end in RecordingClipboard. Where a load or
// a create is pending, the tests wait for the widget or state it produces before looking at the
// rest.
const qint64 kNow = 1'768'000'000'000'000LL;  // the fixture's clock

// Takes the place of the secret clipboard and keeps what was copied. With works set to false it
// records nothing and reports failure, which lets a test see what the dialog does then. Nothing in
// copy() suspends, so the text is recorded by the time the call returns.
struct RecordingClipboard : TokenClipboard {
    QStringList copied;
    bool works = true;
    QCoro::Task<bool> copy(QString secret) override {
        if (works) copied << secret;
        co_return works;
    }
};

// The order of the members matters: they are destroyed from the last to the first, so the window
// and its child widgets go before the container they were built on, and the fakes go last.
struct Screens {
    std::shared_ptr<FakeAgentAccess> fake = std::make_shared<FakeAgentAccess>();
    std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
    std::unique_ptr<ProviderContainer> container;
    QWidget window;

    explicit Screens(OrgRole role = OrgRole::owner) {
        // The overrides are moved into the container when it is created, so each of them has to be
        // in this list before that point.
        std::vector<ProviderOverride> o;
        o.push_back(connectivityProvider.overrideWithValue(ConnectivityState::online));
        OrgMembership m;
        m.orgId = QStringLiteral("org");
        m.name = QStringLiteral("Harbour");
        m.role = role;
        o.push_back(currentOrgProvider.overrideWithValue(std::optional<OrgMembership>(m)));
        o.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("org"))));
        o.push_back(agentAccessRepositoryProvider.overrideWithValue(std::shared_ptr<AgentAccessRepository>(fake)));
        o.push_back(tokenClipboardProvider.overrideWithValue(std::shared_ptr<TokenClipboard>(clipboard)));
        o.push_back(agentApiUrlProvider.overrideWithValue(QStringLiteral("https://api.example.test/functions/v1/agent-api")));
        // The second channel has no name, which gives the tests a label to check for that case.
        o.push_back(agentTokenChannelChoicesProvider.overrideWithValue(
            QList<AgentChannelChoice>{{QStringLiteral("c1"), QStringLiteral("general")}, {QStringLiteral("c2"), std::nullopt}}));
        o.push_back(orgMembersProvider.overrideWith([](Ref &, const QString &) {
            auto members = std::make_shared<OrgMembersController>();
            return members;
        }));
        o.push_back(agentTokenProjectChoicesProvider.overrideWith([](Ref &) {
            return std::make_shared<AgentProjectChoicesController>(
                QList<AgentProjectChoice>{{QStringLiteral("p1"), QStringLiteral("ENG"), QStringLiteral("general")}});
        }));
        container = std::make_unique<ProviderContainer>(std::move(o));
        // Locale and clock are installed on the window before any dialog or tile is created,
        // because those are built as its children and take both from there.
        L10nScope::install(&window, ResolvedLocale{});
        // kNow counts microseconds and Qt expects milliseconds, hence the division by 1000.
        AppClock::install(&window, [] { return QDateTime::fromMSecsSinceEpoch(kNow / 1000, Qt::UTC); });
        window.resize(900, 900);
        // The window really is shown, so that a test can minimise and restore it.
        window.show();
    }
    CreateAgentTokenDialog *dialog(bool projects = true) {
        return showCreateAgentTokenDialog(&window, *container, QStringLiteral("org"), projects);
    }
    template <class T>
    static T *in(QWidget *root, const QString &key) {
        // Searches all descendants but not root itself, and gives null when none has both the name
        // and the type. The tests rely on that null to assert that a part does not exist, so a
        // misspelt name would make such a check pass.
        return root->findChild<T *>(key);
    }
};

// Asks whether the widget would be visible if its window were, so a hidden parent inside the
// window counts but the state of the window itself does not. Null gives false, so a negative
// answer does not tell a hidden widget from a missing one.
bool shown(QWidget *w) { return w && w->isVisibleTo(w->window()); }

TEST(CreateAgentTokenDialog, ASensitiveScopeBringsItsImpliedOnesAndTheWarning) {
    Screens s;
    CreateAgentTokenDialog *d = s.dialog();
    test::drainEvents();
    auto *del = Screens::in<QCheckBox>(d, QStringLiteral("agent-scope-projects:delete"));
    auto *read = Screens::in<QCheckBox>(d, QStringLiteral("agent-scope-projects:read"));
    auto *write = Screens::in<QCheckBox>(d, QStringLiteral("agent-scope-projects:write"));
    EXPECT_FALSE(Screens::in<QWidget>(d, QStringLiteral("agent-scope-files:read"))) << "files are no token's";
    EXPECT_TRUE(Screens::in<QAbstractButton>(d, QStringLiteral("agent-expiry-90"))->isChecked()) << "90 days by default";
    EXPECT_FALSE(shown(Screens::in<QWidget>(d, QStringLiteral("agent-scope-sensitive-warning"))));
    // click() acts as a user's press and so runs the dialog's handlers; only the delete scope is
    // pressed in this test.
    del->click();
    EXPECT_TRUE(read->isChecked() && write->isChecked());
    EXPECT_FALSE(read->isEnabled() || write->isEnabled()) << "locked";
    EXPECT_TRUE(shown(Screens::in<QWidget>(d, QStringLiteral("agent-scope-sensitive-warning"))));
    bool included = false;
    // The label combines the note about inclusion with the scope's own description, so the prefix
    // checked spans the end of one and the start of the other.
    for (QLabel *label : d->findChildren<QLabel *>())
        included = included || label->text().startsWith(QLatin1String("Included with another permission. Create and edit items"));
    EXPECT_TRUE(included);
    Screens::in<OutlinedTextField>(d, QStringLiteral("agent-token-name"))->edit()->setText(QStringLiteral("  laptop  "));
    Screens::in<QPushButton>(d, QStringLiteral("agent-token-submit"))->click();
    ASSERT_TRUE(test::processUntil([&] { return d->hasSecret(); }));
    ASSERT_EQ(s.fake->drafts.size(), 1);
    // One press on delete gives three scopes in the draft, in the order read, write, delete and
    // not in the order of pressing.
    EXPECT_EQ(s.fake->drafts[0].scopes, (QList<AgentScope>{AgentScope::projectsRead, AgentScope::projectsWrite, AgentScope::projectsDelete}));
    EXPECT_EQ(s.fake->drafts[0].name, QStringLiteral("laptop"));
    EXPECT_FALSE(s.fake->drafts[0].projectIds.has_value());
    EXPECT_EQ(s.fake->drafts[0].expiresInDays, 90);
    d->close();
}

TEST(CreateAgentTokenDialog, WhatBlocksACreate) {
    Screens s;
    CreateAgentTokenDialog *d = s.dialog();
    test::drainEvents();
    auto *submit = Screens::in<QPushButton>(d, QStringLiteral("agent-token-submit"));
    auto *name = Screens::in<OutlinedTextField>(d, QStringLiteral("agent-token-name"));
    // A blank name and no scope at once: a single attempt has to report both problems, not stop at
    // the first.
    name->edit()->setText(QStringLiteral("   "));
    submit->click();
    test::drainEvents();
    EXPECT_EQ(s.fake->creates, 0);
    EXPECT_TRUE(shown(Screens::in<QWidget>(d, QStringLiteral("agent-scopes-missing"))));
    bool nameError = false;
    for (QLabel *label : name->findChildren<QLabel *>()) nameError = nameError || label->text() == QLatin1String("Enter a name.");
    EXPECT_TRUE(nameError);
    name->edit()->setText(QStringLiteral("laptop"));
    auto *pagesRead = Screens::in<QCheckBox>(d, QStringLiteral("agent-scope-pages:read"));
    // After a failed attempt the message follows the boxes: choosing a scope removes it and
    // clearing the scope brings it back without another submit. The third press leaves the scope
    // chosen for the steps that follow.
    pagesRead->click();
    EXPECT_FALSE(shown(Screens::in<QWidget>(d, QStringLiteral("agent-scopes-missing"))));
    pagesRead->click();
    EXPECT_TRUE(shown(Screens::in<QWidget>(d, QStringLiteral("agent-scopes-missing")))) << "at once after an attempt";
    pagesRead->click();
    // Turning the limit on without choosing a project must block the create. Sent as an empty list
    // it would be a limit that admits none, and sent as no limit it would admit all.
    Screens::in<QAbstractButton>(d, QStringLiteral("agent-limit-projects"))->click();
    submit->click();
    test::drainEvents();
    EXPECT_EQ(s.fake->creates, 0);
    EXPECT_TRUE(shown(Screens::in<QWidget>(d, QStringLiteral("agent-limit-projects-missing"))));
    Screens::in<QCheckBox>(d, QStringLiteral("agent-limit-project-p1"))->click();
    EXPECT_TRUE(shown(Screens::in<QWidget>(d, QStringLiteral("agent-limit-project-channels"))))
        << "with no channel chosen, the projects' channels limit messages and pages";
    // The two invisible marks are Unicode isolates around the channel's name; they keep a name
    // written from right to left from reordering the text beside it.
    EXPECT_EQ(Screens::in<QCheckBox>(d, QStringLiteral("agent-limit-project-p1"))->text(), QStringLiteral("ENG · #\u2068general\u2069"));
    Screens::in<QAbstractButton>(d, QStringLiteral("agent-limit-channels"))->click();
    // A channel without a name still gets its sign and an empty pair of isolates.
    EXPECT_EQ(Screens::in<QCheckBox>(d, QStringLiteral("agent-limit-channel-c2"))->text(), QStringLiteral("#\u2068\u2069"));
    submit->click();
    test::drainEvents();
    EXPECT_TRUE(shown(Screens::in<QWidget>(d, QStringLiteral("agent-limit-channels-missing"))));
    // The second press turns the channel limit off again, so it no longer blocks the create and
    // channelIds stays unset in the draft.
    Screens::in<QAbstractButton>(d, QStringLiteral("agent-limit-channels"))->click();
    Screens::in<QAbstractButton>(d, QStringLiteral("agent-expiry-7"))->click();
    s.fake->failCreate = true;
    submit->click();
    // The error widget does not exist until the create has failed, so finding it is enough to know
    // that the answer arrived.
    ASSERT_TRUE(test::processUntil([&] { return Screens::in<QWidget>(d, QStringLiteral("agent-token-error")); }));
    EXPECT_EQ(name->edit()->text(), QStringLiteral("laptop")) << "a failed create keeps every input";
    EXPECT_TRUE(Screens::in<QCheckBox>(d, QStringLiteral("agent-scope-pages:read"))->isChecked());
    s.fake->failCreate = false;
    // Nothing is typed or chosen again before this press, so the draft checked below is made of
    // the inputs that survived the failure.
    submit->click();
    ASSERT_TRUE(test::processUntil([&] { return d->hasSecret(); }));
    EXPECT_EQ(s.fake->drafts.last().projectIds, QStringList{QStringLiteral("p1")});
    EXPECT_FALSE(s.fake->drafts.last().channelIds.has_value());
    EXPECT_EQ(s.fake->drafts.last().expiresInDays, 7);
    d->close();
}

TEST(CreateAgentTokenDialog, WithoutProjectsThereIsNoProjectLimit) {
    Screens s;
    // false says that there are no projects to limit by. The control is then left out altogether,
    // not merely disabled, and the draft carries no project limit.
    CreateAgentTokenDialog *d = s.dialog(false);
    test::drainEvents();
    EXPECT_FALSE(Screens::in<QWidget>(d, QStringLiteral("agent-limit-projects")));
    Screens::in<OutlinedTextField>(d, QStringLiteral("agent-token-name"))->edit()->setText(QStringLiteral("x"));
    Screens::in<QCheckBox>(d, QStringLiteral("agent-scope-chat:read"))->click();
    Screens::in<QPushButton>(d, QStringLiteral("agent-token-submit"))->click();
    ASSERT_TRUE(test::processUntil([&] { return d->hasSecret(); }));
    EXPECT_FALSE(s.fake->drafts.last().projectIds.has_value());
    d->close();
}

TEST(CreateAgentTokenDialog, TheSecretIsCopiedConcealedCoveredWhileHiddenAndForgotten) {
    Screens s;
    CreateAgentTokenDialog *d = s.dialog();
    test::drainEvents();
    Screens::in<OutlinedTextField>(d, QStringLiteral("agent-token-name"))->edit()->setText(QStringLiteral("laptop"));
    Screens::in<QCheckBox>(d, QStringLiteral("agent-scope-projects:read"))->click();
    Screens::in<QPushButton>(d, QStringLiteral("agent-token-submit"))->click();
    ASSERT_TRUE(test::processUntil([&] { return d->hasSecret(); }));
    EXPECT_EQ(Screens::in<QLabel>(d, QStringLiteral("agent-token-value"))->textInteractionFlags(), Qt::NoTextInteraction)
        << "a mouse selection would put the secret in the X11 selection";
    const QString snippet = Screens::in<QPlainTextEdit>(d, QStringLiteral("agent-setup-snippet"))->toPlainText();
    // The snippet holds the address but not the secret, which is why it may go to the plain
    // clipboard further down.
    EXPECT_FALSE(snippet.contains(QLatin1String("vat_secret")));
    EXPECT_TRUE(snippet.contains(QLatin1String("https://api.example.test/functions/v1/agent-api")));
    // A known text is placed on the plain clipboard first, so any write of the secret to it would
    // show as a change.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    Screens::in<QPushButton>(d, QStringLiteral("agent-token-copy"))->click();
    EXPECT_EQ(s.clipboard->copied, QStringList{QStringLiteral("vat_secret_value_1234")});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before")) << "never the plain clipboard";
    // With the secret clipboard refusing, the dialog must not fall back to the plain one; its text
    // stays "before".
    s.clipboard->works = false;
    Screens::in<QPushButton>(d, QStringLiteral("agent-token-copy"))->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before")) << "no quiet fallback when the secret copy fails";
    Screens::in<QPushButton>(d, QStringLiteral("agent-setup-copy"))->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), snippet);

    EXPECT_FALSE(d->covered());
    // The parent window is minimised, not the dialog, so this checks that the cover follows the
    // window the dialog belongs to.
    s.window.showMinimized();
    ASSERT_TRUE(test::processUntil([&] { return d->covered(); }));
    EXPECT_TRUE(shown(Screens::in<QWidget>(d, QStringLiteral("agent-token-cover"))));
    // The part with the token has to be hidden as well, since a cover merely laid over it would
    // leave it visible to this check.
    EXPECT_FALSE(Screens::in<QWidget>(d, QStringLiteral("agent-token-shown"))->isVisibleTo(d));
    s.window.showNormal();
    ASSERT_TRUE(test::processUntil([&] { return !d->covered(); }));
    // A QPointer becomes null when its object is destroyed, so the wait below ends only once the
    // dialog is deleted. A dialog that was just hidden would still hold the secret.
    QPointer<CreateAgentTokenDialog> gone(d);
    Screens::in<QPushButton>(d, QStringLiteral("agent-token-done"))->click();
    ASSERT_TRUE(test::processUntil([&] { return !gone; }));
    // A new dialog must start with no secret, no name and no scope, which shows that none of them
    // was kept outside the closed one.
    CreateAgentTokenDialog *again = s.dialog();
    test::drainEvents();
    EXPECT_FALSE(again->hasSecret());
    EXPECT_TRUE(Screens::in<OutlinedTextField>(again, QStringLiteral("agent-token-name"))->edit()->text().isEmpty());
    EXPECT_FALSE(Screens::in<QCheckBox>(again, QStringLiteral("agent-scope-projects:read"))->isChecked());
    again->close();
}

// Makes a token whose expiry is given relative to kNow, in microseconds, or not at all. The id
// comes from the status, so an active token is "t-0" and two tokens of the same status share an
// id.
AgentToken token(AgentTokenStatus status, std::optional<qint64> expiresIn, QString userId = QStringLiteral("u1"),
                 std::optional<QString> userName = QStringLiteral("Ben")) {
    AgentToken t;
    t.id = QStringLiteral("t-%1").arg(int(status));
    t.userId = userId;
    t.userName = userName;
    t.name = QStringLiteral("laptop");
    t.status = status;
    if (expiresIn) t.expiresAt = kNow + *expiresIn;
    return t;
}

TEST(AgentTokenTile, BadgesOwnersAndTheRevokeButton) {
    Screens s;
    // 7 days still brings the badge and 8 does not; an active token 5 microseconds past its end
    // keeps it. The suspended one has a day left but no badge. Active and suspended tokens can be
    // revoked, expired and revoked ones cannot. The deleted owner's token still carries the name
    // Ben, yet the tile shows the text for a deleted user.
    struct Case {
        const char *name;
        AgentToken token;
        bool soon;
        bool revoke;
        QString owner;
    } cases[] = {
        {"7 days", token(AgentTokenStatus::active, 7 * kMicrosPerDay), true, true, QStringLiteral("Created by Ben")},
        {"8 days", token(AgentTokenStatus::active, 8 * kMicrosPerDay), false, true, QStringLiteral("Created by Ben")},
        {"just past", token(AgentTokenStatus::active, -5), true, true, QStringLiteral("Created by Ben")},
        {"suspended", token(AgentTokenStatus::suspended, kMicrosPerDay), false, true, QStringLiteral("Created by Ben")},
        {"deleted owner", token(AgentTokenStatus::expired, -kMicrosPerDay, kDeletedUserId), false, false,
         QStringLiteral("Created by Deleted user")},
        {"nameless owner", token(AgentTokenStatus::revoked, std::nullopt, QStringLiteral("u2"), std::nullopt), false, false,
         QStringLiteral("Created by Unknown person")},
    };
    for (const Case &c : cases) {
        // The third argument asks for the owner's line; the tile built with false after the loop
        // has none.
        auto *tile = new AgentTokenTile(*s.container, c.token, true, &s.window);
        EXPECT_EQ(Screens::in<QWidget>(tile, QStringLiteral("token-expires-soon")) != nullptr, c.soon) << c.name;
        EXPECT_EQ(Screens::in<QWidget>(tile, QStringLiteral("revoke-token-") + c.token.id) != nullptr, c.revoke) << c.name;
        bool owner = false;
        for (QLabel *label : tile->findChildren<QLabel *>()) owner = owner || label->text() == c.owner;
        EXPECT_TRUE(owner) << c.name;
        // Only the "just past" row gets here: its token has ended but is still active, and the
        // badge then says "Expires today" and not a number of days below zero.
        if (c.soon && *c.token.expiresAt < kNow) {
            EXPECT_EQ(Screens::in<QLabel>(tile, QStringLiteral("token-expires-soon"))->text(), QStringLiteral("Expires today"));
        }
        // Deleted by hand, because the tile is a child of the window and would otherwise stay
        // there beside the next ones.
        delete tile;
    }
    auto *mine = new AgentTokenTile(*s.container, token(AgentTokenStatus::active, 30 * kMicrosPerDay), false, &s.window);
    for (QLabel *label : mine->findChildren<QLabel *>()) EXPECT_FALSE(label->text().startsWith(QLatin1String("Created by")));
    EXPECT_EQ(Screens::in<QLabel>(mine, QStringLiteral("agent-token-limits-t-0"))->text(), QStringLiteral("No project or channel limits"));
    delete mine;
    AgentToken limited = token(AgentTokenStatus::active, std::nullopt);
    // Two projects and one channel bring out both the plural and the singular in one sentence.
    limited.projectIds = QStringList{QStringLiteral("a"), QStringLiteral("b")};
    limited.channelIds = QStringList{QStringLiteral("c")};
    EXPECT_EQ(agentLimitsText(AppFormats::of(&s.window), limited), QStringLiteral("Limited to 2 projects and 1 channel"));
}

// While shown, the list reads the tokens again: a token used meanwhile no longer says "Never
// used"; a read that brings the same tokens keeps the rows.
TEST(AgentTokenList, FollowsTheTokensWhileShown) {
    Screens s;
    s.fake->tokens = {token(AgentTokenStatus::active, 30 * kMicrosPerDay)};
    auto *list = new AgentTokenList(*s.container, AgentTokensKey{false, QStringLiteral("org")}, QString(), &s.window);
    s.window.show();
    list->show();
    // Looks at visible labels only, so a hidden label with the same text does not count.
    auto says = [&](const QString &text) {
        for (QLabel *label : list->findChildren<QLabel *>())
            if (label->isVisibleTo(list) && label->text() == text) return true;
        return false;
    };
    ASSERT_TRUE(test::processUntil([&] { return says(QStringLiteral("Never used")); }));
    // The timer is found by its type, as a child of the list.
    auto *follow = list->findChild<QTimer *>();
    ASSERT_TRUE(follow && follow->isActive());
    EXPECT_EQ(follow->interval(), AgentTokenList::kFollowMs);
    // The address of this label is remembered: if it is still among the children after more reads,
    // the row was kept and not built again with the same text.
    const QLabel *before = nullptr;
    for (QLabel *label : list->findChildren<QLabel *>())
        if (label->text() == QStringLiteral("Never used")) before = label;
    const int reads = s.fake->tokenReads;
    follow->setInterval(10);  // the test does not wait the real interval
    // Waits for at least two further reads, so the list has had time to take in the answer to the
    // first.
    ASSERT_TRUE(test::processUntil([&] { return s.fake->tokenReads > reads + 1; }));
    bool kept = false;
    // Only addresses are compared; before is not dereferenced, since the label would be gone if
    // the rows had been rebuilt.
    for (QLabel *label : list->findChildren<QLabel *>()) kept = kept || label == before;
    EXPECT_TRUE(kept);
    // Now the data really differs, so the same timer has to bring the change to the screen without
    // any press.
    s.fake->tokens[0].lastUsedAt = kNow - kMicrosPerDay;
    ASSERT_TRUE(test::processUntil([&] { return !says(QStringLiteral("Never used")); }));
    list->hide();
    // A hidden list stops its timer and so sends no more reads until it is shown again.
    EXPECT_FALSE(follow->isActive());
    delete list;
}

TEST(AgentAccessTexts, TheEntrysStatusLineAndTheCallResults) {
    const AppLocalizations l(QStringLiteral("en"));
    AgentAccessStatus status;
    // An unknown status gives no line at all. Off needs no token list, but on does: until it has
    // loaded, the line stays empty instead of claiming that there are no active tokens.
    EXPECT_FALSE(agentAccessStatusLine(l, std::nullopt, std::nullopt));
    EXPECT_EQ(agentAccessStatusLine(l, status, std::nullopt), QStringLiteral("Off"));
    status.enabled = true;
    EXPECT_FALSE(agentAccessStatusLine(l, status, std::nullopt)) << "on, while the list loads";
    EXPECT_EQ(agentAccessStatusLine(l, status, QList<AgentToken>{}), QStringLiteral("On · no active tokens"));
    // Two of the four are active; the suspended and the revoked one must not be counted.
    const QList<AgentToken> tokens{token(AgentTokenStatus::active, {}), token(AgentTokenStatus::suspended, {}),
                                   token(AgentTokenStatus::active, {}), token(AgentTokenStatus::revoked, {})};
    EXPECT_EQ(agentAccessStatusLine(l, status, tokens), QStringLiteral("On · 2 active tokens"));
    // A known error code gets a readable text, and one without a text is shown as it came.
    EXPECT_EQ(agentCallErrorText(l, QStringLiteral("agent_access_off")), QStringLiteral("Agent access off"));
    EXPECT_EQ(agentCallErrorText(l, QStringLiteral("not_found")), QStringLiteral("not_found"));

    Screens s;
    s.fake->calls = [](const std::optional<AgentCallCursor> &before) {
        if (before) return QList<AgentCall>{};
        QList<AgentCall> calls = someCalls(3);
        // The three results: 399 still succeeds, 503 fails and shows its number because no error
        // code is set, and the call without a status shows the text of its error code.
        calls[0].status = 399;
        calls[0].repeats = 2;
        calls[1].status = 503;
        calls[2].status = std::nullopt;
        calls[2].tool.reset();
        calls[2].errorCode = QStringLiteral("token_revoked");
        calls[2].userId = kDeletedUserId;
        calls[2].tokenName = QStringLiteral("laptop");
        return calls;
    };
    auto *section = new AgentCallsSection(*s.container, QStringLiteral("org"), true, QStringLiteral("Activity"), std::nullopt, &s.window);
    // Waits for the last of the three rows, so the earlier ones can be expected to exist as well.
    ASSERT_TRUE(test::processUntil([&] { return Screens::in<QWidget>(section, QStringLiteral("agent-call-c0002")); }));
    EXPECT_EQ(Screens::in<QLabel>(section, QStringLiteral("agent-call-result-c0000"))->text(), QStringLiteral("Succeeded"));
    EXPECT_EQ(Screens::in<QLabel>(section, QStringLiteral("agent-call-result-c0001"))->text(), QStringLiteral("Failed: 503"));
    EXPECT_EQ(Screens::in<QLabel>(section, QStringLiteral("agent-call-result-c0002"))->text(), QStringLiteral("Failed: Token revoked"));
    // The repeat mark appears for 2 calls; the next row, whose repeats the test leaves alone, has
    // none.
    EXPECT_EQ(Screens::in<QLabel>(section, QStringLiteral("agent-call-repeats-c0000"))->toolTip(), QStringLiteral("2 calls in this minute"));
    EXPECT_FALSE(Screens::in<QWidget>(section, QStringLiteral("agent-call-repeats-c0001")));
    EXPECT_EQ(Screens::in<QLabel>(section, QStringLiteral("agent-call-by-c0002"))->text(), QStringLiteral("Deleted user via laptop"));
    // The tool was removed from this call, so its title is empty but the label itself still
    // exists.
    EXPECT_TRUE(Screens::in<QLabel>(section, QStringLiteral("agent-call-title-c0002"))->text().isEmpty());
    EXPECT_FALSE(Screens::in<QWidget>(section, QStringLiteral("agent-calls-more"))) << "a short page has no more";
    EXPECT_FALSE(Screens::in<QWidget>(section, QStringLiteral("agent-calls-filter"))) << "the member's log has no filter";
}

TEST(AgentAccessPages, WhoSeesWhat) {
    {
        // This set-up lives in its own block, so the guest's window and container are gone before
        // those of the member are made.
        Screens s(OrgRole::guest);
        auto env = std::make_shared<AccountEnv>();
        // The environment holds a plain pointer to the container, so it may be used only while s
        // exists.
        env->container = s.container.get();
        auto *page = new AgentAccessBody(env, false, &s.window);
        // Lets any load that the page might have started run, as a count of 0 would otherwise
        // prove little.
        test::drainEvents();
        EXPECT_TRUE(Screens::in<QWidget>(page, QStringLiteral("agent-tokens-guest")));
        EXPECT_EQ(s.fake->statusReads, 0) << "a guest's page loads nothing";
    }
    Screens s(OrgRole::member);
    s.fake->statusValue.enabled = false;
    auto env = std::make_shared<AccountEnv>();
    env->container = s.container.get();
    // The second argument chooses the organisation's page (true) or the member's own (false). Both
    // are built from one environment, so a single status answer has to lead to two different
    // notices.
    auto *admin = new AgentAccessBody(env, true, &s.window);
    auto *mine = new AgentAccessBody(env, false, &s.window);
    ASSERT_TRUE(test::processUntil([&] { return Screens::in<QWidget>(admin, QStringLiteral("agent-access-admins-only")); }));
    ASSERT_TRUE(test::processUntil([&] { return Screens::in<QWidget>(mine, QStringLiteral("agent-tokens-off")); }));
    EXPECT_FALSE(Screens::in<QWidget>(mine, QStringLiteral("agent-tokens-open-access")));
    // Access is now on but this person may not create tokens. The reload has to change the page
    // already open, and the button is then present but disabled.
    s.fake->statusValue.enabled = true;
    s.fake->statusValue.canCreate = false;
    reloadEverything(*s.container);
    ASSERT_TRUE(test::processUntil([&] { return Screens::in<QWidget>(mine, QStringLiteral("agent-token-create")); }));
    EXPECT_FALSE(Screens::in<QPushButton>(mine, QStringLiteral("agent-token-create"))->isEnabled());
}

// The dialog, the shown token and both pages, in light and dark.
TEST(AgentAccessPages, Gallery) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    for (const bool dark : {false, true}) {
        // The theme is applied to the application here and to the window below, once for each
        // mode, and the file names carry the mode.
        AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
        Screens s;
        AppTheme::applyTo(&s.window, dark ? AppTheme::dark() : AppTheme::light());
        const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // The values are given by position, so adding or moving a field in the struct changes what
        // they mean here.
        s.fake->statusValue = AgentAccessStatus{true, true, true, true, kNow - kMicrosPerDay, QStringLiteral("u1"), true};
        // 5 days is within the 7 that bring the expiry badge and 40 is not; with the revoked token
        // the picture shows three different states.
        s.fake->tokens = {token(AgentTokenStatus::active, 5 * kMicrosPerDay), token(AgentTokenStatus::suspended, 40 * kMicrosPerDay),
                          token(AgentTokenStatus::revoked, std::nullopt)};
        s.fake->tokens[0].scopes = {AgentScope::projectsRead, AgentScope::pagesRead};
        s.fake->tokens[0].tokenHint = QStringLiteral("x9f2");
        s.fake->tokens[0].projectIds = QStringList{QStringLiteral("p1")};
        // The cursor is ignored, which does no harm: 4 calls are a short page, so no further one
        // is asked for.
        s.fake->calls = [](const std::optional<AgentCallCursor> &) {
            QList<AgentCall> calls = someCalls(4);
            calls[0].repeats = 3;
            calls[0].targets = {QStringLiteral("ENG")};
            calls[0].tokenName = QStringLiteral("laptop");
            calls[0].userName = QStringLiteral("Ben");
            calls[1].status = 403;
            calls[1].errorCode = QStringLiteral("scope_missing");
            return calls;
        };
        auto env = std::make_shared<AccountEnv>();
        env->container = s.container.get();
        for (const bool admin : {true, false}) {
            auto *page = new AgentAccessBody(env, admin, &s.window);
            page->show();
            // c0003 is the last of the four calls. Calls and tokens load separately, so both are
            // awaited before the picture is taken.
            ASSERT_TRUE(test::processUntil([&] { return Screens::in<QWidget>(page, QStringLiteral("agent-call-c0003")); }));
            ASSERT_TRUE(test::processUntil([&] { return Screens::in<QWidget>(page, QStringLiteral("agent-token-t-0")); }))
                << s.fake->tokenReads << " token reads";
            // The organisation's log is filtered by its loaded tokens; the member's has no filter.
            auto *filter = Screens::in<QComboBox>(page, QStringLiteral("agent-calls-filter"));
            // A missing filter and a hidden one are treated alike; only the organisation's page
            // has to show it.
            EXPECT_EQ(filter && !filter->isHidden(), admin);
            if (admin) {
                // Four entries: "All tokens" and the three loaded tokens, the revoked one
                // included, since its calls may still be in the log.
                EXPECT_EQ(filter->count(), 4);
                EXPECT_EQ(filter->itemText(0), QStringLiteral("All tokens"));
                EXPECT_EQ(filter->itemText(1), QStringLiteral("\u2068laptop\u2069 · Ben"));
            }
            test::drainEvents();
            // The page is grown to the height its content asks for, so the picture holds all of
            // it. The events drained next let the layout settle before the grab.
            page->resize(900, page->sizeHint().height());
            test::drainEvents();
            ASSERT_TRUE(page->grab().save(dir + QStringLiteral("/agent_access_%1_%2.png").arg(admin ? QStringLiteral("org") : QStringLiteral("mine"), mode)));
            // The page stays a child of the window, so it is hidden to keep it from covering the
            // next one.
            page->hide();
        }
        CreateAgentTokenDialog *d = s.dialog();
        test::drainEvents();
        Screens::in<QCheckBox>(d, QStringLiteral("agent-scope-projects:admin"))->click();
        // The limit is turned on without a project, so the form's picture shows the open list of
        // choices; the project is chosen only afterwards, since the create would be blocked
        // without it.
        Screens::in<QAbstractButton>(d, QStringLiteral("agent-limit-projects"))->click();
        test::drainEvents();
        ASSERT_TRUE(d->grab().save(dir + QStringLiteral("/agent_token_form_%1.png").arg(mode)));
        Screens::in<OutlinedTextField>(d, QStringLiteral("agent-token-name"))->edit()->setText(QStringLiteral("laptop"));
        Screens::in<QCheckBox>(d, QStringLiteral("agent-limit-project-p1"))->click();
        Screens::in<QPushButton>(d, QStringLiteral("agent-token-submit"))->click();
        ASSERT_TRUE(test::processUntil([&] { return d->hasSecret(); }));
        // The secret is set at this point, but the widgets that show it may still have layout
        // events waiting.
        test::drainEvents();
        ASSERT_TRUE(d->grab().save(dir + QStringLiteral("/agent_token_shown_%1.png").arg(mode)));
        d->close();
        // Lets the closing of the dialog finish while its set-up still exists, before s is
        // destroyed at the end of the round.
        test::drainEvents();
    }
    // The theme belongs to the whole application and the last round leaves it dark, so it is put
    // back for tests that run later in the same process.
    AppTheme::applyToApplication(AppTheme::light());
}

}  // namespace
}  // namespace vantery::agents
