// The administration screens over the stateful stand-in backend, and their gallery.
#include <gtest/gtest.h>

#include <QtGui/QAccessible>

#include <QtTest/QTest>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/lifecycle/unstored_writes.h"
#include <QtCore/QScopeGuard>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include "vantery/core/local_db/schema/user_database.h"
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/outlined_text_field.h"
#include "vantery/core/widgets/reader_gate.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/presentation/screen_test_support.h"
#include "vantery/features/orgs/tests/orgs_test_support.h"
#include "vantery/features/orgs_admin/application/org_admin_actions.h"
#include "vantery/features/orgs_admin/presentation/invites_view.h"
#include "vantery/features/orgs_admin/presentation/members_view.h"
#include "vantery/features/orgs_admin/presentation/org_overview_page.h"
#include "vantery/features/orgs_admin/presentation/theme_color.h"
#include "vantery/core/widgets/avatar_intake.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::test {
namespace {

using Screens = ScreensFixture;

// Polls Screens::dialog() while events run, because the dialogs open some time after the click
// that asks for them. The outcome of the wait is dropped: if the dialog doesn't appear in time the
// result is null, so callers assert on it before looking for children.
QWidget *openDialog(const QString &key) {
    QWidget *found = nullptr;
    processUntil([&] { return (found = Screens::dialog(key)) != nullptr; });
    return found;
}

// A window carrying the English texts, for components built without a container.
struct Host {
    // A Host has to be declared before the dialogs parented to its window. Locals are destroyed in
    // reverse order, so a dialog on the stack leaves the window's child list first; the other way
    // round the window would delete an object it doesn't own.
    QWidget window;
    Host() { L10nScope::install(&window, ResolvedLocale{}); }
};

QString labelText(QWidget *root, const QString &key) {
    auto *label = root->findChild<QLabel *>(key);
    return label ? label->text() : QStringLiteral("<none>");
}

// Fixture for the tests that need a container and a backend. Ann is the person who signs in, with
// the role each test asks for, and Ben is the second member. The clock stands still, so
// invitations can be placed exactly before or after their expiry.
struct AdminScreens : OrgsFixture {
    // The clock override captures the fixture and reads this field on each call, so the expiry
    // times written by invite() and the screens' idea of the present come from the same value.
    QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(12, 0), Qt::UTC);

    void SetUp() override {
        // Pushed before the base SetUp() runs so that the container is built with it. An override
        // added later takes effect only through rebuild(), as IdentityForMembersAndEditors does.
        extra.push_back(adminClockProvider.overrideWithValue(NowFn([this] { return now; })));
        OrgsFixture::SetUp();
        addProfile(kAnnId, QStringLiteral("Ann"));
        addProfile(kBenId, QStringLiteral("Ben"));
    }
    // The environment borrows the container as a raw pointer, so a page built from it mustn't
    // outlive the fixture's container. Its go callback discards the route: these pages are only
    // drawn, not navigated.
    AccountEnvPtr env() {
        auto e = std::make_shared<AccountEnv>();
        e->container = container.get();
        e->go = [](QString) {};
        return e;
    }
    // Gives Ann the role under test and makes Ben an admin of the same organisation, both before
    // the sign-in so that her memberships exist when they are first loaded. The wait at the end
    // matters because callers dereference currentOrgProvider straight afterwards.
    void signInAs(const QString &role) {
        addOrg(kOrgA, QStringLiteral("Acme"), kAnnId, role);
        addOrg(kOrgA, QStringLiteral("Acme"), kBenId, QStringLiteral("admin"));
        signIn(kAnnEmail, kAnnPassword);
        ASSERT_TRUE(processUntil([&] { return container->read(currentOrgProvider).has_value(); }));
    }
    // Writes the row straight into the backend's table, so no invitation request is made and the
    // roles and expiry needn't be ones the app would send. expiresInSecs counts from the fixed
    // clock: 3600 expires at 13:00, -3600 expired at 11:00. A null invitedBy stands for an
    // invitation no person sent. Returns the row's id, which the list uses in its object names.
    QString invite(const QString &email, const QString &role, QJsonValue invitedBy, qint64 expiresInSecs,
                   QJsonValue locale = QJsonValue()) {
        return backend.world()
            .insert(QStringLiteral("invites"),
                    QJsonObject{{QStringLiteral("org_id"), kOrgA},
                                {QStringLiteral("email"), email},
                                {QStringLiteral("role"), role},
                                {QStringLiteral("invited_by"), invitedBy},
                                {QStringLiteral("created_at"), now.addSecs(-60).toString(Qt::ISODateWithMs)},
                                {QStringLiteral("expires_at"), now.addSecs(expiresInSecs).toString(Qt::ISODateWithMs)},
                                {QStringLiteral("locale"), locale}})
            .value(QLatin1String("id"))
            .toString();
    }
};

// ---- Theme colour ---------------------------------------------------------------------

TEST(ThemeColorDialogTest, DefaultColourCodeFieldAndResults) {
    Host host;
    ThemeColorDialog dialog(QStringLiteral("Acme"), std::nullopt, &host.window);
    auto *save = dialog.findChild<QPushButton *>(QStringLiteral("theme-color-save"));
    auto *reset = dialog.findChild<QPushButton *>(QStringLiteral("theme-color-reset"));
    auto *code = dialog.findChild<OutlinedTextField *>(QStringLiteral("theme-color-code"));
    auto *light = dialog.findChild<ThemeColorPreview *>(QStringLiteral("theme-color-preview-light"));
    // With no stored colour the default preset is the selected one and the field still spells out
    // its code. Reset has nothing to undo and Save nothing to store, so both start disabled.
    EXPECT_TRUE(dialog.findChild<ThemeColorSwatch *>(QStringLiteral("theme-color-default"))->isChecked());
    EXPECT_EQ(code->edit()->text(), QStringLiteral("#7318A7"));
    EXPECT_FALSE(reset->isEnabled());
    EXPECT_FALSE(save->isEnabled());

    // Five digits: an error, Save off, the preview keeps the last valid colour.
    QTest::keyClick(code->edit(), Qt::Key_Backspace);
    // Backspace leaves "#7318A". The light preview is compared with the default seed because that
    // was the last valid colour, and no preset may stay checked while the text names no colour.
    EXPECT_TRUE(dialog.invalid());
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(light->color(), AppTheme::kDefaultSeed);
    EXPECT_FALSE(dialog.findChild<ThemeColorSwatch *>(QStringLiteral("theme-color-default"))->isChecked());
    // Six digits without "#" are valid and select the matching preset, case ignored.
    code->edit()->selectAll();
    // The keys replace the selected text one character at a time and raise textEdited as a
    // person's typing does; a plain setText() wouldn't raise that signal.
    QTest::keyClicks(code->edit(), QStringLiteral("00bcd4"));
    EXPECT_FALSE(dialog.invalid());
    // The value is normalised, not kept as typed: "00bcd4" gains its "#" and becomes upper case,
    // giving "#00BCD4". That is the form the preset is matched by and the form handed back as the
    // result.
    EXPECT_EQ(dialog.hex(), std::optional<QString>(QStringLiteral("#00BCD4")));
    EXPECT_TRUE(dialog.findChild<ThemeColorSwatch *>(QStringLiteral("theme-color-cyan"))->isChecked());
    EXPECT_TRUE(save->isEnabled());
    save->click();
    ASSERT_TRUE(dialog.result().has_value());
    EXPECT_EQ(dialog.result()->hex, std::optional<QString>(QStringLiteral("#00BCD4")));
}

TEST(ThemeColorDialogTest, DefaultIsStoredAsNoneAndTheStoredColourLeavesSaveOff) {
    Host host;
    ThemeColorDialog custom(QStringLiteral("Acme"), QStringLiteral("#123456"), &host.window);
    auto *save = custom.findChild<QPushButton *>(QStringLiteral("theme-color-save"));
    EXPECT_FALSE(save->isEnabled());
    // "#123456" is a stored colour that equals no preset, so the whole row is unchecked, the
    // default swatch included. A custom colour mustn't look like the default one.
    for (ThemeColorSwatch *s : custom.findChildren<ThemeColorSwatch *>()) {
        EXPECT_FALSE(s->isChecked()) << s->objectName().toStdString();
    }
    custom.findChild<ThemeColorSwatch *>(QStringLiteral("theme-color-default"))->click();
    EXPECT_TRUE(save->isEnabled());
    save->click();
    // The result has two levels. The outer optional says whether a choice was made at all, so it
    // is empty after a cancel; the inner one is the colour, and empty there means the default.
    // Checking only the inner value would confuse "cancelled" with "back to the default".
    ASSERT_TRUE(custom.result().has_value());
    EXPECT_EQ(custom.result()->hex, std::nullopt);

    ThemeColorDialog teal(QStringLiteral("Acme"), QStringLiteral("#009688"), &host.window);
    teal.findChild<ThemeColorSwatch *>(QStringLiteral("theme-color-teal"))->click();
    // "#009688" is the teal preset, so clicking it picks the colour already stored. Save depends
    // on a difference from the stored value, not on whether something was clicked.
    EXPECT_FALSE(teal.findChild<QPushButton *>(QStringLiteral("theme-color-save"))->isEnabled());
    auto *reset = teal.findChild<QPushButton *>(QStringLiteral("theme-color-reset"));
    // Reset is enabled because the stored colour isn't the default, even though Save is off. It
    // ends the dialog by itself: the result is there right after the click, without a press on
    // Save.
    ASSERT_TRUE(reset->isEnabled());
    reset->click();
    ASSERT_TRUE(teal.result().has_value());
    EXPECT_EQ(teal.result()->hex, std::nullopt);
}

TEST_F(AdminScreens, ThemeTileLabelsAndSavesTheChoice) {
    signInAs(QStringLiteral("owner"));
    const OrgMembership org = *container->read(currentOrgProvider);
    {
        // The tile keeps a reference to the container, so it lives in a block of its own and is
        // gone before the second tile, with another role, is built further down.
        OrgThemeColorTile tile(*container, org);
        EXPECT_EQ(labelText(&tile, QStringLiteral("org-theme-color-label")), QStringLiteral("Default purple"));
        EXPECT_TRUE(tile.editable());
        tile.show();
        // mouseClick() sends a press and a release, and the tile handles the release. The dialog
        // is opened by a coroutine, so it is waited for rather than expected right after the
        // click.
        QTest::mouseClick(&tile, Qt::LeftButton);
        QWidget *dialog = openDialog(QStringLiteral("theme-color-dialog"));
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<ThemeColorSwatch *>(QStringLiteral("theme-color-cyan"))->click();
        dialog->findChild<QPushButton *>(QStringLiteral("theme-color-save"))->click();
        // Saving is checked in two steps, since the stored row and the label change at different
        // moments: first the backend has the code, then the tile has followed the change and shows
        // "Cyan", the name of the preset with that code, instead of the code itself.
        ASSERT_TRUE(processUntil([&] {
            return backend.world().row(QStringLiteral("orgs"), kOrgA)->value(QLatin1String("theme_color")) ==
                   QStringLiteral("#00BCD4");
        }));
        ASSERT_TRUE(processUntil(
            [&] { return labelText(&tile, QStringLiteral("org-theme-color-label")) == QStringLiteral("Cyan"); }));
    }
    // Only this copy of the membership is lowered. Ann is still an owner in the backend, which is
    // why her session can store the custom colour on the next line, while the tile judges what it
    // may offer by the membership it is given.
    OrgMembership member = org;
    member.role = OrgRole::member;
    await(container->read(orgAdminActionsProvider)->setThemeColor(kOrgA, QStringLiteral("#123456")));
    OrgThemeColorTile tile(*container, member);
    EXPECT_FALSE(tile.editable());
    // A colour without a preset is shown by its code, and someone who can't change it is told who
    // can.
    EXPECT_EQ(labelText(&tile, QStringLiteral("org-theme-color-label")),
              QStringLiteral("Custom (#123456). Owners and admins can change it."));
    // A read-only tile mustn't offer a press to a screen reader. Either form of that passes: no
    // action interface at all, or one that lists no actions.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(&tile)->actionInterface() == nullptr ||
                QAccessible::queryAccessibleInterface(&tile)->actionInterface()->actionNames().isEmpty());
}

// The owner's row opens its dialog from the keyboard and through a reader, as with a click.
TEST_F(AdminScreens, ThemeTileOpensByKeyAndByTheReader) {
    signInAs(QStringLiteral("owner"));
    OrgThemeColorTile tile(*container, *container->read(currentOrgProvider));
    tile.show();
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(&tile);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role(), QAccessible::Button);
    // The reader hears the title and the current value as one name, so the value isn't lost when
    // the row is announced as a single button.
    EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("Theme colour, Default purple"));
    // Return, Space and the reader's press action each go through the same round: open, check that
    // the dialog came, close. The tile is the same object throughout, so a round also shows that
    // the one before left it able to open again.
    for (const auto &open : std::initializer_list<std::function<void()>>{
             [&] { QTest::keyClick(&tile, Qt::Key_Return); },
             [&] { QTest::keyClick(&tile, Qt::Key_Space); },
             [&] {
                 ASSERT_NE(node->actionInterface(), nullptr);
                 node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
             }}) {
        open();
        QWidget *dialog = openDialog(QStringLiteral("theme-color-dialog"));
        ASSERT_NE(dialog, nullptr);
        // Closing without a choice cancels, so the colour stays as it was. Draining the events
        // lets the closed dialog finish before the next round, where openDialog() would otherwise
        // be able to find the old one.
        dialog->close();
        drainEvents();
    }
}

// ---- Invitations ----------------------------------------------------------------------

TEST(InviteDialogTest, EmailShape) {
    const struct {
        const char *text;
        bool valid;
    } cases[] = {{"ann@example.com", true},
                 {"  ann@example.com ", true},
                 {"ann@example", false},
                 {"ann smith@example.com", false},
                 {"<ann@example.com>", false},
                 {"ann@b@example.com", false},
                 {"", false},
                 {"a@b.c", true},
                 {"ann;x@example.com", false}};
    for (const auto &c : cases) {
        EXPECT_EQ(InviteDialog::validEmail(QString::fromUtf8(c.text)), c.valid) << c.text;
    }
}

TEST_F(AdminScreens, InvitationListRowsAndButtons) {
    signInAs(QStringLiteral("admin"));
    // The three invitations cover the cases the list tells apart: an owner invitation from Ben
    // that is still open, one without an inviter but with a language, and one from Ann that ran
    // out an hour ago.
    const QString ownerInvite = invite(QStringLiteral("boss@example.com"), QStringLiteral("owner"), kBenId, 3600);
    const QString systemInvite = invite(QStringLiteral("sys@example.com"), QStringLiteral("member"), QJsonValue(),
                                        86400, appLanguage::tag(AppLanguage::french));
    const QString old = invite(QStringLiteral("old@example.com"), QStringLiteral("guest"), kAnnId, -3600);
    InvitesBody body(*container);
    // Waits for the row first and for "by Ben" second, because the inviter's name comes from his
    // profile and may arrive after the invitations themselves.
    ASSERT_TRUE(processUntil([&] { return body.findChild<QWidget *>(QStringLiteral("invite-") + old) != nullptr; }));
    ASSERT_TRUE(processUntil([&] {
        return labelText(&body, QStringLiteral("invite-details-") + ownerInvite).contains(QStringLiteral("by Ben"));
    }));
    // Collects the section headings by how they begin. The bracket in "Expired (" keeps out other
    // labels that merely start with that word. The expected counts follow from the rows above: two
    // expire after 12:00 and one before it.
    const QStringList headings = [&] {
        QStringList out;
        for (QLabel *l : body.findChildren<QLabel *>()) {
            if (l->text().startsWith(QStringLiteral("Pending")) || l->text().startsWith(QStringLiteral("Expired ("))) {
                out << l->text();
            }
        }
        return out;
    }();
    EXPECT_EQ(headings, (QStringList{QStringLiteral("Pending (2)"), QStringLiteral("Expired (1)")}));
    // An owner invitation: no resend for anyone, no revoke for an admin.
    EXPECT_EQ(body.findChild<QPushButton *>(QStringLiteral("resend-") + ownerInvite), nullptr);
    EXPECT_EQ(body.findChild<QPushButton *>(QStringLiteral("revoke-") + ownerInvite), nullptr);
    // An invitation with a null invited_by is credited to the app's own name, so the line doesn't
    // end in an empty "by".
    EXPECT_TRUE(
        labelText(&body, QStringLiteral("invite-details-") + systemInvite).endsWith(QStringLiteral(" · by Vantery")));
    EXPECT_EQ(labelText(&body, QStringLiteral("invite-language-") + systemInvite),
              QStringLiteral("Email in ") + appLanguage::label(AppLanguage::french));
    EXPECT_EQ(body.findChild<QPushButton *>(QStringLiteral("resend-") + old)->toolTip(),
              QStringLiteral("Send a new link"));

    // Resending an invitation without a language, keeping the offered one, sends none.
    body.show();
    body.findChild<QPushButton *>(QStringLiteral("resend-") + old)->click();
    QWidget *resend = openDialog(QStringLiteral("resend-dialog"));
    ASSERT_NE(resend, nullptr);
    // The count is taken after the dialog has opened and just before the confirming click, so
    // whatever was requested while the list loaded can't be mistaken for the resend.
    const qsizetype before = requestCount();
    resend->findChild<QPushButton *>(QStringLiteral("confirm-resend"))->click();
    ASSERT_TRUE(processUntil([&] { return countPaths(before, QStringLiteral("invite-resend")) == 1; }));
    const auto &requests = backend.transport().requests();
    // Goes through the requests made since the click and looks only at the resend. The locale key
    // has to be absent altogether: the invitation has no language and none was picked, so the
    // offered one mustn't be sent as if it had been chosen.
    for (qsizetype i = before; i < requests.size(); ++i) {
        if (requests[i].path.endsWith(QLatin1String("invite-resend"))) {
            EXPECT_FALSE(requests[i].json().contains(QLatin1String("locale")));
        }
    }
    // Cancelling a revoke calls nothing.
    ASSERT_TRUE(
        processUntil([&] { return body.findChild<QPushButton *>(QStringLiteral("revoke-") + old) != nullptr; }));
    // The button is looked up again instead of being kept from before, because the resend may have
    // rebuilt the rows. The invitation keeps its id, so the same object name finds it.
    body.findChild<QPushButton *>(QStringLiteral("revoke-") + old)->click();
    QWidget *confirm = openDialog(QStringLiteral("revoke-dialog"));
    ASSERT_NE(confirm, nullptr);
    const qsizetype beforeCancel = requestCount();
    // reject() is what Cancel and Escape come down to. The events are drained before counting so
    // that a request wrongly started by the cancel would have been recorded by then.
    static_cast<QDialog *>(confirm)->reject();
    drainEvents();
    EXPECT_EQ(countPaths(beforeCancel, QStringLiteral("/rest/v1/invites")), 0);
}

TEST_F(AdminScreens, MembersSeeNoInvitationControls) {
    signInAs(QStringLiteral("member"));
    InvitesBody body(*container);
    InvitePeopleButton invite(*container);
    InvitesRefreshButton refresh(*container);
    EXPECT_NE(body.findChild<QLabel *>(), nullptr);
    // The body still has content for a plain member: the list is replaced by a sentence saying who
    // may manage invitations. All labels are searched because the notice has no object name to ask
    // for.
    bool notice = false;
    for (QLabel *l : body.findChildren<QLabel *>()) {
        notice = notice || l->text() == QStringLiteral("Only admins and owners can manage invites.");
    }
    EXPECT_TRUE(notice);
    EXPECT_TRUE(invite.isHidden());
    EXPECT_TRUE(refresh.isHidden());
}

TEST_F(AdminScreens, InviteDialogSendsTrimmedAndKeepsErrors) {
    signInAs(QStringLiteral("owner"));
    QWidget host;
    // The button adapts to the width of its window. 1200 units leave room for the words; at the
    // end of the test the same window shrinks to 500 and the text goes.
    host.resize(1200, 800);
    InvitePeopleButton button(*container, &host);
    host.show();
    drainEvents();
    auto *press = button.findChild<QPushButton *>(QStringLiteral("invite-people"));
    EXPECT_EQ(press->text(), QStringLiteral("Invite people"));
    press->click();
    QWidget *dialog = openDialog(QStringLiteral("invite-dialog"));
    ASSERT_NE(dialog, nullptr);
    auto *email = dialog->findChild<OutlinedTextField *>(QStringLiteral("invite-email"));
    // "nope" fails the shape check inside the dialog, so the error is at the field as soon as the
    // click returns and the request count hasn't moved.
    email->edit()->setText(QStringLiteral("nope"));
    const qsizetype before = requestCount();
    dialog->findChild<QPushButton *>(QStringLiteral("invite-send"))->click();
    EXPECT_EQ(Screens::fieldError(dialog, QStringLiteral("invite-email")), QStringLiteral("Enter an email address."));
    EXPECT_EQ(requestCount(), before);

    // An address of a member: the dialog stays with the error in its banner.
    email->edit()->setText(QStringLiteral("  ") + kBenEmail + QStringLiteral(" "));
    dialog->findChild<QPushButton *>(QStringLiteral("invite-send"))->click();
    // This address is well formed and only the backend can refuse it, so the answer has to be
    // waited for. It appears in the dialog's banner, not at the field, and the dialog stays open
    // for another try.
    ASSERT_TRUE(processUntil([&] { return !Screens::errorBanner(dialog).isEmpty(); }));
    EXPECT_EQ(Screens::errorBanner(dialog), QStringLiteral("That person is already a member of this organization."));

    email->edit()->setText(QStringLiteral(" new@example.com  "));
    auto *role = dialog->findChild<QComboBox *>(QStringLiteral("invite-role"));
    // The entry is found by the key stored under its own data role, not by its visible text, so
    // the test doesn't depend on the wording or the order of the roles.
    role->setCurrentIndex(role->findData(QStringLiteral("invite-role-guest"), InviteLanguageField::kKeyRole));
    dialog->findChild<QPushButton *>(QStringLiteral("invite-send"))->click();
    // The dialog going away is the sign of success. The email and role pointers lead into it, so
    // they mustn't be used from here on.
    ASSERT_TRUE(processUntil([&] { return Screens::dialog(QStringLiteral("invite-dialog")) == nullptr; }));
    bool found = false;
    for (const QJsonObject &row : backend.world().rows(QStringLiteral("invites"))) {
        if (row.value(QLatin1String("email")) == QStringLiteral("new@example.com")) {
            found = true;
            EXPECT_EQ(row.value(QLatin1String("role")), QStringLiteral("guest"));
        }
    }
    EXPECT_TRUE(found);
    host.resize(500, 800);
    drainEvents();
    EXPECT_EQ(press->text(), QString()) << "narrow windows show the icon only";
}

// ---- Members --------------------------------------------------------------------------

MemberProfile person(const QString &id, OrgRole role, const QString &name, bool active = true,
                     std::optional<QString> email = std::nullopt) {
    // Builds the profile in memory only, so the rules below can be tried without a backend, a
    // container or a sign-in.
    MemberProfile m;
    m.orgId = kOrgA;
    m.userId = id;
    m.role = role;
    m.displayName = name;
    m.active = active;
    m.email = std::move(email);
    return m;
}

TEST(MemberRules, ActionsPerViewerAndMember) {
    using A = MemberAction;
    // Each row is a viewer, whether the member is the viewer, the member, and the actions in menu
    // order. Nobody acts on themselves, plain members act on no one, and admins neither touch
    // owners nor make them. The role a member already has isn't offered: "d" is a member, so
    // makeMember is missing. Someone inactive can only be restored. The one-letter id names the
    // failing row.
    const struct {
        OrgRole viewer;
        bool self;
        MemberProfile member;
        QList<MemberAction> actions;
    } cases[] = {
        {OrgRole::owner, true, person("a", OrgRole::owner, "A"), {}},
        {OrgRole::member, false, person("b", OrgRole::guest, "B"), {}},
        {OrgRole::admin, false, person("c", OrgRole::owner, "C"), {}},
        {OrgRole::admin, false, person("d", OrgRole::member, "D"), {A::makeAdmin, A::makeGuest, A::remove}},
        {OrgRole::admin, false, person("e", OrgRole::admin, "E"), {A::makeMember, A::makeGuest, A::remove}},
        {OrgRole::owner,
         false,
         person("f", OrgRole::admin, "F"),
         {A::makeOwner, A::makeMember, A::makeGuest, A::remove}},
        {OrgRole::owner,
         false,
         person("g", OrgRole::owner, "G"),
         {A::makeAdmin, A::makeMember, A::makeGuest, A::remove}},
        {OrgRole::admin, false, person("h", OrgRole::member, "H", false), {A::restore}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(memberActionsFor(c.viewer, c.self, c.member), c.actions) << c.member.userId.toStdString();
    }
}

TEST(MemberRules, SearchAndOrder) {
    MemberMap map;
    for (const MemberProfile &m : {person("1", OrgRole::member, "bob"), person("2", OrgRole::owner, "Zed"),
                                   person("3", OrgRole::member, "Alice"),
                                   person("4", OrgRole::guest, "Carl", true, QStringLiteral("Boss@Example.com"))}) {
        map.insert(m.userId, m);
    }
    QStringList order;
    for (const MemberProfile &m : sortedMatches(map, QString())) order << m.userId;
    // Role comes first, then the name with case ignored: Zed is the owner, Alice precedes "bob"
    // among the members, and Carl is last as the guest. A case-sensitive sort would agree here by
    // chance, since capitals come before small letters.
    EXPECT_EQ(order, (QStringList{"2", "3", "1", "4"}));
    order.clear();
    for (const MemberProfile &m : sortedMatches(map, QStringLiteral("  BO "))) order << m.userId;
    EXPECT_EQ(order, (QStringList{"1", "4"})) << "names and e-mail addresses, case ignored";
    EXPECT_TRUE(sortedMatches(map, QStringLiteral("nobody")).isEmpty());
}

TEST_F(AdminScreens, MemberListMenusAndConfirmation) {
    signInAs(QStringLiteral("admin"));
    // Cy is a third account with the plain member role, since an admin needs someone whom they may
    // manage. The id is fixed because the rows, menus and labels carry it in their object names.
    backend.world().addUser(QStringLiteral("cy@example.com"), QStringLiteral("pw pw pw pw 1"),
                            QStringLiteral("33333333-3333-4333-8333-333333333333"));
    const QString cy = QStringLiteral("33333333-3333-4333-8333-333333333333");
    addProfile(cy, QStringLiteral("Cy"));
    addOrg(kOrgA, QStringLiteral("Acme"), cy, QStringLiteral("member"));
    // signInAs() made Ben an admin, whom another admin could manage. Raising him to owner in the
    // backend gives the case where Ann mustn't get a menu.
    backend.world().update(QStringLiteral("org_members"),
                           backend.world().orgMember(kBenId, kOrgA)->value(QLatin1String("id")).toString(),
                           QJsonObject{{QStringLiteral("role"), QStringLiteral("owner")}});
    // Cy and Ben's new role were written behind the app's back, after the sign-in. The reload
    // brings them into the provider before the list is built from it.
    await(container->read(orgMembersProvider(kOrgA))->reload());
    QWidget window;
    ToastHost toasts(&window, true);
    auto *body = new MembersBody(*container, &window);
    window.resize(700, 600);
    window.show();
    ASSERT_TRUE(processUntil([&] { return body->findChild<QWidget *>(QStringLiteral("member-") + cy) != nullptr; }));
    EXPECT_EQ(labelText(body, QStringLiteral("member-name-") + kAnnId), isolatedName(QStringLiteral("Ann")) + " (you)");
    EXPECT_EQ(body->findChild<QPushButton *>(QStringLiteral("member-actions-") + kAnnId), nullptr);
    EXPECT_EQ(body->findChild<QPushButton *>(QStringLiteral("member-actions-") + kBenId), nullptr)
        << "admins never manage owners";
    // The menu belongs to its row and would be deleted with it. A QPointer turns null in that
    // case, which makes the later check meaningful: if the list had been rebuilt after the
    // cancelled removal, it would fail there instead of using a dead menu.
    QPointer<QMenu> menu = body->findChild<QMenu *>(QStringLiteral("member-menu-") + cy);
    ASSERT_TRUE(menu);
    QStringList items;
    for (QAction *a : menu->actions()) items << a->objectName();
    EXPECT_EQ(items, (QStringList{"member-action-makeAdmin", "member-action-makeGuest", "member-action-remove"}));

    // Remove asks first; cancelling calls nothing.
    const qsizetype before = requestCount();
    menu->findChild<QAction *>(QStringLiteral("member-action-remove"))->trigger();
    QWidget *confirm = openDialog(QStringLiteral("member-action-dialog"));
    ASSERT_NE(confirm, nullptr);
    static_cast<QDialog *>(confirm)->reject();
    drainEvents();
    EXPECT_EQ(countPaths(before, QStringLiteral("org_members")), 0);
    ASSERT_TRUE(menu) << "a reload that changes nothing keeps the rows";

    // Unlike a removal, this change isn't confirmed first: the trigger alone leads to the new role
    // in the row and then to a toast.
    menu->findChild<QAction *>(QStringLiteral("member-action-makeGuest"))->trigger();
    ASSERT_TRUE(
        processUntil([&] { return labelText(body, QStringLiteral("member-role-") + cy) == QStringLiteral("Guest"); }));
    ASSERT_TRUE(processUntil([&] { return toasts.current() != nullptr; }));

    // The search text matches nobody, so the header counts zero: it shows the number of matches,
    // not the size of the organisation.
    body->findChild<QLineEdit *>(QStringLiteral("member-search"))->setText(QStringLiteral("nobody"));
    ASSERT_TRUE(processUntil(
        [&] { return labelText(body, QStringLiteral("member-active-header")) == QStringLiteral("0 members"); }));
}

// ---- Organisation overview ------------------------------------------------------------

struct FakePicker : FilePickerService {
    // What the next call hands back. Empty stands for a picker the person cancelled.
    std::optional<PickedFile> next;
    int calls = 0;
    // Counts the call and answers with a copy, so the same file can be picked several times
    // without being set again.
    QCoro::Task<std::optional<PickedFile>> pickAvatarImage(QWidget *) override {
        ++calls;
        auto copy = next;
        co_return copy;
    }
};

TEST_F(AdminScreens, ClickingAMemberOpensTheirCard) {
    signInAs(QStringLiteral("admin"));
    await(container->read(orgMembersProvider(kOrgA))->reload());
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    ToastHost toasts(&window, true);
    // Laid out over the window as on its page: a reader acts only on a row a person sees.
    auto *body = new MembersBody(*container, &window);
    (new QVBoxLayout(&window))->addWidget(body);
    window.resize(700, 600);
    window.show();
    ASSERT_TRUE(processUntil([&] { return body->findChild<QWidget *>(QStringLiteral("member-") + kBenId) != nullptr; }));
    // Ben's by a click on his name, Ann's by a reader's press on hers.
    for (const QString &id : {kBenId, kAnnId}) {
        // The list may be rebuilt as profiles land: the row a person sees now.
        QLabel *name = nullptr;
        // The label is looked up anew on each poll, because a rebuild between two polls would
        // leave an earlier pointer dangling. Existing isn't enough: the row must also be one that
        // readerMayAct() accepts, or the reader's press on it would do nothing.
        ASSERT_TRUE(processUntil([&] {
            name = body->findChild<QLabel *>(QStringLiteral("member-name-") + id);
            return name && readerMayAct(name);
        }));
        if (id == kBenId) {
            QTest::mouseClick(name, Qt::LeftButton);
        } else {
            QAccessibleInterface *read = QAccessible::queryAccessibleInterface(name);
            ASSERT_TRUE(read && read->actionInterface());
            EXPECT_EQ(read->role(), QAccessible::Button);
            EXPECT_EQ(read->text(QAccessible::Name), accessibleText(name->text()));
            read->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        }
        QDialog *card = nullptr;
        // The card is looked for by the member's id, so Ben's card from the first round can't pass
        // for Ann's. It has to be visible as well, not merely created.
        ASSERT_TRUE(processUntil([&] {
            card = window.findChild<QDialog *>(QStringLiteral("member-card-") + id);
            return card && card->isVisible();
        }));
        // Only another member's card offers a conversation.
        EXPECT_EQ(card->findChild<QPushButton *>(QStringLiteral("member-card-message")) != nullptr, id == kBenId);
        card->reject();
    }
}

TEST_F(AdminScreens, IdentityForMembersAndEditors) {
    auto picker = std::make_shared<FakePicker>();
    // SetUp() has already built the container, so this override needs a rebuild. That comes before
    // the sign-in, so that the session and all that is read below belong to the new container.
    extra.push_back(filePickerServiceProvider.overrideWithValue(std::static_pointer_cast<FilePickerService>(picker)));
    rebuild();
    signInAs(QStringLiteral("member"));
    OrgMembership org = *container->read(currentOrgProvider);
    {
        OrgIdentitySection member(*container, org);
        EXPECT_EQ(labelText(&member, QStringLiteral("org-settings-name-text")), QStringLiteral("Acme"));
        EXPECT_EQ(labelText(&member, QStringLiteral("org-settings-admins-edit")),
                  QStringLiteral("Owners and admins can change the name and picture."));
        EXPECT_EQ(member.findChild<QPushButton *>(QStringLiteral("org-picture-change")), nullptr);
        EXPECT_EQ(member.findChild<OutlinedTextField *>(QStringLiteral("org-settings-name")), nullptr);
    }
    org.role = OrgRole::owner;
    // The role is raised on both sides: the section chooses its controls by the membership it is
    // given, and the backend's row has to agree with it for the rename below to be an owner's.
    backend.world().update(QStringLiteral("org_members"),
                           backend.world().orgMember(kAnnId, kOrgA)->value(QLatin1String("id")).toString(),
                           QJsonObject{{QStringLiteral("role"), QStringLiteral("owner")}});
    QWidget window;
    ToastHost toasts(&window, true);
    auto *section = new OrgIdentitySection(*container, org, &window);
    auto *save = section->findChild<QPushButton *>(QStringLiteral("org-settings-name-save"));
    auto *name = section->findChild<OutlinedTextField *>(QStringLiteral("org-settings-name"));
    EXPECT_FALSE(save->isEnabled());
    name->edit()->setText(QStringLiteral("  Acme "));
    // setText() doesn't raise textEdited, the signal of a person's typing, so it is emitted by
    // hand. Save compares the trimmed text: "  Acme " is "Acme" again and there is nothing to
    // store.
    Q_EMIT name->edit()->textEdited(name->edit()->text());
    EXPECT_FALSE(save->isEnabled()) << "the same name with spaces around it";
    // Asks isHidden() and not isVisible(): the window hasn't been shown, so isVisible() would be
    // false for the button in any case, while isHidden() tells whether the button itself was put
    // away.
    EXPECT_TRUE(section->findChild<QPushButton *>(QStringLiteral("org-picture-remove"))->isHidden());

    // A cancelled picker says nothing.
    const qsizetype before = requestCount();
    section->findChild<QPushButton *>(QStringLiteral("org-picture-change"))->click();
    // Once the section is no longer busy the picker has answered. The call count shows that it was
    // really asked, so the missing toast and the unchanged request count come from the cancel and
    // not from a click that did nothing.
    ASSERT_TRUE(processUntil([&] { return !section->busy(); }));
    EXPECT_EQ(picker->calls, 1);
    EXPECT_EQ(toasts.current(), nullptr);
    EXPECT_EQ(requestCount(), before);
    // An unreadable picture of an accepted type.
    picker->next =
        PickedFile{QStringLiteral("x.png"), QByteArray("\x89PNG\r\n\x1A\nbroken"), QStringLiteral("image/png")};
    section->findChild<QPushButton *>(QStringLiteral("org-picture-change"))->click();
    // The bytes begin with the PNG signature and the type is accepted, but no image follows. The
    // failure therefore comes from reading the picture, and it is told in a toast whose labels are
    // searched for the sentence.
    ASSERT_TRUE(processUntil([&] { return toasts.current() != nullptr; }));
    EXPECT_TRUE(toasts.current()->findChildren<QLabel *>().size() > 0);
    bool unreadable = false;
    for (QLabel *l : toasts.current()->findChildren<QLabel *>()) {
        unreadable = unreadable || l->text() == QStringLiteral("That image couldn't be read.");
    }
    EXPECT_TRUE(unreadable);

    name->edit()->setText(QStringLiteral(" Acme Two "));
    Q_EMIT name->edit()->textEdited(name->edit()->text());
    ASSERT_TRUE(save->isEnabled());
    save->click();
    ASSERT_TRUE(processUntil([&] {
        // The name was typed as " Acme Two " and arrives without the spaces around it.
        return backend.world().row(QStringLiteral("orgs"), kOrgA)->value(QLatin1String("name")) ==
               QStringLiteral("Acme Two");
    }));
    org.name = QStringLiteral("Acme Three");
    section->setMembership(org);
    EXPECT_EQ(name->edit()->text(), QStringLiteral("Acme Three")) << "a rename elsewhere replaces the field";
}

TEST_F(AdminScreens, OfflinePolicyChoices) {
    signInAs(QStringLiteral("owner"));
    // 14 is chosen because it isn't one of the standard limits, so the tile has to cope with a
    // stored value its own list doesn't contain.
    await(container->read(orgAdminRepositoryProvider)->setOfflineMaxDays(kOrgA, 14));
    QWidget window;
    ToastHost toasts(&window, true);
    auto *tile = new OfflinePolicyTile(*container, *container->read(currentOrgProvider), &window);
    window.show();
    auto *row = tile->findChild<SettingsRow *>(QStringLiteral("offline-policy"));
    ASSERT_TRUE(processUntil([&] { return row->subtitle() == QStringLiteral("At most 14 days"); }));
    // The six standard choices run from no limit (an empty value) through 90, 30, 7 and 1 to 0, no
    // copy at all. A stored 14 is added at the end, which gives seven entries; 7 is already among
    // them, so the list stays at six. Without the extra entry the dialog would have no button to
    // check for the current value.
    EXPECT_EQ(OfflinePolicyTile::choicesFor(14), (QList<std::optional<int>>{std::nullopt, 90, 30, 7, 1, 0, 14}));
    EXPECT_EQ(OfflinePolicyTile::choicesFor(7).size(), 6);

    QTest::mouseClick(row, Qt::LeftButton);
    QWidget *dialog = openDialog(QStringLiteral("offline-policy-dialog"));
    ASSERT_NE(dialog, nullptr);
    QStringList keys;
    for (QRadioButton *r : dialog->findChildren<QRadioButton *>()) keys << r->objectName();
    EXPECT_EQ(keys, (QStringList{"offline-policy-none", "offline-policy-90", "offline-policy-30", "offline-policy-7",
                                 "offline-policy-1", "offline-policy-0", "offline-policy-14"}));
    EXPECT_TRUE(dialog->findChild<QRadioButton *>(QStringLiteral("offline-policy-14"))->isChecked());
    const qsizetype before = requestCount();
    dialog->findChild<QRadioButton *>(QStringLiteral("offline-policy-14"))->click();
    drainEvents();
    EXPECT_EQ(countPaths(before, QStringLiteral("/rest/v1/orgs")), 0) << "the same choice calls nothing";

    QTest::mouseClick(row, Qt::LeftButton);
    dialog = openDialog(QStringLiteral("offline-policy-dialog"));
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QRadioButton *>(QStringLiteral("offline-policy-none"))->click();
    ASSERT_TRUE(processUntil([&] { return row->subtitle() == QStringLiteral("No limit"); }));
    // "No limit" is stored as null. It mustn't become 0, which is the opposite choice: no copy on
    // devices.
    EXPECT_TRUE(backend.world().row(QStringLiteral("orgs"), kOrgA)->value(QLatin1String("offline_max_days")).isNull());

    // "None: no copy on devices" reaches this device's memberships as soon as it is saved, so
    // the copy on disk goes now rather than after the next pull.
    const auto userDb = container->read(local_db::userDbProvider);
    ASSERT_TRUE(userDb);
    // Puts 30 into the local row, whether or not the row exists already. That value differs from
    // the one about to be chosen, so a 0 found later can only have been written after this point.
    await(userDb->customStatement(QStringLiteral("INSERT INTO memberships (org_id, name, offline_max_days) "
                                                 "VALUES (?1, 'Acme', 30) ON CONFLICT (org_id) DO UPDATE SET "
                                                 "offline_max_days = 30"),
                                  {kOrgA}));
    // Reads the local value afresh on each call. A missing row gives the text "no row", so it
    // can't be confused with a null limit or with 0.
    const auto storedDays = [&]() -> local_db::SqlValue {
        const auto r = await(userDb->customSelect(
            QStringLiteral("SELECT offline_max_days FROM memberships WHERE org_id = ?1"), {kOrgA}));
        return r.rows.empty() ? local_db::SqlValue(QStringLiteral("no row")) : r.rows.front().front();
    };
    QTest::mouseClick(row, Qt::LeftButton);
    dialog = openDialog(QStringLiteral("offline-policy-dialog"));
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QRadioButton *>(QStringLiteral("offline-policy-0"))->click();
    // The value is compared as qint64, the type the database's integers are held in here.
    ASSERT_TRUE(processUntil([&] { return storedDays() == local_db::SqlValue(qint64(0)); }));
}

TEST_F(AdminScreens, LeavingGoesToConversations) {
    signInAs(QStringLiteral("admin"));
    QStringList went;
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    // The sections are built without their page. The callback records the routes instead of
    // following them, and the widgets have the window as parent, so the leave row can be found
    // through it below.
    const QList<QWidget *> entries = orgOverviewSections(
        *container, *container->read(currentOrgProvider), false, [&](QString l) { went << l; }, &window);
    QStringList anchors;
    // The list holds other widgets between the anchors. qobject_cast gives null for those and they
    // are skipped, so only the order of the anchors is compared.
    for (QWidget *w : entries) {
        if (auto *a = qobject_cast<SettingsAnchor *>(w)) anchors << a->id();
    }
    EXPECT_EQ(anchors, (QStringList{"theme-color", "role", "link-previews", "meeting-notes", "leave"}));
    // A full disk keeps a write of this organisation and one of another in memory: leaving
    // loses the first, so the window counts it in the disk's words and copies its text only;
    // once left it is let go of (no quit counts it) and told of no more, the other stays.
    const std::optional<QString> me = container->read(local_db::localDataUserIdProvider);
    ASSERT_TRUE(me);
    local_db::appUnstoredWrites().hold(QStringLiteral("here"), QStringLiteral("Kept here"),
                                       local_db::UnstoredKind::message, *me, kOrgA);
    local_db::appUnstoredWrites().hold(QStringLiteral("there"), QStringLiteral("Kept there"),
                                       local_db::UnstoredKind::comment, *me, QStringLiteral("another-org"));
    // Counts the announcements of lost writes. It has to stay at zero to the end, because the
    // leave dialog has already told the person about the write that goes.
    int lost = 0;
    const QMetaObject::Connection listening = QObject::connect(
        &local_db::appUnstoredWrites(), &local_db::UnstoredWrites::lost, [&lost](const auto &, const auto &) { ++lost; });
    // The store of held writes is shared by the whole process, so what is put in here has to come
    // out again, also when an ASSERT ends the test early. The guard is declared after the counter
    // and runs before it is destroyed, so the listener can't be called with a dead reference.
    const auto letGo = qScopeGuard([&] {
        QObject::disconnect(listening);
        local_db::appUnstoredWrites().release(QStringLiteral("here"));
        local_db::appUnstoredWrites().release(QStringLiteral("there"));
    });
    auto *leaveRow = window.findChild<SettingsRow *>(QStringLiteral("leave-org"));
    QTest::mouseClick(leaveRow, Qt::LeftButton);
    QWidget *confirm = openDialog(QStringLiteral("leave-dialog"));
    ASSERT_NE(confirm, nullptr);
    QString words;
    // The texts are joined because the sentence may stand in any of the dialog's labels. It counts
    // one change, although two are held: the other belongs to another organisation and isn't lost
    // by leaving this one.
    for (QLabel *l : confirm->findChildren<QLabel *>()) words += l->text() + QLatin1Char(' ');
    EXPECT_TRUE(words.contains(QStringLiteral("1 change made in this organization hasn't been sent: your disk is full")))
        << words.toStdString();
    auto *copy = confirm->findChild<QPushButton *>(QStringLiteral("leave-dialog-copy"));
    ASSERT_NE(copy, nullptr);
    copy->click();
    // The clipboard is compared as a whole, so the text held for the other organisation would fail
    // the test if it were copied too.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Kept here"));
    confirm->findChild<QPushButton *>(QStringLiteral("confirm-leave"))->click();
    ASSERT_TRUE(processUntil([&] { return !went.isEmpty(); }));
    // Exactly one route was recorded, so leaving navigates once. By then the held write of this
    // organisation has been let go and the other is still counted for the same user.
    EXPECT_EQ(went, QStringList{QStringLiteral("/conversations")});
    EXPECT_EQ(local_db::appUnstoredWrites().idsOf(*me), QStringList{QStringLiteral("there")});
    EXPECT_EQ(lost, 0) << "the window told of it";
}

// ---- Gallery --------------------------------------------------------------------------

TEST_F(AdminScreens, Gallery) {
    // Draws six screens in light and dark at two widths, 24 pictures in all. It has no
    // expectations about their content; it only has to bring each screen into a state worth
    // looking at.
    signInAs(QStringLiteral("owner"));
    invite(QStringLiteral("boss@example.com"), QStringLiteral("owner"), kBenId, 3600);
    invite(QStringLiteral("sys@example.com"), QStringLiteral("member"), QJsonValue(), 86400,
           appLanguage::tag(AppLanguage::french));
    invite(QStringLiteral("old@example.com"), QStringLiteral("guest"), kAnnId, -3600);
    const OrgMembership org = *container->read(currentOrgProvider);
    for (bool dark : {false, true}) {
        for (int width : {420, 900}) {
            const QString w = QString::number(width);
            Host host;
            Screens::render(new ThemeColorDialog(QStringLiteral("Acme"), QStringLiteral("#009688"), &host.window),
                            QStringLiteral("theme_color_dialog_") + w, dark, QSize(width, 720));
            auto *invites = new InvitesBody(*container);
            // Both waits are for the picture's sake: first the list, then Ben's name in it, so
            // that neither is drawn before its data has arrived. Their outcome isn't checked, so a
            // slow load gives a poorer picture and not a failure.
            processUntil([&] { return invites->findChild<QWidget *>(QStringLiteral("invite-list")) != nullptr; });
            processUntil([&] {
                for (QLabel *l : invites->findChildren<QLabel *>()) {
                    if (l->text().contains(QStringLiteral("by Ben"))) return true;
                }
                return false;
            });
            Screens::render(invites, QStringLiteral("invites_body_") + w, dark, QSize(width, 420));
            Screens::render(new InviteDialog(*container, kOrgA), QStringLiteral("invite_dialog_") + w, dark,
                            QSize(468, 520));
            Screens::render(new OrgThemeColorTile(*container, org), QStringLiteral("theme_tile_") + w, dark,
                            QSize(width, 64));
            auto *overview = new OrgOverviewSettingsPage(env());
            Screens::render(overview, QStringLiteral("org_overview_") + w, dark, QSize(width, 560));
            auto *members = new MembersBody(*container);
            processUntil([&] { return members->findChild<QWidget *>(QStringLiteral("member-list")) != nullptr; });
            Screens::render(members, QStringLiteral("members_body_") + w, dark, QSize(width, 360));
        }
    }
}

}  // namespace
}  // namespace vantery::test
