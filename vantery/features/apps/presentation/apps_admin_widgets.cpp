/*
 * Builds the controls for an app's permissions, event delivery and channel policy, each reporting
 * changes through a callback. The permissions editor keeps working copies of the scopes and events
 * and draws its rows from them. A scope toggle updates the copies, calls the callback and then
 * queues a rebuild, because the events on offer depend on the granted scopes. The two radio
 * choices share one builder and keep no value beyond the checked button. Starting states are set
 * before signals are connected, so drawing rows never calls a callback.
 */
#include "vantery/features/apps/presentation/apps_admin_widgets.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QRadioButton>

#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::apps {

namespace {

QLabel *muted(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    // Left to itself, QLabel guesses the format and would render text that looks like HTML as
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setColorRole(label, RolePart::text, ColorRole::onSurfaceVariant);
    return label;
}

QLabel *bold(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

// A check box row: title, and a quieter line under it.
QCheckBox *checkRow(const QString &key, const QString &title, const QString &subtitle, QVBoxLayout *column, QWidget *parent) {
    auto *box = new QCheckBox(title, parent);
    box->setObjectName(key);
    column->addWidget(box);
    if (!subtitle.isEmpty()) {
        QLabel *sub = muted(subtitle, parent);
        sub->setContentsMargins(26, 0, 0, 4);
        column->addWidget(sub);
    }
    return box;
}

// One exclusive choice over an enum T. A row is its value, object name, label and help text; the
// row equal to value starts checked, and if none is equal, no button does.
template <typename T>
QWidget *radioChoice(const QString &title, const QList<std::tuple<T, QString, QString, QString>> &rows, T value,
                     std::function<void(T)> changed, bool enabled, QWidget *parent) {
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(bold(title, box));
    auto *group = new QButtonGroup(box);
    for (const auto &[v, key, label, help] : rows) {
        auto *radio = new QRadioButton(label, box);
        radio->setObjectName(key);
        radio->setChecked(v == value);
        radio->setEnabled(enabled);
        group->addButton(radio);
        column->addWidget(radio);
        QLabel *sub = muted(help, box);
        sub->setContentsMargins(26, 0, 0, 4);
        column->addWidget(sub);
        const T picked = v;
        QObject::connect(radio, &QRadioButton::toggled, box, [changed, picked, radio](bool on) {
            // Picking another row toggles two buttons, the old one off and the new one on; testing
            // on turns that into a single call.
            if (on && radio->isEnabled() && changed) changed(picked);
        });
    }
    return box;
}

}  // namespace

void retire(QWidget *widget) {
    if (!widget) return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

void showRebuilt(QWidget *parent) {
    // Children that are windows themselves, such as a dialog parented here, are left as they are,
    // so a rebuild does not pop them up.
    for (QWidget *w : parent->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (!w->isWindow()) w->show();
}

QWidget *appsSectionHeading(const QString &title, QWidget *trailing, QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 16, 0, 4);
    QLabel *label = bold(title, row);
    label->setAccessibleDescription(QStringLiteral("heading"));
    setColorRole(label, RolePart::text, ColorRole::primary);
    layout->addWidget(label, 1);
    if (trailing) {
        // The caller's control changes owner here and is deleted with the row.
        trailing->setParent(row);
        layout->addWidget(trailing);
    }
    return row;
}

AppPermissionsEditor::AppPermissionsEditor(AppScopeSet scopes, AppEventSet events, Changed changed, bool enabled, QWidget *parent)
    : QWidget(parent), _scopes(std::move(scopes)), _events(std::move(events)), _changed(std::move(changed)), _enabled(enabled) {
    setObjectName(QStringLiteral("apps-permissions"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

// Takes both sets from the owner without calling _changed, so an owner that pushes values in gets
// no echo of them.
void AppPermissionsEditor::setValues(AppScopeSet scopes, AppEventSet events) {
    _scopes = std::move(scopes);
    _events = std::move(events);
    rebuild();
}

void AppPermissionsEditor::setEditable(bool enabled) {
    if (_enabled == enabled) return;
    _enabled = enabled;
    rebuild();
}

// Works on copies and stores nothing. Switching on a scope that is already there adds no
// duplicate, and switching off channelsRead has no effect. The events are then filtered against
// the new scopes: an event whose single scope was removed goes with it, while one that a second
// granted scope still allows stays.
std::pair<AppScopeSet, AppEventSet> AppPermissionsEditor::toggledScope(const AppScopeSet &scopes, const AppEventSet &events,
                                                                       AppScope scope, bool on) {
    AppScopeSet next = withAlwaysScopes(scopes);
    if (on && !next.contains(scope)) next << scope;
    if (!on && scope != AppScope::channelsRead) next.removeAll(scope);
    return {next, eventsAllowed(events, next)};
}

void AppPermissionsEditor::rebuild() {
    // The layout gives up each item, so the item must be deleted here, while its widget goes
    // through retire. Spacing items have no widget.
    while (QLayoutItem *item = _column->takeAt(0)) {
        if (QWidget *w = item->widget()) retire(w);
        delete item;
    }
    const AppLocalizations l = AppLocalizations::of(this);
    // The rows are drawn from this completed set; _scopes itself is not changed by drawing.
    const AppScopeSet granted = withAlwaysScopes(_scopes);
    _column->addWidget(bold(l.appsScopesTitle(), this));
    for (int i = 0; i < kAppScopeCount; ++i) {
        const AppScope scope = AppScope(i);
        const bool always = scope == AppScope::channelsRead;
        QCheckBox *box = checkRow(QStringLiteral("apps-scope-") + appScopeWire(scope), appScopeTitle(l, scope),
                                  always ? l.appsScopeAlways(appScopeHelp(l, scope)) : appScopeHelp(l, scope), _column, this);
        box->setChecked(granted.contains(scope));
        box->setEnabled(!always && _enabled);
        connect(box, &QCheckBox::toggled, this, [this, scope](bool on) {
            const auto [scopes, events] = toggledScope(_scopes, _events, scope, on);
            _scopes = scopes;
            _events = events;
            if (_changed) _changed(_scopes, _events);
            // Queued because a rebuild at this point would retire the check box whose signal is
            // still being delivered. With the editor as context, the call is dropped if the editor
            // is destroyed first.
            QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
        });
    }
    _column->addSpacing(8);
    _column->addWidget(bold(l.appsEventsTitle(), this));
    _column->addWidget(muted(l.appsEventsHelp(), this));
    for (int g = 0; g < kAppEventGroupCount; ++g) {
        QLabel *group = bold(appEventGroupTitle(l, AppEventGroup(g)), this);
        setColorRole(group, RolePart::text, ColorRole::primary);
        _column->addWidget(group);
        for (int i = 0; i < kAppEventTypeCount; ++i) {
            const AppEventType type = AppEventType(i);
            if (appEventGroup(type) != AppEventGroup(g)) continue;
            const bool allowed = eventAllowed(type, granted);
            QString needs;
            // A blocked event says which scope would unlock it. With one scope the first text is
            // used; otherwise by[0] and by[1] are both read, so appEventScopes must list at least
            // one scope for such an event, and two for the second text.
            if (!allowed) {
                const QList<AppScope> by = appEventScopes(type);
                needs = by.size() == 1 ? l.appsEventNeeds(appScopeTitle(l, by[0]))
                                       : l.appsEventNeedsEither(appScopeTitle(l, by[0]), appScopeTitle(l, by[1]));
            }
            QCheckBox *box = checkRow(QStringLiteral("apps-event-") + appEventWire(type), appEventLabel(l, type), needs, _column, this);
            // An event that is not allowed shows unchecked but is not taken out of _events here;
            // toggledScope does that at the next scope change.
            box->setChecked(allowed && _events.contains(type));
            box->setEnabled(_enabled && allowed);
            // No rebuild follows, since an event changes no other row.
            connect(box, &QCheckBox::toggled, this, [this, type](bool on) {
                if (on && !_events.contains(type)) _events << type;
                if (!on) _events.removeAll(type);
                if (_changed) _changed(_scopes, _events);
            });
        }
    }
    showRebuilt(this);
}

QWidget *appDeliveryChoice(AppDelivery value, std::function<void(AppDelivery)> changed, bool enabled, QWidget *parent) {
    // Texts are looked up once, so a change of language shows only when the choice is built again.
    const AppLocalizations l = AppLocalizations::of(parent);
    return radioChoice<AppDelivery>(
        l.appsDeliveryTitle(),
        {{AppDelivery::webhook, QStringLiteral("apps-delivery-webhook"), l.appsDeliveryWebhook(), l.appsDeliveryWebhookHelp()},
         {AppDelivery::poll, QStringLiteral("apps-delivery-poll"), l.appsDeliveryPoll(), l.appsDeliveryPollHelp()}},
        value, std::move(changed), enabled, parent);
}

// Clicking the row that is already checked calls nothing, because toggled fires on a change of
// state only.
QWidget *appPolicyChoice(AppChannelPolicy value, std::function<void(AppChannelPolicy)> changed, bool enabled, QWidget *parent) {
    const AppLocalizations l = AppLocalizations::of(parent);
    return radioChoice<AppChannelPolicy>(
        l.appsPolicyTitle(),
        {{AppChannelPolicy::members, QStringLiteral("apps-policy-members"), l.appsPolicyMembers(), l.appsPolicyMembersHelp()},
         {AppChannelPolicy::admins, QStringLiteral("apps-policy-admins"), l.appsPolicyAdmins(), l.appsPolicyAdminsHelp()}},
        value, std::move(changed), enabled, parent);
}

}  // namespace vantery::apps
