/*
 * Writes a trace of what is on screen to the file named by an environment variable, and does
 * nothing when that variable is empty. Each record is one line with the time in milliseconds, a
 * label and a compact JSON object. Widget and row entries hold global x and y, width, height, a
 * ready flag and a text. The address record is written at once, while the others wait through
 * whenShown until their widget is visible, because positions mean little before that.
 */
#include "vantery/features/work_item/presentation/work_item_trace.h"

#include <QtWidgets/QTextEdit>

#include <functional>

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>

#include "vantery/core/widgets/menu_entries.h"

namespace vantery::work {

namespace {

// An empty result means tracing is off, which is what the public functions test first. A relative
// value is placed under the home directory: "out/trace.log" with HOME set to "/home/me" gives
// "/home/me/out/trace.log".
QString itemTracePath() {
    const QString path = qEnvironmentVariable("VANTERY_PROJECTS_TRACE");
    if (path.isEmpty() || path.startsWith(QLatin1Char('/'))) return path;
    return qEnvironmentVariable("HOME") + QLatin1Char('/') + path;
}

QString itemTraceText(QWidget *w) {
    // The property wins over the widget's own text as soon as it is set, even to an empty string,
    // since only its validity is tested.
    if (const QVariant text = w->property("traceText"); text.isValid()) return text.toString();
    if (auto *b = qobject_cast<QAbstractButton *>(w)) return b->text();
    if (auto *t = qobject_cast<QTextEdit *>(w)) return t->toPlainText();
    if (auto *l = qobject_cast<QLabel *>(w)) return l->text();
    if (auto *e = qobject_cast<QLineEdit *>(w)) return e->text();
    return w->accessibleName();
}

void writeItemTraceLine(const QString &what, const QJsonObject &keys) {
    QFile f(itemTracePath());
    // A file that cannot be opened drops the line silently, so tracing cannot disturb the running
    // program. Opening it per line also means each record is flushed when f goes out of scope.
    if (!f.open(QIODevice::Append | QIODevice::Text)) return;
    f.write(QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + ' ' + what.toUtf8() + ' ' +
            QJsonDocument(keys).toJson(QJsonDocument::Compact) + '\n');
}

// Runs `write` once `w` is on screen: on a loaded machine the first try can come before the
// dialog or menu is shown, and a journey waiting on that one line would wait for ever.
void whenShown(QWidget *w, int delay, std::function<void(QWidget *)> write, int triesLeft = 50) {
    QPointer<QWidget> guard(w);
    // The widget is the timer's context, so its destruction cancels the wait. With a delay of 80
    // the checks come at about 80 ms, 180 ms and so on; after 50 retries, roughly 5080 ms, it
    // gives up and no line is written.
    QTimer::singleShot(delay, w, [guard, write, triesLeft] {
        if (!guard) return;
        if (!guard->isVisible()) {
            if (triesLeft > 0) whenShown(guard, 100, write, triesLeft - 1);
            return;
        }
        write(guard);
    });
}

}  // namespace

void traceItemAddress(const QString &location, const QWidget *owner) {
    if (itemTracePath().isEmpty() || !owner) return;
    // The shown screen's address tells whether the screen under the card was built anew.
    const QWidget *screen = nullptr;
    for (const QWidget *w : owner->findChildren<QWidget *>()) {
        // The item's own screen, "work-item-screen", also ends in "-screen", so names starting
        // with "work-item" are left out to find the one beneath it.
        if (w->isVisible() && w->objectName().endsWith(QLatin1String("-screen")) &&
            !w->objectName().startsWith(QLatin1String("work-item"))) {
            screen = w;
            break;
        }
    }
    // The pointer serves only as an identity and is never followed. With no matching screen it is
    // written as "0".
    const QString id = QString::number(quintptr(screen), 16);
    // And the conversation page: a channel's tabs are one page, kept while they change.
    const QWidget *page = nullptr;
    for (const QWidget *w : owner->findChildren<QWidget *>(QStringLiteral("conversation-page"))) {
        if (w->isVisible()) {
            page = w;
            break;
        }
    }
    // The zeros and the true fill the places of position, size and ready flag, so these entries
    // have the same six-part shape as those of widgets.
    writeItemTraceLine(QStringLiteral("work-item-address"),
                       QJsonObject{{QStringLiteral("location"), QJsonArray{0, 0, 0, 0, true, location}},
                                   {QStringLiteral("screen"), QJsonArray{0, 0, 0, 0, true, id}},
                                   {QStringLiteral("page"), QJsonArray{0, 0, 0, 0, true,
                                                                        QString::number(quintptr(page), 16)}}});
}

void traceMenuRowsLater(QMenu *menu, const QString &what) {
    if (itemTracePath().isEmpty() || !menu) return;
    whenShown(menu, 100, [what](QWidget *shown) {
        // The cast holds because whenShown hands back the very widget it was given.
        auto *guard = static_cast<QMenu *>(shown);
        const QJsonObject keys = keyedMenuEntries(*guard);
        writeItemTraceLine(what, keys);
    });
}

void traceItemRowsLater(QAbstractItemView *list, int keyRole, const QString &what) {
    if (itemTracePath().isEmpty() || !list) return;
    whenShown(list, 80, [keyRole, what](QWidget *shown) {
        auto *guard = static_cast<QAbstractItemView *>(shown);
        // The model is looked up when the timer fires, since it may have been changed or removed
        // during the wait.
        if (!guard->model()) return;
        // The view lays its rows out lazily; before that every row's rectangle is empty.
        guard->doItemsLayout();
        QJsonObject keys;
        QAbstractItemModel *model = guard->model();
        for (int i = 0; i < model->rowCount(); ++i) {
            const QModelIndex index = model->index(i, 0);
            const QRect r = guard->visualRect(index);
            // Rows without a rectangle, such as hidden ones, are left out of the record.
            if (r.isEmpty()) continue;
            // visualRect is relative to the viewport, so mapping from the view itself would be off
            // by its frame and any header.
            const QPoint at = guard->viewport()->mapToGlobal(r.topLeft());
            keys.insert(index.data(keyRole).toString(),
                        QJsonArray{at.x(), at.y(), r.width(), r.height(), true, index.data(Qt::DisplayRole).toString()});
        }
        writeItemTraceLine(what, keys);
    });
}

void traceItemKeysLater(QWidget *root, const QString &what) {
    if (itemTracePath().isEmpty() || !root) return;
    whenShown(root, 50, [what](QWidget *guard) {
        QJsonObject keys;
        QList<QWidget *> widgets = guard->findChildren<QWidget *>();
        // findChildren returns descendants only, so the root is added by hand to be recorded too.
        widgets.prepend(guard);
        for (QWidget *w : widgets) {
            const QString name = w->objectName();
            // Only visible widgets with one of these name prefixes are recorded; a control under a
            // new prefix stays out of the trace until it is added here.
            if (!(name.startsWith(QLatin1String("work-item")) || name.startsWith(QLatin1String("item-")) ||
                  name.startsWith(QLatin1String("work-not-sent")) || name.startsWith(QLatin1String("work-create")) ||
                  name.startsWith(QLatin1String("work-chat")) || name.startsWith(QLatin1String("feedback-")) ||
                  name.startsWith(QLatin1String("git-ref-")) || name.startsWith(QLatin1String("git-pr-state-"))) ||
                !w->isVisible())
                continue;
            const QPoint at = w->mapToGlobal(QPoint(0, 0));
            // A widget can set traceReady to report its own readiness; without it the enabled
            // state is used.
            const QVariant ready = w->property("traceReady");
            QJsonArray entry{at.x(), at.y(), w->width(), w->height(), ready.isValid() ? ready.toBool() : w->isEnabled(),
                             itemTraceText(w)};
            // What else a journey reads of the control (chips, versions).
            if (const QVariant extra = w->property("traceExtra"); extra.isValid()) entry.append(extra.toString());
            // The object name is the key, so when several visible widgets share a name the last
            // one visited replaces the others.
            keys.insert(name, entry);
        }
        writeItemTraceLine(what, keys);
    });
}

void traceItemScreenLater(QWidget *section) {
    if (itemTracePath().isEmpty() || !section) return;
    QWidget *root = section;
    for (QWidget *p = section; p; p = p->parentWidget()) {
        // The class is matched by its full meta-object name, so renaming it or its namespace would
        // make this test fail without a compile error. The search starts at the section itself,
        // and if no detail encloses it only the section's own subtree is traced.
        if (p->inherits("vantery::work::WorkItemDetail")) {
            root = p;
            break;
        }
    }
    traceItemKeysLater(root, QStringLiteral("work-item"));
}

}  // namespace vantery::work
