#pragma once

// Controls the create dialog and an app's page share: the permissions editor (scopes, and the
// events each needs), how the app gets events, and who adds it to channels. They hold nothing:
// the owner keeps the values and gets each change through a callback.

#include <QtWidgets/QWidget>
#include <functional>

#include "vantery/features/apps/domain/apps_admin_records.h"

class QVBoxLayout;

namespace vantery::apps {

// Takes a rebuilt widget off the screen and out of its parent at once (lookups by key no longer
// find it), and deletes it once the current event is done (it may be the one that asked).
void retire(QWidget *widget);

// Shows the direct children of a rebuilt container: widgets made under a parent already on
// screen stay hidden until shown.
void showRebuilt(QWidget *parent);

// A section title in the primary colour, with an optional control at its end.
QWidget *appsSectionHeading(const QString &title, QWidget *trailing, QWidget *parent);

class AppPermissionsEditor final : public QWidget {
    Q_OBJECT
public:
    using Changed = std::function<void(AppScopeSet, AppEventSet)>;
    AppPermissionsEditor(AppScopeSet scopes, AppEventSet events, Changed changed, bool enabled, QWidget *parent = nullptr);
    const AppScopeSet &scopes() const { return _scopes; }
    const AppEventSet &events() const { return _events; }
    void setValues(AppScopeSet scopes, AppEventSet events);
    void setEditable(bool enabled);

    // Toggling a scope drops the events that no granted scope allows any more.
    static std::pair<AppScopeSet, AppEventSet> toggledScope(const AppScopeSet &scopes, const AppEventSet &events,
                                                            AppScope scope, bool on);

private:
    void rebuild();
    AppScopeSet _scopes;
    AppEventSet _events;
    Changed _changed;
    bool _enabled;
    QVBoxLayout *_column;
};

// Two radio rows: webhook ("apps-delivery-webhook") or polling ("apps-delivery-poll").
QWidget *appDeliveryChoice(AppDelivery value, std::function<void(AppDelivery)> changed, bool enabled, QWidget *parent);
// Two radio rows: members ("apps-policy-members") or admins only ("apps-policy-admins").
QWidget *appPolicyChoice(AppChannelPolicy value, std::function<void(AppChannelPolicy)> changed, bool enabled, QWidget *parent);

}  // namespace vantery::apps
