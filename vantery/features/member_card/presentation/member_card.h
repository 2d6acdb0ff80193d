#pragma once

// The member card: who a member is, their role and presence, their e-mail, and a button that
// opens the direct conversation with them.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <exception>
#include <optional>

#include "vantery/core/connectivity/connectivity_state.h"
#include "vantery/core/models/orgs/org_models.h"
#include "vantery/features/home/presentation/presence_label.h"
#include "vantery/features/member_card/application/member_card_services.h"

class QLabel;
class QPushButton;

namespace vantery {

class NeedsConnection;
class ProviderContainer;

struct MemberCardInput {
    MemberProfile member;
    std::optional<QString> currentUserId;
    OpenDirectConversation openDm;
    QWidget *avatar = nullptr;  // the avatar with its presence dot; the card takes it over
    std::optional<PresenceLabelInput> presence;
    ConnectivityState connectivity = ConnectivityState::online;
    ProviderContainer *container = nullptr;  // for the wording of errors
};

class MemberCard : public QDialog {
    Q_OBJECT
public:
    MemberCard(MemberCardInput input, QWidget *parent = nullptr);

    void setConnectivity(ConnectivityState state);
    // Set when "Message" succeeded and the card closed for it.
    const std::optional<QString> &conversationId() const { return _conversationId; }
    bool busy() const { return _busy; }
    // Null for oneself and for a deactivated member.
    QPushButton *messageButton() const { return _message; }
    QLabel *errorLabel() const { return _error; }
    QLabel *roleLabel() const { return _role; }
    QLabel *emailLabel() const { return _email; }

private:
    static QCoro::Task<void> openConversation(QPointer<MemberCard> self, OpenDirectConversation openDm,
                                              QString userId);
    void updateButton();

    MemberCardInput _input;
    std::optional<QString> _conversationId;
    bool _busy = false;
    bool _online = true;
    QPushButton *_message = nullptr;
    NeedsConnection *_needsConnection = nullptr;
    QLabel *_role = nullptr;
    QLabel *_email = nullptr;
    QLabel *_error = nullptr;
};

// Shows the card of `member` over `context`; when it closes after "Message", goes to the
// direct conversation (when the app has bound a router). Yields the conversation id, if any.
QCoro::Task<std::optional<QString>> showMemberCard(ProviderContainer &container, QWidget *context,
                                                   MemberProfile member);
// A click on `target` (a member's name or avatar) opens their card.
void openMemberCardOnClick(ProviderContainer &container, QWidget *target, MemberProfile member);

}  // namespace vantery
