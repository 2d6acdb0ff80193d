#pragma once

// Chat turned into work: the "Create work item" dialog of a message ("work-chat-create") and
// the share of an item thread's reply into the project's channel. Both ask the server.

#include <QtCore/QHash>
#include <QtCore/QString>
#include <exception>
#include <functional>
#include <optional>

#include "vantery/core/models/chat/message.h"
#include "vantery/core/models/orgs/org_models.h"
#include "vantery/features/work/application/work_chat_actions.h"

class QDialog;
class QWidget;

namespace vantery {
class AppLocalizations;
class ProviderContainer;
}  // namespace vantery

namespace vantery::work {

// A work error's own text (but not the needs-connection refusal), else the shared error text.
QString workChatErrorText(const AppLocalizations &l, ProviderContainer *container, const std::exception_ptr &error);

// `done` gets the new item's id, or nothing when cancelled or dismissed.
QDialog *showCreateItemFromMessage(QWidget *context, ProviderContainer &container, const Message &message,
                                   const QHash<QString, MemberProfile> &members,
                                   std::function<void(std::optional<QString>)> done);
// Reports by toast only.
void shareCommentToChannel(QWidget *context, ProviderContainer &container, const Message &reply,
                           const QString &channelName);

class AppWorkChatActions final : public WorkChatActions {
public:
    explicit AppWorkChatActions(ProviderContainer *container) : _container(container) {}
    void createItemFromMessage(QWidget *context, const Message &message,
                               const QHash<QString, MemberProfile> &members) override;
    void shareCommentToChannel(QWidget *context, const Message &reply, const QString &channelName) override;

private:
    ProviderContainer *_container;
};

}  // namespace vantery::work
