#pragma once

// "/settings/org/members": the member list, and for owners and admins a second tab with
// the open invitations and the invite controls.

#include <QtWidgets/QWidget>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/settings/presentation/settings_shell.h"

class QButtonGroup;
class QStackedWidget;

namespace vantery {

class MembersSettingsPage : public SettingsPageScaffold {
    Q_OBJECT
public:
    // `tab` and `focus` are the page's query values; "invites" in either opens that tab.
    MembersSettingsPage(AccountEnvPtr env, const QString &tab, const QString &focus, QWidget *parent = nullptr);
    static int initialTab(const QString &tab, const QString &focus);
    int currentTab() const;
    void selectTab(int index);

private:
    void rebuild();
    ProviderSubscription _org;
    std::optional<bool> _shownAdmin;
    int _initialTab;
    QWidget *_content = nullptr;
    QButtonGroup *_tabs = nullptr;
    QStackedWidget *_views = nullptr;
    QWidget *_refresh = nullptr;
};

}  // namespace vantery
