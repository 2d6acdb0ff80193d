/*
 * Turns a click in a message body into its effect. `runBodyAction` picks the effect by the
 * action's kind: changes to the body happen at once and are reported through `changed`, while
 * dialogs and cards are awaited. A plain link goes straight to the external opener. A masked link
 * first gets the user's trusted sites from `trustedLinkDomainsOf` and then goes through
 * `openMaskedLink`, which settles the address and its text before handing both to the shared
 * confirmation.
 */
#include "vantery/features/messages/presentation/body/body_actions.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/links/external_links.h"
#include "vantery/core/models/chat/message_text.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/apps/presentation/app_views.h"
#include "vantery/features/member_card/presentation/member_card.h"
#include "vantery/features/messages/application/trusted_link_domains_provider.h"
#include "vantery/features/messages/data/trusted_link_domains.h"
#include "vantery/features/messages/presentation/body/message_body_layout.h"
#include "vantery/features/messages/presentation/links/link_leave_dialog.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

QCoro::Task<void> openMaskedLink(QWidget *host, QString url, QString label,
                                 std::shared_ptr<messages::TrustedLinkDomains> trusted) {
    // One confirmation for the whole app: the links screen's, with its trusted sites. A bare
    // "www." address is opened over https; a text naming the address asks nothing.
    const QString href = linkHref(url.trimmed());
    const QString shown = messages::linkTextIsItsUrl(label, url) ? href : label;
    auto opening = messages::openMaskedLinkFrom(host, std::move(trusted), href, shown);
    co_await std::move(opening);
}

std::shared_ptr<messages::TrustedLinkDomains> trustedLinkDomainsOf(ProviderContainer *container) {
    // A null container ends like a failed read: no trusted sites, so only a text that names its
    // address avoids the question.
    if (!container) return nullptr;
    try {
        return container->read(messages::trustedLinkDomainsProvider);
    } catch (...) {
        return nullptr;  // no signed-in user: every masked link asks
    }
}

// await-safe: each case ends at its one wait: the parameters are read only before it
QCoro::Task<void> runBodyAction(ProviderContainer &container, QWidget *host, MessageBodyLayout &body,
                                BodyAction action, std::function<void()> changed) {
    switch (action.kind) {
    case BodyActionKind::spoiler:
        // The body is changed before `changed` runs, so a callback that lays it out again sees the
        // new state. An empty callback is allowed.
        body.revealSpoiler(action.spoiler);
        if (changed) changed();
        co_return;
    case BodyActionKind::codeToggle:
        body.runCodeAction(action);
        if (changed) changed();
        co_return;
    case BodyActionKind::codeCopy:
        // The body does the copying and returns the text to show; without a text there is no
        // toast. Copying does not alter the layout, so `changed` is not called.
        if (const std::optional<QString> toast = body.runCodeAction(action)) showToast(host, *toast);
        co_return;
    case BodyActionKind::workRef:
        // Opened by the list that knows the message's references.
        co_return;
    case BodyActionKind::link: {
        // The target comes from the message, so its scheme is not known here. `openExternalLink`
        // turns away addresses such as "file:" or "javascript:" before they reach the opener.
        openExternalLink(host, QUrl(action.target, QUrl::TolerantMode));
        co_return;
    }
    case BodyActionKind::maskedLink: {
        auto opening = openMaskedLink(host, action.target, action.label, trustedLinkDomainsOf(&container));
        co_await std::move(opening);
        co_return;
    }
    case BodyActionKind::mention: {
        // The action carries only a target; the body looks up the member for it. If it has none,
        // the click does nothing.
        const std::optional<MemberProfile> member = body.memberOf(action.target);
        if (!member) co_return;
        auto showing = showMemberCard(container, host, *member);
        co_await std::move(showing);
        co_return;
    }
    case BodyActionKind::appMention: {
        auto showing = showAppCard(container, host, action.target);
        co_await std::move(showing);
        co_return;
    }
    }
}

}  // namespace vantery
