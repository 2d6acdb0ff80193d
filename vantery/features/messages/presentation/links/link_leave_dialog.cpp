/*
 * Shows where a link really leads before it is opened, and offers a small sheet to open or copy
 * it. openMaskedLinkFrom packs the question, the opening and the error toast into steps, and
 * openMaskedLink runs them as it sees fit. The sheet's open button closes the sheet and enters
 * that same path. The opening widget is held through QPointer throughout, because it can be
 * destroyed while a dialog is still waiting.
 */
#include "vantery/features/messages/presentation/links/link_leave_dialog.h"
#include "vantery/core/widgets/dialog_kit.h"

#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/links/external_links.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::messages {

LinkLeaveDialog::LinkLeaveDialog(QUrl url, QWidget *parent) : QDialog(parent), _url(std::move(url)) {
    setObjectName(QStringLiteral("link-leave-dialog"));
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    setWindowTitle(t.messagesLinkLeaveTitle());
    setMaximumWidth(420);

    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(t.messagesLinkLeaveTitle(), this);
    QFont tf = title->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.25);
    title->setFont(tf);
    layout->addWidget(title);

    // A host that mixes scripts is shown, everywhere in the dialog, in its ASCII form.
    const QString host = displayHostOf(_url);
    // Worked out by comparison: any difference from the fully decoded host counts as the ASCII
    // form, and the address and the trust label below follow this flag.
    const bool ascii = host != _url.host(QUrl::FullyDecoded);
    auto *domain = new QLabel(host, this);
    domain->setObjectName(QStringLiteral("link-leave-domain"));
    QFont bold = domain->font();
    bold.setBold(true);
    domain->setFont(bold);
    // Left to itself, QLabel detects markup and renders it. Host and address come from the link,
    // so both are shown letter by letter.
    domain->setTextFormat(Qt::PlainText);
    layout->addWidget(domain);

    // toEncoded writes the host in its ASCII form too, so this line agrees with the domain above
    // it.
    auto *address = new QLabel(ascii ? QString::fromUtf8(_url.toEncoded()) : _url.toDisplayString(), this);
    address->setObjectName(QStringLiteral("link-leave-url"));
    address->setTextFormat(Qt::PlainText);
    address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // An address reads left to right even when the interface runs the other way.
    address->setLayoutDirection(Qt::LeftToRight);
    address->setWordWrap(true);
    layout->addWidget(address);

    QString trustDomain = trustDomainOf(_url).value_or(_url.host());
    if (ascii) {
        trustDomain = host.startsWith(QLatin1String("www."), Qt::CaseInsensitive) ? host.mid(4) : host;
    }
    _trust = new QCheckBox(t.messagesLinkTrust(trustDomain), this);
    _trust->setObjectName(QStringLiteral("link-leave-trust"));
    layout->addWidget(_trust);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(t.commonCancel(), this);
    cancel->setObjectName(QStringLiteral("link-leave-cancel"));
    auto *open = new QPushButton(t.searchPanelKeyOpen(), this);
    open->setObjectName(QStringLiteral("link-leave-open"));
    open->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(open);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(open, &QPushButton::clicked, this, [this] {
        // Set only here and before accept, so whoever waits for the dialog finds it filled. Cancel
        // and closing leave it untouched, which makes a tick without Open count for nothing.
        _choice = LinkLeaveChoice{_trust->isChecked()};
        accept();
    });
}

QCoro::Task<std::optional<LinkLeaveChoice>> LinkLeaveDialog::ask(QWidget *parent, QUrl url) {
    QPointer<LinkLeaveDialog> dialog = new LinkLeaveDialog(std::move(url), parent);
    // The dialog has to outlast its closing, because the choice is read from it afterwards;
    // deleteLater below then frees it.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->open();
    co_await dialogClosed(dialog.data());
    // Destroyed together with its parent during the wait: the same as no answer.
    if (!dialog) {
        co_return std::nullopt;
    }
    const std::optional<LinkLeaveChoice> choice = dialog->choice();
    dialog->deleteLater();
    co_return choice;
}

namespace {
// Tests the widget when the question is due, not when the steps are put together. The arguments
// are held by value in this coroutine's frame, so it does not lean on the lambda that started it.
QCoro::Task<std::optional<LinkLeaveChoice>> askFrom(QPointer<QWidget> context, QUrl url) {
    if (!context) {
        co_return std::nullopt;
    }
    const std::optional<LinkLeaveChoice> choice = co_await LinkLeaveDialog::ask(context.data(), url);
    co_return choice;
}
}  // namespace

QCoro::Task<void> openMaskedLinkFrom(QWidget *context, std::shared_ptr<TrustedLinkDomains> trusted, QString url,
                                     QString text) {
    QPointer<QWidget> alive(context);
    MaskedLinkSteps steps;
    steps.askToLeave = [alive](QUrl u) { return askFrom(alive, std::move(u)); };
    steps.open = [alive](QUrl u) { openExternalLink(alive.data(), u); };
    steps.showCannotOpen = [alive] {
        if (alive) {
            showToast(alive, AppLocalizations::of(alive).messagesErrorLinkOpen());
        }
    };
    // Lets openMaskedLink find out between its steps whether the opening widget still exists.
    steps.alive = [alive] { return !alive.isNull(); };
    co_await openMaskedLink(std::move(trusted), std::move(url), std::move(text), std::move(steps));
}

MaskedLinkSheet::MaskedLinkSheet(std::shared_ptr<TrustedLinkDomains> trusted, QString url, QString text,
                                 QWidget *parent)
    : QDialog(parent), _trusted(std::move(trusted)), _url(std::move(url)), _text(std::move(text)) {
    setObjectName(QStringLiteral("masked-link-sheet"));
    // The sheet frees itself on closing, so nobody has to keep a pointer to it.
    setAttribute(Qt::WA_DeleteOnClose);
    const AppLocalizations t = AppLocalizations::of(parent);
    auto *layout = new QVBoxLayout(this);
    auto *address = new QLabel(_url, this);
    address->setObjectName(QStringLiteral("masked-link-sheet-url"));
    address->setTextFormat(Qt::PlainText);
    address->setLayoutDirection(Qt::LeftToRight);
    address->setWordWrap(true);
    layout->addWidget(address);
    auto *open = new QPushButton(t.messagesLinkSheetOpen(), this);
    open->setObjectName(QStringLiteral("masked-link-sheet-open"));
    open->setFlat(true);
    auto *copy = new QPushButton(t.messagesLinkSheetCopy(), this);
    copy->setObjectName(QStringLiteral("masked-link-sheet-copy"));
    copy->setFlat(true);
    layout->addWidget(open);
    layout->addWidget(copy);
    QPointer<QWidget> context(parent);
    connect(open, &QPushButton::clicked, this, [this, context] {
        // Copied before close, after which the sheet is due for deletion. What follows works from
        // the copies and the parent, not from the sheet.
        const auto trusted = _trusted;
        const QString url = _url, text = _text;
        close();
        if (context) {
            // Not awaited: the coroutine runs on after this handler returns, and dropping the task
            // does not cancel it.
            auto job = openMaskedLinkFrom(context.data(), trusted, url, text);
            Q_UNUSED(job);
        }
    });
    connect(copy, &QPushButton::clicked, this, [this, context] {
        const QString url = _url;
        close();
        // The copy is made even if the parent has gone; only the toast needs it.
        QGuiApplication::clipboard()->setText(url);
        if (context) {
            showToast(context, AppLocalizations::of(context).messagesLinkCopied());
        }
    });
}

// Returns as soon as the sheet is open, without waiting for a button; the handlers above do the
// rest.
void showMaskedLinkSheet(QWidget *context, std::shared_ptr<TrustedLinkDomains> trusted, QString url, QString text) {
    auto *sheet = new MaskedLinkSheet(std::move(trusted), std::move(url), std::move(text), context);
    sheet->open();
}

}  // namespace vantery::messages
