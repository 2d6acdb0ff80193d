/*
 * Keeps a one-line italic label in step with who is writing in a conversation or thread. Changes
 * of the writers, of the writing controller and of the app directory all end in one refresh, which
 * reads both providers afresh, so no writer or name is stored between calls.
 */
#include "vantery/features/agents/presentation/agent_writing_line.h"

#include <QtCore/QPointer>

#include "vantery/core/models/apps/app_directory.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/features/agents/application/agent_writing.h"
#include "vantery/features/agents/presentation/agent_views.h"
#include "vantery/features/apps/application/app_directory_providers.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::agents {

AgentWritingLine::AgentWritingLine(ProviderContainer &container, QString conversationId, QString threadId, QWidget *parent)
    : QLabel(parent), _container(container), _conversationId(std::move(conversationId)), _threadId(std::move(threadId)) {
    setObjectName(QStringLiteral("agent-writing"));
    // Plain text, so markup in an agent's name is shown as typed and not rendered.
    setTextFormat(Qt::PlainText);
    setContentsMargins(16, 4, 16, 0);
    QFont f = font();
    f.setItalic(true);
    f.setPixelSize(12);
    setFont(f);
    setColorRole(this, RolePart::text, ColorRole::onSurfaceVariant);
    hide();
    // Provider callbacks go through a guarded pointer: one that arrives after the label is gone
    // does nothing.
    QPointer<AgentWritingLine> self(this);
    auto again = [self](const auto &) {
        if (self) self->refresh();
    };
    _subs.push_back(_container.listen<std::shared_ptr<AgentWritingController>>(agentWritingProvider(_conversationId), again));
    _subs.push_back(_container.listen<AppDirectory>(appsProvider, again));
    connect(_container.read(agentWritingProvider(_conversationId)).get(), &ControllerBase::changed, this,
            &AgentWritingLine::refresh);
    // Somebody may be writing already, and the listeners only tell of later changes.
    refresh();
}

void AgentWritingLine::refresh() {
    const std::shared_ptr<AgentWritingController> writing = _container.read(agentWritingProvider(_conversationId));
    const AppDirectory directory = _container.read(appsProvider);
    QString name;
    // Writers that fail the check are passed over: with an unknown app first and a live personal
    // agent second, the second is named.
    for (const AgentWriter &w : writing->writersIn(_threadId)) {
        const std::optional<OrgApp> app = directory.app(w.appId);
        // Only a live personal agent of the organisation is named: other apps never "write".
        if (!app || app->kind != AppKind::agent || app->mode != AgentMode::personal || app->deletedAt) continue;
        name = app->name;
        break;
    }
    setText(name.isEmpty() ? QString() : AppLocalizations::of(this).agentsWriting(agentText(name)));
    setVisible(!name.isEmpty());
    traceAgentKeys(window(), QStringLiteral("writing"));
}

}  // namespace vantery::agents
