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
#include "vantery/features/member_card/presentation/member_card.h"
#include "vantery/features/messages/presentation/body/message_body_layout.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {
namespace {

QString normalisedLink(const QString &text) {
    const QString trimmed = text.trimmed();
    const QUrl url = QUrl(linkHref(trimmed), QUrl::TolerantMode);
    if (!url.isValid()) return trimmed;
    QUrl normal = url;
    normal.setScheme(url.scheme().toLower());
    normal.setHost(url.host().toLower());
    return normal.toString();
}

// Shows the real address and asks before leaving; true when the reader chose to open it.
QCoro::Task<bool> confirmLeaving(QWidget *host, QString url) {
    const AppLocalizations t = AppLocalizations::of(host);
    QPointer<QDialog> dialog = new QDialog(host);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("link-leave-dialog"));
    dialog->setWindowTitle(t.messagesLinkLeaveTitle());
    auto *column = new QVBoxLayout(dialog);
    auto *title = new QLabel(dialog);
    title->setTextFormat(Qt::PlainText);
    title->setText(t.messagesLinkLeaveTitle());
    auto *address = new QLabel(dialog);
    address->setTextFormat(Qt::PlainText);  // the address is the writer's text
    address->setText(url);
    address->setWordWrap(true);
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(title);
    column->addWidget(address);
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *cancel = new QPushButton(t.commonCancel(), dialog);
    auto *open = new QPushButton(t.messagesLinkSheetOpen(), dialog);
    open->setObjectName(QStringLiteral("link-leave-open"));
    row->addWidget(cancel);
    row->addWidget(open);
    column->addLayout(row);
    QDialog *raw = dialog;
    QObject::connect(cancel, &QPushButton::clicked, raw, &QDialog::reject);
    QObject::connect(open, &QPushButton::clicked, raw, &QDialog::accept);
    auto accepted = std::make_shared<bool>(false);
    QObject::connect(raw, &QDialog::accepted, raw, [accepted] { *accepted = true; });
    raw->open();
    auto finished = nextSignal(raw, &QDialog::finished);
    co_await finished;
    const bool result = *accepted;
    co_return result;
}

}  // namespace

bool linkTextIsItsUrl(const QString &text, const QString &url) { return normalisedLink(text) == normalisedLink(url); }

QCoro::Task<void> openMaskedLink(QWidget *host, QString url, QString label) {
    QPointer<QWidget> context = host;
    const QUrl parsed(linkHref(url.trimmed()), QUrl::TolerantMode);
    if (!parsed.isValid() || parsed.host().isEmpty()) {
        showToast(host, AppLocalizations::of(host).messagesErrorLinkOpen());
        co_return;
    }
    if (!linkTextIsItsUrl(label, url)) {
        auto asking = confirmLeaving(host, parsed.toString());
        const bool go = co_await std::move(asking);
        if (!go || !context) co_return;
    }
    openExternalLink(context.data(), parsed);
}

QCoro::Task<void> runBodyAction(ProviderContainer &container, QWidget *host, MessageBodyLayout &body,
                                BodyAction action, std::function<void()> changed) {
    switch (action.kind) {
    case BodyActionKind::spoiler:
        body.revealSpoiler(action.spoiler);
        if (changed) changed();
        co_return;
    case BodyActionKind::codeToggle:
        body.runCodeAction(action);
        if (changed) changed();
        co_return;
    case BodyActionKind::codeCopy:
        if (const std::optional<QString> toast = body.runCodeAction(action)) showToast(host, *toast);
        co_return;
    case BodyActionKind::link: {
        openExternalLink(host, QUrl(action.target, QUrl::TolerantMode));
        co_return;
    }
    case BodyActionKind::maskedLink: {
        auto opening = openMaskedLink(host, action.target, action.label);
        co_await std::move(opening);
        co_return;
    }
    case BodyActionKind::mention: {
        const std::optional<MemberProfile> member = body.memberOf(action.target);
        if (!member) co_return;
        auto showing = showMemberCard(container, host, *member);
        co_await std::move(showing);
        co_return;
    }
    case BodyActionKind::appMention:
        co_return;  // app cards come with the apps directory
    }
}

}  // namespace vantery
