/*
 * Pins down which settings pages and rows exist, who sees them, where old or lost locations lead,
 * what search returns, and how shortcuts are grouped and drawn. Most tests build a context from a
 * role, change a few of its facts, and compare the answers with literal ids, paths or English
 * texts. The page list is shared and read only, while each test has its own context, so the tests
 * do not depend on each other's order. Page order matters throughout: listings and search hits are
 * compared in sequence. Adding, removing or moving a page or entry therefore usually means
 * updating the expected values here.
 */
#include <gtest/gtest.h>

#include <QtCore/QSet>

#include "vantery/core/l10n/app_language.h"
#include "vantery/features/settings/domain/settings_pages.h"
#include "vantery/features/settings/domain/shortcuts.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/app_localizations_lookup.h"

namespace vantery {
namespace {

// Fixes the language, so the literal texts expected below do not depend on the locale of the
// machine.
AppLocalizations english() { return lookupAppLocalizations(appLanguage::locale(AppLanguage::english)); }

// Both flags come out known and off whatever the role, which differs from nullopt, meaning not
// known yet. The remaining facts keep their defaults: a non-desktop device with storage, without
// updates.
SettingsContext as(std::optional<OrgRole> role) {
    SettingsContext c;
    c.role = role;
    c.projectsOn = role ? std::optional<bool>(false) : false;
    c.gitOn = false;
    return c;
}

// Keeps the order of the pages, so comparing the result checks both membership and sequence.
QStringList ids(const std::vector<const SettingsPageSpec *> &pages) {
    QStringList out;
    for (const auto *p : pages) out << p->id;
    return out;
}

// Looks only at the entry's own test, not at whether its page is visible. The page id must exist,
// because the result of byId is dereferenced unchecked.
bool entryVisible(const QString &pageId, const QString &entryId, const SettingsContext &c) {
    for (const auto &e : SettingsPages::byId(pageId)->entries) {
        // An empty test means always visible. It has to be checked first, since calling an empty
        // std::function throws.
        if (e.id == entryId) return !e.visible || e.visible(c);
    }
    // Records a failure as well as returning false, so a misspelled entry id cannot slip through
    // an EXPECT_FALSE. The ASSERT macros are no option here, as they need a function returning
    // void.
    ADD_FAILURE() << "no entry " << entryId.toStdString();
    return false;
}

TEST(SettingsRegistry, RegistryIsOrderedUniqueAndNested) {
    const auto &all = SettingsPages::all();
    // Stops the test on a wrong size, before front() and back() are used on the list.
    ASSERT_EQ(all.size(), 21u);
    EXPECT_EQ(all.front().id, QStringLiteral("profile"));
    EXPECT_EQ(all.back().id, QStringLiteral("about"));
    QSet<QString> seenIds, seenPaths;
    int entries = 0;
    for (const auto &p : all) {
        EXPECT_FALSE(seenIds.contains(p.id)) << p.id.toStdString();
        EXPECT_FALSE(seenPaths.contains(p.path)) << p.path.toStdString();
        seenIds.insert(p.id);
        seenPaths.insert(p.path);
        entries += int(p.entries.size());
        if (const auto *parent = SettingsPages::parentOf(p)) {
            // Nesting is one level deep: a parent has no parent itself.
            EXPECT_FALSE(parent->parentId.has_value());
            // The added slash makes the parent a whole path segment, so a sibling that merely
            // starts with the same letters would not pass.
            EXPECT_TRUE(p.path.startsWith(parent->path + QLatin1Char('/')));
            // The rest must be a single segment. For /settings/account/password the parent path
            // has 17 characters, so mid(18) leaves "password", which has no slash.
            EXPECT_FALSE(p.path.mid(parent->path.size() + 1).contains(QLatin1Char('/')));
        }
    }
    EXPECT_EQ(entries, 90);
    EXPECT_EQ(SettingsPages::byId(QStringLiteral("notifications"))->entries.size(), 17u);
    // Lookup by path is exact: the trailing slash alone turns a known page into no match.
    EXPECT_EQ(SettingsPages::byPath(QStringLiteral("/settings/account/")), nullptr);
    EXPECT_EQ(SettingsPages::byPath(QStringLiteral("/settings/account"))->id, QStringLiteral("account"));
    for (const auto &e : SettingsPages::byId(QStringLiteral("org-members"))->entries) {
        // The roles entry points at the members anchor; on this page the other entries use their
        // own id.
        EXPECT_EQ(e.anchor, e.id == QLatin1String("roles") ? QStringLiteral("members") : e.id);
    }
}

// Each case gives the full ordered lists for one role. A guest gains storage and the first org
// pages over having no role, a member adds tokens and agents, and admin and owner share the same
// lists.
TEST(SettingsRegistry, RolesDecideWhatIsListedAndVisible) {
    const struct {
        std::optional<OrgRole> role;
        QStringList you;
        QStringList org;
    } cases[] = {
        {std::nullopt,
         {"profile", "account", "preferences", "notifications", "calls"},
         {}},
        {OrgRole::guest,
         {"profile", "account", "preferences", "notifications", "calls", "storage"},
         {"org-overview", "org-members", "org-emoji"}},
        {OrgRole::member,
         {"profile", "account", "preferences", "notifications", "calls", "storage", "tokens", "agents"},
         {"org-overview", "org-members", "org-emoji"}},
        {OrgRole::admin,
         {"profile", "account", "preferences", "notifications", "calls", "storage", "tokens", "agents"},
         {"org-overview", "org-members", "org-emoji", "org-security", "org-offline", "org-integrations"}},
        {OrgRole::owner,
         {"profile", "account", "preferences", "notifications", "calls", "storage", "tokens", "agents"},
         {"org-overview", "org-members", "org-emoji", "org-security", "org-offline", "org-integrations"}},
    };
    for (const auto &c : cases) {
        const SettingsContext context = as(c.role);
        EXPECT_EQ(ids(SettingsPages::listed(SettingsGroup::you, context)), c.you);
        EXPECT_EQ(ids(SettingsPages::listed(SettingsGroup::org, context)), c.org);
        EXPECT_EQ(ids(SettingsPages::listed(SettingsGroup::about, context)), QStringList{"about"});
        const bool admin = c.role == OrgRole::owner || c.role == OrgRole::admin;
        // Sub-pages are never listed, but visible to admins.
        EXPECT_EQ(SettingsPages::isVisible(*SettingsPages::byId(QStringLiteral("org-apps")), context), admin);
        EXPECT_EQ(SettingsPages::isVisible(*SettingsPages::byId(QStringLiteral("org-agent-access")), context), admin);
        EXPECT_EQ(entryVisible(QStringLiteral("org-members"), QStringLiteral("invites"), context), admin);
        // With no role this expects true, because nullopt differs from guest. The org-emoji page
        // is not listed then, but entryVisible ignores the page.
        EXPECT_EQ(entryVisible(QStringLiteral("org-emoji"), QStringLiteral("add"), context), c.role != OrgRole::guest);
        EXPECT_EQ(entryVisible(QStringLiteral("profile"), QStringLiteral("org-name"), context), c.role.has_value());
        EXPECT_EQ(entryVisible(QStringLiteral("notifications"), QStringLiteral("overrides"), context),
                  c.role.has_value());
    }
    for (const auto &page : SettingsPages::listed(SettingsGroup::org, as(OrgRole::admin))) {
        const bool badge = page->id == QLatin1String("org-security") || page->id == QLatin1String("org-offline") ||
                           page->id == QLatin1String("org-integrations");
        // The adminOnly mark must match exactly the org pages that an admin is listed and a member
        // is not.
        EXPECT_EQ(page->adminOnly, badge) << page->id.toStdString();
    }
}

TEST(SettingsRegistry, GitHubFollowsTheFlagsAndItsParent) {
    const SettingsPageSpec &github = *SettingsPages::byId(QStringLiteral("org-github"));
    SettingsContext c = as(OrgRole::admin);
    // The plain column is the result for the flags as they are, assumed the one after
    // assumingFlagsOn(). One flag that is on is enough. Two unknown flags hide the page until they
    // are assumed on, but two flags known to be off keep it hidden either way.
    const struct {
        std::optional<bool> projects, git;
        bool plain, assumed;
    } cases[] = {
        {true, false, true, true},          {false, true, true, true},  {false, false, false, false},
        {std::nullopt, std::nullopt, false, true}, {true, std::nullopt, true, true},
    };
    for (const auto &k : cases) {
        // Both flags are overwritten in each round, so no case inherits a value from the one
        // before.
        c.projectsOn = k.projects;
        c.gitOn = k.git;
        EXPECT_EQ(SettingsPages::isVisible(github, c), k.plain);
        EXPECT_EQ(SettingsPages::isVisible(github, c.assumingFlagsOn()), k.assumed);
    }
    // A member never sees it, whatever the flags: its own test and its parent's fail.
    SettingsContext member = as(OrgRole::member);
    // This flag alone would show the page to an admin, so the false result comes from the role.
    member.projectsOn = true;
    EXPECT_FALSE(SettingsPages::isVisible(github, member));
}

// One context is changed step by step, so later checks also rest on the facts set earlier. Turning
// desktop on swaps the push entry for the desktop one.
TEST(SettingsRegistry, DeviceFactsHideEntries) {
    SettingsContext c = as(OrgRole::member);
    EXPECT_TRUE(entryVisible(QStringLiteral("notifications"), QStringLiteral("push"), c));
    EXPECT_FALSE(entryVisible(QStringLiteral("notifications"), QStringLiteral("desktop"), c));
    EXPECT_FALSE(entryVisible(QStringLiteral("preferences"), QStringLiteral("launch-at-login"), c));
    EXPECT_FALSE(entryVisible(QStringLiteral("about"), QStringLiteral("updates"), c));
    c.desktop = true;
    c.updates = true;
    EXPECT_FALSE(entryVisible(QStringLiteral("notifications"), QStringLiteral("push"), c));
    EXPECT_TRUE(entryVisible(QStringLiteral("notifications"), QStringLiteral("desktop"), c));
    EXPECT_TRUE(entryVisible(QStringLiteral("preferences"), QStringLiteral("launch-at-login"), c));
    EXPECT_TRUE(entryVisible(QStringLiteral("about"), QStringLiteral("updates"), c));
    c.macos = true;
    EXPECT_FALSE(entryVisible(QStringLiteral("preferences"), QStringLiteral("rendering"), c));
    c.storage = false;
    EXPECT_FALSE(SettingsPages::isVisible(*SettingsPages::byId(QStringLiteral("storage")), c));
}

TEST(SettingsRegistryRoutes, LegacyLocationsMove) {
    const struct {
        const char *from;
        // None means the location is not an old one and needs no redirect. Other query items
        // survive and the tab is set last: x=1 becomes x=1&tab=invites, while an existing
        // tab=members is replaced, not doubled.
        std::optional<QString> to;
    } cases[] = {
        {"/settings/invites?x=1", QStringLiteral("/settings/org/members?x=1&tab=invites")},
        {"/settings/invites?tab=members", QStringLiteral("/settings/org/members?tab=invites")},
        {"/settings/members/", QStringLiteral("/settings/org/members")},
        {"/settings/members", QStringLiteral("/settings/org/members")},
        {"/settings/agent-tokens", QStringLiteral("/settings/tokens")},
        {"/settings/organization", QStringLiteral("/settings/org/overview")},
        {"/settings/github", QStringLiteral("/settings/org/integrations/github")},
        {"/settings/profile", std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(legacySettingsRedirect(QString::fromLatin1(c.from)), c.to) << c.from;
}

TEST(SettingsRegistryRoutes, SwitchingOrganisationKeepsAPlaceThatExists) {
    OrgMembership asMember{QStringLiteral("o2"), QStringLiteral("Other"), OrgRole::member, {}, {}};
    OrgMembership asOwner{QStringLiteral("o2"), QStringLiteral("Other"), OrgRole::owner, {}, {}};
    // Starts as admin, so when the security page falls back for asMember, the role must have come
    // from the target membership.
    const SettingsContext here = as(OrgRole::admin);
    const struct {
        const char *from;
        const OrgMembership &to;
        const char *expected;
    } cases[] = {
        {"/settings/", asMember, "/settings"},
        {"/settings/profile?focus=name", asMember, "/settings/profile"},
        {"/settings/org/members?tab=invites&focus=invite", asMember, "/settings/org/members?tab=invites"},
        {"/settings/org/security", asMember, "/settings/org/overview"},
        {"/settings/org/security", asOwner, "/settings/org/security"},
        {"/settings/org/apps/123", asOwner, "/settings/org/overview"},
        {"/settings/storage", asMember, "/settings/storage"},
        {"/settings/org/integrations/github", asOwner, "/settings/org/integrations/github"},
    };
    // A tab survives the switch but focus is dropped. The GitHub page stays open for the owner
    // although the flags of the new organisation are not known yet; plain visibility would hide
    // it.
    for (const auto &c : cases) {
        EXPECT_EQ(settingsLocationAfterOrgSwitch(QString::fromLatin1(c.from), settingsContextIn(c.to, here)),
                  QString::fromLatin1(c.expected))
            << c.from;
    }
    EXPECT_EQ(settingsFallbackFor(*SettingsPages::byId(QStringLiteral("org-security"))),
              QStringLiteral("/settings/org/overview"));
    // The overview cannot fall back to itself, so it leads out to /settings.
    EXPECT_EQ(settingsFallbackFor(*SettingsPages::byId(QStringLiteral("org-overview"))), QStringLiteral("/settings"));
    EXPECT_EQ(settingsFallbackFor(*SettingsPages::byId(QStringLiteral("tokens"))), QStringLiteral("/settings"));
    EXPECT_EQ(settingsSelectedPage(QStringLiteral("/settings/"))->id, QStringLiteral("profile"));
    EXPECT_EQ(settingsSelectedPage(QStringLiteral("/settings/account/password?focus=x"))->id, QStringLiteral("account"));
    // An unknown location selects nothing, so callers must expect null.
    EXPECT_EQ(settingsSelectedPage(QStringLiteral("/settings/nothing")), nullptr);
}

TEST(SettingsSearch, FoldsAccentsAndMatchesVisiblePagesInOrder) {
    EXPECT_EQ(foldForSearch(QStringLiteral("Résumé")), QStringLiteral("resume"));
    // Both sides are folded, so the sharp s and a double s find each other.
    EXPECT_EQ(foldForSearch(QStringLiteral("STRASSE")), foldForSearch(QStringLiteral("Straße")));
    // A typographic apostrophe becomes the plain one that a keyboard types.
    EXPECT_EQ(foldForSearch(QStringLiteral("I\u2019m")), QStringLiteral("i'm"));
    EXPECT_EQ(foldForSearch(QStringLiteral("Ћирилица")), QStringLiteral("ћирилица"));

    const AppLocalizations t = english();
    // A query of blanks gives no hits, rather than matching everything.
    EXPECT_TRUE(searchSettings(t, as(OrgRole::member), QStringLiteral("   ")).empty());

    const auto theme = searchSettings(t, as(OrgRole::member), QStringLiteral("theme"));
    QStringList keys;
    for (const auto &hit : theme) keys << hit.key();
    // An entry key joins page id and entry id. The hits follow page order, preferences before
    // org-overview.
    EXPECT_EQ(keys, (QStringList{"settings-search-preferences-theme", "settings-search-org-overview-theme-color"}));
    EXPECT_EQ(theme.front().location(), QStringLiteral("/settings/preferences?focus=theme"));
    EXPECT_EQ(theme.front().text(t), QStringLiteral("Theme \u2014 Preferences"));

    // A page hit comes before its own entries; a sub-page names its parent.
    const auto password = searchSettings(t, as(OrgRole::member), QStringLiteral("password"));
    ASSERT_GE(password.size(), 2u);
    EXPECT_EQ(password[0].key(), QStringLiteral("settings-search-account-password"));
    // The "-page" ending keeps this key apart from the one above: without it, the password entry
    // of the account page and the password sub-page would share one key. A page hit also has no
    // focus in its location.
    EXPECT_EQ(password[1].key(), QStringLiteral("settings-search-account-password-page"));
    EXPECT_EQ(password[1].text(t), QStringLiteral("Change password \u2014 Account & security"));
    EXPECT_EQ(password[1].location(), QStringLiteral("/settings/account/password"));

    // Hidden pages give nothing, not even their entries; a section text matches too.
    EXPECT_TRUE(searchSettings(t, as(OrgRole::member), QStringLiteral("require two")).empty());
    // Only the role differs from the check above, which shows that the text exists and that
    // visibility removed it.
    EXPECT_FALSE(searchSettings(t, as(OrgRole::admin), QStringLiteral("require two")).empty());
    SettingsContext onDesktop = as(OrgRole::member);
    onDesktop.desktop = true;
    const auto device = searchSettings(t, onDesktop, QStringLiteral("this device"));
    ASSERT_FALSE(device.empty());
    EXPECT_EQ(device.front().key(), QStringLiteral("settings-search-notifications-desktop"));
    // A row that is not built yet is not offered: the push row of a browser or phone.
    for (const SettingsSearchHit &hit : searchSettings(t, as(OrgRole::member), QStringLiteral("this device"))) {
        // The push entry passes its own visibility test in this context, as DeviceFactsHideEntries
        // checks, so it is rowBuilt that must keep it out.
        EXPECT_NE(hit.key(), QStringLiteral("settings-search-notifications-push"));
    }
}

TEST(Shortcuts, GroupsAndCaps) {
    EXPECT_EQ(shortcutGroups(false).size(), 4u);
    // Passing true adds one group at the end; the size is asserted before back() is used.
    ASSERT_EQ(shortcutGroups(true).size(), 5u);
    const AppLocalizations t = english();
    EXPECT_EQ(shortcutGroups(true).back().title(t), QStringLiteral("Work items"));
    // Modifiers are bit flags, so the order they are written in is lost. The caps come in a fixed
    // order instead: Shift | Ctrl is shown as Ctrl, Shift, X.
    EXPECT_EQ(shortcutKeyCaps(QKeyCombination(Qt::ShiftModifier | Qt::ControlModifier, Qt::Key_X)),
              (QStringList{"Ctrl", "Shift", "X"}));
    EXPECT_EQ(shortcutKeyCaps(QKeyCombination(Qt::ControlModifier, Qt::Key_Comma)), (QStringList{"Ctrl", ","}));
    EXPECT_EQ(shortcutKeyCaps(QKeyCombination(Qt::MetaModifier | Qt::AltModifier, Qt::Key_Up)),
              (QStringList{"Alt", "Super", "\u2191"}));
    EXPECT_EQ(shortcutKeyName(Qt::Key_Return, false), QStringLiteral("Enter"));
    EXPECT_EQ(shortcutKeyName(Qt::Key_Escape), QStringLiteral("Esc"));
    // Held in a local because pages below refers into it.
    const auto groups = shortcutGroups(false);
    const auto &pages = groups[3].rows;
    // A row can hold several key combinations; the size is asserted before the second one is read.
    ASSERT_EQ(pages[1].keys.size(), 2u);
    EXPECT_EQ(shortcutKeyCaps(pages[1].keys[1]), (QStringList{"Alt", "\u2193"}));
}

}  // namespace
}  // namespace vantery
