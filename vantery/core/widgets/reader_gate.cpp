#include "vantery/core/widgets/reader_gate.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVirtualObject>
#include <QtGui/QAccessible>
#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>

#include "vantery/core/widgets/menu_accessible.h"
#include "vantery/core/widgets/reader_states.h"

namespace vantery {

namespace {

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

// Shown, and it and every widget it lies in of some size: a 0×0 holder draws nothing of what it
// holds, however large that is.
bool drawn(const QWidget *widget) {
    if (!widget->isVisible()) return false;
    for (const QWidget *w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (w->width() <= 0 || w->height() <= 0) return false;
    return true;
}

// Whether what shows of `widget` lies whole under a shown sibling stacked above it, or above one
// of the widgets it lies in: a view drawn over it takes the clicks there. Overlays that let the
// mouse through (focus rings) cover nothing.
bool liesUnderAView(const QWidget *widget) {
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
                sibling->testAttribute(Qt::WA_TransparentForMouseEvents))
                continue;
            if (sibling->geometry().contains(area)) return true;
        }
    }
    return false;
}

// The widget a node is, is drawn in, or whose menu holds its entry.
QWidget *widgetOf(QAccessibleInterface *node) {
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

QAccessibleInterface *nodeAt(const QString &path) {
    if (path == QLatin1String(kRootPath)) return QAccessible::queryAccessibleInterface(qApp);
    const QString prefix = QLatin1String(kBridgePath) + QLatin1Char('/');
    if (!path.startsWith(prefix)) return nullptr;
    bool number = false;
    const uint id = path.mid(prefix.size()).toUInt(&number);
    return number ? QAccessible::accessibleInterface(QAccessible::Id(id)) : nullptr;
}

// Stands at the bridge's place on the reader's bus: every call that changes something passes
// the gate first, then the bridge answers it as before.
class GateInFront final : public QDBusVirtualObject {
public:
    explicit GateInFront(QDBusVirtualObject *bridge) : QDBusVirtualObject(bridge), _bridge(bridge) {}

    QString introspect(const QString &path) const override { return _bridge ? _bridge->introspect(path) : QString(); }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
        if (!_bridge) return false;
        // A node hidden with what holds it reads as not shown; the app's own question is the bridge's.
        if (!askedByTheApp(message, connection) && answerHiddenState(message, connection, nodeAt(message.path())))
            return true;
        QString interfaceName = message.interface();
        QString member = message.member();
        const QList<QVariant> args = message.arguments();
        const bool property = interfaceName == QLatin1String(kProperties);
        if (property) {
            interfaceName = args.value(0).toString();
            member = message.member() + args.value(1).toString();
        }
        if (!readerCallOnlyReads(interfaceName, member)) {
            QAccessibleInterface *node = nodeAt(message.path());
            if (node && node->isValid() && !readerMayActOn(node)) {
                // A property set answers nothing but an error; the calls answer whether they ran.
                connection.send(property ? message.createErrorReply(QDBusError::AccessDenied, QString())
                                         : message.createReply(QVariant(false)));
                return true;
            }
        }
        return _bridge->handleMessage(message, connection);
    }

private:
    QPointer<QDBusVirtualObject> _bridge;
};

void putGateInFront() {
    QDBusConnection bus(QString::fromLatin1(kBridgeConnection));
    if (!bus.isConnected()) return;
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

bool readerMayActOn(QAccessibleInterface *node) {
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
