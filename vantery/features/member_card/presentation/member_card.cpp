/*
 * Shows a member's card as a dialog and, if a direct conversation is opened from it, goes there. A
 * click or accessible press on a prepared widget leads to showMemberCard, which gathers the user,
 * services, avatar and presence, opens a MemberCard and waits for it to close. Meanwhile the
 * card's message button runs openConversation, which stores the conversation id before it accepts
 * the dialog, and showMemberCard reads that id afterwards. Both coroutines can outlast the card,
 * so they hold it through a QPointer and test that after waiting.
 */
#include "vantery/features/member_card/presentation/member_card.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/remote_avatar.h"
#include "vantery/core/widgets/shown_text_paint.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/profiles/application/avatar_url_cache.h"
#include "vantery/features/status/presentation/presence_badge.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {
namespace {

// Names and e-mails come from other people: never read as rich text.
QLabel *plainLabel(const QString &text, QWidget *parent, int pixelSize, bool bold = false) {
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(pixelSize);
    if (bold) f.setWeight(QFont::Medium);
    label->setFont(f);
    return label;
}

// The callers do not wait for this task, so an error that left it would reach nobody; it is logged
// here instead. The container is held by reference and must outlive the showing.
QCoro::Task<void> showFromClick(ProviderContainer &container, QWidget *context, MemberProfile member) {
    try {
        auto showing = showMemberCard(container, context, std::move(member));
        co_await std::move(showing);
    } catch (...) {
        logSafe(QStringLiteral("member card: could not show the card"), std::current_exception());
    }
}

// Turns a widget into something that opens the card, without subclassing it. The target is its
// parent, so the filter goes when the target does and the raw pointer does not outlive it.
class CardOnClick : public QObject {
public:
    CardOnClick(ProviderContainer &container, QWidget *target, MemberProfile member)
        : QObject(target), _container(container), _target(target), _member(std::move(member)) {
        target->installEventFilter(this);
        target->setCursor(Qt::PointingHandCursor);
        // Gives the keyboard and assistive tools the same action, since the event filter reacts to
        // the mouse alone.
        setAccessiblePress(target, [this] { showFromClick(_container, _target->window(), _member); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == _target && event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            showFromClick(_container, _target->window(), _member);
            // The release is used up here, so neither the target nor filters installed earlier see
            // it.
            return true;
        }
        return false;
    }

private:
    ProviderContainer &_container;
    QWidget *_target;
    MemberProfile _member;
};

}  // namespace

void openMemberCardOnClick(ProviderContainer &container, QWidget *target, MemberProfile member) {
    // Not a leak: the target owns the new object through the QObject parent.
    new CardOnClick(container, target, std::move(member));
}

MemberCard::MemberCard(MemberCardInput input, QWidget *parent) : QDialog(parent), _input(std::move(input)) {
    // Refers to the card's own copy, as the parameter has already been moved from.
    const MemberProfile &m = _input.member;
    setObjectName(QStringLiteral("member-card-") + m.userId);
    // A dialog is a window of its own: it takes the theme of the screen it opens over.
    if (const ThemePtr theme = AppTheme::of(parent)) AppTheme::applyTo(this, theme);
    setAutoFillBackground(true);
    const AppLocalizations t = AppLocalizations::of(parent ? static_cast<QObject *>(parent) : this);
    // A top-level window the desktop lists: the name in it is marked as a member's.
    setShownWindowTitle(this, memberWindowTitle(t, m.displayName, t.scheduleUnknownPerson()));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(0);
    QWidget *avatar = _input.avatar;
    // Without a ready avatar the card draws initials, coloured by user id so that a change of name
    // keeps the colour.
    if (!avatar) {
        auto *initials = new InitialsAvatar(m.displayName, 16, this);
        initials->setColorKey(m.userId);
        avatar = initials;
    }
    // setParent also hides a widget, so show has to follow it; the caller hands the avatar over
    // hidden as well.
    avatar->setParent(this);
    avatar->show();
    column->addWidget(avatar, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    QLabel *name = plainLabel(shownText(m.displayName, QStringLiteral("?"), kLongestShownColumns).line(), this, 16, true);
    name->setObjectName(QStringLiteral("member-card-name"));
    column->addWidget(name);
    column->addSpacing(2);
    const QString role = orgRoleLabel(t, m.role);
    _role = plainLabel(m.active ? role : t.messagesMemberDeactivated(role), this, 12);
    _role->setObjectName(QStringLiteral("member-card-role"));
    column->addWidget(_role);
    if (_input.presence) {
        auto *presence = new PresenceLabel(m.userId, std::move(_input.presence), this);
        // An optional that was moved from still counts as filled. Clearing it keeps the card from
        // holding on to what the label has taken over.
        _input.presence.reset();
        column->addSpacing(4);
        column->addWidget(presence, 0, Qt::AlignHCenter);
    }
    if (m.email && !m.email->isEmpty()) {
        column->addSpacing(4);
        _email = plainLabel(*m.email, this, 12);
        _email->setObjectName(QStringLiteral("member-card-email"));
        _email->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        column->addWidget(_email);
    }
    // Made empty and hidden so that it has its place in the layout; openConversation fills and
    // shows it on failure.
    _error = plainLabel(QString(), this, 12);
    _error->setObjectName(QStringLiteral("member-card-error"));
    QPalette errorPalette = _error->palette();
    errorPalette.setColor(QPalette::WindowText, AppTheme::resolve(this)->color(ColorRole::error));
    _error->setPalette(errorPalette);
    _error->hide();
    column->addSpacing(8);
    column->addWidget(_error);
    column->addSpacing(16);

    auto *actions = new QHBoxLayout;
    actions->addStretch();
    QPushButton *close = textButton(t.searchPanelKeyClose(), this, QStringLiteral("member-card-close"));
    // Closing this way leaves the conversation id unset, so showMemberCard yields nothing and goes
    // nowhere.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    actions->addWidget(close);
    const bool self = _input.currentUserId && *_input.currentUserId == m.userId;
    // There is no message button for oneself or a deactivated member. The button and its wrapper
    // then stay null, which is why setConnectivity and updateButton test them. With no current
    // user known, the member counts as someone else.
    if (!self && m.active) {
        _message = filledButton(t.messagesMemberMessage(), nullptr, QStringLiteral("member-card-message"));
        _needsConnection = new NeedsConnection(_message, NeedsConnectionHint::tooltip, this);
        actions->addWidget(_needsConnection);
        // Handed to the coroutine in place of this, because the card may be deleted while the
        // conversation is being opened.
        QPointer<MemberCard> self = this;
        connect(_message, &QPushButton::clicked, this, [this, self] {
            if (_busy || !_online) return;
            openConversation(self, _input.openDm, _input.member.userId);
        });
    }
    column->addLayout(actions);
    // Comes last because it sets the state of the button and wrapper made above.
    setConnectivity(_input.connectivity);
}

void MemberCard::setConnectivity(ConnectivityState state) {
    // Every state other than offline counts as online.
    _online = state != ConnectivityState::offline;
    if (_needsConnection) _needsConnection->setConnectivity(state);
    updateButton();
}

void MemberCard::updateButton() {
    // Both conditions are needed: if the connection returns while a conversation is still being
    // opened, the button must stay off.
    if (_message) _message->setEnabled(_online && !_busy);
}

// Works on the card only through self and takes the opener and id by value, so nothing it needs
// after the wait depends on the card.
QCoro::Task<void> MemberCard::openConversation(QPointer<MemberCard> self, OpenDirectConversation openDm,
                                               QString userId) {
    // No null check is needed yet: a QCoro task runs at once up to its first wait, while the card
    // that was clicked is still there.
    self->_busy = true;
    self->_error->hide();
    self->updateButton();
    std::optional<QString> id;
    std::exception_ptr failure;
    try {
        // An empty opener becomes an ordinary failure, shown in the card like any other.
        if (!openDm) throw std::logic_error("member card: no direct conversation opener");
        QStringList ids{userId};
        auto opening = openDm(ids);
        id = co_await std::move(opening);
    } catch (...) {
        // The error is only kept here; whether there is still a card to show it on is tested
        // first.
        failure = std::current_exception();
    }
    // Hidden counts as closed too, since a closed card lives on until showMemberCard has it
    // deleted.
    if (!self || !self->isVisible()) co_return;  // closed meanwhile: no navigation
    // Reset before the outcome is looked at, so that after a failure the card stays open and the
    // button can be tried again.
    self->_busy = false;
    self->updateButton();
    if (failure) {
        const AppLocalizations t = AppLocalizations::of(self.data());
        self->_error->setText(L10nContext(t, self->_input.container).errorText(failure));
        self->_error->show();
        co_return;
    }
    // Must come before accept, which ends the wait in showMemberCard, where the id is read.
    self->_conversationId = id;
    self->accept();
}

QCoro::Task<std::optional<QString>> showMemberCard(ProviderContainer &container, QWidget *context,
                                                   MemberProfile member) {
    // The way back to a conversation is taken now, before the card shows.
    const GoToLocation goTo = container.read(memberCardGoToProvider);
    const AppLocalizations t = AppLocalizations::of(context);
    MemberCardInput input;
    input.currentUserId = container.read(currentUserIdProvider);
    input.openDm = container.read(memberCardOpenDmProvider);
    input.connectivity = container.read(connectivityProvider);
    input.container = &container;
    AvatarServices services;
    services.links = container.read(avatarUrlCacheProvider);
    services.images = container.read(avatarImagesProvider);
    services.files = container.read(avatarFilesProvider);
    RemoteAvatar *avatar =
        makeMemberAvatar(member.orgId, member.userId, member.displayName, member.avatarKey, 16, services, nullptr);
    // Made under the context so that it finds its texts; the card takes it over.
    input.avatar = new PresenceBadge(container, member.orgId, member.userId, avatar, 16, context);
    // Until the card takes it over, the badge is a child of the screen and could appear there.
    input.avatar->hide();
    // Has to run before the member is moved into the input below. Without a dot the card simply
    // has no presence line.
    if (const std::optional<MemberDot> dot = memberDot(container, t, member.orgId, member.userId)) {
        input.presence = PresenceLabelInput{new PresenceDot(dot->state, dot->label, 10), dot->label, dot->state.dnd,
                                            std::nullopt};
    }
    input.member = std::move(member);
    // Deleted after the wait: deleted on close it would go before the wait has its answer.
    QPointer<MemberCard> card = new MemberCard(std::move(input), context);
    MemberCard *raw = card;
    // Lives as long as this coroutine, so changes reach the card while it is open; the state at
    // the start went in through the input.
    ProviderSubscription connectivity = container.listen<ConnectivityState>(
        connectivityProvider, [card](const ConnectivityState &state) {
            if (card) card->setConnectivity(state);
        });
    raw->open();
    auto finished = dialogClosed(raw);
    co_await std::move(finished);
    // The card is a child of the context, so it may have gone with the screen; that counts as
    // closed without a conversation.
    std::optional<QString> id = card ? card->conversationId() : std::nullopt;
    if (card) card->deleteLater();
    // Without a bound router nothing moves, but the caller still gets the id.
    if (id && goTo) goTo(Routes::dm(*id));
    co_return id;
}

}  // namespace vantery
