/*
 * Appends snapshots of the pages UI to a trace file. A snapshot walks the window of a root widget,
 * keeps the visible widgets whose object name starts with a known prefix, and adds the rows a page
 * tree paints, which are not widgets of their own. The entry points return at once when the
 * environment names no file, so the screens may call them freely. Snapshots and menu entries are
 * written later, once layout has had its turn, while plain events are written during the call. All
 * lines go through one writer, which opens the file anew and keeps no state.
 */
#include "vantery/features/pages/presentation/pages_trace.h"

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
#include <QtWidgets/QPlainTextEdit>

#include "vantery/core/widgets/key_trace.h"
#include "vantery/core/widgets/menu_entries.h"
#include "vantery/features/pages/application/editor/page_body_controller.h"
#include "vantery/features/pages/presentation/editor/page_body_editor.h"
#include "vantery/features/pages/presentation/editor/work_refs_page_reader.h"
#include "vantery/features/pages/presentation/page_save_status.h"
#include "vantery/features/pages/presentation/page_tree_pane.h"

namespace vantery::pages {

namespace {

QString pagesTracePath() {
    const QString path = qEnvironmentVariable("VANTERY_PAGES_TRACE");
    if (path.isEmpty() || path.startsWith(QLatin1Char('/'))) return path;
    // A relative path is placed under the home directory: with HOME=/home/u, "t/pages.log" gives
    // "/home/u/t/pages.log". An empty value has already been returned as it is, which is what
    // turns tracing off.
    return qEnvironmentVariable("HOME") + QLatin1Char('/') + path;
}

bool pageKeyed(const QString &name) {
    static const char *prefixes[] = {"page", "new-page-", "search-pages", "close-page-search", "show-all-channels",
                                     "edit-page", "done-editing", "save-status", "conflict-", "confirm-delete-page",
                                     "discard-", "move-to-", "channel-pages", "subpage", "docs-", "attention-",
                                     "save-as-new", "keep-editing", "upload-"};
    // A plain, case-sensitive prefix test: "page-title" passes through "page" and "upload-retry"
    // through "upload-", while "wiki-page-view" and "menu-rename" do not. A new control shows up
    // in snapshots only if its object name starts with one of these.
    for (const char *p : prefixes)
        if (name.startsWith(QLatin1String(p))) return true;
    return false;
}

// The editor page behind a body widget, if it is one.
const PageBodyController *bodyControllerOf(QWidget *w) {
    if (auto *e = qobject_cast<PageBodyEditor *>(w)) return e->controller();
    if (auto *r = qobject_cast<WorkRefsPageReader *>(w)) return &r->controller();
    return nullptr;
}

QString pageTextOf(QWidget *w) {
    if (const PageBodyController *c = bodyControllerOf(w)) return c->content().markdown;
    if (auto *b = qobject_cast<QAbstractButton *>(w)) return b->text();
    // The words a label shows: the isolates around others' texts in it are not read.
    if (auto *l = qobject_cast<QLabel *>(w)) return QString(l->text()).remove(QChar(0x2068)).remove(QChar(0x2069));
    if (auto *e = qobject_cast<QLineEdit *>(w)) return e->text();
    if (auto *t = qobject_cast<QPlainTextEdit *>(w)) return t->toPlainText();
    if (auto *s = qobject_cast<PageSaveStatus *>(w)) return s->text();
    return w->accessibleName();
}

void pagesWriteLine(const QString &what, const QJsonObject &keys) {
    QFile f(pagesTracePath());
    // A file that cannot be opened drops the line without a word, so tracing never disturbs the
    // screen.
    if (!f.open(QIODevice::Append | QIODevice::Text)) return;
    // Compact JSON escapes line breaks inside texts, which keeps an entry on one line. `what` is
    // written as given, so it must hold no space or line break.
    const QByteArray line = QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + ' ' + what.toUtf8() + ' ' +
                            QJsonDocument(keys).toJson(QJsonDocument::Compact) + '\n';
    f.write(line);
}

}  // namespace

bool pagesTraceOn() { return !pagesTracePath().isEmpty(); }

void traceEvent(const QString &what, const QString &key, const QString &text) {
    if (!pagesTraceOn()) return;
    QJsonObject keys;
    // No widget stands behind an event, so its place and size are zeros. The value keeps the same
    // six items as a control's.
    keys.insert(key, QJsonArray{0, 0, 0, 0, true, text});
    pagesWriteLine(what, keys);
}

void traceKeyedLater(QWidget *root, const QString &what) {
    if (!pagesTraceOn() || !root) return;
    traceWhenLaidOut(root, [what](QWidget &root) {
        if (!root.isVisible()) return;
        QJsonObject keys;
        // The search starts at the window, not at `root`, so keyed controls beside the root are
        // written too.
        QList<QWidget *> widgets = root.window()->findChildren<QWidget *>();
        for (QWidget *w : widgets) {
            if (!w->isVisible()) continue;
            if (pageKeyed(w->objectName())) {
                const QPoint at = w->mapToGlobal(QPoint(0, 0));
                // A page body counts as enabled once its editor page answered with the text.
                const PageBodyController *body = bodyControllerOf(w);
                const bool enabled = body ? body->ready() && body->baseline().has_value() : w->isEnabled();
                // Inserting under a name already present replaces the earlier entry: of two
                // visible widgets with one name, the later in the list is kept.
                keys.insert(w->objectName(),
                            QJsonArray{at.x(), at.y(), w->width(), w->height(), enabled, pageTextOf(w)});
            }
            // The painted rows of a page tree, each under its own key.
            if (auto *tree = qobject_cast<PageTreeView *>(w)) {
                PageTreeModel *model = tree->pageModel();
                for (int i = 0; i < model->rowCount(); ++i) {
                    const QRect r = tree->visualRect(model->index(i));
                    // A row scrolled out of the viewport is left out; one that is partly in view
                    // stays, with its full rectangle.
                    if (!r.isValid() || !tree->viewport()->rect().intersects(r)) continue;
                    const TreeRow *row = model->rowAt(i);
                    const QPoint at = tree->viewport()->mapToGlobal(r.topLeft());
                    keys.insert(row->key(),
                                QJsonArray{at.x(), at.y(), r.width(), r.height(), true, row->title});
                    if (row->kind == TreeRowKind::channelHeader && row->canCreate) {
                        // The add button is painted inside its header row, so its rectangle is
                        // worked out from the row's. It counts as enabled unless the tree is
                        // offline.
                        const QRect add = PageTreeView::addButtonRect(r);
                        const QPoint a = tree->viewport()->mapToGlobal(add.topLeft());
                        keys.insert(
                            QStringLiteral("new-page-") + row->id,
                            QJsonArray{a.x(), a.y(), add.width(), add.height(), !tree->offline, row->title});
                    }
                }
            }
        }
        pagesWriteLine(what, keys);
    });
}

void traceMenuLater(QMenu *menu, const QString &what) {
    if (!pagesTraceOn() || !menu) return;
    QPointer<QMenu> guard(menu);
    // The menu is the timer's context, so closing and deleting it within the 100 ms also drops the
    // line.
    QTimer::singleShot(100, menu, [guard, what] {
        if (!guard) return;
        const QJsonObject keys = keyedMenuEntries(*guard);
        pagesWriteLine(what, keys);
    });
}

}  // namespace vantery::pages
