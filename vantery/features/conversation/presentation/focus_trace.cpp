#include "vantery/features/conversation/presentation/focus_trace.h"

#include <QtCore/QByteArrayView>
#include <QtCore/QDateTime>
#include <QtCore/QEvent>
#include <QtCore/QFileDevice>
#include <QtCore/QIODevice>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtGui/QAccessible>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QWidget>

#include "vantery/core/edits/field_marks.h"

namespace vantery {

ScreenGeometryWatch::ScreenGeometryWatch(std::function<void()> moved, QObject *parent)
    : QObject(parent), _moved(std::move(moved)) {}

void ScreenGeometryWatch::watch(QWidget *widget) {
    for (const QPointer<QWidget> &w : std::as_const(_chain)) {
        if (w) w->removeEventFilter(this);
    }
    _chain.clear();
    _widget = widget;
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        w->installEventFilter(this);
        _chain.append(w);
        if (w->isWindow()) break;
    }
}

bool ScreenGeometryWatch::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
        case QEvent::ParentChange:
            if (_widget) {
                watch(_widget);
                _moved();
            }
            break;
        case QEvent::Move:
        case QEvent::Resize:
            if (_widget) _moved();
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

FocusTrace::FocusTrace(QIODevice *out, QObject *parent)
    : QObject(parent), _out(out), _watch(new ScreenGeometryWatch([this] { write(false); }, this)) {
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        _focus = now;
        _watch->watch(now);
        write(true);
    });
}

void FocusTrace::write(bool always) {
    if (!_out) return;
    QWidget *now = _focus;
    QJsonArray rect;
    if (now) {
        const QPoint at = now->mapToGlobal(QPoint(0, 0));
        rect = QJsonArray{at.x(), at.y(), now->width(), now->height()};
    }
    const QString rectText = QString::fromUtf8(QJsonDocument(rect).toJson(QJsonDocument::Compact));
    if (!always && rectText == _lastRect) return;
    _lastRect = rectText;
    const QString line = QStringLiteral("%1 focus %2 %3 %4\n")
                             .arg(QDateTime::currentMSecsSinceEpoch())
                             .arg(now && !now->objectName().isEmpty() ? now->objectName() : QStringLiteral("-"))
                             .arg(now ? QString::fromLatin1(now->metaObject()->className()) : QStringLiteral("-"))
                             .arg(rectText);
    _out->write(line.toUtf8());
    if (auto *file = qobject_cast<QFileDevice *>(_out)) file->flush();
}

namespace {

// Where a node's object sits: its class and object names up to its window. Handed any node's
// object, the web engine's too (built without type information): no vptr check.
__attribute__((no_sanitize("vptr"))) QString objectPath(QObject *object) {
    QStringList parts;
    for (QObject *o = object; o; o = o->parent()) {
        parts.prepend(o->objectName().isEmpty() ? QString::fromLatin1(o->metaObject()->className()) : o->objectName());
        if (o->isWidgetType() && static_cast<QWidget *>(o)->isWindow()) break;
    }
    return parts.join(QLatin1Char('/'));
}

// "<ms> <kind> {…}", a trace's line about one thing found.
QByteArray jsonLine(qint64 at, const char *kind, const QJsonObject &entry) {
    return QByteArray::number(at) + ' ' + kind + ' ' + QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n';
}

// At once, so that a run cut off keeps what was found.
void writeLines(QIODevice *out, const QByteArray &lines) {
    if (lines.isEmpty()) return;
    out->write(lines);
    if (auto *file = qobject_cast<QFileDevice *>(out)) file->flush();
}

struct Unnamed {
    QString key;
    QJsonObject entry;
};

// Whether a node's children are a web page's: the page is the web engine's, read apart, and
// asking for its tree would switch the engine's own reader support on in every run.
__attribute__((no_sanitize("vptr"))) bool holdsAWebPage(QAccessibleInterface *node) {
    QObject *object = node->object();
    return object && (object->inherits("QWebEngineView") || object->inherits("vantery::PageBodyEditor") ||
                      QByteArrayView(object->metaObject()->className()).startsWith("QtWebEngine"));
}

// A node a person can reach: showing, enabled, taking the focus or an action of its own. Handed any
// node, the web engine's too: no vptr check.
__attribute__((no_sanitize("vptr"))) void collectUnnamed(QAccessibleInterface *node, const QString &at,
                                                         const QString &window, QList<Unnamed> &out, int depth) {
    if (!node || !node->isValid() || depth > 200) return;
    const QAccessible::State state = node->state();
    if (state.invisible || state.offscreen) return;
    if (!state.disabled) {
        QStringList actions;
        if (QAccessibleActionInterface *a =
                static_cast<QAccessibleActionInterface *>(node->interface_cast(QAccessible::ActionInterface)))
            actions = a->actionNames();
        actions.removeAll(QAccessibleActionInterface::setFocusAction());
        const bool takes = state.focusable || !actions.isEmpty();
        // A blank cell is a blank value, read as such under its column's header; a tree's row is
        // named by its first cell.
        QAccessibleTableCellInterface *cell =
            static_cast<QAccessibleTableCellInterface *>(node->interface_cast(QAccessible::TableCellInterface));
        const bool value = node->role() == QAccessible::Cell || (cell && cell->columnIndex() > 0);
        if (takes && !value && node->role() != QAccessible::ScrollBar &&
            node->text(QAccessible::Name).trimmed().isEmpty()) {
            const QRect r = node->rect();
            QObject *object = node->object();
            const QString path = objectPath(object);
            out.append({path + QLatin1Char(' ') + at + QLatin1Char(' ') + QString::number(int(node->role())),
                        QJsonObject{{QStringLiteral("role"), int(node->role())},
                                    {QStringLiteral("class"),
                                     object ? QString::fromLatin1(object->metaObject()->className()) : QString()},
                                    {QStringLiteral("path"), path},
                                    {QStringLiteral("child"), at},
                                    {QStringLiteral("window"), window},
                                    {QStringLiteral("rect"), QJsonArray{r.x(), r.y(), r.width(), r.height()}}}});
        }
    }
    if (holdsAWebPage(node)) return;
    const int count = node->childCount();
    for (int i = 0; i < count && i < 5000; ++i) {
        QAccessibleInterface *child = node->child(i);
        // A child with an object of its own is placed by it; a painted part by its place.
        const bool own = child && child->object() && child->object() != node->object();
        collectUnnamed(child, own ? QString() : at + QLatin1Char('.') + QString::number(i), window, out, depth + 1);
    }
}

}  // namespace

// How long a node stays unnamed, showing, before it counts: a list filling in names its rows as
// their data comes, which a loaded machine (two processors, journeys beside each other) can hold back for a while.
constexpr qint64 kUnnamedForMs = 3000;

UnnamedControlsTrace::UnnamedControlsTrace(QIODevice *out, QObject *parent, std::function<void()> alsoWalk)
    : QObject(parent), _out(out), _alsoWalk(std::move(alsoWalk)) {
    _settle.setSingleShot(true);
    _settle.setInterval(700);
    connect(&_settle, &QTimer::timeout, this, [this] { walk(); });
    connect(qApp, &QApplication::focusChanged, this, [this] { _settle.start(); });
    qApp->installEventFilter(this);
}

// Sees every object's events, the web engine's too (built without type information): no vptr check.
__attribute__((no_sanitize("vptr"))) bool UnnamedControlsTrace::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Show && watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow())
        _settle.start();
    return false;
}

void UnnamedControlsTrace::walk() {
    if (!_out) return;
    if (_alsoWalk) _alsoWalk();
    QList<Unnamed> found;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        collectUnnamed(QAccessible::queryAccessibleInterface(window), QString(), objectPath(window), found, 0);
    }
    const qint64 at = QDateTime::currentMSecsSinceEpoch();
    QHash<QString, qint64> still;
    QByteArray lines;
    for (const Unnamed &u : std::as_const(found)) {
        if (_written.contains(u.key)) continue;
        const qint64 since = _pending.value(u.key, at);
        still.insert(u.key, since);
        if (at - since < kUnnamedForMs) continue;
        _written.insert(u.key);
        still.remove(u.key);
        lines += jsonLine(at, "unnamed", u.entry);
    }
    // What a tree filling in has named by the next look is forgotten.
    _pending = still;
    writeLines(_out, lines);
    if (!_pending.isEmpty() && !_settle.isActive()) _settle.start();
}

namespace {

// What the user typed into the field and it holds now; empty for a field that holds nothing
// typed, or that no one can type into.
bool holdsTypedText(QWidget *w) {
    if (!w->isVisible()) return false;
    if (auto *e = qobject_cast<QLineEdit *>(w)) return !e->isReadOnly() && e->isModified() && !e->text().isEmpty();
    if (auto *e = qobject_cast<QPlainTextEdit *>(w))
        return !e->isReadOnly() && e->document()->isModified() && !e->document()->isEmpty();
    if (auto *e = qobject_cast<QTextEdit *>(w))
        return !e->isReadOnly() && e->document()->isModified() && !e->document()->isEmpty();
    return false;
}

}  // namespace

UnkeptFieldsTrace::UnkeptFieldsTrace(QIODevice *out, QObject *parent) : QObject(parent), _out(out) {}

void UnkeptFieldsTrace::walk() {
    if (!_out) return;
    const qint64 at = QDateTime::currentMSecsSinceEpoch();
    QByteArray lines;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        // A dialog is a window of its own, and a child of the window it opened from: looked at once, as its own.
        QList<QWidget *> fields;
        for (QLineEdit *e : window->findChildren<QLineEdit *>()) fields.append(e);
        for (QPlainTextEdit *e : window->findChildren<QPlainTextEdit *>()) fields.append(e);
        for (QTextEdit *e : window->findChildren<QTextEdit *>()) fields.append(e);
        for (QWidget *field : std::as_const(fields)) {
            if (field->window() != window || _written.contains(field) || !holdsTypedText(field) ||
                aBoxsOwnLine(field) || typedFieldAccountedFor(field))
                continue;
            _written.insert(field);
            connect(field, &QObject::destroyed, this, [this, field] { _written.remove(field); });
            const QJsonObject entry{{QStringLiteral("path"), objectPath(field)},
                                    {QStringLiteral("class"), QString::fromLatin1(field->metaObject()->className())},
                                    {QStringLiteral("window"), objectPath(window)}};
            lines += jsonLine(at, "unkept", entry);
        }
    }
    writeLines(_out, lines);
}

}  // namespace vantery
