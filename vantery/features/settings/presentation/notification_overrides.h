#pragma once

// Where the user changed a conversation's default notification level, on the notifications
// settings page.

#include <QtWidgets/QWidget>
#include <functional>
#include <vector>

#include "vantery/core/providers/async_value.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/conversations/domain/conversation.h"

class QVBoxLayout;

namespace vantery {

using conversations::ConversationListData;
using conversations::ConversationSummary;

// The member channels, then the direct conversations, whose level is not "all", in list
// order. Joinable and archived channels are not looked at.
struct NotificationOverrides {
    std::vector<ConversationSummary> conversations;
    bool empty() const { return conversations.empty(); }
    friend bool operator==(const NotificationOverrides &, const NotificationOverrides &) = default;
};
NotificationOverrides notificationOverridesOf(const ConversationListData &list);

// Loading or failed while the conversation list has no value yet.
extern const Provider<AsyncValue<NotificationOverrides>> notificationOverridesProvider;

// "notification-overrides": heading, then one row per override (or the empty row), each
// opening its conversation.
class NotificationOverridesSection : public QWidget {
    Q_OBJECT
public:
    NotificationOverridesSection(ProviderContainer &container, std::function<void(QString)> go,
                                 QWidget *parent = nullptr);

private:
    void rebuild();
    ProviderContainer &_container;
    std::function<void(QString)> _go;
    QVBoxLayout *_rows;
    QWidget *_body = nullptr;
    std::vector<ProviderSubscription> _subs;
};

}  // namespace vantery
