/*
 * Holds the fixed table of settings pages with their searchable rows, and answers from it which
 * pages show, which one a location selects, where old paths now lead and what a search finds. The
 * table is built once, on first use, and the lookups and search hits point into it. It stores
 * tests and text functions instead of results, so visibility is worked out for the given
 * `SettingsContext` and titles for the given language at each call. Ids join subpages to their
 * parents, and paths join pages to locations.
 */
#include "vantery/features/settings/domain/settings_pages.h"

#include <QtCore/QHash>

#include "vantery/core/router/location.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// Pages need a test that says yes, because a page's test is called without checking that there is
// one. Entries may leave theirs empty.
bool always(const SettingsContext &) { return true; }
// A role is present only while there is a current organisation, so it stands for belonging to one.
bool withOrg(const SettingsContext &c) { return c.role.has_value(); }
bool admins(const SettingsContext &c) { return c.isAdmin(); }
bool gifs(const SettingsContext &c) { return c.gifs; }
bool desktop(const SettingsContext &c) { return c.desktop; }
bool notDesktop(const SettingsContext &c) { return !c.desktop; }
// An unknown flag takes the value of `assumeFlagsOn`; a known one ignores it. So unknown with
// `assumeFlagsOn` true shows the row, and a known false hides it either way.
bool projectsOn(const SettingsContext &c) { return c.projectsOn.value_or(c.assumeFlagsOn); }
bool remoteControl(const SettingsContext &c) { return c.remoteControl; }
// Rendering choices exist only for Windows' graphics back ends; this test is also false on Linux.
bool windows(const SettingsContext &c) {
#ifdef Q_OS_WIN
    // Even a Windows build asks the context, so one that is not a desktop hides the row.
    return c.desktop && !c.macos;
#else
    Q_UNUSED(c);
    return false;
#endif
}
// False without an organisation as well as for guests.
bool notGuestMember(const SettingsContext &c) { return c.role && *c.role != OrgRole::guest; }

using T = const AppLocalizations &;

// An entry whose row comes with a later part of the app.
SettingsSearchEntry later(SettingsSearchEntry e) {
    // `searchSettings` skips such an entry whatever its test says, so no result leads to a row
    // that is not there. Its id, texts and test stay in the table, and taking `later` away makes
    // it searchable.
    e.rowBuilt = false;
    return e;
}

// An empty `visible` shows the entry wherever its page shows, and an empty `section` adds no
// further text to search. The anchor names the row to focus and is the id unless given.
SettingsSearchEntry entry(QString id, SettingsText title, SettingsTest visible = {}, SettingsText section = {},
                          QString anchor = {}) {
    SettingsSearchEntry e;
    // Must come before the id is moved away on the next line, or the anchor would be empty.
    e.anchor = anchor.isEmpty() ? id : anchor;
    e.id = std::move(id);
    e.title = std::move(title);
    e.section = std::move(section);
    e.visible = std::move(visible);
    return e;
}

// `visible` must be given, since the callers do not check for an empty test. `badge` only fills
// `adminOnly` and hides nothing: a page for admins needs the `admins` test as well.
SettingsPageSpec page(QString id, SettingsGroup group, QString path, std::optional<QString> parent, SettingsText title,
                      QString icon, SettingsTest visible, bool badge, bool phone, QString screen,
                      std::vector<SettingsSearchEntry> entries = {}) {
    SettingsPageSpec p;
    p.id = std::move(id);
    p.group = group;
    p.path = std::move(path);
    p.parentId = std::move(parent);
    p.title = std::move(title);
    p.icon = std::move(icon);
    p.visible = std::move(visible);
    p.adminOnly = badge;
    p.trimmedOnPhone = phone;
    p.screen = std::move(screen);
    p.entries = std::move(entries);
    return p;
}

// The order here is the order of the lists and of the search results. Ids and paths must be
// unique, because the lookups stop at the first match. A parent id must name a page in this table:
// otherwise `listed` leaves the page out as a subpage, while `isVisible` finds no parent to ask.
std::vector<SettingsPageSpec> buildPages() {
    using G = SettingsGroup;
    std::vector<SettingsPageSpec> pages;
    // These three texts serve as sections of several entries, so searching for a section's title
    // also finds the rows under it.
    const SettingsText device = [](T t) { return t.settingsNotificationsDeviceTitle(); };
    const SettingsText dnd = [](T t) { return t.statusSettingsDndTitle(); };
    const SettingsText callsDefaults = [](T t) { return t.callsDefaultsTitle(); };

    // Must stay first: `SettingsPages::profile()` returns the front of the table, which is also
    // the page selected at "/settings".
    pages.push_back(page(QStringLiteral("profile"), G::you, QStringLiteral("/settings/profile"), std::nullopt,
                         [](T t) { return t.settingsProfileTitle(); }, QStringLiteral("person"), always, false, false,
                         QStringLiteral("ProfileSettingsPage"),
                         {entry(QStringLiteral("name"), [](T t) { return t.profileNameLabel(); }),
                          entry(QStringLiteral("picture"), [](T t) { return t.settingsProfilePictureLabel(); }),
                          entry(QStringLiteral("org-picture"), [](T t) { return t.settingsProfileOrgPictureLabel(); },
                                withOrg),
                          entry(QStringLiteral("org-name"), [](T t) { return t.profileOrgNameLabel(); }, withOrg)}));
    pages.push_back(page(QStringLiteral("account"), G::you, QStringLiteral("/settings/account"), std::nullopt,
                         [](T t) { return t.settingsAccountTitle(); }, QStringLiteral("lock"), always, false, false,
                         QStringLiteral("AccountSettingsPage"),
                         {entry(QStringLiteral("email"), [](T t) { return t.authEmailLabel(); }),
                          entry(QStringLiteral("password"), [](T t) { return t.settingsChangePassword(); }),
                          entry(QStringLiteral("two-factor"), [](T t) { return t.mfaCodeTitle(); }),
                          entry(QStringLiteral("sign-out"), [](T t) { return t.homeAccountMenuSignOut(); }),
                          entry(QStringLiteral("delete-account"), [](T t) { return t.settingsAccountDeleteSubmit(); })}));
    // A subpage: `listed` leaves it out, and its location selects the account page. Its title is
    // also the text of the account page's `password` entry, so one search can find both, the row
    // to focus and this page to open.
    pages.push_back(page(QStringLiteral("account-password"), G::you, QStringLiteral("/settings/account/password"),
                         QStringLiteral("account"), [](T t) { return t.settingsChangePassword(); },
                         QStringLiteral("password"), always, false, false, QStringLiteral("ChangePasswordSettingsPage")));
    pages.push_back(page(QStringLiteral("account-two-factor"), G::you, QStringLiteral("/settings/account/two-factor"),
                         QStringLiteral("account"), [](T t) { return t.mfaCodeTitle(); }, QStringLiteral("verified"),
                         always, false, false, QStringLiteral("TwoFactorSettingsPage"),
                         {entry(QStringLiteral("recovery-codes"), [](T t) { return t.mfaSettingsCodesTitle(); })}));
    pages.push_back(page(QStringLiteral("account-delete"), G::you, QStringLiteral("/settings/account/delete"),
                         QStringLiteral("account"), [](T t) { return t.settingsAccountDeleteSubmit(); },
                         QStringLiteral("person-remove"), always, false, false,
                         QStringLiteral("AccountDeleteSettingsPage")));
    // The page itself shows for everyone; single rows drop out by their own tests, such as the GIF
    // row without a GIF service or the shortcuts on a phone.
    pages.push_back(page(
        QStringLiteral("preferences"), G::you, QStringLiteral("/settings/preferences"), std::nullopt,
        [](T t) { return t.settingsPreferencesTitle(); }, QStringLiteral("tune"), always, false, false,
        QStringLiteral("PreferencesSettingsPage"),
        {entry(QStringLiteral("language"), [](T t) { return t.signupLanguageLabel(); }),
         entry(QStringLiteral("theme"), [](T t) { return t.settingsThemeTitle(); }),
         entry(QStringLiteral("message-layout"), [](T t) { return t.settingsMessageLayoutTitle(); }),
         entry(QStringLiteral("link-previews"), [](T t) { return t.settingsLinkPreviewsTitle(); }),
         entry(QStringLiteral("gif-autoplay"), [](T t) { return t.settingsGifAutoplayTitle(); }, gifs),
         entry(QStringLiteral("launch-at-login"), [](T t) { return t.desktopLaunchAtLoginTitle(); }, desktop),
         entry(QStringLiteral("rendering"), [](T t) { return t.settingsRenderingTitle(); }, windows),
         entry(QStringLiteral("list-order"), [](T t) { return t.settingsListOrderTitle(); }),
         entry(QStringLiteral("shortcuts"), [](T t) { return t.settingsShortcutsTitle(); },
               [](const SettingsContext &c) { return !c.onPhone; })}));

    // `push` and `desktop` have opposite tests, so at most one of them fits a given device. Where
    // an entry has a section but no test, {} holds the test's place, as in `dnd-follow-hours`.
    std::vector<SettingsSearchEntry> notify = {
        later(entry(QStringLiteral("push"), [](T t) { return t.settingsNotificationsPush(); }, notDesktop, device)),
        entry(QStringLiteral("desktop"), [](T t) { return t.desktopNotificationsTitle(); }, desktop, device),
        entry(QStringLiteral("phone-hold"), [](T t) { return t.pushHoldTitle(); }),
        entry(QStringLiteral("preview"), [](T t) { return t.settingsNotificationsPreviewTitle(); }),
        entry(QStringLiteral("dnd"), [](T t) { return t.statusSettingsDndTitle(); }),
        entry(QStringLiteral("dnd-follow-hours"), [](T t) { return t.statusSettingsFollowHours(); }, {}, dnd),
        later(entry(QStringLiteral("work"), [](T t) { return t.workNotifyMenuEntry(); }, projectsOn)),
        later(entry(QStringLiteral("work-push"), [](T t) { return t.workNotifyPushHeading(); }, projectsOn)),
        later(entry(QStringLiteral("work-inbox"), [](T t) { return t.workNotifyInboxHeading(); }, projectsOn)),
        later(entry(QStringLiteral("work-assigned"), [](T t) { return t.workNotifyGroupAssigned(); }, projectsOn)),
        later(entry(QStringLiteral("work-mentioned"), [](T t) { return t.workNotifyGroupMentioned(); }, projectsOn)),
        later(entry(QStringLiteral("work-threadReplies"), [](T t) { return t.workNotifyGroupThreadReplies(); }, projectsOn)),
        later(entry(QStringLiteral("work-changes"), [](T t) { return t.workNotifyGroupChanges(); }, projectsOn)),
        later(entry(QStringLiteral("work-dueDates"), [](T t) { return t.workNotifyGroupDueDates(); }, projectsOn)),
        later(entry(QStringLiteral("work-sprintEnding"), [](T t) { return t.workNotifyGroupSprintEnding(); }, projectsOn)),
        later(entry(QStringLiteral("work-memberLeft"), [](T t) { return t.workNotifyGroupMemberLeft(); }, projectsOn)),
        entry(QStringLiteral("overrides"), [](T t) { return t.settingsNotificationsOverridesTitle(); }, withOrg)};
    pages.push_back(page(QStringLiteral("notifications"), G::you, QStringLiteral("/settings/notifications"),
                         std::nullopt, [](T t) { return t.settingsNotificationsTitle(); },
                         QStringLiteral("notifications"), always, false, false,
                         QStringLiteral("NotificationsSettingsPage"), std::move(notify)));
    // Every entry here is marked `later`, so for now a search finds this page by its title alone.
    // The tests already say where each row will belong.
    pages.push_back(page(
        QStringLiteral("calls"), G::you, QStringLiteral("/settings/calls"), std::nullopt,
        [](T t) { return t.settingsCallsTitle(); }, QStringLiteral("video"), always, false, false,
        QStringLiteral("CallsSettingsPage"),
        {later(entry(QStringLiteral("call-microphone"), [](T t) { return t.callsViewDevicesMicrophone(); }, {}, callsDefaults)),
         later(entry(QStringLiteral("call-camera"), [](T t) { return t.callsViewDevicesCamera(); }, {}, callsDefaults)),
         later(entry(QStringLiteral("call-speaker"), [](T t) { return t.callsViewDevicesSpeaker(); },
               [](const SettingsContext &c) { return c.speakerChoice; }, callsDefaults)),
         later(entry(QStringLiteral("call-test"), [](T t) { return t.callsDefaultsTestTitle(); }, {}, callsDefaults)),
         later(entry(QStringLiteral("call-join-mic-off"), [](T t) { return t.callsDefaultsJoinMicOff(); })),
         later(entry(QStringLiteral("call-join-camera-off"), [](T t) { return t.callsDefaultsJoinCameraOff(); })),
         later(entry(QStringLiteral("remote-control"), [](T t) { return t.remoteControlSettingsTitle(); }, remoteControl)),
         later(entry(QStringLiteral("remote-control-hotkey"), [](T t) { return t.settingsCallsStopHotkey(); }, remoteControl)),
         later(entry(QStringLiteral("remote-control-accessibility"), [](T t) { return t.settingsCallsAccessibility(); },
               [](const SettingsContext &c) { return c.remoteControl && c.macos; }))}));
    // Needs both an organisation and the container's storage switch. The entries carry no tests,
    // because a hidden page's entries are not searched.
    pages.push_back(page(QStringLiteral("storage"), G::you, QStringLiteral("/settings/storage"), std::nullopt,
                         [](T t) { return t.settingsStorageTitle(); }, QStringLiteral("storage"),
                         [](const SettingsContext &c) { return c.role.has_value() && c.storage; }, false, false,
                         QStringLiteral("StorageSettingsPage"),
                         {entry(QStringLiteral("history"), [](T t) { return t.settingsStorageHistoryTitle(); }),
                          entry(QStringLiteral("org-cap"), [](T t) { return t.settingsStorageOrgCapTitle(); }),
                          entry(QStringLiteral("total"), [](T t) { return t.settingsStorageTotalTitle(); }),
                          entry(QStringLiteral("files"), [](T t) { return t.settingsStorageFilesTitle(); }),
                          entry(QStringLiteral("clear"), [](T t) { return t.settingsStorageClearTitle(); })}));
    // An entry may share its page's id, because `key()` joins the two:
    // "settings-search-tokens-tokens" differs from the page's own "settings-search-tokens-page".
    pages.push_back(page(QStringLiteral("tokens"), G::you, QStringLiteral("/settings/tokens"), std::nullopt,
                         [](T t) { return t.agentAccessTokensTitle(); }, QStringLiteral("key"), notGuestMember, false,
                         false, QStringLiteral("AgentTokensSettingsPage"),
                         {later(entry(QStringLiteral("tokens"), [](T t) { return t.agentAccessTokensEntrySubtitle(); })),
                          later(entry(QStringLiteral("create"), [](T t) { return t.agentAccessCreate(); })),
                          later(entry(QStringLiteral("mine"), [](T t) { return t.agentAccessMineTitle(); })),
                          later(entry(QStringLiteral("my-activity"), [](T t) { return t.agentAccessMyActivityTitle(); }))}));
    // `create` and `mine` also occur under `tokens`. Entry ids need to be unique only within their
    // page.
    pages.push_back(page(QStringLiteral("agents"), G::you, QStringLiteral("/settings/agents"), std::nullopt,
                         [](T t) { return t.agentsDmOpenSettings(); }, QStringLiteral("robot"), notGuestMember, false,
                         false, QStringLiteral("AgentsSettingsPage"),
                         {later(entry(QStringLiteral("agents"), [](T t) { return t.agentsEntrySubtitle(); })),
                          later(entry(QStringLiteral("create"), [](T t) { return t.agentsCreate(); })),
                          later(entry(QStringLiteral("connect"), [](T t) { return t.agentsConnectTitle(); })),
                          later(entry(QStringLiteral("mine"), [](T t) { return t.agentsMineTitle(); }))}));
    // The functions below write this page's id and path out again as the place to fall back to, so
    // a change here must be made there too. Each member may open it, and only some rows ask for an
    // admin.
    pages.push_back(page(
        QStringLiteral("org-overview"), G::org, QStringLiteral("/settings/org/overview"), std::nullopt,
        [](T t) { return t.settingsOrgOverviewTitle(); }, QStringLiteral("business"), withOrg, false, false,
        QStringLiteral("OrgOverviewSettingsPage"),
        {entry(QStringLiteral("name"), [](T t) { return t.signupOrgNameLabel(); }),
         entry(QStringLiteral("picture"), [](T t) { return t.settingsOrgPictureLabel(); }, admins),
         entry(QStringLiteral("theme-color"), [](T t) { return t.adminThemeColorTitle(); }),
         entry(QStringLiteral("link-previews"), [](T t) { return t.adminLinkPreviewsTitle(); }),
         later(entry(QStringLiteral("link-preview-blocklist"), [](T t) { return t.adminLinkPreviewBlocklistTitle(); })),
         later(entry(QStringLiteral("embeds"), [](T t) { return t.adminEmbedsTitle(); })),
         entry(QStringLiteral("gifs"), [](T t) { return t.adminGifsTitle(); }, gifs),
         entry(QStringLiteral("gif-rating"), [](T t) { return t.adminGifRatingTitle(); }, gifs),
         entry(QStringLiteral("meeting-notes"), [](T t) { return t.callsNotesSettingTitle(); }, admins),
         entry(QStringLiteral("role"), [](T t) { return t.adminOrgYourRole(); }),
         entry(QStringLiteral("leave"), [](T t) { return t.adminOrgLeave(); })}));
    // `roles` has the anchor `members`, so its result focuses the member list and not a row of its
    // own.
    pages.push_back(page(QStringLiteral("org-members"), G::org, QStringLiteral("/settings/org/members"), std::nullopt,
                         [](T t) { return t.settingsMembersTitle(); }, QStringLiteral("people"), withOrg, false, false,
                         QStringLiteral("MembersSettingsPage"),
                         {entry(QStringLiteral("roles"), [](T t) { return t.settingsOrgMemberRoles(); }, admins, {},
                                QStringLiteral("members")),
                          entry(QStringLiteral("invites"), [](T t) { return t.adminInvitesTitle(); }, admins),
                          entry(QStringLiteral("invite"), [](T t) { return t.adminInviteDialogTitle(); }, admins)}));
    // The test of `add` compares an optional role, and an empty one also differs from guest. It is
    // the page's `withOrg` test that rules out having no organisation.
    pages.push_back(page(QStringLiteral("org-emoji"), G::org, QStringLiteral("/settings/org/emoji"), std::nullopt,
                         [](T t) { return t.messagesComposerEmoji(); }, QStringLiteral("reaction"), withOrg, false,
                         false, QStringLiteral("CustomEmojiSettingsPage"),
                         {entry(QStringLiteral("policy"), [](T t) { return t.customEmojiPolicyTitle(); }, admins),
                          entry(QStringLiteral("add"), [](T t) { return t.customEmojiAddTitle(); },
                                [](const SettingsContext &c) { return c.role != OrgRole::guest; }),
                          entry(QStringLiteral("list"), [](T t) { return t.customEmojiListTitle(); })}));
    pages.push_back(page(QStringLiteral("org-security"), G::org, QStringLiteral("/settings/org/security"), std::nullopt,
                         [](T t) { return t.mfaOrgSecurityTitle(); }, QStringLiteral("shield"), admins, true, false,
                         QStringLiteral("OrgSecuritySettingsPage"),
                         {entry(QStringLiteral("require-two-factor"), [](T t) { return t.mfaOrgRequireTitle(); })}));
    pages.push_back(page(QStringLiteral("org-offline"), G::org, QStringLiteral("/settings/org/offline"), std::nullopt,
                         [](T t) { return t.settingsOfflineTitle(); }, QStringLiteral("offline"), admins, true, true,
                         QStringLiteral("OfflineSettingsPage"),
                         {entry(QStringLiteral("offline-policy"), [](T t) { return t.adminOfflinePolicyTitle(); })}));
    // Parent of the GitHub, agent access and apps pages: if its test fails, `isVisible` hides them
    // too, whatever their own tests say.
    pages.push_back(page(QStringLiteral("org-integrations"), G::org, QStringLiteral("/settings/org/integrations"),
                         std::nullopt, [](T t) { return t.settingsIntegrationsTitle(); }, QStringLiteral("extension"),
                         admins, true, false, QStringLiteral("IntegrationsSettingsPage")));
    pages.push_back(page(QStringLiteral("org-github"), G::org, QStringLiteral("/settings/org/integrations/github"),
                         QStringLiteral("org-integrations"), [](T t) { return t.gitSettingsTitle(); },
                         QStringLiteral("merge"),
                         [](const SettingsContext &c) {
                             // One of the two features is enough. With projects unknown and git
                             // known to be off, `assumeFlagsOn` alone decides for an admin.
                             return c.isAdmin() &&
                                    (c.projectsOn.value_or(c.assumeFlagsOn) || c.gitOn.value_or(c.assumeFlagsOn));
                         },
                         true, true, QStringLiteral("GitHubSettingsPage"),
                         {later(entry(QStringLiteral("connect"), [](T t) { return t.gitSettingsConnect(); }))}));
    pages.push_back(page(QStringLiteral("org-agent-access"), G::org,
                         QStringLiteral("/settings/org/integrations/agent-access"), QStringLiteral("org-integrations"),
                         [](T t) { return t.agentAccessTitle(); }, QStringLiteral("robot"), admins, true, true,
                         QStringLiteral("AgentAccessSettingsPage"),
                         {later(entry(QStringLiteral("switch"), [](T t) { return t.agentAccessSwitchLabel(); })),
                          later(entry(QStringLiteral("sessions-switch"), [](T t) { return t.agentsSwitchLabel(); })),
                          later(entry(QStringLiteral("org-tokens"), [](T t) { return t.agentAccessOrgTokensTitle(); })),
                          later(entry(QStringLiteral("activity"), [](T t) { return t.agentAccessActivityTitle(); }))}));
    // `create` is left out on a phone, while the page itself stays.
    pages.push_back(page(QStringLiteral("org-apps"), G::org, QStringLiteral("/settings/org/integrations/apps"),
                         QStringLiteral("org-integrations"), [](T t) { return t.appsTitle(); }, QStringLiteral("apps"),
                         admins, true, false, QStringLiteral("AppsSettingsPage"),
                         {later(entry(QStringLiteral("switch"), [](T t) { return t.appsSwitchLabel(); })),
                          later(entry(QStringLiteral("create"), [](T t) { return t.appsCreate(); },
                                [](const SettingsContext &c) { return !c.onPhone; })),
                          later(entry(QStringLiteral("apps"), [](T t) { return t.appsSearchList(); }))}));
    // The `updates` row follows the context, so it stays out of the search where nothing can check
    // for updates.
    pages.push_back(page(QStringLiteral("about"), G::about, QStringLiteral("/settings/about"), std::nullopt,
                         [](T t) { return t.settingsAboutTitle(); }, QStringLiteral("info"), always, false, false,
                         QStringLiteral("AboutSettingsPage"),
                         {entry(QStringLiteral("version"), [](T t) { return t.settingsAboutVersion(); }),
                          entry(QStringLiteral("updates"), [](T t) { return t.settingsAboutCheckForUpdates(); },
                                [](const SettingsContext &c) { return c.updates; }),
                          entry(QStringLiteral("privacy-policy"), [](T t) { return t.settingsAboutPrivacyPolicy(); }),
                          entry(QStringLiteral("terms"), [](T t) { return t.settingsAboutTerms(); }),
                          entry(QStringLiteral("licenses"), [](T t) { return t.settingsAboutLicenses(); })}));
    return pages;
}

// Gives the path without its query and without one closing slash, so "/settings/profile/?tab=a"
// becomes "/settings/profile". The size check keeps a lone "/" from becoming empty.
QString trimmedPath(const QString &location) {
    QString path = Location::parse(location).path;
    if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

// Leaves the writing of the query to `Location`, the type that also parses it, so both directions
// follow one form.
QString withQuery(const QString &path, const std::vector<std::pair<QString, QString>> &query) {
    Location l;
    l.path = path;
    l.query = query;
    return l.toString();
}

}  // namespace

// A static local is built once, even when threads race for the first call. The vector is const and
// never grows, so pointers to its pages and entries stay valid while the program runs.
const std::vector<SettingsPageSpec> &SettingsPages::all() {
    static const std::vector<SettingsPageSpec> pages = buildPages();
    return pages;
}

const SettingsPageSpec &SettingsPages::profile() { return all().front(); }

const SettingsPageSpec *SettingsPages::byId(const QString &id) {
    for (const auto &p : all()) {
        // The loop variable must be a reference: the address returned is that of the page in the
        // table, not of a copy.
        if (p.id == id) return &p;
    }
    return nullptr;
}

// Compares whole paths, so the caller must first remove the query and a closing slash, as
// `trimmedPath` does. A path below a page's path does not match that page.
const SettingsPageSpec *SettingsPages::byPath(const QString &path) {
    for (const auto &p : all()) {
        if (p.path == path) return &p;
    }
    return nullptr;
}

// Null for a top-level page, and also when the parent id names no page.
const SettingsPageSpec *SettingsPages::parentOf(const SettingsPageSpec &page) {
    return page.parentId ? byId(*page.parentId) : nullptr;
}

// A page shows only if its own test and those of all pages above it pass. For `org-github` that is
// its own test and then the one of `org-integrations`, which has no parent and ends the recursion.
// Parent ids must not form a circle, or it would not end.
bool SettingsPages::isVisible(const SettingsPageSpec &page, const SettingsContext &context) {
    if (!page.visible(context)) return false;
    const SettingsPageSpec *parent = parentOf(page);
    return !parent || isVisible(*parent, context);
}

// Gives the top-level pages of one group in table order. Subpages are left out even when visible;
// they are reached through their parent.
std::vector<const SettingsPageSpec *> SettingsPages::listed(SettingsGroup group, const SettingsContext &context) {
    std::vector<const SettingsPageSpec *> pages;
    for (const auto &p : all()) {
        if (p.group == group && !p.parentId && isVisible(p, context)) pages.push_back(&p);
    }
    return pages;
}

// Gives the new location for a path that has moved, or none when the given one still stands. None
// of the new paths is itself a key here, so a redirect never leads to another one.
std::optional<QString> legacySettingsRedirect(const QString &location) {
    static const QHash<QString, QString> moved = {
        {QStringLiteral("/settings/members"), QStringLiteral("/settings/org/members")},
        {QStringLiteral("/settings/invites"), QStringLiteral("/settings/org/members")},
        {QStringLiteral("/settings/organization"), QStringLiteral("/settings/org/overview")},
        {QStringLiteral("/settings/agent-access"), QStringLiteral("/settings/org/integrations/agent-access")},
        {QStringLiteral("/settings/agent-tokens"), QStringLiteral("/settings/tokens")},
        {QStringLiteral("/settings/github"), QStringLiteral("/settings/org/integrations/github")},
    };
    // The keys have no closing slash, so the path is trimmed before the lookup.
    const QString path = trimmedPath(location);
    const auto it = moved.constFind(path);
    if (it == moved.constEnd()) return std::nullopt;
    std::vector<std::pair<QString, QString>> query = Location::parse(location).query;
    // Invites are now a tab of the members page. An old `tab` is removed first, so the query never
    // holds two: "/settings/invites?a=1&tab=x" leads to the members page with a=1 and tab=invites.
    if (path == QLatin1String("/settings/invites")) {
        std::erase_if(query, [](const auto &item) { return item.first == QLatin1String("tab"); });
        query.emplace_back(QStringLiteral("tab"), QStringLiteral("invites"));
    }
    return withQuery(*it, query);
}

// Organisation pages fall back to the organisation's overview. The overview itself must go to
// "/settings", or it would fall back to itself.
QString settingsFallbackFor(const SettingsPageSpec &page) {
    if (page.group == SettingsGroup::org && page.id != QLatin1String("org-overview")) {
        return QStringLiteral("/settings/org/overview");
    }
    return QStringLiteral("/settings");
}

// Describes the settings as they would be in another organisation. What belongs to the device,
// such as `desktop` and `onPhone`, is carried over, while the role comes from the membership.
SettingsContext settingsContextIn(const OrgMembership &membership, const SettingsContext &current) {
    SettingsContext next = current;
    next.role = membership.role;
    // Reset to unknown, not to off: the old organisation's flags say nothing about the new one.
    // The page tests then go by `assumeFlagsOn`, which a caller can turn on for one question.
    next.projectsOn.reset();
    next.gitOn.reset();
    next.gifs = false;
    next.assumeFlagsOn = false;
    return next;
}

// Keeps the user on the same page after a switch if the new organisation shows it to them, and
// otherwise goes to the overview. From "/settings/org/security", an admin of the new organisation
// stays and a guest lands on the overview. A path that is no page also goes there.
QString settingsLocationAfterOrgSwitch(const QString &location, const SettingsContext &next) {
    const QString path = trimmedPath(location);
    if (path == QLatin1String("/settings")) return path;
    const SettingsPageSpec *page = SettingsPages::byPath(path);
    // The new organisation's flags may still be unknown, so they count as on here. Otherwise an
    // admin on the GitHub page would be sent away before the answer came. A flag known to be off
    // still hides the page.
    if (!page || !SettingsPages::isVisible(*page, next.assumingFlagsOn())) return QStringLiteral("/settings/org/overview");
    // Only `tab` is carried over; the rest of the query, such as a row to focus, is dropped.
    const auto tab = Location::parse(location).queryValue(QStringLiteral("tab"));
    if (!tab) return page->path;
    return withQuery(page->path, {{QStringLiteral("tab"), *tab}});
}

// Gives the page to mark in the list, which holds top-level pages only:
// "/settings/account/password" gives the account page. The result is null for an unknown path.
// Visibility is not asked here.
const SettingsPageSpec *settingsSelectedPage(const QString &location) {
    const QString path = trimmedPath(location);
    if (path == QLatin1String("/settings")) return &SettingsPages::profile();
    const SettingsPageSpec *page = SettingsPages::byPath(path);
    if (!page) return nullptr;
    const SettingsPageSpec *parent = SettingsPages::parentOf(*page);
    return parent ? parent : page;
}

// Brings text to a plain lower-case form without accents. The query and the titles must both pass
// through it to match: "Größe" and "grosse" both become "grosse".
QString foldForSearch(const QString &text) {
    // Built on the first call and kept. The values are strings, because one letter can become two,
    // as "ß" becomes "ss".
    static const QHash<char32_t, QString> folds = [] {
        QHash<char32_t, QString> map;
        const std::pair<const char *, const char32_t *> table[] = {
            {"a", U"àáâãäåāăą"}, {"c", U"çćĉċč"},     {"d", U"ďđ"},         {"e", U"èéêëēĕėęě"},
            {"g", U"ğ"},         {"i", U"ìíîïĩīįı"},   {"l", U"ł"},          {"n", U"ñńņň"},
            {"o", U"òóôõöøōő"},  {"r", U"ř"},         {"s", U"śšş"},        {"t", U"ť"},
            {"u", U"ùúûüũūůűų"}, {"y", U"ýÿ"},        {"z", U"źżž"},        {"'", U"\u2019"},
            {"ae", U"æ"},        {"oe", U"œ"},        {"ss", U"ß"},
        };
        for (const auto &[to, from] : table) {
            // Each source string ends in a zero, which ends the loop. As char32_t text, each step
            // is one whole character.
            for (const char32_t *c = from; *c; ++c) map.insert(*c, QString::fromLatin1(to));
        }
        return map;
    }();
    // Lower case comes first, because the table lists only lower-case letters: "É" is found as
    // "é".
    const QString lower = text.toLower();
    QString out;
    out.reserve(lower.size());
    // Goes by code points, not by UTF-16 units, so a character outside the basic plane, such as an
    // emoji, is copied whole.
    for (const char32_t c : lower.toUcs4()) {
        const auto it = folds.constFind(c);
        if (it != folds.constEnd()) {
            out += *it;
        } else {
            out += QString::fromUcs4(&c, 1);
        }
    }
    return out;
}

// Names a hit by its title and the place it is in: an entry with its page, a subpage with its
// parent, a top-level page alone. A null `entry` means that the page itself was found.
QString SettingsSearchHit::text(const AppLocalizations &t) const {
    if (entry) return t.settingsSearchResult(entry->title(t), page->title(t));
    if (const SettingsPageSpec *parent = SettingsPages::parentOf(*page)) {
        return t.settingsSearchResult(page->title(t), parent->title(t));
    }
    return page->title(t);
}

QString SettingsSearchHit::location() const {
    if (!entry) return page->path;
    // The page gets the anchor to focus, not the entry's id. The `roles` entry, for example, opens
    // "/settings/org/members" with focus=members.
    return withQuery(page->path, {{QStringLiteral("focus"), entry->anchor}});
}

// Tells the hits of a search apart. The `password` entry of `account` gives
// "settings-search-account-password", and the page `account-password` gives
// "settings-search-account-password-page". No entry may have the id "page", or it would share its
// page's key.
QString SettingsSearchHit::key() const {
    return QStringLiteral("settings-search-") + page->id + QLatin1Char('-') +
           (entry ? entry->id : QStringLiteral("page"));
}

// Finds the query anywhere in the titles of visible pages and their entries. Hits come in table
// order, a page before its own entries, with no ranking. They point into the static table, so they
// may outlive this call.
std::vector<SettingsSearchHit> searchSettings(const AppLocalizations &t, const SettingsContext &context,
                                              const QString &query) {
    std::vector<SettingsSearchHit> hits;
    const QString folded = foldForSearch(query.trimmed());
    // Each text contains the empty string, so without this stop a blank query would return
    // everything visible.
    if (folded.isEmpty()) return hits;
    for (const auto &page : SettingsPages::all()) {
        if (!page.visible(context)) continue;
        // With the page's own test above, this gives the same answer as `isVisible`. A hidden page
        // is skipped together with its entries.
        if (const SettingsPageSpec *parent = SettingsPages::parentOf(page);
            parent && !SettingsPages::isVisible(*parent, context)) {
            continue;
        }
        // A match on the page's title does not end the search here; its entries are tried as well
        // and can add hits of their own.
        if (foldForSearch(page.title(t)).contains(folded)) hits.push_back({&page, nullptr});
        for (const auto &e : page.entries) {
            // Unbuilt rows go first, whatever their test. The test is called only if there is one,
            // as an empty one means shown.
            if (!e.rowBuilt || (e.visible && !e.visible(context))) continue;
            // A row also matches through its section's title, so a query for the do-not-disturb
            // title finds `dnd-follow-hours` even if the row's own title lacks those words.
            if (foldForSearch(e.title(t)).contains(folded) ||
                (e.section && foldForSearch(e.section(t)).contains(folded))) {
                hits.push_back({&page, &e});
            }
        }
    }
    return hits;
}

}  // namespace vantery
