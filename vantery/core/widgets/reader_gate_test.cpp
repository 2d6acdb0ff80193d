// The reader's one gate: nothing a person cannot see or click takes a reader's action, text,
// value, selection or focus, for every kind of control, and on the reader's bus every call that
// changes something passes it before the toolkit's bridge runs it.
#include "vantery/core/widgets/reader_gate.h"

#include <gtest/gtest.h>

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCall>
#include <QtDBus/QDBusServer>
#include <QtDBus/QDBusVariant>
#include <QtDBus/QDBusVirtualObject>
#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QVBoxLayout>
#include <functional>
#include <memory>

namespace vantery {
namespace {

// A channel's page in a window: a call button, the composer, a volume slider and a list, in a
// holder that can be folded to nothing.
struct Screen {
    QWidget window;
    QWidget *page = new QWidget(&window);
    QWidget *holder = new QWidget(page);
    QPushButton *call = new QPushButton(QStringLiteral("Call"), holder);
    QLineEdit *message = new QLineEdit(holder);
    QSlider *volume = new QSlider(Qt::Horizontal, holder);
    QListWidget *list = new QListWidget(holder);
    std::unique_ptr<QDialog> dialog;

    Screen() {
        auto *column = new QVBoxLayout(holder);
        column->addWidget(call);
        column->addWidget(message);
        column->addWidget(volume);
        column->addWidget(list);
        list->addItems({QStringLiteral("one"), QStringLiteral("two")});
        window.resize(400, 400);
        page->setGeometry(window.rect());
        holder->setGeometry(page->rect());
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    ~Screen() {
        if (dialog) dialog->close();
    }
};

struct Kind {
    const char *name;
    // The node a reader acts on, of the interface the kind is about.
    std::function<QAccessibleInterface *(Screen &)> node;
    // The widget the case puts away.
    std::function<QWidget *(Screen &)> widget;
};

QAccessibleInterface *of(QWidget *w) { return QAccessible::queryAccessibleInterface(w); }

const Kind kKinds[] = {
    {"a press", [](Screen &s) { return of(s.call); }, [](Screen &s) -> QWidget * { return s.call; }},
    {"text", [](Screen &s) { return of(s.message); }, [](Screen &s) -> QWidget * { return s.message; }},
    {"a value", [](Screen &s) { return of(s.volume); }, [](Screen &s) -> QWidget * { return s.volume; }},
    {"a selection",
     [](Screen &s) {
         QAccessibleInterface *list = of(s.list);
         // The list's first row, as the toolkit makes it.
         return list && list->childCount() ? list->child(0) : nullptr;
     },
     [](Screen &s) -> QWidget * { return s.list; }},
    {"the focus", [](Screen &s) { return of(s.message); }, [](Screen &s) -> QWidget * { return s.message; }},
};

struct Case {
    const char *name;
    std::function<void(Screen &, QWidget *)> put;
    bool allowed;
};

const Case kCases[] = {
    {"shown", [](Screen &, QWidget *) {}, true},
    {"hidden", [](Screen &, QWidget *w) { w->hide(); }, false},
    {"in a hidden holder", [](Screen &s, QWidget *) { s.holder->hide(); }, false},
    {"in a 0x0 holder", [](Screen &s, QWidget *) { s.holder->setGeometry(0, 0, 0, 0); }, false},
    {"under a view drawn over it",
     [](Screen &s, QWidget *) {
         auto *cover = new QWidget(&s.window);
         cover->setGeometry(s.window.rect());
         cover->show();
         cover->raise();
     },
     false},
    {"behind a modal dialog",
     [](Screen &s, QWidget *) {
         s.dialog = std::make_unique<QDialog>();
         s.dialog->setModal(true);
         s.dialog->show();
     },
     false},
    {"disabled", [](Screen &, QWidget *w) { w->setEnabled(false); }, false},
};

TEST(ReaderGate, RefusesEveryKindOfActOnWhatIsNotOnScreen) {
    for (const Kind &kind : kKinds) {
        for (const Case &c : kCases) {
            Screen s;
            c.put(s, kind.widget(s));
            QCoreApplication::processEvents();
            QAccessibleInterface *node = kind.node(s);
            ASSERT_NE(node, nullptr) << kind.name;
            EXPECT_EQ(readerMayActOn(node), c.allowed) << kind.name << " " << c.name;
        }
    }
}

TEST(ReaderGate, AFocusRingOverAControlCoversNothing) {
    Screen s;
    auto *ring = new QWidget(s.page);
    ring->setAttribute(Qt::WA_TransparentForMouseEvents);
    ring->setGeometry(s.page->rect());
    ring->show();
    ring->raise();
    EXPECT_TRUE(readerMayAct(s.call));
}

TEST(ReaderGate, OnlyCallsThatReadPassWithoutIt) {
    struct Call {
        const char *interfaceName, *member;
        bool reads;
    };
    const Call calls[] = {
        {"org.a11y.atspi.Accessible", "GetChildren", true},
        {"org.a11y.atspi.Text", "GetText", true},
        {"org.a11y.atspi.Table", "IsSelected", true},
        {"org.a11y.atspi.Component", "Contains", true},
        {"org.a11y.atspi.Value", "GetCurrentValue", true},
        {"org.a11y.atspi.EditableText", "CopyText", true},
        {"org.a11y.atspi.Action", "DoAction", false},
        {"org.a11y.atspi.Component", "GrabFocus", false},
        {"org.a11y.atspi.Component", "ScrollTo", false},
        {"org.a11y.atspi.EditableText", "SetTextContents", false},
        {"org.a11y.atspi.EditableText", "InsertText", false},
        {"org.a11y.atspi.EditableText", "DeleteText", false},
        {"org.a11y.atspi.EditableText", "CutText", false},
        {"org.a11y.atspi.EditableText", "PasteText", false},
        {"org.a11y.atspi.Value", "SetCurrentValue", false},
        {"org.a11y.atspi.Text", "SetSelection", false},
        {"org.a11y.atspi.Text", "SetCaretOffset", false},
        {"org.a11y.atspi.Selection", "SelectChild", false},
        {"org.a11y.atspi.Table", "AddRowSelection", false},
        // One the toolkit may add later passes the gate.
        {"org.a11y.atspi.Component", "Nudge", false},
    };
    for (const Call &c : calls)
        EXPECT_EQ(readerCallOnlyReads(QString::fromLatin1(c.interfaceName), QString::fromLatin1(c.member)), c.reads)
            << c.interfaceName << "." << c.member;
}

// Stands for the toolkit's bridge: says which calls reached it.
class Bridge final : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
        reached << message.member() +
                       (message.arguments().size() > 1 ? message.arguments().at(1).toString() : QString());
        connection.send(message.createReply(QVariant(true)));
        return true;
    }
    QStringList reached;
};

// The reader's bus as a link between two ends in this process: the app's end, named as the
// toolkit names it, and the reader's.
struct ReaderBus {
    QDBusServer server;
    std::unique_ptr<QDBusConnection> reader;
    Bridge *bridge = new Bridge;

    ReaderBus() {
        QObject::connect(&server, &QDBusServer::newConnection,
                         [this](const QDBusConnection &c) { reader = std::make_unique<QDBusConnection>(c); });
        QDBusConnection app = QDBusConnection::connectToPeer(server.address(), QStringLiteral("a11y"));
        EXPECT_TRUE(app.isConnected());
        EXPECT_TRUE(QTest::qWaitFor([this] { return reader != nullptr; }));
        app.registerVirtualObject(QStringLiteral("/org/a11y/atspi/accessible"), bridge, QDBusConnection::SubPath);
    }
    ~ReaderBus() {
        QDBusConnection::disconnectFromPeer(QStringLiteral("a11y"));
        delete bridge;
    }

    // Sends `member` to `node` as a reader does; the answer, or nothing when none came.
    QVariant send(QAccessibleInterface *node, const QString &interfaceName, const QString &member,
                  const QList<QVariant> &args) {
        const QString path = QStringLiteral("/org/a11y/atspi/accessible/%1").arg(QAccessible::uniqueId(node));
        QDBusMessage call = QDBusMessage::createMethodCall(QString(), path, interfaceName, member);
        call.setArguments(args);
        QDBusPendingCall pending = reader->asyncCall(call);
        if (!QTest::qWaitFor([&] { return pending.isFinished(); })) return {};
        const QDBusMessage reply = pending.reply();
        if (reply.type() == QDBusMessage::ErrorMessage) return QStringLiteral("error");
        return reply.arguments().value(0);
    }
};

TEST(ReaderGate, OnTheReadersBusEveryChangeOfAHiddenControlIsRefusedBeforeTheBridge) {
    ReaderBus bus;
    installReaderGate();
    ASSERT_TRUE(readerGateInstalled());
    struct Call {
        const char *interfaceName, *member;
        QList<QVariant> args;
    };
    const QString value = QStringLiteral("org.a11y.atspi.Value");
    const Call calls[] = {
        {"org.a11y.atspi.Action", "DoAction", {0}},
        {"org.a11y.atspi.Component", "GrabFocus", {}},
        {"org.a11y.atspi.EditableText", "SetTextContents", {QStringLiteral("zzq")}},
        {"org.a11y.atspi.EditableText", "InsertText", {0, QStringLiteral("zzq"), 3}},
        {"org.a11y.atspi.EditableText", "DeleteText", {0, 1}},
        {"org.freedesktop.DBus.Properties",
         "Set",
         {value, QStringLiteral("CurrentValue"), QVariant::fromValue(QDBusVariant(3.0))}},
        {"org.a11y.atspi.Text", "SetSelection", {0, 0, 1}},
    };
    Screen s;
    QAccessibleInterface *message = of(s.message);
    for (const Call &c : calls) {
        const QString member = QString::fromLatin1(c.member);
        s.holder->show();
        EXPECT_EQ(bus.send(message, QString::fromLatin1(c.interfaceName), member, c.args), QVariant(true))
            << c.member << " on the shown field did not reach the bridge";
        s.holder->hide();
        bus.bridge->reached.clear();
        const QVariant refused = bus.send(message, QString::fromLatin1(c.interfaceName), member, c.args);
        EXPECT_TRUE(refused == QVariant(false) || refused == QVariant(QStringLiteral("error"))) << c.member;
        EXPECT_TRUE(bus.bridge->reached.isEmpty()) << c.member << " on the hidden field reached the bridge";
    }
    // Reading a hidden field still reaches the bridge.
    EXPECT_EQ(bus.send(message, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, -1}),
              QVariant(true));
}

}  // namespace
}  // namespace vantery
