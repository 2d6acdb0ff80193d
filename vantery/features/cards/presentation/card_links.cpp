/*
 * Builds the link buttons of a card and asks the question that stands before a confirmed answer. A
 * click on a link passes its address through the card's link rule and then to the masked-link
 * opener, together with the label the viewer read. The question is a coroutine: it fills a modal
 * dialog from the card's own texts, waits for the shared confirm runner and returns its answer.
 * Texts that come from the card are isolated before they stand beside the app's own.
 */
#include "vantery/features/cards/presentation/card_links.h"

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/models/cards/card_validation.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/features/cards/presentation/card_blocks.h"
#include "vantery/features/messages/presentation/body/body_actions.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

// Strict mode rejects a malformed address instead of repairing it, so the domain on the button is
// not a guess. An address that parses but has no host, such as a relative path, also gives an
// empty string.
QString cardLinkDomain(const QString &url) {
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() ? parsed.host() : QString();
}

QWidget *cardLinks(const QList<CardLinkAction> &links, bool enabled, ProviderContainer *container,
                   const AppLocalizations &texts, QWidget *parent) {
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("card-links"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    for (qsizetype i = 0; i < links.size(); ++i) {
        // A copy, because the click handler below keeps the link after the caller's list may be
        // gone.
        const CardLinkAction link = links[i];
        const QString domain = cardLinkDomain(link.url);
        // The label is isolated so that right-to-left text in it cannot reorder the domain that
        // follows.
        auto *button = new QPushButton(isolated(link.label) + QStringLiteral("  ") + domain, box);
        button->setObjectName(QStringLiteral("card-link-") + QString::number(i));
        button->setFlat(true);
        setKitLook(button, "link-button");
        setThemedKitIcon(button, KitGlyph::openInNew, ColorRole::primary, 16);
        button->setAccessibleName(texts.appsCardLinkLabel(link.label, domain));
        button->setEnabled(enabled);
        // The button is also the context of the connection, so the handler ends with it. The
        // container is held as a bare pointer and must outlive the button.
        QObject::connect(button, &QPushButton::clicked, button, [button, link, container] {
            // Open exactly the address the link rule checked; one that fails it goes to the opener
            // as written, which reports it.
            const std::optional<QUrl> url = cardLinkUrl(link.url);
            auto opening = openMaskedLink(button, url ? url->toString(QUrl::FullyEncoded) : link.url, link.label,
                                          trustedLinkDomainsOf(container));
            Q_UNUSED(opening);
        });
        column->addWidget(button, 0, Qt::AlignLeading);
    }
    return box;
}

// The app, label and confirm texts are taken by value because the coroutine outlives the call that
// starts it, and references could dangle after the wait.
QCoro::Task<bool> showCardConfirm(QWidget *context, std::optional<CardApp> app, QString label, CardConfirm confirm,
                                  bool danger) {
    const AppLocalizations t = AppLocalizations::of(context);
    // Parented to the top-level window and not to the card, so a card view rebuilt during the
    // question does not take the dialog with it.
    QPointer<QDialog> dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("card-confirm-dialog"));
    dialog->setModal(true);
    // The card's title is its app's text: the window the desktop lists says so.
    dialog->setWindowTitle(windowTitleText(t.messagesReactionAppName(shownLine(confirm.title))));
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(12);
    std::optional<QString> name;
    // Three cases: an app with a name shows it, an app without one shows the "unknown app" text,
    // and no app at all leaves a plain "?" that is not set in bold.
    if (app) name = app->name.value_or(t.appsUnknownApp());
    auto *from = new QLabel(name ? appLabel(*name) : QStringLiteral("?"), dialog);
    from->setObjectName(QStringLiteral("card-confirm-from"));
    from->setTextFormat(Qt::PlainText);
    if (name) {
        QFont bold = from->font();
        bold.setBold(true);
        from->setFont(bold);
    }
    from->setAccessibleName(name ? t.appsCardConfirmFrom(QStringLiteral("yes"), *name)
                                 : t.appsCardConfirmFrom(QStringLiteral("other"), QString()));
    column->addWidget(from);
    column->addWidget(titleText(isolatedName(confirm.title), dialog));
    QLabel *body = bodyText(isolated(confirm.text), dialog);
    setKitLook(body, "caption");
    column->addWidget(body);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *no = textButton(isolated(confirm.no.value_or(t.commonCancel())), dialog, QStringLiteral("card-confirm-no"));
    // Without a confirm text the button repeats the label the viewer pressed: a "Delete" button
    // asks with "Delete" again.
    auto *yes = textButton(isolated(confirm.yes.value_or(label)), dialog, QStringLiteral("card-confirm-yes"));
    if (danger) {
        setKitLook(yes, "danger");
        setThemedKitIcon(yes, KitGlyph::close, ColorRole::error, 16);
    }
    buttons->addWidget(no);
    buttons->addWidget(yes);
    column->addLayout(buttons);
    auto running = runConfirmDialog(dialog, yes, no);
    // Nothing after the wait touches the context or the dialog, so either may be gone when the
    // answer arrives.
    const bool answer = co_await std::move(running);
    co_return answer;
}

}  // namespace vantery
