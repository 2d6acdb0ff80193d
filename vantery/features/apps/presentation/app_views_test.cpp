/*
 * Tests an app's card in two parts: the facts worked out from a directory, and the widgets built
 * from such facts. The first test runs a table of directories through appCardFacts and compares
 * state, installation line, settings flag, name and description. The second builds the name row
 * and the card as real widgets, so a QApplication must exist before it runs. Each app in the table
 * has the id a1, which is also the id looked up.
 */
#include "vantery/features/apps/presentation/app_views.h"

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include "vantery/core/router/routes.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {
namespace {

// Builds a directory holding one app and, when given, its installation, both under the app's id.
// The installation goes in first because its key is read from app, which is moved from afterwards.
AppDirectory directoryWith(OrgApp app, std::optional<AppInstallation> installation) {
    AppDirectory d;
    if (installation) d.installations.insert(app.id, *installation);
    d.apps.insert(app.id, std::move(app));
    return d;
}

OrgApp bot(const QString &id) {
    OrgApp app;
    app.id = id;
    app.orgId = QStringLiteral("o1");
    app.name = QStringLiteral("Release bot");
    // The padding at both ends lets the first test see that appCardFacts trims the description.
    app.description = QStringLiteral("  Posts the release notes.  ");
    return app;
}

// The card's lines for the states an app can be in, and who sees the settings button.
TEST(AppCard, FactsFollowTheAppsStateAndTheViewersRole) {
    const AppLocalizations t(QStringLiteral("en"));
    AppInstallation installed;
    installed.appId = QStringLiteral("a1");
    installed.installedAt = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
    installed.installedBy = QStringLiteral("u1");
    AppInstallation paused = installed;
    paused.status = AppInstallStatus::paused;
    AppInstallation off = installed;
    off.status = AppInstallStatus::disabled;
    OrgApp deleted = bot(QStringLiteral("a1"));
    deleted.deletedAt = QDateTime::currentDateTimeUtc();
    OrgApp disabled = bot(QStringLiteral("a1"));
    disabled.disabledAt = QDateTime::currentDateTimeUtc();
    // Each row sets its input beside the expected lines. A disabled installation and a disabled
    // app share one text, and even an admin gets no settings button when the app is deleted or
    // unknown.
    const struct {
        const char *name;
        AppDirectory directory;
        bool admin;
        std::optional<QString> installer;
        std::optional<QString> state;
        std::optional<QString> installedLine;
        bool settings;
    } cases[] = {
        {"active, admin", directoryWith(bot(QStringLiteral("a1")), installed), true, QStringLiteral("Ann"),
         std::nullopt, QStringLiteral("Installed by Ann on 1 Jan"), true},
        {"active, member", directoryWith(bot(QStringLiteral("a1")), installed), false, std::nullopt, std::nullopt,
         QStringLiteral("Installed on 1 Jan"), false},
        {"paused", directoryWith(bot(QStringLiteral("a1")), paused), true, std::nullopt, t.appsCardPaused(),
         QStringLiteral("Installed on 1 Jan"), true},
        {"installation off", directoryWith(bot(QStringLiteral("a1")), off), true, std::nullopt,
         t.appsErrorAppDisabled(), QStringLiteral("Installed on 1 Jan"), true},
        {"app turned off", directoryWith(disabled, std::nullopt), true, std::nullopt, t.appsErrorAppDisabled(),
         std::nullopt, true},
        {"deleted", directoryWith(deleted, std::nullopt), true, std::nullopt, t.appsCardDeleted(), std::nullopt, false},
        {"unknown", AppDirectory{}, true, std::nullopt, std::nullopt, std::nullopt, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The date goes in as finished text, so the expected lines repeat "1 Jan" as passed, not a
        // formatted installedAt.
        const AppCardFacts facts =
            appCardFacts(c.directory, QStringLiteral("a1"), c.admin, c.installer, QStringLiteral("1 Jan"), t);
        EXPECT_EQ(facts.state, c.state);
        EXPECT_EQ(facts.installed, c.installedLine);
        EXPECT_EQ(facts.settings, c.settings);
        // An id the directory does not hold still gives a card: a general name and no description.
        if (QLatin1String(c.name) == QLatin1String("unknown")) {
            EXPECT_EQ(facts.name, t.appsUnknownApp());
            EXPECT_TRUE(facts.description.isEmpty());
        } else {
            EXPECT_EQ(facts.name, QStringLiteral("Release bot"));
            EXPECT_EQ(facts.description, QStringLiteral("Posts the release notes."));
        }
    }
}

// A name with line breaks and a direction override shows on one line, isolated, before the
// badge; the card's settings button hands back the app's settings location.
TEST(AppCard, NameOnOneLineAndTheSettingsButtonHandsBackTheLocation) {
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    // U+202E would turn the text after it right to left, and the line break would split the name.
    // The U+2068 expected at the start opens an isolate, which keeps the name's direction away
    // from its surroundings.
    AppNameWithBadge name(QStringLiteral("Bot\nout\u202Eside"), 1, &host);
    EXPECT_FALSE(name.nameLabel()->text().contains(QLatin1Char('\n')));
    EXPECT_TRUE(name.nameLabel()->text().startsWith(QChar(0x2068)));
    EXPECT_NE(name.findChild<QLabel *>(QStringLiteral("app-badge")), nullptr);
    AppCardFacts facts;
    facts.name = QStringLiteral("Release bot");
    facts.settings = true;
    // The avatar is made without a parent; finding app-avatar-a1 under the card below shows that
    // the card has taken it in.
    AppCard card(facts, makeAppAvatar(std::nullopt, QStringLiteral("a1"), QStringLiteral("?"), 16, {}, nullptr),
                 QStringLiteral("a1"), &host);
    EXPECT_EQ(card.objectName(), QStringLiteral("app-card-a1"));
    card.show();
    QCoreApplication::processEvents();
    auto *shown = card.findChild<QLabel *>(QStringLiteral("app-name"));
    ASSERT_NE(shown, nullptr);
    // The width means something only after the events above have laid the card out. Two pixels of
    // shortfall pass, three fail.
    EXPECT_GE(shown->width(), shown->fontMetrics().horizontalAdvance(shown->text()) - 2) << "the name shows whole";
    ASSERT_NE(card.findChild<QWidget *>(QStringLiteral("app-avatar-a1")), nullptr);
    auto *settings = card.findChild<QPushButton *>(QStringLiteral("app-card-settings"));
    ASSERT_NE(settings, nullptr);
    // The click is delivered before this call returns, so the location can be read at once.
    settings->click();
    EXPECT_EQ(card.location(), Routes::orgApp(QStringLiteral("a1")));
}

}  // namespace
}  // namespace vantery
