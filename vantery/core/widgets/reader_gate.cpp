#include "vantery/core/widgets/reader_gate.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusVariant>
#include <dlfcn.h>
#include <QtDBus/QDBusVirtualObject>
#include <QtGui/QAccessible>
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cmath>

#include "vantery/core/widgets/key_hold.h"
#include "vantery/core/widgets/menu_accessible.h"
#include "vantery/core/widgets/reader_states.h"
#include "vantery/core/widgets/reader_text.h"
#include "vantery/core/widgets/window_stack.h"

namespace vantery::reader_gate {

// The reference to no node, (so) as the bridge writes it.
struct NoNode {
    QString service;
};

QDBusArgument &operator<<(QDBusArgument &out, const NoNode &none) {
    out.beginStructure();
    out << none.service << QDBusObjectPath(QStringLiteral("/org/a11y/atspi/null"));
    out.endStructure();
    return out;
}

const QDBusArgument &operator>>(const QDBusArgument &in, NoNode &none) {
    QDBusObjectPath path;
    in.beginStructure();
    in >> none.service >> path;
    in.endStructure();
    return in;
}

// A run of text in a box, as Text.GetBoundedRanges answers it: its offsets, its text and a value
// no reader reads.
struct TextRange {
    int start = 0;
    int end = 0;
    QString text;
};

QDBusArgument &operator<<(QDBusArgument &out, const TextRange &range) {
    out.beginStructure();
    out << range.start << range.end << range.text << QDBusVariant(QString());
    out.endStructure();
    return out;
}

const QDBusArgument &operator>>(const QDBusArgument &in, TextRange &range) {
    QDBusVariant unused;
    in.beginStructure();
    in >> range.start >> range.end >> range.text >> unused;
    in.endStructure();
    return in;
}

}  // namespace vantery::reader_gate

Q_DECLARE_METATYPE(vantery::reader_gate::NoNode)
Q_DECLARE_METATYPE(vantery::reader_gate::TextRange)

namespace vantery {

namespace {

using reader_gate::NoNode;

// The windows `window` was opened from, itself first.
bool openedFrom(const QWidget *window, const QWidget *from) {
    for (const QWidget *w = window; w; w = w->parentWidget() ? w->parentWidget()->window() : nullptr)
        if (w == from) return true;
    return false;
}

bool behindModalDialog(const QWidget *widget) {
    const QWidget *modal = QApplication::activeModalWidget();
    if (!modal) return false;
    const QWidget *window = widget->window();
    if (openedFrom(window, modal)) return false;
    if (modal->windowModality() == Qt::ApplicationModal) return true;
    // Window-modal: it blocks the window it was opened over and those that one was opened from.
    const QWidget *over = modal->parentWidget() ? modal->parentWidget()->window() : nullptr;
    return over && openedFrom(over, window);
}

// What of `widget` the widgets it lies in leave in sight, in its window's coordinates: empty when
// a holder of it is 0×0 (it draws nothing of what it holds, however large that is) or when it is
// scrolled out of its area or clipped away.
QRect partInSight(const QWidget *widget) {
    QRect area = widget->rect();
    for (const QWidget *w = widget; !w->isWindow() && w->parentWidget(); w = w->parentWidget())
        area = area.translated(w->pos()) & w->parentWidget()->rect();
    return area;
}

// Shown, of some size, and some of it in sight.
bool drawn(const QWidget *widget) {
    if (!widget->isVisible()) return false;
    for (const QWidget *w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (w->width() <= 0 || w->height() <= 0) return false;
    return !partInSight(widget).isEmpty();
}

// Paints all it covers: what lies under it is not seen at all (the photo viewer's black).
bool paintsWhole(const QWidget *view) {
    if (view->testAttribute(Qt::WA_OpaquePaintEvent)) return true;
    return view->autoFillBackground() && view->palette().color(view->backgroundRole()).alpha() == 255;
}

// Scrolls each area `widget` lies in so that it is in sight, innermost first, as a keyboard focus
// change does.
void scrollIntoSight(QWidget *widget) {
    for (QWidget *w = widget->parentWidget(); w && !w->isWindow(); w = w->parentWidget()) {
        auto *area = qobject_cast<QScrollArea *>(w);
        if (area && area->widget() && area->widget()->isAncestorOf(widget)) area->ensureWidgetVisible(widget);
    }
}

// Whether what shows of `widget` lies whole under a shown sibling stacked above it, or above one
// of the widgets it lies in: a view drawn over it takes the clicks there. Overlays that let the
// mouse through (focus rings) cover nothing.
bool liesUnderAView(const QWidget *widget, bool onlyOpaque = false) {
    QRect area = widget->rect();
    for (const QWidget *w = widget; !w->isWindow() && w->parentWidget(); w = w->parentWidget()) {
        const QWidget *parent = w->parentWidget();
        area = area.translated(w->pos()) & parent->rect();
        if (area.isEmpty()) return false;  // scrolled out of its holder: not covered by anything
        bool above = false;
        for (const QObject *child : parent->children()) {
            if (child == w) {
                above = true;
                continue;
            }
            if (!above || !child->isWidgetType()) continue;
            const auto *sibling = static_cast<const QWidget *>(child);
            if (sibling->isWindow() || !sibling->isVisible() ||
                sibling->testAttribute(Qt::WA_TransparentForMouseEvents) || (onlyOpaque && !paintsWhole(sibling)))
                continue;
            if (sibling->geometry().contains(area)) return true;
        }
    }
    // Another top-level window of the app stacked over it (a call's window over the main one).
    const QWidget *window = widget->window();
    return coveredByAnotherWindow(window, area.translated(window->mapToGlobal(QPoint(0, 0))), onlyOpaque);
}

// The widget a node is, is drawn in, or whose menu holds its entry. Handed the web engine's
// nodes too: no vptr check.
__attribute__((no_sanitize("vptr"))) QWidget *widgetOf(QAccessibleInterface *node) {
    for (int depth = 0; node && depth < 64; ++depth, node = node->parent()) {
        QObject *object = node->object();
        if (object && object->isWidgetType()) return static_cast<QWidget *>(object);
        if (auto *action = qobject_cast<QAction *>(object)) return menuOfEntry(action);
        if (node->role() == QAccessible::Application) return nullptr;
    }
    return nullptr;
}

constexpr char kBridgeConnection[] = "a11y";
constexpr char kBridgePath[] = "/org/a11y/atspi/accessible";
constexpr char kRootPath[] = "/org/a11y/atspi/accessible/root";
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";
constexpr char kTextInterface[] = "org.a11y.atspi.Text";

// Hands out the web engine's nodes too: no vptr check.
__attribute__((no_sanitize("vptr"))) QAccessibleInterface *nodeAt(const QString &path) {
    if (path == QLatin1String(kRootPath)) return QAccessible::queryAccessibleInterface(qApp);
    const QString prefix = QLatin1String(kBridgePath) + QLatin1Char('/');
    if (!path.startsWith(prefix)) return nullptr;
    bool number = false;
    const uint id = path.mid(prefix.size()).toUInt(&number);
    return number ? QAccessible::accessibleInterface(QAccessible::Id(id)) : nullptr;
}

// ---- the arguments of each call, against the node ---------------------------------------------

// The node's objects may be another library's (the web engine's, built without type information):
// every function here that calls into a node carries no vptr check.

constexpr char kTextLimitProperty[] = "vanteryReaderTextLimit";

// The node's interface of `type`. Qt's textInterface(), tableInterface() and the like are inline in
// its header, compiled with the type check whatever their caller carries: the one call into the
// node is made here, unchecked.
template <class Kind>
__attribute__((no_sanitize("vptr"))) Kind *interfaceOf(QAccessibleInterface *node, QAccessible::InterfaceType type) {
    return node ? static_cast<Kind *>(node->interface_cast(type)) : nullptr;
}
QAccessibleTextInterface *textOfNode(QAccessibleInterface *node) {
    return interfaceOf<QAccessibleTextInterface>(node, QAccessible::TextInterface);
}
QAccessibleEditableTextInterface *editableOf(QAccessibleInterface *node) {
    return interfaceOf<QAccessibleEditableTextInterface>(node, QAccessible::EditableTextInterface);
}
QAccessibleValueInterface *valueOf(QAccessibleInterface *node) {
    return interfaceOf<QAccessibleValueInterface>(node, QAccessible::ValueInterface);
}
QAccessibleActionInterface *actionsOf(QAccessibleInterface *node) {
    return interfaceOf<QAccessibleActionInterface>(node, QAccessible::ActionInterface);
}
QAccessibleTableInterface *tableOf(QAccessibleInterface *node) {
    return interfaceOf<QAccessibleTableInterface>(node, QAccessible::TableInterface);
}
QAccessibleTableCellInterface *cellOf(QAccessibleInterface *node) {
    return interfaceOf<QAccessibleTableCellInterface>(node, QAccessible::TableCellInterface);
}

// One call as it came, with the node it is about.
struct Call {
    QAccessibleInterface *node;
    const QList<QVariant> &args;
    const QDBusMessage &message;
    const QDBusConnection &connection;

    int integer(int at) const { return args.value(at).toInt(); }
    uint unsignedAt(int at) const { return args.value(at).toUInt(); }
    bool answer(const QVariant &value) const { return connection.send(message.createReply(value)); }
    bool answer(const QList<QVariant> &values) const { return connection.send(message.createReply(values)); }
    // A call whose arguments lie outside the node: the bridge never sees it.
    bool refuse() const {
        return connection.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("out of range")));
    }
};

// What a rule says of a call: passed on to the bridge as it came, or answered here.
enum class Verdict { pass, answered };
using Rule = Verdict (*)(const Call &);

// Touches the node.
__attribute__((no_sanitize("vptr"))) QString textOf(QAccessibleInterface *node) {
    if (QAccessibleTextInterface *t = textOfNode(node)) return t->text(0, t->characterCount());
    return node->text(QAccessible::Value);
}

// Touches the node.
__attribute__((no_sanitize("vptr"))) int characterCount(QAccessibleInterface *node) {
    if (QAccessibleTextInterface *t = textOfNode(node)) return std::max(0, t->characterCount());
    return int(node->text(QAccessible::Value).size());
}

bool inside(int value, int low, int high) { return value >= low && value <= high; }

// An offset in the text (its end included), and an end offset that may be -1 for the end.
bool offsetIn(const Call &c, int at) { return inside(c.integer(at), 0, characterCount(c.node)); }
bool endIn(const Call &c, int at) { return c.integer(at) == -1 || offsetIn(c, at); }
// Screen, window or parent.
bool coordinates(const Call &c, int at) { return c.unsignedAt(at) <= 2; }

Verdict passIf(const Call &c, bool ok) { return ok ? Verdict::pass : (c.refuse(), Verdict::answered); }

// Touches the node.
__attribute__((no_sanitize("vptr"))) int childCount(QAccessibleInterface *node) { return node->childCount(); }

// The actions the bridge offers: the node's own, then Increase and Decrease for a value.
// Touches the node.
__attribute__((no_sanitize("vptr"))) int actionCount(QAccessibleInterface *node) {
    QStringList names;
    if (QAccessibleActionInterface *a = actionsOf(node)) names = a->actionNames();
    if (valueOf(node)) {
        for (const QString &step :
             {QAccessibleActionInterface::increaseAction(), QAccessibleActionInterface::decreaseAction()})
            if (!names.contains(step)) names << step;
    }
    return int(names.size());
}

// Touches the node.
__attribute__((no_sanitize("vptr"))) int selectionCount(QAccessibleInterface *node) {
    QAccessibleTextInterface *t = textOfNode(node);
    return t ? t->selectionCount() : 0;
}

// The field's widget, for its text limit.
// Touches the node.
__attribute__((no_sanitize("vptr"))) const QWidget *fieldOf(QAccessibleInterface *node) {
    QObject *object = node->object();
    return object && object->isWidgetType() ? static_cast<const QWidget *>(object) : nullptr;
}

// How many more characters the field takes.
int room(const Call &c) {
    const QWidget *field = fieldOf(c.node);
    const int limit = field ? readerTextLimit(field) : kReaderTextCeiling;
    return std::max(0, limit - characterCount(c.node));
}

// Runs an edit the bridge would run, with the arguments checked and the text cut.
// Touches the node.
__attribute__((no_sanitize("vptr"))) Verdict edit(const Call &c, int start, int end, const QString &text) {
    if (QAccessibleEditableTextInterface *e = editableOf(c.node)) {
        e->replaceText(start, end, text);
    } else {
        QString whole = textOf(c.node);
        whole.replace(start, end - start, text);
        c.node->setText(QAccessible::Value, whole);
    }
    c.answer(QVariant(true));
    return Verdict::answered;
}

// Cut so that the field ends at its limit, never between the halves of a pair.
QString cutTo(const QString &text, int keep) {
    if (text.size() <= keep) return text;
    QString cut = text.left(keep);
    if (!cut.isEmpty() && cut.back().isHighSurrogate()) cut.chop(1);
    return cut;
}

Verdict childIndex(const Call &c) {
    const int index = c.integer(0);
    if (index >= 0 && index < childCount(c.node)) return Verdict::pass;
    // As the bridge answers a negative index: no child there. A reader asks this whenever a child
    // goes between its count and its fetch.
    c.answer(QVariant::fromValue(NoNode{c.connection.baseService()}));
    return Verdict::answered;
}

Verdict actionIndex(const Call &c) { return passIf(c, inside(c.integer(0), 0, actionCount(c.node) - 1)); }
Verdict coordinatesAt0(const Call &c) { return passIf(c, coordinates(c, 0)); }
Verdict coordinatesAt2(const Call &c) { return passIf(c, coordinates(c, 2)); }
Verdict coordinatesAt4(const Call &c) { return passIf(c, coordinates(c, 4)); }
Verdict offsetAt0(const Call &c) { return passIf(c, offsetIn(c, 0)); }
Verdict twoOffsets(const Call &c) { return passIf(c, offsetIn(c, 0) && offsetIn(c, 1)); }
Verdict textRange(const Call &c) { return passIf(c, offsetIn(c, 0) && endIn(c, 1)); }
Verdict characterExtents(const Call &c) { return passIf(c, offsetIn(c, 0) && coordinates(c, 1)); }
Verdict substring(const Call &c) { return passIf(c, offsetIn(c, 0) && offsetIn(c, 1)); }
Verdict selectionIndex(const Call &c) { return passIf(c, inside(c.integer(0), 0, selectionCount(c.node) - 1)); }
// A new selection takes the next index, as AddSelection does.
Verdict setSelection(const Call &c) {
    return passIf(c, inside(c.integer(0), 0, selectionCount(c.node)) && offsetIn(c, 1) && offsetIn(c, 2));
}

// Touches the node.
__attribute__((no_sanitize("vptr"))) Verdict text(const Call &c) {
    const int count = characterCount(c.node);
    const int start = c.integer(0);
    const int end = c.integer(1) == -1 ? count : c.integer(1);
    if (inside(start, 0, count) && inside(end, start, count)) return Verdict::pass;
    // A range reaching past the text reads the part inside it.
    const int from = std::clamp(start, 0, count);
    const int to = std::clamp(end, from, count);
    QAccessibleTextInterface *t = textOfNode(c.node);
    c.answer(QVariant(t ? t->text(from, to) : textOf(c.node).mid(from, to - from)));
    return Verdict::answered;
}

// The word, sentence, line or character around an offset, found here over the node's text
// whatever the node: the toolkit's default finding loops for ever at a text's end, and at its
// start when the text begins with no word.
constexpr QAccessible::TextBoundaryType kBoundaryOfType[] = {
    QAccessible::CharBoundary,     QAccessible::WordBoundary, QAccessible::WordBoundary, QAccessible::SentenceBoundary,
    QAccessible::SentenceBoundary, QAccessible::LineBoundary, QAccessible::LineBoundary};
constexpr QAccessible::TextBoundaryType kBoundaryOfGranularity[] = {
    QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::SentenceBoundary, QAccessible::LineBoundary,
    QAccessible::ParagraphBoundary};

Verdict answerPiece(const Call &c, QAccessible::TextBoundaryType boundary, ReaderTextSide side) {
    if (!endIn(c, 0)) return passIf(c, false);
    int start = -1, end = -1;
    const QString found = readerTextPiece(textOf(c.node), c.integer(0), boundary, side, &start, &end);
    c.answer(QList<QVariant>{found, start, end});
    return Verdict::answered;
}

// AT-SPI's char, word start and end, sentence start and end, line start and end.
template <ReaderTextSide side>
Verdict piece(const Call &c) {
    const uint type = c.unsignedAt(1);
    if (type >= std::size(kBoundaryOfType)) return passIf(c, false);
    return answerPiece(c, kBoundaryOfType[type], side);
}

// Char, word, sentence, line and paragraph.
Verdict stringAt(const Call &c) {
    const uint granularity = c.unsignedAt(1);
    if (granularity >= std::size(kBoundaryOfGranularity)) return passIf(c, false);
    return answerPiece(c, kBoundaryOfGranularity[granularity], ReaderTextSide::at);
}

// The character an offset lies in as a code point, both halves of a pair read as one; none at
// the end.
Verdict characterAt(const Call &c) {
    if (!offsetIn(c, 0)) return passIf(c, false);
    const QString whole = textOf(c.node);
    int at = c.integer(0);
    char32_t code = 0;
    if (at < whole.size()) {
        if (at > 0 && whole.at(at).isLowSurrogate() && whole.at(at - 1).isHighSurrogate()) --at;
        code = whole.at(at).unicode();
        if (whole.at(at).isHighSurrogate() && at + 1 < whole.size() && whole.at(at + 1).isLowSurrogate())
            code = QChar::surrogateToUcs4(whole.at(at), whole.at(at + 1));
    }
    c.answer(QVariant(int(code)));
    return Verdict::answered;
}

// Where the window or parent a rectangle is told against lies on the screen, as the bridge
// tells it.
// Touches the node.
__attribute__((no_sanitize("vptr"))) QPoint originOf(QAccessibleInterface *node, uint type) {
    QAccessibleInterface *upper = nullptr;
    if (type == 1) {
        upper = node;
        for (int depth = 0; upper && depth < 64; ++depth, upper = upper->parent())
            if (upper->role() == QAccessible::Dialog || upper->role() == QAccessible::Window) break;
    } else if (type == 2) {
        upper = node->parent();
    }
    return upper ? upper->rect().topLeft() : QPoint();
}

QRect toCoordinates(QAccessibleInterface *node, QRect r, uint type) { return r.translated(-originOf(node, type)); }

// Whether a character's extent along one axis is kept by a box's, under AT-SPI's clip type:
// none keeps what touches the box, min leaves out what starts before it, max what reaches past
// it, both keeps only what lies whole inside.
bool keptAlong(qint64 low, qint64 high, qint64 boxLow, qint64 boxHigh, uint clip) {
    if (high < boxLow || low > boxHigh) return false;
    if ((clip & 1) && low < boxLow) return false;
    if ((clip & 2) && high > boxHigh) return false;
    return true;
}

// The most characters one call walks: more than any field shows at once.
constexpr int kBoundedWalk = 4096;

// The runs of characters that lie in a box, of the first kBoundedWalk. The toolkit's bridge
// answers this with a type the bus does not know, and the reader waits for its own time-out.
// Touches the node.
__attribute__((no_sanitize("vptr"))) Verdict boundedRanges(const Call &c) {
    if (!coordinates(c, 4) || c.unsignedAt(5) > 3 || c.unsignedAt(6) > 3) return passIf(c, false);
    QList<reader_gate::TextRange> ranges;
    QAccessibleTextInterface *t = textOfNode(c.node);
    const qint64 width = c.integer(2), height = c.integer(3);
    if (t && width >= 0 && height >= 0) {
        const QPoint origin = originOf(c.node, c.unsignedAt(4));
        const qint64 left = qint64(c.integer(0)) + origin.x(), top = qint64(c.integer(1)) + origin.y();
        const QString whole = textOf(c.node);
        const int walk = int(std::min<qsizetype>(whole.size(), kBoundedWalk));
        int runStart = -1;
        const auto close = [&](int at) {
            if (runStart >= 0) ranges.push_back({runStart, at, whole.mid(runStart, at - runStart)});
            runStart = -1;
        };
        for (int i = 0; i < walk; ++i) {
            const QRect r = t->characterRect(i);
            const bool kept = !r.isNull() &&
                              keptAlong(r.left(), qint64(r.left()) + r.width(), left, left + width, c.unsignedAt(5)) &&
                              keptAlong(r.top(), qint64(r.top()) + r.height(), top, top + height, c.unsignedAt(6));
            if (kept && runStart < 0) runStart = i;
            if (!kept) close(i);
        }
        close(walk);
    }
    c.answer(QVariant::fromValue(ranges));
    return Verdict::answered;
}

// The extents of a range reaching past the text are those of the part inside it.
// Touches the node.
__attribute__((no_sanitize("vptr"))) Verdict rangeExtents(const Call &c) {
    if (!coordinates(c, 2)) return passIf(c, false);
    QAccessibleTextInterface *t = textOfNode(c.node);
    if (!t) return Verdict::pass;
    const int count = characterCount(c.node);
    const int start = c.integer(0);
    const int end = c.integer(1) == -1 ? count : c.integer(1);
    if (inside(start, 0, count) && inside(end, 0, count)) return Verdict::pass;
    const int from = std::clamp(start, 0, count);
    const int to = std::clamp(end, 0, count);
    if (to <= from) {
        c.answer(QList<QVariant>{-1, -1, 0, 0});
        return Verdict::answered;
    }
    QRect r = t->characterRect(from);
    for (int i = from + 1; i <= to; ++i) r |= t->characterRect(i);
    r = toCoordinates(c.node, r, c.unsignedAt(2));
    c.answer(QList<QVariant>{r.x(), r.y(), r.width(), r.height()});
    return Verdict::answered;
}

Verdict setTextContents(const Call &c) {
    const QString text = c.args.value(0).toString();
    const QWidget *field = fieldOf(c.node);
    const int limit = field ? readerTextLimit(field) : kReaderTextCeiling;
    if (text.size() <= limit) return Verdict::pass;
    return edit(c, 0, characterCount(c.node), cutTo(text, limit));
}

// InsertText's length is of the text given: never more, and the field keeps its limit.
Verdict insertText(const Call &c) {
    const int at = c.integer(0);
    const int length = c.integer(2);
    const QString text = c.args.value(1).toString();
    if (!offsetIn(c, 0) || length < 0) return passIf(c, false);
    const QString inserted = cutTo(text.left(length), room(c));
    if (length == text.size() && inserted.size() == text.size()) return Verdict::pass;
    return edit(c, at, at, inserted);
}

Verdict pasteText(const Call &c) {
    if (!offsetIn(c, 0)) return passIf(c, false);
    const QString pasted = QGuiApplication::clipboard()->text();
    const QString inserted = cutTo(pasted, room(c));
    if (inserted.size() == pasted.size()) return Verdict::pass;
    return edit(c, c.integer(0), c.integer(0), inserted);
}

// A value set is a number, inside the control's range.
// Touches the node.
__attribute__((no_sanitize("vptr"))) Verdict setValue(const Call &c) {
    QAccessibleValueInterface *v = valueOf(c.node);
    if (!v) return Verdict::pass;
    bool number = false;
    const double value = qvariant_cast<QDBusVariant>(c.args.value(2)).variant().toDouble(&number);
    if (!number || !std::isfinite(value)) return passIf(c, false);
    bool low = false, high = false;
    const double minimum = v->minimumValue().toDouble(&low);
    const double maximum = v->maximumValue().toDouble(&high);
    if ((!low || value >= minimum) && (!high || value <= maximum)) return Verdict::pass;
    double kept = value;
    if (low) kept = std::max(kept, minimum);
    if (high) kept = std::min(kept, maximum);
    v->setCurrentValue(kept);
    c.connection.send(c.message.createReply());
    return Verdict::answered;
}

// A row and column inside the table, with a cell there (the bridge reads the cell it finds).
// Touches the node.
__attribute__((no_sanitize("vptr"))) bool cellIn(const Call &c, int row, int column) {
    QAccessibleTableInterface *t = tableOf(c.node);
    if (!t || !inside(row, 0, t->rowCount() - 1) || !inside(column, 0, t->columnCount() - 1)) return false;
    QAccessibleInterface *cell = t->cellAt(row, column);
    return cell && cellOf(cell);
}

Verdict cell(const Call &c) {
    return tableOf(c.node) ? passIf(c, cellIn(c, c.integer(0), c.integer(1))) : Verdict::pass;
}
// Touches the node.
__attribute__((no_sanitize("vptr"))) Verdict tableRow(const Call &c) {
    QAccessibleTableInterface *t = tableOf(c.node);
    return t ? passIf(c, inside(c.integer(0), 0, t->rowCount() - 1)) : Verdict::pass;
}
// Touches the node.
__attribute__((no_sanitize("vptr"))) Verdict tableColumn(const Call &c) {
    QAccessibleTableInterface *t = tableOf(c.node);
    return t ? passIf(c, inside(c.integer(0), 0, t->columnCount() - 1)) : Verdict::pass;
}
Verdict rowHeader(const Call &c) { return tableOf(c.node) ? passIf(c, cellIn(c, c.integer(0), 0)) : Verdict::pass; }
Verdict columnHeader(const Call &c) { return tableOf(c.node) ? passIf(c, cellIn(c, 0, c.integer(0))) : Verdict::pass; }
// Touches the node.
__attribute__((no_sanitize("vptr"))) Verdict cellAtIndex(const Call &c) {
    QAccessibleTableInterface *t = tableOf(c.node);
    if (!t) return Verdict::pass;
    const int columns = t->columnCount();
    const int index = c.integer(0);
    return passIf(c, columns > 0 && index >= 0 && cellIn(c, index / columns, index % columns));
}
Verdict childAtIndex(const Call &c) { return passIf(c, inside(c.integer(0), 0, childCount(c.node) - 1)); }

struct Signed {
    const char *signature;
    Rule rule;
    // Answered by the rule, never by the bridge.
    bool answeredHere = false;
};

// Every call of the AT-SPI interfaces that carries arguments, by "interface.member": the
// arguments' D-Bus signature and what the gate checks of them. A call of another signature is
// refused: the bridge reads its arguments by place, unchecked.
const QHash<QString, Signed> &rules() {
    static const QHash<QString, Signed> table = [] {
        QHash<QString, Signed> t;
        const auto add = [&t](const char *interfaceName, const char *member, const char *signature, Rule rule,
                              bool answeredHere = false) {
            t.insert(QStringLiteral("org.a11y.atspi.") + QLatin1String(interfaceName) + QLatin1Char('.') +
                         QLatin1String(member),
                     Signed{signature, rule, answeredHere});
        };
        constexpr bool here = true;
        add("Accessible", "GetChildAtIndex", "i", childIndex);
        for (const char *m : {"DoAction", "GetName", "GetLocalizedName", "GetDescription", "GetKeyBinding"})
            add("Action", m, "i", actionIndex);
        for (const char *m : {"Contains", "GetAccessibleAtPoint", "SetPosition"})
            add("Component", m, "iiu", coordinatesAt2);
        for (const char *m : {"GetExtents", "GetPosition", "ScrollTo"}) add("Component", m, "u", coordinatesAt0);
        add("Component", "ScrollToPoint", "uii", coordinatesAt0);
        add("Component", "SetExtents", "iiiiu", coordinatesAt4);
        add("Component", "SetSize", "ii", nullptr);
        add("Text", "GetText", "ii", text);
        add("Text", "GetTextAtOffset", "iu", piece<ReaderTextSide::at>, here);
        add("Text", "GetTextBeforeOffset", "iu", piece<ReaderTextSide::before>, here);
        add("Text", "GetTextAfterOffset", "iu", piece<ReaderTextSide::after>, here);
        add("Text", "GetStringAtOffset", "iu", stringAt, here);
        add("Text", "GetCharacterAtOffset", "i", characterAt, here);
        for (const char *m : {"GetAttributes", "SetCaretOffset"}) add("Text", m, "i", offsetAt0);
        add("Text", "GetAttributeRun", "ib", offsetAt0);
        add("Text", "GetAttributeValue", "is", offsetAt0);
        add("Text", "GetCharacterExtents", "iu", characterExtents);
        add("Text", "GetRangeExtents", "iiu", rangeExtents);
        add("Text", "GetOffsetAtPoint", "iiu", coordinatesAt2);
        add("Text", "GetBoundedRanges", "iiiiuuu", boundedRanges, here);
        add("Text", "GetSelection", "i", selectionIndex);
        add("Text", "RemoveSelection", "i", selectionIndex);
        add("Text", "SetSelection", "iii", setSelection);
        add("Text", "AddSelection", "ii", twoOffsets);
        add("Text", "ScrollSubstringTo", "iiu", substring);
        add("Text", "ScrollSubstringToPoint", "iiuii", substring);
        add("EditableText", "SetTextContents", "s", setTextContents);
        add("EditableText", "InsertText", "isi", insertText);
        add("EditableText", "PasteText", "i", pasteText);
        for (const char *m : {"CopyText", "CutText", "DeleteText"}) add("EditableText", m, "ii", textRange);
        for (const char *m : {"GetAccessibleAt", "GetIndexAt", "GetRowExtentAt", "GetColumnExtentAt", "IsSelected"})
            add("Table", m, "ii", cell);
        for (const char *m : {"GetRowDescription", "IsRowSelected", "AddRowSelection", "RemoveRowSelection"})
            add("Table", m, "i", tableRow);
        for (const char *m :
             {"GetColumnDescription", "IsColumnSelected", "AddColumnSelection", "RemoveColumnSelection"})
            add("Table", m, "i", tableColumn);
        add("Table", "GetRowHeader", "i", rowHeader);
        add("Table", "GetColumnHeader", "i", columnHeader);
        add("Table", "GetRowColumnExtentsAtIndex", "i", cellAtIndex);
        for (const char *m : {"GetRowAtIndex", "GetColumnAtIndex"}) add("Table", m, "i", childAtIndex);
        for (const char *m :
             {"GetSelectedChild", "SelectChild", "DeselectSelectedChild", "IsChildSelected", "DeselectChild"})
            add("Selection", m, "i", childAtIndex);
        add("Application", "GetLocale", "u", nullptr);
        // Properties, read by Get and set by Set followed by their name.
        add("Value", "SetCurrentValue", "ssv", setValue);
        return t;
    }();
    return table;
}

// Whether the node has the interface a call is of: the bridge reads some without looking.
// Touches the node.
__attribute__((no_sanitize("vptr"))) bool offers(QAccessibleInterface *node, const QString &interfaceName) {
    const QString name = interfaceName.mid(int(qstrlen("org.a11y.atspi.")));
    if (!interfaceName.startsWith(QLatin1String("org.a11y.atspi."))) return true;
    if (name == QLatin1String("Text")) return textOfNode(node);
    if (name == QLatin1String("EditableText")) return editableOf(node);
    if (name == QLatin1String("Value")) return valueOf(node);
    if (name == QLatin1String("Table")) return tableOf(node);
    if (name == QLatin1String("TableCell")) return cellOf(node);
    if (name == QLatin1String("Action")) return actionsOf(node) || valueOf(node);
    return true;
}

// The Text calls the toolkit's bridge answers through the node's own text, selections, caret,
// attributes and extents. The rest (words, sentences, lines, characters, the runs in a box) the
// gate answers itself, and a call of none of them is refused: what the bridge answers of them
// reaches the toolkit's default finding, which never ends on some texts.
bool bridgeAnswersText(const QString &member, bool property) {
    if (property) return member == QLatin1String("GetCharacterCount") || member == QLatin1String("GetCaretOffset");
    static const QSet<QString> members = {QStringLiteral("GetText"),
                                          QStringLiteral("SetCaretOffset"),
                                          QStringLiteral("GetNSelections"),
                                          QStringLiteral("GetSelection"),
                                          QStringLiteral("AddSelection"),
                                          QStringLiteral("RemoveSelection"),
                                          QStringLiteral("SetSelection"),
                                          QStringLiteral("GetAttributes"),
                                          QStringLiteral("GetAttributeRun"),
                                          QStringLiteral("GetAttributeValue"),
                                          QStringLiteral("GetDefaultAttributes"),
                                          QStringLiteral("GetDefaultAttributeSet"),
                                          QStringLiteral("GetCharacterExtents"),
                                          QStringLiteral("GetRangeExtents"),
                                          QStringLiteral("GetOffsetAtPoint"),
                                          QStringLiteral("ScrollSubstringTo"),
                                          QStringLiteral("ScrollSubstringToPoint")};
    return members.contains(member);
}

// The checks of one call's arguments; the gate has let it through already.
Verdict checkArguments(const Call &c, const QString &interfaceName, const QString &member, bool property) {
    if (!offers(c.node, interfaceName)) {
        c.connection.send(c.message.createErrorReply(QDBusError::UnknownInterface, QString()));
        return Verdict::answered;
    }
    const auto it = rules().constFind(interfaceName + QLatin1Char('.') + member);
    const bool text = interfaceName == QLatin1String(kTextInterface);
    if (text && !bridgeAnswersText(member, property) && (property || it == rules().constEnd() || !it->answeredHere)) {
        c.connection.send(
            c.message.createErrorReply(property ? QDBusError::UnknownProperty : QDBusError::UnknownMethod, QString()));
        return Verdict::answered;
    }
    if (it == rules().constEnd()) return Verdict::pass;
    if (!property && c.message.signature() != QLatin1String(it->signature)) return passIf(c, false);
    return it->rule ? it->rule(c) : Verdict::pass;
}

// Stands at the bridge's place on the reader's bus: every call that changes something passes
// the gate first, every call's arguments are checked against its node, then the bridge answers it
// as before.
class GateInFront final : public QDBusVirtualObject {
public:
    explicit GateInFront(QDBusVirtualObject *bridge) : QDBusVirtualObject(bridge), _bridge(bridge) {}

    QString introspect(const QString &path) const override { return _bridge ? _bridge->introspect(path) : QString(); }

    // Handed every node of the app, the web engine's too: no vptr check.
    __attribute__((no_sanitize("vptr"))) bool handleMessage(const QDBusMessage &message,
                                                            const QDBusConnection &connection) override {
        if (!_bridge) return false;
        // A node hidden with what holds it reads as not shown; the app's own question is the bridge's.
        if (!askedByTheApp(message, connection) && answerHiddenState(message, connection, nodeAt(message.path())))
            return true;
        QString interfaceName = message.interface();
        QString member = message.member();
        const QList<QVariant> args = message.arguments();
        const bool property = interfaceName == QLatin1String(kProperties);
        if (property) {
            // The bridge reads a property's interface and name by place; it has no GetAll.
            const QString signature = message.signature();
            if (!(member == QLatin1String("Get") && signature == QLatin1String("ss")) &&
                !(member == QLatin1String("Set") && signature == QLatin1String("ssv"))) {
                connection.send(message.createErrorReply(QDBusError::NotSupported, QString()));
                return true;
            }
            interfaceName = args.value(0).toString();
            member = message.member() + args.value(1).toString();
        }
        QAccessibleInterface *node = nodeAt(message.path());
        if (!node || !node->isValid()) return _bridge->handleMessage(message, connection);
        const bool changes = !readerCallOnlyReads(interfaceName, member);
        // A control scrolled out of its area comes into sight first, as under the keyboard's focus.
        if (changes) bringIntoSight(node);
        if (changes && !readerMayActOn(node)) {
            // A property set answers nothing but an error; the calls answer whether they ran.
            connection.send(property ? message.createErrorReply(QDBusError::AccessDenied, QString())
                                     : message.createReply(QVariant(false)));
            return true;
        }
        if (checkArguments(Call{node, args, message, connection}, interfaceName, member, property) == Verdict::answered)
            return true;
        // The reader's user moves on: keys held across a width change go to their field first.
        if (changes) endKeyHoldForUser();
        return _bridge->handleMessage(message, connection);
    }

private:
    QPointer<QDBusVirtualObject> _bridge;
};

// The bus library stops reading a connection while the messages it handed out hold more than its
// limit (63 MB), and the toolkit's connection never reads again once one call was larger: a
// reader's one call of 100 MB left the app deaf to every reader for good. The limit is raised
// past the largest message the bus carries (128 MB), so one call is read, cut by the gate, and let go.
void keepReadingPastOneCall(const QDBusConnection &bus) {
    using SetSize = void (*)(void *, long);
    static const auto setSize = reinterpret_cast<SetSize>(dlsym(RTLD_DEFAULT, "dbus_connection_set_max_received_size"));
    if (setSize && bus.internalPointer()) setSize(bus.internalPointer(), 256L * 1024 * 1024);
}

void putGateInFront() {
    // A list's element type first: the list is written through it.
    static const QMetaType registered[] = {qDBusRegisterMetaType<NoNode>(),
                                           qDBusRegisterMetaType<reader_gate::TextRange>(),
                                           qDBusRegisterMetaType<QList<reader_gate::TextRange>>()};
    (void)registered;
    QDBusConnection bus(QString::fromLatin1(kBridgeConnection));
    if (!bus.isConnected()) return;
    keepReadingPastOneCall(bus);
    const QString path = QString::fromLatin1(kBridgePath);
    auto *bridge = qobject_cast<QDBusVirtualObject *>(bus.objectRegisteredAt(path));
    if (!bridge || dynamic_cast<GateInFront *>(bridge)) return;
    auto *gate = new GateInFront(bridge);
    bus.unregisterObject(path);
    if (!bus.registerVirtualObject(path, gate, QDBusConnection::SubPath)) {
        // Never leave the reader without the bridge.
        delete gate;
        bus.registerVirtualObject(path, bridge, QDBusConnection::SubPath);
    }
}

// The toolkit's bridge registers on the reader's bus right after it says the reader is on.
class GateKeeper final : public QAccessible::ActivationObserver {
public:
    void accessibilityActiveChanged(bool active) override {
        if (active && qApp) QTimer::singleShot(0, qApp, [] { putGateInFront(); });
    }
};

}  // namespace

bool readerMayAct(const QWidget *widget) {
    return widget && widget->isEnabled() && drawn(widget) && !liesUnderAView(widget) && !behindModalDialog(widget);
}

bool readerCoveredWhole(const QWidget *widget) { return widget && liesUnderAView(widget, true); }

// Handed the web engine's nodes too: no vptr check.
__attribute__((no_sanitize("vptr"))) void bringIntoSight(QAccessibleInterface *node) {
    if (!node || !node->isValid() || node->role() == QAccessible::Application) return;
    QWidget *widget = widgetOf(node);
    // Only one a click could reach once in sight: nothing hidden, covered or disabled moves.
    if (!widget || readerMayAct(widget) || !widget->isVisible() || !widget->isEnabled() || liesUnderAView(widget) ||
        behindModalDialog(widget))
        return;
    scrollIntoSight(widget);
}

// Handed the web engine's nodes too: no vptr check.
__attribute__((no_sanitize("vptr"))) bool readerMayActOn(QAccessibleInterface *node) {
    if (!node || !node->isValid()) return false;
    // The application's own calls (the registry giving it its id) act on no control.
    if (node->role() == QAccessible::Application) return true;
    const QAccessible::State state = node->state();
    if (state.invisible || state.disabled) return false;
    return readerMayAct(widgetOf(node));
}

bool readerCallOnlyReads(const QString &interfaceName, const QString &member) {
    Q_UNUSED(interfaceName);
    // Every interface reads by Get…, Is… and these; copying puts the text on the clipboard only.
    static const QStringList reads = {QStringLiteral("Contains"), QStringLiteral("CopyText"),
                                      QStringLiteral("Introspect")};
    return member.startsWith(QLatin1String("Get")) || member.startsWith(QLatin1String("Is")) || reads.contains(member);
}

void setReaderTextLimit(QWidget *field, int limit) {
    if (field) field->setProperty(kTextLimitProperty, std::max(0, limit));
}

// Asked about the field of any node, the web engine's too: no vptr check.
__attribute__((no_sanitize("vptr"))) int readerTextLimit(const QWidget *field) {
    if (!field) return kReaderTextCeiling;
    bool set = false;
    const int limit = field->property(kTextLimitProperty).toInt(&set);
    if (set) return limit;
    if (const auto *line = qobject_cast<const QLineEdit *>(field)) return line->maxLength();
    return kReaderTextCeiling;
}

void installReaderGate() {
    static GateKeeper *keeper = [] {
        auto *k = new GateKeeper;
        QAccessible::installActivationObserver(k);
        return k;
    }();
    (void)keeper;
    putGateInFront();
}

bool readerGateInstalled() {
    QDBusConnection bus(QString::fromLatin1(kBridgeConnection));
    return bus.isConnected() && dynamic_cast<GateInFront *>(bus.objectRegisteredAt(QString::fromLatin1(kBridgePath)));
}

}  // namespace vantery
