// The desktop's services on a journey's private session bus, as a desktop provides them: a
// notification server that records every Notify and CloseNotification call, a tray watcher
// (StatusNotifierWatcher) with a host, a listener of launcher counts, a file manager that records
// what it is asked to show (FileManager1.ShowItems), and the settings portal's title-bar
// double-click setting. What it sees goes to a JSON-lines log; a command file drives it:
// "invoke <id>" clicks a notification (emits ActionInvoked "default"), "tooltip" records the tray
// item's tooltip, "click <label>" clicks the tray menu entry with that label, "double-click
// <action>" changes the double-click setting (GNOME's words; "toggle-maximize" at first),
// "notifications off|on" takes the notification server off the bus and back, "tray-host" puts
// the tray watcher on the bus when it was started without it (--late-tray: a panel that comes
// after the app). Each registered tray item's first tooltip is read at once ("first-tooltip"),
// and "menu" records every entry's toggle type beside its label. "markup off|on" changes whether
// the notification server says it renders body markup; "notifications restart" puts a new server
// on the bus (another connection, numbering from 1 again) and "notify-other" shows another
// program's notification on it; "dock" puts a dock on the bus after the app ("dock" event once it
// is there) and "launcher-query" asks the app's launcher entry what it shows. "refuse-next"
// answers the next Notify with an error; "tray-host off" takes the tray watcher off the bus (the
// panel leaves). "hold-notify on" holds each Notify's answer back until "hold-notify off"; "capabilities silent|answer"
// leaves every server's GetCapabilities unanswered, or answers it again.
//
//     fake_desktop_services LOG COMMANDS [--late-tray]

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>
#include <QtDBus/QDBusAbstractAdaptor>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusContext>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusVariant>
#include <cstdio>
#include <utility>

namespace {

// Set by main to the log it opened; record writes through it, so it has to be set before a service
// can be called.
QFile *logFile = nullptr;

// Flushed at once, so that a test following the log sees each event as it happens. Compact JSON
// escapes line breaks inside strings, so a newline in the log marks the end of an event.
void record(const QJsonObject &line) {
    logFile->write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    logFile->flush();
}

// Takes off one QDBusVariant layer, which the JSON conversion does not know. An invalid QVariant,
// such as a key missing from a map, becomes null.
QJsonValue plain(const QVariant &v) {
    if (v.canConvert<QDBusVariant>()) return QJsonValue::fromVariant(v.value<QDBusVariant>().variant());
    return QJsonValue::fromVariant(v);
}

// Declared ahead of its definition because Watcher reads a tooltip as soon as an item registers.
QString toolTipTitle(const QVariant &raw);

// "capabilities silent": each server (also one made later) leaves GetCapabilities unanswered.
bool silentCapabilities = false;

// The notification server. QDBusContext gives a slot access to the call it is serving, which is
// how Notify can refuse or postpone its answer and GetCapabilities can stay silent. Slot names and
// parameter types become the D-Bus interface, so renaming or retyping one changes what the app can
// call.
class Notifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Starts at 1 because 0 has a meaning of its own: in Notify's replaces argument it asks for a
    // new notification.
    uint next = 1;
    bool markup = true;
    // Tells servers apart in the log. Each restart adds one, and since ids begin at 1 again, an id
    // alone would not say which server gave it.
    int generation = 1;
    bool refuseNext = false;
    // "hold-notify on": each Notify is answered only at "hold-notify off" (a server slow to answer).
    bool holdNotify = false;
    // Finished answers in order of arrival, each with the connection its call came in on, since a
    // restarted server uses another connection than the first.
    QList<std::pair<QDBusConnection, QDBusMessage>> held;
    void release() {
        // The list is emptied before sending, so each answer goes out once and calls held later
        // begin a new list.
        for (auto &[bus, reply] : std::exchange(held, {})) bus.send(reply);
    }

public Q_SLOTS:
    QStringList GetCapabilities() {
        if (silentCapabilities) {
            // With a delayed reply QtDBus does not send the returned list, so the caller waits
            // until its own timeout.
            setDelayedReply(true);  // never answered
            record({{"event", "capabilities"}, {"silent", true}});
            return {};
        }
        QStringList caps{QStringLiteral("body"), QStringLiteral("actions")};
        // Reflects the flag at the moment of the call. The markup command sends no signal, so a
        // change shows when the app asks again.
        if (markup) caps << QStringLiteral("body-markup");
        record({{"event", "capabilities"}, {"markup", markup}});
        return caps;
    }
    // QtDBus sends the return value first and then the reference parameters, so the caller
    // receives name, vendor, version and spec version in that order.
    QString GetServerInformation(QString &vendor, QString &version, QString &spec) {
        vendor = QStringLiteral("journey");
        version = QStringLiteral("1");
        spec = QStringLiteral("1.2");
        return QStringLiteral("fake notifications");
    }
    uint Notify(const QString &app, uint replaces, const QString &icon, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int timeout) {
        // Reads and clears the flag in one step, so a single call is refused. It comes first so
        // that the refused call uses up no id and logs no "notify" event.
        if (std::exchange(refuseNext, false)) {
            record({{"event", "refused"}, {"summary", summary}});
            sendErrorReply(QDBusError::Failed, QStringLiteral("refused"));
            return 0;
        }
        // A replacement keeps the id it names and leaves the counter alone. With next at 4,
        // replaces 2 answers 2, while replaces 0 answers 4 and moves next to 5.
        const uint id = replaces != 0 ? replaces : next++;
        QJsonObject h;
        for (auto it = hints.cbegin(); it != hints.cend(); ++it) h.insert(it.key(), plain(it.value()));
        // Ids are widened to qint64 because QJsonValue has no constructor for uint, and the
        // conversion would be ambiguous.
        record({{"event", "notify"},
                {"id", qint64(id)},
                {"server", generation},
                {"app", app},
                {"replaces", qint64(replaces)},
                {"icon", icon},
                {"summary", summary},
                {"body", body},
                {"actions", QJsonArray::fromStringList(actions)},
                {"hints", h},
                {"timeout", timeout}});
        // The call is already in the log here, so a test can act while the app still waits for its
        // id. The reply is built now because message() is valid during the call.
        if (holdNotify) {
            setDelayedReply(true);
            held.append({connection(), message().createReply(id)});
        }
        return id;
    }
    // Reason 3 is the protocol's code for a notification closed through this call. The id is not
    // looked up, so the signal follows for whatever id is given.
    void CloseNotification(uint id) {
        record({{"event", "close"}, {"id", qint64(id)}, {"server", generation}});
        Q_EMIT NotificationClosed(id, 3);
    }

Q_SIGNALS:
    // The object is registered with ExportAllSignals, so emitting this in the process also sends
    // it on the bus.
    void ActionInvoked(uint id, const QString &action);
    void NotificationClosed(uint id, uint reason);
};

// The tray watcher that an app registers its status item with. It reports a host as present, so
// the app finds a tray that can show its item. Items are kept in order of registration, and the
// tray commands work on the last one.
class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocol)
public:
    QStringList registered;
    QStringList items() const { return registered; }
    bool hostRegistered() const { return true; }
    int protocol() const { return 0; }

public Q_SLOTS:
    // QtDBus fills the trailing QDBusMessage itself; it is not part of the D-Bus signature. It
    // supplies the caller's bus name when the item gives just a path: "/Item" from ":1.7" is kept
    // as ":1.7/Item".
    void RegisterStatusNotifierItem(const QString &service, const QDBusMessage &message) {
        // An item names its bus name or its object path; keep where it can be reached.
        const QString full = service.startsWith(QLatin1Char('/')) ? message.service() + service : service;
        registered << full;
        record({{"event", "item"}, {"service", full}});
        Q_EMIT StatusNotifierItemRegistered(full);
        // What a panel shows first: the tooltip read as soon as the item is there (after this
        // call's answer, the item's process being busy until then).
        const qsizetype slash = full.indexOf(QLatin1Char('/'));
        // An entry without a slash is a bus name alone, and its item is expected at the default
        // path /StatusNotifierItem.
        const QString owner = slash < 0 ? full : full.left(slash);
        const QString path = slash < 0 ? QStringLiteral("/StatusNotifierItem") : full.mid(slash);
        QTimer::singleShot(0, [owner, path] {
            QDBusMessage get = QDBusMessage::createMethodCall(
                owner, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("ToolTip");
            // Asynchronous, unlike property(), so this process goes on serving the app's calls
            // while the app prepares its answer. After 10 seconds without one the reply is an
            // error, logged as an empty title.
            auto *watch = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get, 10000));
            QObject::connect(watch, &QDBusPendingCallWatcher::finished, [watch] {
                const QDBusMessage reply = watch->reply();
                QString title;
                if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                    title = toolTipTitle(reply.arguments().first().value<QDBusVariant>().variant());
                record({{"event", "first-tooltip"}, {"title", title}});
                // The call watcher has no parent, so it must free itself; deleteLater, because
                // this runs inside its own signal.
                watch->deleteLater();
            });
        });
    }
    void RegisterStatusNotifierHost(const QString &) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierHostRegistered();
};

class Launcher : public QObject {
    Q_OBJECT
public:
    // The unique bus name behind the latest update. launcher-query sends its call there, so it
    // needs an update to have come first.
    QString sender;
public Q_SLOTS:
    // The properties are logged as sent: a count or visibility missing from the update shows as
    // null, which a test can tell from 0 or false.
    void update(const QString &uri, const QVariantMap &props, const QDBusMessage &message) {
        sender = message.service();
        record({{"event", "launcher"},
                {"uri", uri},
                {"count", plain(props.value("count"))},
                {"visible", plain(props.value("count-visible"))}});
    }
};

class FileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public Q_SLOTS:
    // Logging is all that happens; the caller gets an empty success reply and no window opens.
    void ShowItems(const QStringList &uris, const QString &startup) {
        record({{"event", "show-items"}, {"uris", QJsonArray::fromStringList(uris)}, {"startup", startup}});
    }
};

class Portal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Changing it through the double-click command sends no signal, so the app sees the new word
    // at its next Read.
    QString doubleClick = QStringLiteral("toggle-maximize");
public Q_SLOTS:
    // As the portal answers Read: the value in a variant of its own; other keys are empty.
    QDBusVariant Read(const QString &group, const QString &key) {
        const bool known = group == QLatin1String("org.gnome.desktop.wm.preferences") &&
                           key == QLatin1String("action-double-click-titlebar");
        record({{"event", "setting-read"}, {"group", group}, {"key", key}});
        // The inner QDBusVariant is the value's own and the outer one is Read's return type, so a
        // client unwraps twice to reach the word.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(known ? doubleClick : QString())));
    }
};

// The item's bus name and object path.
std::pair<QString, QString> itemAddress(const Watcher &watcher) {
    if (watcher.registered.isEmpty()) return {};
    // The last registration counts, so an item registered anew takes over from the earlier one.
    // ":1.7/Item" splits into ":1.7" and "/Item"; an empty pair means that no item is known.
    const QString last = watcher.registered.last();
    const qsizetype slash = last.indexOf(QLatin1Char('/'));
    if (slash < 0) return {last, QStringLiteral("/StatusNotifierItem")};
    return {last.left(slash), last.mid(slash)};
}

// Reads one property of the tray item and blocks for up to 10 seconds. The event loop does not run
// meanwhile, so calls from the app to these services wait. An error gives an invalid QVariant,
// which callers turn into an empty title or path.
QVariant property(const QString &service, const QString &path, const QString &name) {
    QDBusMessage get = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << name;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// A tooltip is a structure of icon name, pixmap list, title and text. QDBusArgument is read
// strictly in order, so the pixmaps have to be read through to get to the title. A value that is
// no QDBusArgument, as after a failed read, gives an empty title.
QString toolTipTitle(const QVariant &raw) {
    QString title;
    if (raw.canConvert<QDBusArgument>()) {
        const QDBusArgument arg = raw.value<QDBusArgument>();
        QString iconName, subtitle;
        arg.beginStructure();
        arg >> iconName;
        arg.beginArray();
        while (!arg.atEnd()) {
            int w = 0, h = 0;
            QByteArray bytes;
            arg.beginStructure();
            arg >> w >> h >> bytes;
            arg.endStructure();
        }
        arg.endArray();
        arg >> title >> subtitle;
        arg.endStructure();
    }
    return title;
}

struct MenuNode {
    int id = 0;
    QVariantMap props;
    QList<MenuNode> children;
};

// A node is its id, its properties and an array of variants, each holding another node, so the
// function unwraps each child and calls itself. Every begin call needs its end call, or the reads
// after it fall out of step.
MenuNode readNode(const QDBusArgument &arg) {
    MenuNode node;
    arg.beginStructure();
    arg >> node.id >> node.props;
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        node.children << readNode(child.variant().value<QDBusArgument>());
    }
    arg.endArray();
    arg.endStructure();
    return node;
}

// Searches depth first and returns the first match, so of two entries with one label the earlier
// in menu order is taken. Ampersands are dropped from the entry's label: "&Quit" is found as
// "Quit". The result points into the given tree and is valid as long as that tree.
const MenuNode *findLabel(const MenuNode &node, const QString &label) {
    if (node.props.value(QStringLiteral("label")).toString().remove(QLatin1Char('&')) == label) return &node;
    for (const MenuNode &child : node.children) {
        if (const MenuNode *found = findLabel(child, label)) return found;
    }
    return nullptr;
}

// Labels are listed as the app sent them, but the keys in toggles lose their ampersand: "&Mute" is
// listed as "&Mute" and its state stands under "Mute". Entries without a label, such as
// separators, are left out, though their children are still visited.
void collectLabels(const MenuNode &node, QJsonArray &out, QJsonObject &toggles) {
    const QString label = node.props.value(QStringLiteral("label")).toString();
    if (!label.isEmpty()) out << label;
    const QString toggle = node.props.value(QStringLiteral("toggle-type")).toString();
    if (!label.isEmpty() && !toggle.isEmpty())
        toggles.insert(
            QString(label).remove(QLatin1Char('&')),
            QJsonObject{{"type", toggle}, {"state", node.props.value(QStringLiteral("toggle-state")).toInt()}});
    for (const MenuNode &child : node.children) collectLabels(child, out, toggles);
}

// The notification server now on the bus: the first, or the one "notifications restart" made.
Notifications *restarted = nullptr;

// Runs one command line. The order of the branches matters: "notifications restart" and "tray-host
// off" come before the general forms of their verbs, which would take the first for "off" and the
// second for "put it on the bus". Commands that need a tray item come after the address lookup
// near the end.
void runCommand(const QString &line, Notifications &first, Watcher &watcher, Portal &portal, Launcher &launcher) {
    const QStringList parts = line.split(QLatin1Char(' '));
    // value() gives an empty string for a missing word, so a bare "markup" counts as off instead
    // of reading past the list.
    const QString verb = parts.value(0);
    Notifications &notifications = restarted ? *restarted : first;
    if (verb == QLatin1String("markup")) {
        notifications.markup = parts.value(1) == QLatin1String("on");
        record({{"event", "markup"}, {"on", notifications.markup}});
        return;
    }
    if (verb == QLatin1String("notifications") && parts.value(1) == QLatin1String("restart")) {
        const QString name = QStringLiteral("org.freedesktop.Notifications");
        // The name has to leave its present connection first, since registerService does not take
        // a name from another owner. Before the first restart that is the session connection,
        // before the second it is "restarted-1", and so on.
        static int connections = 0;
        (connections > 0 ? QDBusConnection(QStringLiteral("restarted-%1").arg(connections)) : QDBusConnection::sessionBus())
            .unregisterService(name);
        const QString connection = QStringLiteral("restarted-%1").arg(++connections);
        // A connection of its own gives the new server a new unique bus name, as a restarted
        // process would have. It also leaves the object path free, which the first server still
        // occupies on the session connection.
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection);
        auto *server = new Notifications;
        server->generation = (restarted ? restarted->generation : first.generation) + 1;
        // Markup is the one setting carried over; the id counter, the refusal flag and the held
        // answers start afresh.
        server->markup = notifications.markup;
        bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), server,
                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
        const bool done = bus.registerService(name);
        restarted = server;
        record({{"event", "notifications"}, {"restarted", server->generation}, {"done", done}});
        return;
    }
    if (verb == QLatin1String("capabilities")) {
        silentCapabilities = parts.value(1) == QLatin1String("silent");
        record({{"event", "capabilities-mode"}, {"silent", silentCapabilities}});
        return;
    }
    if (verb == QLatin1String("hold-notify")) {
        notifications.holdNotify = parts.value(1) == QLatin1String("on");
        // Counted before release() empties the list: after two held calls, "hold-notify off" logs
        // 2 as answered.
        const qsizetype answered = notifications.held.size();
        if (!notifications.holdNotify) notifications.release();
        record({{"event", "hold-notify"}, {"on", notifications.holdNotify}, {"answered", qint64(answered)}});
        return;
    }
    if (verb == QLatin1String("refuse-next")) {
        notifications.refuseNext = true;
        record({{"event", "refuse-next"}});
        return;
    }
    if (verb == QLatin1String("tray-host") && parts.value(1) == QLatin1String("off")) {
        const bool done =
            QDBusConnection::sessionBus().unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        // A tray that comes back starts without items, and until one registers again the tray
        // commands log "no-item".
        watcher.registered.clear();
        record({{"event", "tray-host"}, {"off", true}, {"done", done}});
        return;
    }
    if (verb == QLatin1String("notify-other")) {
        // Uses up an id as another program's notification would, so the app's ids show a gap: with
        // next at 3, the other takes 3 and the app's next new one gets 4.
        const uint id = notifications.next++;
        record({{"event", "other"}, {"id", qint64(id)}, {"server", notifications.generation}});
        return;
    }
    if (verb == QLatin1String("dock")) {
        // Owning the name is all there is to this dock. Launcher updates are logged with or
        // without it, as that signal is connected from the start.
        const bool done = QDBusConnection::sessionBus().registerService(QStringLiteral("com.canonical.Unity"));
        record({{"event", "dock"}, {"done", done}});
        return;
    }
    if (verb == QLatin1String("launcher-query")) {
        QDBusMessage query = QDBusMessage::createMethodCall(launcher.sender,
                                                            QStringLiteral("/com/canonical/unity/launcherentry/vantery"),
                                                            QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                            QStringLiteral("Query"));
        const QDBusMessage reply = QDBusConnection::sessionBus().call(query, QDBus::Block, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) {
            record({{"event", "launcher-query"}, {"answered", false}});
            return;
        }
        // The call has no declared types, so the map arrives still packed in a QDBusArgument and
        // qdbus_cast unpacks it.
        const QVariantMap props = qdbus_cast<QVariantMap>(reply.arguments().at(1));
        record({{"event", "launcher-query"},
                {"answered", true},
                {"uri", reply.arguments().at(0).toString()},
                {"count", plain(props.value("count"))},
                {"visible", plain(props.value("count-visible"))}});
        return;
    }
    if (verb == QLatin1String("double-click")) {
        portal.doubleClick = parts.value(1);
        record({{"event", "setting"}, {"double-click", portal.doubleClick}});
        return;
    }
    if (verb == QLatin1String("notifications")) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The object stays exported while its name is off the bus, so the id counter and settings
        // survive an "off" and "on".
        const bool on = parts.value(1) == QLatin1String("on");
        const bool done = on ? bus.registerService(QStringLiteral("org.freedesktop.Notifications"))
                             : bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        record({{"event", "notifications"}, {"on", on}, {"done", done}});
        return;
    }
    if (verb == QLatin1String("tray-host")) {
        const bool done =
            QDBusConnection::sessionBus().registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        // Sent after the name is taken, so an app that reacts to it can already reach the watcher
        // by that name.
        Q_EMIT watcher.StatusNotifierHostRegistered();
        record({{"event", "tray-host"}, {"done", done}});
        return;
    }
    if (verb == QLatin1String("invoke")) {
        const uint id = parts.value(1).toUInt();
        // The id is sent as given, without a check that it was shown or is still open, so a late
        // click can be played too.
        Q_EMIT notifications.ActionInvoked(id, QStringLiteral("default"));
        record({{"event", "invoked"}, {"id", qint64(id)}});
        return;
    }
    const auto [service, path] = itemAddress(watcher);
    if (service.isEmpty()) {
        record({{"event", "no-item"}, {"command", line}});
        return;
    }
    if (verb == QLatin1String("tooltip")) {
        record({{"event", "tooltip"}, {"title", toolTipTitle(property(service, path, QStringLiteral("ToolTip")))}});
        return;
    }
    if (verb == QLatin1String("click") || verb == QLatin1String("menu")) {
        const QString menuPath = property(service, path, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
        QDBusMessage layout = QDBusMessage::createMethodCall(
            service, menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
        // Parent 0 is the root, depth -1 asks for the whole tree, and an empty name list asks for
        // all properties.
        layout << 0 << -1 << QStringList();
        const QDBusMessage reply = QDBusConnection::sessionBus().call(layout, QDBus::Block, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) {
            record({{"event", "no-menu"}, {"command", line}});
            return;
        }
        // Argument 0 is the layout's revision number; the tree is argument 1.
        const MenuNode root = readNode(reply.arguments().at(1).value<QDBusArgument>());
        if (verb == QLatin1String("menu")) {
            QJsonArray labels;
            QJsonObject toggles;
            collectLabels(root, labels, toggles);
            record({{"event", "menu"}, {"labels", labels}, {"toggles", toggles}});
            return;
        }
        // Puts the words after the verb together again, since a label may hold spaces: "click Show
        // Window" looks for "Show Window".
        const QString label = parts.mid(1).join(QLatin1Char(' '));
        const MenuNode *node = findLabel(root, label);
        if (!node) {
            record({{"event", "no-entry"}, {"label", label}});
            return;
        }
        QDBusMessage event = QDBusMessage::createMethodCall(service, menuPath, QStringLiteral("com.canonical.dbusmenu"),
                                                            QStringLiteral("Event"));
        // The signature is built from the argument types, so each must be exact: int id, string,
        // variant, and an unsigned timestamp, hence uint(0) instead of a plain 0.
        event << node->id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << uint(0);
        // Blocks until the app answers or 10 seconds pass, so "clicked" is logged after that. The
        // answer itself is not examined.
        QDBusConnection::sessionBus().call(event, QDBus::Block, 10000);
        record({{"event", "clicked"}, {"label", label}});
    }
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: fake_desktop_services LOG COMMANDS\n");
        return 2;
    }
    QFile log(QString::fromLocal8Bit(argv[1]));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append)) return 1;
    logFile = &log;
    QDBusConnection bus = QDBusConnection::sessionBus();
    Notifications notifications;
    Watcher watcher;
    Launcher launcher;
    FileManager files;
    Portal portal;
    // Objects are exported before any name is taken, so a client that reacts to a name appearing
    // finds the object behind it ready.
    bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
    bus.registerObject(
        QStringLiteral("/StatusNotifierWatcher"), &watcher,
        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties);
    bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &files, QDBusConnection::ExportAllSlots);
    bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal, QDBusConnection::ExportAllSlots);
    // Empty service and path accept the signal from any sender at any path, so the app's bus name
    // need not be known beforehand.
    bus.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"),
                &launcher, SLOT(update(QString, QVariantMap, QDBusMessage)));
    // The watcher's object is exported either way; a late tray merely lacks its name until the
    // "tray-host" command takes it.
    const bool lateTray = argc > 3 && QByteArray(argv[3]) == "--late-tray";
    if (!bus.registerService(QStringLiteral("org.freedesktop.Notifications")) ||
        (!lateTray && !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) ||
        !bus.registerService(QStringLiteral("org.freedesktop.FileManager1")) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "fake_desktop_services: the bus names are taken\n");
        return 1;
    }
    // Written once the names are held, so a test can wait for this line before it starts the app.
    record({{"event", "ready"}, {"name", bus.baseService()}, {"pid", qint64(QCoreApplication::applicationPid())}});

    const QString commands = QString::fromLocal8Bit(argv[2]);
    // Byte offset of the first command not yet run. It starts at 0, so commands written before
    // this program started are run as well.
    qint64 done = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QFile f(commands);
        if (!f.open(QIODevice::ReadOnly)) return;
        f.seek(done);
        const QByteArray fresh = f.readAll();
        // Runs complete lines and leaves a half-written one for a later poll. From "dock\nmen" it
        // runs "dock" and moves on by 5 bytes; "men" is read again once its newline is there.
        const qsizetype end = fresh.lastIndexOf('\n');
        if (end < 0) return;
        done += end + 1;
        for (const QByteArray &raw : fresh.left(end).split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            if (!line.isEmpty()) runCommand(line, notifications, watcher, portal, launcher);
        }
    });
    poll.start(100);
    return app.exec();
}

#include "fake_desktop_services.moc"
