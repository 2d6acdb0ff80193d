#include "vantery/core/widgets/reader_states.h"

#include <QtCore/QList>
#include <utility>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtGui/QAccessible>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include "vantery/core/widgets/reader_gate.h"

namespace vantery {

namespace {

// The reader's state bits that say a node is on screen (in the first of the set's two words).
constexpr uint kFocused = 1u << 12;
constexpr uint kShowing = 1u << 25;
constexpr uint kVisible = 1u << 30;

}  // namespace

// Walks the web engine's nodes too (built without type information): no vptr check.
__attribute__((no_sanitize("vptr"))) bool readerNodeHidden(QAccessibleInterface *node) {
    // Bounded: a tree that loops is read as shown, as the toolkit reads it.
    bool coverAsked = false;
    for (int depth = 0; node && node->isValid() && depth < 64; ++depth, node = node->parent()) {
        if (node->role() == QAccessible::Application) return false;
        if (node->state().invisible) return true;
        if (QObject *object = node->object(); object && object->isWidgetType()) {
            const auto *widget = static_cast<QWidget *>(object);
            if (!widget->isVisible()) return true;
            // Under a view that paints all it covers (the photo viewer) nothing of it is seen; the
            // cover check walks the widgets it lies in itself.
            if (!std::exchange(coverAsked, true) && readerCoveredWhole(widget)) return true;
        }
    }
    return false;
}

bool askedByTheApp(const QDBusMessage &message, const QDBusConnection &connection) {
    return !message.service().isEmpty() && message.service() == connection.baseService();
}

bool answerHiddenState(const QDBusMessage &message, const QDBusConnection &connection, QAccessibleInterface *node) {
    if (message.member() != QLatin1String("GetState") || !readerNodeHidden(node)) return false;
    static const QMetaType registered = qDBusRegisterMetaType<QList<uint>>();
    Q_UNUSED(registered);
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(connection.baseService(), message.path(), message.interface(), message.member());
    auto *watcher = new QDBusPendingCallWatcher(connection.asyncCall(ask), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [message, connection](QDBusPendingCallWatcher *done) {
                         done->deleteLater();
                         const QDBusMessage answer = done->reply();
                         if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
                             connection.send(message.createErrorReply(answer.errorName(), answer.errorMessage()));
                             return;
                         }
                         QList<uint> states = qdbus_cast<QList<uint>>(answer.arguments().first());
                         if (!states.isEmpty()) states[0] &= ~(kShowing | kVisible | kFocused);
                         connection.send(message.createReply(QVariant::fromValue(states)));
                     });
    return true;
}

}  // namespace vantery
