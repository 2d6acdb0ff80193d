/*
 * Drives the user's and the organisation's link preview settings as real widgets against the test
 * backend. Each test signs in, builds a view, waits until it has loaded, clicks or types, and
 * waits again before checking both the widgets and the stored rows. Child widgets are found by
 * object name, so those names are part of what the tests depend on. Two tests also save light and
 * dark pictures of the views to a gallery folder.
 */
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "tests/support/task_helpers.h"
#include "vantery/l10n/l10n_scope.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/link_previews/application/link_preview_state.h"
#include "vantery/features/link_previews/data/link_preview_settings_repository.h"
#include "vantery/features/link_previews/presentation/link_preview_settings_views.h"
#include "vantery/features/orgs/tests/orgs_test_support.h"

namespace vantery::test {
namespace {

struct SettingsViewsTest : OrgsFixture {
    QWidget host;
    void SetUp() override {
        OrgsFixture::SetUp();
        // The checks compare English texts, so the localisation is installed for the whole
        // application before a view is built.
        L10nScope::installForApplication(&host, ResolvedLocale{});
        addOrg(kOrgA, QStringLiteral("A"), kAnnId, QStringLiteral("owner"));
        addOrg(kOrgA, QStringLiteral("A"), kBenId, QStringLiteral("member"));
    }
    // The role is given to the section directly and not read from the backend, so a test can show
    // the view for any role.
    OrgMembership membership(OrgRole role) { return OrgMembership{kOrgA, QStringLiteral("A"), role, {}, {}}; }
    template <class W>
    W *find(QWidget &root, const QString &name) {
        // Searches the whole tree below root and gives null when nothing has that name, which the
        // tests also use to prove that a widget is absent.
        return root.findChild<W *>(name);
    }
    // Renders `w` on a page of the theme, light or dark.
    void save(QWidget &w, bool dark, const QString &name) {
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        QDir().mkpath(dir);
        QWidget page;
        page.setAutoFillBackground(true);
        QWidget *old = w.parentWidget();
        w.setParent(&page);
        // The theme goes on before the size is taken, because fonts and style can change the size
        // hint. Putting the widget on the page first lets it take the page's theme.
        AppTheme::applyTo(&page, dark ? AppTheme::dark() : AppTheme::light());
        processUntil([] { return true; });
        w.resize(480, w.sizeHint().height());
        page.resize(w.size());
        w.show();
        const QImage image = page.grab().toImage();
        ASSERT_TRUE(image.save(dir + QLatin1Char('/') + name));
        // The page is painted in the theme's surface colour.
        EXPECT_EQ(image.pixelColor(2, 2).lightness() < 128, dark);
        w.setParent(old);
    }
    // Counts only the requests recorded since the given position, so traffic from signing in and
    // loading is left out.
    qsizetype blocklistCalls(qsizetype from) { return countPaths(from, QStringLiteral("set_link_preview_blocklist")); }
};

TEST_F(SettingsViewsTest, TheUsersTileFollowsAndSetsTheSwitch) {
    signIn(kAnnEmail, kAnnPassword);
    LinkPreviewsSettingTile tile(*container);
    // The tile takes its state from the provider, so the stored value has to arrive before the
    // switch is read and clicked.
    await(container->read(showLinkPreviewsProvider)->refreshed());
    ASSERT_TRUE(tile.switchButton()->isChecked());
    tile.switchButton()->click();
    // The settings row is keyed by its user: a look-up by id never found it, and the wait ran to
    // its 30 s cap unchecked.
    ASSERT_TRUE(processUntil([&] {
        const auto row = backend.world().findRow(QStringLiteral("user_settings"), {{QStringLiteral("user_id"), kAnnId}});
        return row && row->value(QLatin1String("link_previews")) == QJsonValue(false);
    }));
    EXPECT_FALSE(tile.switchButton()->isChecked());
    EXPECT_FALSE(await(container->read(linkPreviewSettingsRepositoryProvider)->fetchShow(kAnnId)));
    for (const bool dark : {false, true}) {
        save(tile, dark, dark ? QStringLiteral("link_previews_tile_dark.png") : QStringLiteral("link_previews_tile_light.png"));
    }
}

TEST_F(SettingsViewsTest, AMemberSeesTheSettingsReadOnly) {
    signIn(kBenEmail, kBenPassword);
    OrgLinkPreviewsSection section(*container, membership(OrgRole::member));
    await(section.loaded());
    // A member still gets the whole section, with the switch disabled and no field for adding
    // domains. The sentence at the end of the subtitle says who may change it.
    ASSERT_NE(find<QWidget>(section, QStringLiteral("org-link-previews")), nullptr);
    EXPECT_TRUE(find<QLabel>(section, QStringLiteral("org-embeds-switch-subtitle"))->text().endsWith(QStringLiteral(" Owners and admins change this.")));
    EXPECT_FALSE(find<SwitchButton>(section, QStringLiteral("org-link-previews-switch-toggle"))->isEnabled());
    EXPECT_EQ(find<QLineEdit>(section, QStringLiteral("blocked-domain-field")), nullptr);
    EXPECT_EQ(find<QLabel>(section, QStringLiteral("org-link-preview-blocklist-empty"))->text(), QStringLiteral("No blocked domains."));
}

TEST_F(SettingsViewsTest, AddsWaitForTheAddInFlightSoNoDomainIsLost) {
    signIn(kAnnEmail, kAnnPassword);
    OrgLinkPreviewsSection section(*container, membership(OrgRole::owner));
    await(section.loaded());
    // The first answer is slow: the second add is pressed while it is still out.
    backend.faults().add(QByteArray("POST"), QStringLiteral("/rest/v1/rpc/set_link_preview_blocklist"),
                         Fault::delay(300));
    auto *field = find<QLineEdit>(section, QStringLiteral("blocked-domain-field"));
    field->setText(QStringLiteral("one.example"));
    find<QPushButton>(section, QStringLiteral("blocked-domain-add"))->click();
    // The field is looked up again after the click, so the test does not depend on the same widget
    // still being there.
    field = find<QLineEdit>(section, QStringLiteral("blocked-domain-field"));
    // The spaces around the name are trimmed, as the widget looked up below is called
    // blocked-domain-two.example.
    field->setText(QStringLiteral(" two.example "));
    find<QPushButton>(section, QStringLiteral("blocked-domain-add"))->click();
    // Waits for both adds. Each one sends the complete list, so a second add built on the list
    // from before the first answer would have stored two.example alone.
    await(section.settled());
    EXPECT_NE(find<QWidget>(section, QStringLiteral("blocked-domain-one.example")), nullptr);
    EXPECT_NE(find<QWidget>(section, QStringLiteral("blocked-domain-two.example")), nullptr);
    EXPECT_EQ(backend.world().row(QStringLiteral("orgs"), kOrgA)->value(QLatin1String("link_preview_blocked_domains")).toArray().size(), 2);
    for (const bool dark : {false, true}) {
        save(section, dark, dark ? QStringLiteral("org_link_previews_dark.png") : QStringLiteral("org_link_previews_light.png"));
    }

    // Removing one sends the list without it.
    find<QToolButton>(section, QStringLiteral("unblock-one.example"))->click();
    await(section.settled());
    EXPECT_EQ(find<QWidget>(section, QStringLiteral("blocked-domain-one.example")), nullptr);
}

TEST_F(SettingsViewsTest, RefusedDomainsAndAFullListSendNothing) {
    QJsonArray full;
    // Fills the list to its limit before the section loads, so one more domain is one too many.
    for (int i = 0; i < 200; ++i) full.append(QStringLiteral("d%1.example").arg(i));
    backend.world().update(QStringLiteral("orgs"), kOrgA, QJsonObject{{QStringLiteral("link_preview_blocked_domains"), full}});
    signIn(kAnnEmail, kAnnPassword);
    OrgLinkPreviewsSection section(*container, membership(OrgRole::admin));
    await(section.loaded());
    const qsizetype before = requestCount();
    // The list is full for all three rows, yet the first two report a bad name, so the name is
    // checked before the limit. The third passes that check in spite of its scheme, port and path,
    // and only then meets the limit.
    const struct {
        QString text;
        QString error;
    } cases[] = {
        {QStringLiteral("bad_host.example"), QStringLiteral("Enter a domain name, like example.com.")},
        {QStringLiteral("a b.example"), QStringLiteral("Enter a domain name, like example.com.")},
        {QStringLiteral("https://ok.example:8080/path"), QStringLiteral("You can block at most 200 domains.")},
    };
    for (const auto &c : cases) {
        find<QLineEdit>(section, QStringLiteral("blocked-domain-field"))->setText(c.text);
        find<QPushButton>(section, QStringLiteral("blocked-domain-add"))->click();
        await(section.settled());
        ASSERT_NE(find<QLabel>(section, QStringLiteral("blocked-domain-error")), nullptr) << c.text.toStdString();
        EXPECT_EQ(find<QLabel>(section, QStringLiteral("blocked-domain-error"))->text(), c.error);
        // The refused text stays in the field, so the user can correct it instead of typing it
        // again.
        EXPECT_EQ(find<QLineEdit>(section, QStringLiteral("blocked-domain-field"))->text(), c.text);
    }
    EXPECT_EQ(blocklistCalls(before), 0);
}

TEST_F(SettingsViewsTest, ASwitchChangeMovesOnlyAfterTheBackendAccepts) {
    signIn(kAnnEmail, kAnnPassword);
    OrgLinkPreviewsSection section(*container, membership(OrgRole::owner));
    await(section.loaded());
    // Only this kind of request fails, and only until the faults are cleared. The section has
    // already loaded, so the click is what meets the error.
    backend.faults().add(QByteArray("PATCH"), QStringLiteral("/rest/v1/orgs"), Fault::failWith(503));
    find<SwitchButton>(section, QStringLiteral("org-embeds-switch-toggle"))->click();
    await(section.settled());
    // The switch still shows the stored value after the refusal, so the same click can be tried
    // again below.
    EXPECT_TRUE(find<SwitchButton>(section, QStringLiteral("org-embeds-switch-toggle"))->isChecked());
    backend.faults().clear();
    find<SwitchButton>(section, QStringLiteral("org-embeds-switch-toggle"))->click();
    await(section.settled());
    EXPECT_FALSE(find<SwitchButton>(section, QStringLiteral("org-embeds-switch-toggle"))->isChecked());
    // The default of true makes a missing value fail the check, so it passes only if false was
    // really stored.
    EXPECT_FALSE(backend.world().row(QStringLiteral("orgs"), kOrgA)->value(QLatin1String("embeds_enabled")).toBool(true));
}

}  // namespace
}  // namespace vantery::test
