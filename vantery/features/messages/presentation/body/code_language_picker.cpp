/*
 * Shows a dialog with one flat button for plain text and one for each lexer tag, and suspends the
 * caller until it closes. A click writes its tag into a shared answer and accepts the dialog.
 * Dismissing it leaves the answer unset, which keeps "none" apart from the plain text choice.
 */
#include "vantery/features/messages/presentation/body/code_language_picker.h"
#include "vantery/core/widgets/dialog_kit.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "packages/code_highlight/code_lexers.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/models/chat/message_text.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

QCoro::Task<std::optional<QString>> showCodeLanguagePicker(QWidget *parent) {
    const AppLocalizations t = AppLocalizations::of(parent);
    // Deleted after the wait: deleted on close it would go before the wait has its answer.
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("code-language-picker"));
    dialog->setWindowTitle(t.messagesCodeLanguageTitle());
    // Shared by the click handlers and the coroutine, so the answer stays alive whichever of them
    // goes first.
    auto chosen = std::make_shared<std::optional<QString>>();
    auto *column = new QVBoxLayout(dialog);
    auto add = [&](const QString &key, const QString &label, const QString &tag) {
        auto *button = new QPushButton(label, dialog);
        button->setObjectName(key);
        button->setFlat(true);
        QDialog *d = dialog;
        QObject::connect(button, &QPushButton::clicked, d, [d, chosen, tag] {
            *chosen = tag;
            d->accept();
        });
        column->addWidget(button);
    };
    add(QStringLiteral("code-language-plain"), t.messagesCodeLanguagePlain(), QString());
    for (const QString &tag : code::lexerTags()) {
        const std::optional<CodeLanguage> language = codeLanguageOf(tag);
        add(QStringLiteral("code-language-") + tag, language ? language->label : tag, tag);
    }
    QDialog *raw = dialog;
    raw->open();
    auto finished = dialogClosed(raw);
    co_await std::move(finished);
    // The pointer is null if the parent was destroyed during the wait and took the dialog with it.
    if (dialog) dialog->deleteLater();
    const std::optional<QString> result = *chosen;
    co_return result;
}

}  // namespace vantery
