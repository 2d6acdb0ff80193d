/*
 * Picks out the conversations whose notification level is not "all" and shows them as rows that
 * open the conversation. The conversation list flows through a filter into a derived provider, and
 * the section listens to that provider. Each change leads to rebuild(), which reads the providers
 * again and replaces the whole body, so no row is ever updated in place. A click passes a route to
 * the callback given at construction, and the section does no navigation itself.
 */
#include "vantery/features/settings/presentation/notification_overrides.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "vantery/l10n/app_formats.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/conversations/domain/row_rules.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/settings/presentation/settings_shell.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

using conversations::ConversationListState;
using conversations::NotifyLevel;
using conversations::notifyLevelName;
using conversations::conversationListProvider;

// Walks pointers to the two groups, so neither vector is copied for the loop; only the matching
// summaries are copied into the result. Channels come first and each group keeps its own order, so
// the rows follow the order of the list.
NotificationOverrides notificationOverridesOf(const ConversationListData &list) {
    NotificationOverrides out;
    for (const auto *group : {&list.channels, &list.dms}) {
        for (const ConversationSummary &s : *group) {
            if (s.notifyLevel != NotifyLevel::all) out.conversations.push_back(s);
        }
    }
    return out;
}

const Provider<AsyncValue<NotificationOverrides>> notificationOverridesProvider(
    QStringLiteral("notificationOverridesProvider"), [](Ref &ref) -> AsyncValue<NotificationOverrides> {
        const ConversationListState list = ref.watch(conversationListProvider)->state();
        // The value is nested twice, so both levels must be set before the double dereference
        // below. The error counts only when there is no value: a list that holds both still yields
        // its overrides.
        if (!list.value || !*list.value) {
            if (list.hasError()) return AsyncValue<NotificationOverrides>::failure(list.error);
            // Neither value nor error, which rebuild() draws as the progress ring.
            return {};
        }
        return AsyncValue<NotificationOverrides>::data(notificationOverridesOf(**list.value));
    });

NotificationOverridesSection::NotificationOverridesSection(ProviderContainer &container,
                                                           std::function<void(QString)> go, QWidget *parent)
    : QWidget(parent), _container(container), _go(std::move(go)) {
    setObjectName(QStringLiteral("notification-overrides"));
    auto *column = formColumn(this, 4);
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    const std::optional<OrgMembership> org = container.read(currentOrgProvider);
    auto *heading = new QVBoxLayout;
    heading->setContentsMargins(16, 0, 16, 0);
    heading->setSpacing(2);
    heading->addWidget(titleText(t.settingsNotificationsOverridesTitle(), this, 16));
    heading->addWidget(bodyText(t.settingsNotificationsOverridesHint(isolatedName(org ? org->name : QString())), this, false, true));
    column->addLayout(heading);
    _rows = new QVBoxLayout;
    _rows->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_rows);
    // The argument is ignored because rebuild() reads the current values itself, so one generic
    // callback fits both subscriptions although their value types differ.
    auto again = [this](const auto &) { rebuild(); };
    _subs.push_back(container.listen<AsyncValue<NotificationOverrides>>(notificationOverridesProvider, again));
    if (const auto orgId = container.read(currentOrgIdProvider)) {
        try {
            _subs.push_back(
                container.listen<std::shared_ptr<OrgMembersController>>(orgMembersProvider(*orgId), again));
        } catch (...) {
            // Without the member directory the titles fall back to the conversations' own.
        }
    }
    // Draws the first state directly, without depending on a listener being called.
    rebuild();
}

void NotificationOverridesSection::rebuild() {
    // Deletion waits for the event loop, so the old body is hidden at once or it would show beside
    // the new one. The delay also matters for the retry button, which lives in this body: its own
    // click may lead back here.
    if (_body) {
        _body->hide();
        _body->deleteLater();
    }
    _body = new QWidget(this);
    auto *column = formColumn(_body, 2);
    _rows->addWidget(_body);
    const AsyncValue<NotificationOverrides> state = _container.read(notificationOverridesProvider);
    if (!state.value) {
        if (state.hasError()) {
            // Retry captures the container, not the section, and invalidates the conversation
            // list, since that is where the error came from; the overrides are derived from it.
            ProviderContainer *c = &_container;
            column->addWidget(new ErrorView(state.error, [c] { c->invalidate(conversationListProvider); }, _body));
        } else {
            column->addWidget(new ProgressRing(24, 3, _body), 0, Qt::AlignCenter);
        }
        return;
    }
    const AppFormats formats = AppFormats::of(this);
    const AppLocalizations &t = formats.l10n();
    if (state.value->empty()) {
        auto *none = new SettingsRow(QStringLiteral("notification-overrides-empty"), t.settingsNotificationsOverridesEmpty(),
                                     _body);
        column->addWidget(none);
        return;
    }
    // Stays empty when there is no organisation, the directory has no value yet or the read
    // throws. The rows are built in each case, and the members listener rebuilds them with better
    // titles later.
    conversations::Members members;
    if (const auto orgId = _container.read(currentOrgIdProvider)) {
        try {
            members = _container.read(orgMembersProvider(*orgId))->state().value.value_or(MemberMap());
        } catch (...) {
        }
    }
    const QString me = _container.read(currentUserIdProvider).value_or(QString());
    for (const ConversationSummary &s : state.value->conversations) {
        const QString title = conversations::summaryTitle(formats, s, members, me);
        auto *row = new SettingsRow(QStringLiteral("notification-override-") + s.id(), title, _body);
        row->setSubtitle(t.settingsNotificationsOverrideConversation(
            t.conversationsNotifyLevel(QVariant(notifyLevelName(s.notifyLevel)))));
        row->setChevron(true);
        const QString location = Routes::chat(s.id(), s.conversation.isDm());
        // The handler keeps its own copies of the callback and the route, because the state that s
        // refers to ends with this call. The check in the handler is needed since calling an empty
        // std::function throws.
        auto go = _go;
        row->setAction([go, location] {
            if (go) go(location);
        });
        column->addWidget(row);
    }
}

}  // namespace vantery
