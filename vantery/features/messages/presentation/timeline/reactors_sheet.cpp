/*
 * Builds and opens the dialog that names everyone behind one reaction. `showReactors` gets a
 * single list of names from `reactorNames`, cuts it into people and apps, and passes both with the
 * label and the total to the constructor, which builds all the rows once; the sheet does not
 * follow later changes to the reaction.
 */
#include "vantery/features/messages/presentation/timeline/reactors_sheet.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::timeline {

ReactorsSheet::ReactorsSheet(const AppLocalizations &l10n, const QString &label, qint64 count,
                             const QStringList &people, const QStringList &apps, QWidget *parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("reactors-sheet"));
    // Closing deletes the dialog, so the pointer `showReactors` returns must not be used after
    // that.
    setAttribute(Qt::WA_DeleteOnClose);
    const QString title = l10n.messagesReactorsTitle(label, count);
    setWindowTitle(windowTitleText(title));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    auto *header = new QLabel(title, this);
    header->setObjectName(QStringLiteral("reactors-title"));
    QFont hf = header->font();
    hf.setPixelSize(16);
    hf.setWeight(QFont::DemiBold);
    header->setFont(hf);
    column->addWidget(header);
    auto *list = new QWidget(this);
    list->setObjectName(QStringLiteral("reactors"));
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 4, 0, 0);
    rows->setSpacing(6);
    for (const QString &name : people) rows->addWidget(new QLabel(name, list));
    for (int i = 0; i < apps.size(); ++i) {
        auto *row = new QWidget(list);
        // Numbered by position among the apps, starting at 0, so two apps with the same name still
        // get different object names.
        row->setObjectName(QStringLiteral("reactor-app-%1").arg(i));
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(new QLabel(apps[i], row));
        auto *badge = new QLabel(QStringLiteral("APP"), row);
        badge->setObjectName(QStringLiteral("app-badge"));
        setKitLook(badge, "tag");
        h->addWidget(badge);
        h->addStretch();
        rows->addWidget(row);
    }
    column->addWidget(list);
    column->addStretch();
}

ReactorsSheet *showReactors(QWidget *parent, const AppLocalizations &l10n, const ReactionGroup &group,
                            const MessageListContext &context, const CustomEmojiSource *emoji) {
    const QStringList all = reactorNames(l10n, group, context, false);
    // The cut relies on `reactorNames` listing the users first, one name per user id: with 3 users
    // and 2 apps, the first three names are people and the last two are apps.
    const QStringList people = all.mid(0, group.userIds.size());
    const QStringList apps = all.mid(group.userIds.size());
    auto *sheet = new ReactorsSheet(l10n, reactionLabel(group, emoji), group.userIds.size() + group.appIds.size(),
                                    people, apps, parent);
    // `open()` returns at once instead of waiting for the sheet to close, so the caller gets it
    // while it is showing.
    sheet->open();
    return sheet;
}

}  // namespace vantery::timeline
