#pragma once

// The apps of a channel in its details: each added app with who added it and Remove, and
// "Add app" with the choices the current user has (blocked ones say why). Adding asks first,
// listing what the app may do there. The list follows the device's app tables; adding and
// removing only ask the backend.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <vector>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/apps/application/app_access_providers.h"
#include "vantery/features/apps/domain/app_access.h"
#include "vantery/features/apps/domain/channel_app_rules.h"
#include "vantery/features/conversations/domain/conversation.h"

class QPushButton;
class QVBoxLayout;

namespace vantery {
class OrgMembersController;
}

namespace vantery::channels {

class ChannelAppsSection final : public QWidget {
    Q_OBJECT
public:
    ChannelAppsSection(ProviderContainer &container, conversations::Conversation conversation, QWidget *parent = nullptr);
    QList<apps::AppChoice> choices() const;

protected:
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void refresh();
    apps::ChannelFacts facts() const;
    void followAccess();
    // The adder's name as shown (isolated), none while the members are unknown.
    std::optional<QString> adderName(const std::optional<QString> &userId) const;
    QWidget *accessAsk(const apps::AppAccessRequest &request, const OrgApp &app, QWidget *parent);
    QCoro::Task<void> answerAccess(bool allow, OrgApp app);
    QPushButton *addChoiceRow(const OrgApp &app, const QString &second, QWidget *dialog);
    QCoro::Task<void> pick();
    QCoro::Task<void> add(OrgApp app);
    QCoro::Task<void> remove(OrgApp app);

    ProviderContainer &_container;
    conversations::Conversation _conversation;
    QVBoxLayout *_column = nullptr;
    std::shared_ptr<apps::AppAccessController> _access;
    std::shared_ptr<OrgMembersController> _members;
    QMetaObject::Connection _accessLink;
    bool _answering = false;
    bool _followsScroll = false;
    std::vector<ProviderSubscription> _subs;
};

}  // namespace vantery::channels
