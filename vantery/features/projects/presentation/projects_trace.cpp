/*
 * Appends the positions and texts of named controls, menu actions and self-drawn rows to a file
 * named by an environment variable. The public functions check that switch first. Two of them then
 * wait for the layout or a short timer before collecting, and all end in one helper that opens the
 * file, adds a line and closes it. The variable is read anew on each call.
 */
#include "vantery/features/projects/presentation/projects_trace.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>

#include "vantery/core/widgets/key_trace.h"
#include "vantery/core/widgets/menu_entries.h"
#include "vantery/features/projects/presentation/route_tab_bar.h"

namespace vantery::projects {

namespace {

// A relative name is under the home folder, so apps started side by side keep their own file.
QString tracePath() {
    // An empty value is returned as it is and means tracing is off. With HOME at /home/u,
    // "trace.txt" becomes /home/u/trace.txt.
    const QString path = qEnvironmentVariable("VANTERY_PROJECTS_TRACE");
    if (path.isEmpty() || path.startsWith(QLatin1Char('/'))) return path;
    return qEnvironmentVariable("HOME") + QLatin1Char('/') + path;
}

// Only names with one of these prefixes are traced: "channel-tab-chat" passes through "channel-",
// an unnamed widget does not. Controls with a new prefix must have it added here.
bool keyed(const QString &name) {
    static const char *prefixes[] = {"channel-", "project-", "enable-", "turn-off", "template-", "work-",
                                     "planning-", "settings-", "label-", "column-", "field-", "colour-", "rename-key",
                                     "designer-", "workflows-", "type-", "initiative", "agent-request-", "git-", "org-github"};
    for (const char *p : prefixes)
        if (name.startsWith(QLatin1String(p))) return true;
    return false;
}

QString textOf(QWidget *w) {
    if (auto *b = qobject_cast<QAbstractButton *>(w)) return b->text();
    if (auto *l = qobject_cast<QLabel *>(w)) return l->text();
    if (auto *e = qobject_cast<QLineEdit *>(w)) return e->text();
    return w->accessibleName();
}

void writeLine(const QString &what, const QJsonObject &keys) {
    QFile f(tracePath());
    // A file that cannot be opened drops the line without an error.
    if (!f.open(QIODevice::Append | QIODevice::Text)) return;
    const QByteArray line = QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + ' ' + what.toUtf8() + ' ' +
                            QJsonDocument(keys).toJson(QJsonDocument::Compact) + '\n';
    f.write(line);
}

}  // namespace

void traceKeysNow(const QString &what, const QJsonObject &keys) {
    if (projectsTraceOn()) writeLine(what, keys);
}

bool projectsTraceOn() { return !tracePath().isEmpty(); }

void traceKeyedLater(QWidget *root, const QString &what) {
    if (!projectsTraceOn() || !root) return;
    traceWhenLaidOut(root, [what](QWidget &root) {
        // A page the router keeps hidden underneath says nothing.
        if (!root.isVisible()) return;
        QJsonObject keys;
        QList<QWidget *> widgets = root.findChildren<QWidget *>();
        // findChildren leaves out the root itself.
        widgets.prepend(&root);
        for (QWidget *w : widgets) {
            if (!keyed(w->objectName()) || !w->isVisible()) continue;
            const QPoint at = w->mapToGlobal(QPoint(0, 0));
            // A later widget with the same name replaces the earlier entry.
            keys.insert(w->objectName(),
                        QJsonArray{at.x(), at.y(), w->width(), w->height(), w->isEnabled(), textOf(w)});
            // The painted tabs of a strip, each under its own key.
            if (auto *bar = qobject_cast<RouteTabBar *>(w)) {
                for (int i = 0; i < bar->keys().size(); ++i) {
                    const QRect r = bar->tabRect(i);
                    const QPoint tab = bar->mapToGlobal(r.topLeft());
                    // For a painted tab the fifth value tells whether it is selected, not whether
                    // it is enabled.
                    keys.insert(bar->keys()[i], QJsonArray{tab.x(), tab.y(), r.width(), r.height(),
                                                           i == bar->selectedIndex(), bar->labels().value(i)});
                }
            }
        }
        writeLine(what, keys);
    });
}

void traceMenuLater(QMenu *menu, const QString &what) {
    if (!projectsTraceOn() || !menu) return;
    // The menu may be deleted before the timer fires.
    QPointer<QMenu> guard(menu);
    QTimer::singleShot(100, menu, [guard, what] {
        if (!guard) return;
        const QJsonObject keys = keyedMenuEntries(*guard);
        writeLine(what, keys);
    });
}

}  // namespace vantery::projects
