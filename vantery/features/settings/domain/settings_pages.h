#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "vantery/core/models/orgs/org_models.h"

namespace vantery {

class AppLocalizations;

enum class SettingsGroup { you, org, about };

// The facts that decide which settings pages and rows are shown.
struct SettingsContext {
    std::optional<OrgRole> role;
    std::optional<bool> projectsOn;
    std::optional<bool> gitOn;
    bool desktop = false;
    bool onPhone = false;
    bool storage = true;
    bool speakerChoice = true;
    bool remoteControl = false;
    bool macos = false;
    bool gifs = false;
    bool updates = false;
    bool assumeFlagsOn = false;

    bool isAdmin() const { return role == OrgRole::owner || role == OrgRole::admin; }
    SettingsContext assumingFlagsOn() const {
        SettingsContext copy = *this;
        copy.assumeFlagsOn = true;
        return copy;
    }
    bool operator==(const SettingsContext &) const = default;
};

using SettingsText = std::function<QString(const AppLocalizations &)>;
using SettingsTest = std::function<bool(const SettingsContext &)>;

// One searchable row of a page.
struct SettingsSearchEntry {
    QString id;
    SettingsText title;
    SettingsText section;  // may be empty
    QString anchor;
    SettingsTest visible;  // may be empty: always visible
    // False while the page has no row for it yet: the entry stays out of search, so a
    // result always lands on its row.
    bool rowBuilt = true;
};

// One settings page. `screen` names the registered screen that builds its content.
struct SettingsPageSpec {
    QString id;
    SettingsGroup group = SettingsGroup::you;
    QString path;
    std::optional<QString> parentId;
    SettingsText title;
    QString icon;
    SettingsTest visible;
    bool adminOnly = false;
    bool trimmedOnPhone = false;
    QString screen;
    std::vector<SettingsSearchEntry> entries;
};

// The one list of settings pages, in display order.
class SettingsPages {
public:
    static const std::vector<SettingsPageSpec> &all();
    static const SettingsPageSpec &profile();
    static const SettingsPageSpec *byId(const QString &id);
    // Exact path; callers trim a trailing "/" and the query first.
    static const SettingsPageSpec *byPath(const QString &path);
    static const SettingsPageSpec *parentOf(const SettingsPageSpec &page);
    static bool isVisible(const SettingsPageSpec &page, const SettingsContext &context);
    static std::vector<const SettingsPageSpec *> listed(SettingsGroup group, const SettingsContext &context);
};

// ---- Routes ----------------------------------------------------------------------------

// The new place of an old settings location, or none.
std::optional<QString> legacySettingsRedirect(const QString &location);
// Where a page that became hidden sends the user.
QString settingsFallbackFor(const SettingsPageSpec &page);
// The context as it would be in another organisation: its role, flags not known yet.
SettingsContext settingsContextIn(const OrgMembership &membership, const SettingsContext &current);
// Where settings stay open after switching to the organisation of `next`.
QString settingsLocationAfterOrgSwitch(const QString &location, const SettingsContext &next);
// The page the sidebar marks for a location: a sub-page marks its parent; "/settings" the profile.
const SettingsPageSpec *settingsSelectedPage(const QString &location);

// ---- Search ----------------------------------------------------------------------------

QString foldForSearch(const QString &text);

struct SettingsSearchHit {
    const SettingsPageSpec *page = nullptr;
    const SettingsSearchEntry *entry = nullptr;  // none for a page hit

    QString text(const AppLocalizations &t) const;
    QString location() const;
    QString key() const;
};

std::vector<SettingsSearchHit> searchSettings(const AppLocalizations &t, const SettingsContext &context,
                                              const QString &query);

}  // namespace vantery
