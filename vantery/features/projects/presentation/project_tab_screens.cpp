/*
 * Keeps one factory per project tab and a separate one for the docs tab, and builds a screen by
 * calling the matching factory with the caller's arguments. The factories are shared by the whole
 * process, and registering again for the same tab replaces the earlier one. Registration has to
 * come before the lookup, which otherwise gives null for a project tab and the plain note for
 * docs.
 */
#include "vantery/features/projects/presentation/project_tab_screens.h"

#include <QtCore/QHash>
#include <QtWidgets/QLabel>

#include "vantery/l10n/app_localizations.h"

namespace vantery::projects {

namespace {
// Built on first use, so a registration made during static initialisation finds it ready.
DocsTabScreenFactory &docsFactory() {
    static DocsTabScreenFactory factory;
    return factory;
}

QHash<int, ProjectTabScreenFactory> &tabFactories() {
    static QHash<int, ProjectTabScreenFactory> factories;
    return factories;
}
}  // namespace

void registerProjectTabScreen(ChannelTab tab, ProjectTabScreenFactory factory) { tabFactories().insert(int(tab), std::move(factory)); }

QWidget *projectTabScreen(ChannelTab tab, const QString &conversationId, const QString &projectId, QWidget *parent) {
    const auto it = tabFactories().constFind(int(tab));
    // An empty function counts as no screen, since calling one would throw.
    if (it == tabFactories().constEnd() || !*it) return nullptr;
    return (*it)(conversationId, projectId, parent);
}

void registerDocsTabScreen(DocsTabScreenFactory factory) { docsFactory() = std::move(factory); }

QWidget *docsTabScreen(ProviderContainer &container, const QString &conversationId,
                       const std::optional<QString> &pageId, bool edit, std::function<void(QString)> go,
                       QWidget *parent) {
    if (docsFactory()) return docsFactory()(container, conversationId, pageId, edit, std::move(go), parent);
    return tabNotAvailableNote(parent);
}

QWidget *tabNotAvailableNote(QWidget *parent) {
    auto *note = new QLabel(AppLocalizations::of(parent).projectTabsNotAvailable(), parent);
    note->setObjectName(QStringLiteral("channel-tab-not-available"));
    note->setAlignment(Qt::AlignCenter);
    note->setTextFormat(Qt::PlainText);
    return note;
}

bool opensChannelPlainly(const QMap<QString, QString> &query) {
    for (auto it = query.begin(); it != query.end(); ++it)
        if (it.key() != QLatin1String("org")) return false;
    return true;
}

}  // namespace vantery::projects
