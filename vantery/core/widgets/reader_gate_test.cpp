// The reader's one gate: nothing a person cannot see or click takes a reader's action, text,
// value, selection or focus, for every kind of control, and on the reader's bus every call that
// changes something passes it before the toolkit's bridge runs it.
#include "vantery/core/widgets/reader_gate.h"

#include <gtest/gtest.h>
#include <time.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QStringListModel>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusPendingCall>
#include <QtDBus/QDBusServer>
#include <QtDBus/QDBusVariant>
#include <QtDBus/QDBusVirtualObject>
#include <QtGui/QAccessible>
#include <QtGui/QClipboard>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDateTimeEdit>
#include <QtWidgets/QDial>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QVBoxLayout>
#include <cmath>
#include <functional>
#include <memory>

#include "tests/support/hostile_reader.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/widgets/combo_accessible.h"
#include "vantery/core/widgets/painted_parts_accessible.h"
#include "vantery/core/widgets/reader_states.h"
#include "vantery/core/widgets/reader_text.h"
#include "vantery/core/widgets/time_field_accessible.h"
#include "vantery/core/widgets/width_layout.h"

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
    std::unique_ptr<QWidget> other;

    // Another top-level window of the app (a call's) at `place`, the active one or not.
    void openOther(QRect place, bool active) {
        other = std::make_unique<QWidget>();
        other->setWindowTitle(QStringLiteral("# general – Call"));
        other->setGeometry(place);
        other->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(other.get()));
        QWidget *front = active ? other.get() : &window;
        front->activateWindow();
        QApplication::setActiveWindow(front);
        EXPECT_TRUE(QTest::qWaitForWindowActive(front));
    }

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

// The screen's controls in a scroll area, far below what it shows.
QScrollArea *scrolledOut(Screen &s) {
    auto *area = new QScrollArea(s.page);
    area->setGeometry(s.page->rect());
    auto *content = new QWidget;
    content->resize(380, 3000);
    s.holder->setParent(content);
    s.holder->setGeometry(0, 2400, 380, 400);
    s.holder->show();
    area->setWidget(content);
    area->show();
    return area;
}

// A view over the whole window that paints all of it, as the photo viewer does.
QWidget *opaqueCover(Screen &s) {
    auto *cover = new QWidget(&s.window);
    QPalette black = cover->palette();
    black.setColor(QPalette::Window, Qt::black);
    cover->setPalette(black);
    cover->setAutoFillBackground(true);
    cover->setGeometry(s.window.rect());
    cover->show();
    cover->raise();
    return cover;
}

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
    {"scrolled out of its area",
     [](Screen &s, QWidget *) { scrolledOut(s); },
     false},
    {"under an opaque view",
     [](Screen &s, QWidget *) { opaqueCover(s); },
     false},
    {"behind a modal dialog",
     [](Screen &s, QWidget *) {
         s.dialog = std::make_unique<QDialog>();
         s.dialog->setModal(true);
         s.dialog->show();
     },
     false},
    {"disabled", [](Screen &, QWidget *w) { w->setEnabled(false); }, false},
    {"under another window of the app",
     [](Screen &s, QWidget *) { s.openOther(s.window.geometry().adjusted(-20, -20, 20, 20), true); },
     false},
    {"beside another window of the app",
     [](Screen &s, QWidget *) { s.openOther(s.window.geometry().translated(s.window.width() + 40, 0), true); },
     true},
    {"over another window of the app",
     [](Screen &s, QWidget *) { s.openOther(s.window.geometry().adjusted(-20, -20, 20, 20), false); },
     true},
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

// On the X server the windows' stack decides, whichever is active: the window mapped last lies
// over the other, and raising the first puts it back on top.
TEST(ReaderGateOnTheBus, AnotherWindowOfTheAppStackedOverAControlCoversIt) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "no X server: run as widgets_reader_tests";
    Screen s;
    s.openOther(s.window.geometry().adjusted(-20, -20, 20, 20), false);
    ASSERT_TRUE(test::processUntil([&] { return !readerMayAct(s.call); })) << "the call window over it";
    s.window.raise();
    EXPECT_TRUE(test::processUntil([&] { return readerMayAct(s.call); })) << "raised over the call window";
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
        bool toTheSlider = false;  // a value is the slider's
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
         {value, QStringLiteral("CurrentValue"), QVariant::fromValue(QDBusVariant(3.0))},
         true},
        {"org.a11y.atspi.Text", "SetSelection", {0, 0, 1}},
    };
    Screen s;
    // A draft, so that the offsets the calls carry lie inside it.
    s.message->setText(QStringLiteral("draft"));
    QAccessibleInterface *message = of(s.message);
    for (const Call &c : calls) {
        QAccessibleInterface *node = c.toTheSlider ? of(s.volume) : message;
        const QString member = QString::fromLatin1(c.member);
        s.holder->show();
        EXPECT_EQ(bus.send(node, QString::fromLatin1(c.interfaceName), member, c.args), QVariant(true))
            << c.member << " on the shown field did not reach the bridge";
        s.holder->hide();
        bus.bridge->reached.clear();
        const QVariant refused = bus.send(node, QString::fromLatin1(c.interfaceName), member, c.args);
        EXPECT_TRUE(refused == QVariant(false) || refused == QVariant(QStringLiteral("error"))) << c.member;
        EXPECT_TRUE(bus.bridge->reached.isEmpty()) << c.member << " on the hidden field reached the bridge";
    }
    // Reading a hidden field still reaches the bridge.
    EXPECT_EQ(bus.send(message, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, -1}),
              QVariant(true));
}

// What a person sees decides what a reader reads as on screen: nothing under a view that paints all
// it covers, while under a dimmed (translucent) one the controls still show, only out of reach.
TEST(ReaderGate, ACoveredControlReadsShownOnlyWhenACoverLetsItBeSeen) {
    {
        Screen s;
        EXPECT_FALSE(readerNodeHidden(of(s.call)));
        opaqueCover(s);
        QCoreApplication::processEvents();
        EXPECT_TRUE(readerNodeHidden(of(s.call)));
        EXPECT_TRUE(readerCoveredWhole(s.message));
        // A list's row is under it with its list.
        QAccessibleInterface *list = of(s.list);
        ASSERT_TRUE(list && list->childCount());
        EXPECT_TRUE(readerNodeHidden(list->child(0)));
    }
    {
        Screen s;
        auto *scrim = new QWidget(&s.window);
        scrim->setGeometry(s.window.rect());
        scrim->show();
        scrim->raise();
        QCoreApplication::processEvents();
        EXPECT_FALSE(readerNodeHidden(of(s.call)));
        EXPECT_FALSE(readerMayAct(s.call));
    }
}

// A reader's press on a control scrolled out of its area scrolls it into sight first, as the
// keyboard's focus does, and then runs; one hidden in the same area is neither scrolled to nor run.
TEST(ReaderGate, OnTheReadersBusAControlScrolledOutIsBroughtIntoSightBeforeItRuns) {
    ReaderBus bus;
    installReaderGate();
    ASSERT_TRUE(readerGateInstalled());
    Screen s;
    QScrollArea *area = scrolledOut(s);
    QCoreApplication::processEvents();
    ASSERT_FALSE(readerMayAct(s.call));
    auto inSight = [&] {
        const QRect at(s.call->mapTo(area->viewport(), QPoint(0, 0)), s.call->size());
        return area->viewport()->rect().intersects(at);
    };
    ASSERT_FALSE(inSight());
    s.call->hide();
    EXPECT_EQ(bus.send(of(s.call), QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), {0}),
              QVariant(false));
    EXPECT_EQ(area->verticalScrollBar()->value(), 0) << "the area scrolled to a hidden control";
    EXPECT_TRUE(bus.bridge->reached.isEmpty());
    s.call->show();
    EXPECT_EQ(bus.send(of(s.call), QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), {0}),
              QVariant(true));
    EXPECT_TRUE(inSight()) << "pressed out of sight";
    EXPECT_EQ(bus.bridge->reached, QStringList{QStringLiteral("DoAction")});
    EXPECT_TRUE(readerMayAct(s.call));
}

// A reader's action is the user's move: a width change's hold of the keys for the field typed in
// ends before it runs, so the focus it gives another field stays there and takes the next keys.
TEST(ReaderGate, OnTheReadersBusAnActionEndsAWidthChangesHoldOfTheKeys) {
    ReaderBus bus;
    installReaderGate();
    ASSERT_TRUE(readerGateInstalled());
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *typedIn = new QLineEdit(&window);
    auto *other = new QLineEdit(&window);
    column->addWidget(typedIn);
    column->addWidget(other);
    window.resize(400, 200);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    typedIn->setFocus();
    ASSERT_TRUE(test::processUntil([&] { return typedIn->hasFocus(); }));
    relayoutForWidth(&window, [&] { other->setFixedWidth(200); });
    ASSERT_TRUE(widthChangeHoldsKeys());
    EXPECT_EQ(bus.send(of(other), QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GrabFocus"), {}),
              QVariant(true));
    EXPECT_FALSE(widthChangeHoldsKeys());
    // What the toolkit's bridge does with it.
    other->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(window.windowHandle(), 'q');
    test::drainEvents();
    EXPECT_TRUE(other->hasFocus());
    EXPECT_EQ(other->text(), QStringLiteral("q"));
    EXPECT_EQ(typedIn->text(), QString());
}

// The pieces a reader reads around an offset, at every offset and past both ends, each found in
// time: the toolkit's own answer never ends at the end of a text for words and sentences.
TEST(ReaderText, EveryPieceAroundEveryOffsetIsFound) {
    const QString text = QStringLiteral("Hello there. Second one\nand a line");
    struct Case {
        int offset;
        QAccessible::TextBoundaryType boundary;
        ReaderTextSide side;
        const char *piece;
        int start, end;
    };
    const int n = int(text.size());
    const Case cases[] = {
        {0, QAccessible::WordBoundary, ReaderTextSide::at, "Hello", 0, 5},
        {2, QAccessible::WordBoundary, ReaderTextSide::at, "Hello", 0, 5},
        {5, QAccessible::WordBoundary, ReaderTextSide::at, " ", 5, 6},
        {2, QAccessible::WordBoundary, ReaderTextSide::after, " ", 5, 6},
        {7, QAccessible::WordBoundary, ReaderTextSide::before, " ", 5, 6},
        {n, QAccessible::WordBoundary, ReaderTextSide::at, "line", n - 4, n},
        {-1, QAccessible::SentenceBoundary, ReaderTextSide::at, "and a line", n - 10, n},
        {0, QAccessible::SentenceBoundary, ReaderTextSide::at, "Hello there. ", 0, 13},
        {0, QAccessible::SentenceBoundary, ReaderTextSide::after, "Second one\n", 13, 24},
        {0, QAccessible::SentenceBoundary, ReaderTextSide::before, "", -1, -1},
        {n, QAccessible::SentenceBoundary, ReaderTextSide::after, "", -1, -1},
        {3, QAccessible::LineBoundary, ReaderTextSide::at, "Hello there. Second one\n", 0, 24},
        {3, QAccessible::LineBoundary, ReaderTextSide::after, "and a line", 24, n},
        {n, QAccessible::LineBoundary, ReaderTextSide::before, "Hello there. Second one\n", 0, 24},
        {1, QAccessible::CharBoundary, ReaderTextSide::at, "e", 1, 2},
        {n, QAccessible::CharBoundary, ReaderTextSide::at, "", -1, -1},
        {n, QAccessible::CharBoundary, ReaderTextSide::before, "e", n - 1, n},
        {0, QAccessible::NoBoundary, ReaderTextSide::at, "Hello there. Second one\nand a line", 0, n},
        {n + 1, QAccessible::WordBoundary, ReaderTextSide::at, "", -1, -1},
        {-2, QAccessible::WordBoundary, ReaderTextSide::at, "", -1, -1},
        {INT_MIN, QAccessible::SentenceBoundary, ReaderTextSide::before, "", -1, -1},
    };
    for (const Case &c : cases) {
        int start = 0, end = 0;
        EXPECT_EQ(readerTextPiece(text, c.offset, c.boundary, c.side, &start, &end), QString::fromUtf8(c.piece))
            << c.offset << " " << int(c.boundary) << " " << int(c.side);
        EXPECT_EQ(start, c.start) << c.offset << " " << int(c.boundary) << " " << int(c.side);
        EXPECT_EQ(end, c.end) << c.offset << " " << int(c.boundary) << " " << int(c.side);
    }
    int start = 0, end = 0;
    EXPECT_EQ(readerTextPiece(QString(), 0, QAccessible::WordBoundary, ReaderTextSide::at, &start, &end), QString());
    EXPECT_EQ(start, -1);
}

// Every kind of text node a reader meets in the app, made holding `text`.
struct TextKind {
    const char *name;
    std::function<QWidget *(const QString &, QWidget *)> make;
    // Its text is never read out (a password's).
    bool secret = false;
};

const TextKind kTextKinds[] = {
    {"a line edit", [](const QString &t, QWidget *p) -> QWidget * { return new QLineEdit(t, p); }},
    {"a password field",
     [](const QString &t, QWidget *p) -> QWidget * {
         auto *field = new QLineEdit(t, p);
         field->setEchoMode(QLineEdit::Password);
         return field;
     },
     true},
    {"a text edit",
     [](const QString &t, QWidget *p) -> QWidget * {
         auto *field = new QTextEdit(p);
         field->setPlainText(t);
         return field;
     }},
    {"a plain text edit",
     [](const QString &t, QWidget *p) -> QWidget * {
         auto *field = new QPlainTextEdit(p);
         field->setPlainText(t);
         return field;
     }},
    {"a spin box",
     [](const QString &t, QWidget *p) -> QWidget * {
         auto *field = new QSpinBox(p);
         field->setPrefix(t);
         return field;
     }},
    {"a choice",
     [](const QString &t, QWidget *p) -> QWidget * {
         auto *field = new QComboBox(p);
         field->addItem(t);
         return field;
     }},
    {"a time field", [](const QString &, QWidget *p) -> QWidget * { return new QTimeEdit(QTime(10, 30), p); }},
};

// Texts that start and end with no word, blanks, marks, pairs and joined emoji.
const char *const kAwkwardTexts[] = {"## hello",
                                     " hello",
                                     "#general",
                                     " ada@example.test",
                                     "## Principles\nThe team writes.",
                                     "hello ",
                                     "   ",
                                     "e\u0301te\u0301!",
                                     "\U0001F44D\U0001F3FD hi \U0001F469\u200D\U0001F4BB",
                                     "",
                                     "?",
                                     "hello world"};

qint64 threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// One call over the in-process bus, its answer waited for without sleeping, with the work this
// thread did for it (the app's and the reader's end both run here).
struct TimedReply {
    QDBusMessage reply;
    qint64 cpuMs = 0;
};

TimedReply callTimed(ReaderBus &bus, QAccessibleInterface *node, const QString &member, const QList<QVariant> &args) {
    const QString path = QStringLiteral("/org/a11y/atspi/accessible/%1").arg(QAccessible::uniqueId(node));
    QDBusMessage call = QDBusMessage::createMethodCall(QString(), path, QStringLiteral("org.a11y.atspi.Text"), member);
    call.setArguments(args);
    const qint64 from = threadCpuMs();
    QDBusPendingCall pending = bus.reader->asyncCall(call);
    QElapsedTimer wall;
    wall.start();
    while (!pending.isFinished() && wall.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents);
    return {pending.isFinished() ? pending.reply() : QDBusMessage(), threadCpuMs() - from};
}

QList<std::tuple<int, int, QString>> rangesOf(const QDBusMessage &reply) {
    QList<std::tuple<int, int, QString>> ranges;
    const QVariant answer = reply.arguments().value(0);
    EXPECT_EQ(answer.metaType(), QMetaType::fromType<QDBusArgument>()) << answer.metaType().name();
    if (answer.metaType() != QMetaType::fromType<QDBusArgument>()) return ranges;
    const QDBusArgument list = answer.value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        int start = 0, end = 0;
        QString text;
        QDBusVariant value;
        list.beginStructure();
        list >> start >> end >> text >> value;
        list.endStructure();
        ranges.push_back({start, end, text});
    }
    list.endArray();
    return ranges;
}

// Every question a reader asks of a text (the character, word, sentence, line and paragraph
// around, before and after an offset, the character at it) on every kind of text node, at the
// text's start, its second character, its middle, its end, -1 and past the end, of texts that
// start or end with no word: the gate answers each itself, at once, with a piece of the text that
// holds the offset; none reaches the toolkit's bridge, and a password reads as nothing.
TEST(ReaderGate, EveryTextQueryOfEveryNodeIsAnsweredByTheGateAtOnce) {
    installComboAccessibility();
    installTimeFieldAccessibility();
    ReaderBus bus;
    installReaderGate();
    ASSERT_TRUE(readerGateInstalled());
    struct Query {
        const char *member;
        uint type;
        ReaderTextSide side;
    };
    QList<Query> queries;
    for (uint type = 0; type <= 6; ++type)
        for (auto [member, side] : {std::pair{"GetTextAtOffset", ReaderTextSide::at},
                                    std::pair{"GetTextBeforeOffset", ReaderTextSide::before},
                                    std::pair{"GetTextAfterOffset", ReaderTextSide::after}})
            queries.push_back({member, type, side});
    for (uint granularity = 0; granularity <= 4; ++granularity)
        queries.push_back({"GetStringAtOffset", granularity, ReaderTextSide::at});
    qint64 slowest = 0;
    for (const TextKind &kind : kTextKinds) {
        for (const char *awkward : kAwkwardTexts) {
            QWidget window;
            QWidget *field = kind.make(QString::fromUtf8(awkward), &window);
            auto *column = new QVBoxLayout(&window);
            column->addWidget(field);
            window.resize(300, 120);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            QAccessibleInterface *node = of(field);
            ASSERT_TRUE(node && node->textInterface()) << kind.name;
            // Offsets run over the count; the pieces are of the text the node reads out (a
            // password's may be none).
            const int count = node->textInterface()->characterCount();
            const QString whole = node->textInterface()->text(0, count);
            const int size = int(whole.size());
            const std::string what = std::string(kind.name) + " holding \"" + awkward + "\"";
            // A password reads as its mask at most: every piece below is a part of this.
            if (kind.secret) {
                for (const QChar c : QString::fromUtf8(awkward))
                    EXPECT_FALSE(c.isLetterOrNumber() && whole.contains(c)) << what;
            }
            for (const int offset : {0, 1, count / 2, count, -1, count + 1}) {
                for (const Query &q : queries) {
                    const TimedReply r = callTimed(bus, node, QString::fromLatin1(q.member), {offset, q.type});
                    const std::string call =
                        what + ": " + q.member + "(" + std::to_string(offset) + ", " + std::to_string(q.type) + ")";
                    slowest = std::max(slowest, r.cpuMs);
                    EXPECT_LT(r.cpuMs, 50) << call;
                    if (offset > count) {
                        EXPECT_EQ(r.reply.type(), QDBusMessage::ErrorMessage) << call;
                        continue;
                    }
                    ASSERT_EQ(r.reply.type(), QDBusMessage::ReplyMessage)
                        << call << r.reply.errorMessage().toStdString();
                    const QString piece = r.reply.arguments().value(0).toString();
                    const int start = r.reply.arguments().value(1).toInt();
                    const int end = r.reply.arguments().value(2).toInt();
                    if (start < 0) {
                        EXPECT_TRUE(piece.isEmpty() && end < 0) << call;
                        // Inside a text there is always a piece at an offset.
                        EXPECT_FALSE(q.side == ReaderTextSide::at && offset >= 0 && offset < size) << call;
                        continue;
                    }
                    ASSERT_LE(start, end) << call;
                    ASSERT_LE(end, size) << call;
                    EXPECT_EQ(piece, whole.mid(start, end - start)) << call;
                    EXPECT_FALSE(piece.isEmpty()) << call;
                    if (offset >= 0 && offset < size) {
                        if (q.side == ReaderTextSide::at) {
                            EXPECT_TRUE(start <= offset && offset < end) << call;
                        }
                        if (q.side == ReaderTextSide::before) {
                            EXPECT_LE(end, offset) << call;
                        }
                        if (q.side == ReaderTextSide::after) {
                            EXPECT_GT(start, offset) << call;
                        }
                    }
                }
                const TimedReply c = callTimed(bus, node, QStringLiteral("GetCharacterAtOffset"), {offset});
                if (offset < 0 || offset > count) {
                    EXPECT_EQ(c.reply.type(), QDBusMessage::ErrorMessage) << what << " at " << offset;
                } else {
                    // The character the offset lies in, both halves of a pair read as one.
                    const int from = offset > 0 && offset < size && whole.at(offset).isLowSurrogate() &&
                                             whole.at(offset - 1).isHighSurrogate()
                                         ? offset - 1
                                         : offset;
                    const QString rest = whole.mid(from);
                    EXPECT_EQ(c.reply.arguments().value(0).toInt(), rest.isEmpty() ? 0 : int(rest.toUcs4().value(0)))
                        << what << " at " << offset;
                }
            }
            // The runs in a box: all that shows of the field, then a box beside the screen.
            const QRect shown = node->rect();
            const TimedReply inBox = callTimed(bus, node, QStringLiteral("GetBoundedRanges"),
                                               {shown.x(), shown.y(), shown.width(), shown.height(), 0u, 0u, 0u});
            EXPECT_LT(inBox.cpuMs, 50) << what;
            ASSERT_EQ(inBox.reply.type(), QDBusMessage::ReplyMessage) << what;
            for (const auto &[start, end, text] : rangesOf(inBox.reply)) {
                EXPECT_TRUE(0 <= start && start < end && end <= size) << what;
                EXPECT_EQ(text, whole.mid(start, end - start)) << what;
            }
            const TimedReply beside =
                callTimed(bus, node, QStringLiteral("GetBoundedRanges"), {-100000, -100000, 10, 10, 0u, 3u, 3u});
            ASSERT_EQ(beside.reply.type(), QDBusMessage::ReplyMessage) << what;
            EXPECT_TRUE(rangesOf(beside.reply).isEmpty()) << what;
        }
    }
    std::printf("the slowest text query took %lld ms of the thread\n", static_cast<long long>(slowest));
    for (const QString &member : bus.bridge->reached)
        EXPECT_FALSE(member.startsWith(QLatin1String("GetTextAtOffset")) ||
                     member.startsWith(QLatin1String("GetTextBeforeOffset")) ||
                     member.startsWith(QLatin1String("GetTextAfterOffset")) ||
                     member.startsWith(QLatin1String("GetStringAtOffset")) ||
                     member.startsWith(QLatin1String("GetCharacterAtOffset")) ||
                     member.startsWith(QLatin1String("GetBoundedRanges")))
            << member.toStdString() << " reached the bridge";
}

// A Text call the gate does not know to leave the toolkit's default finding alone is refused,
// never handed to the bridge: a member the toolkit adds later, or a property set.
TEST(ReaderGate, ATextCallOfNoKnownKindIsRefusedBeforeTheBridge) {
    ReaderBus bus;
    installReaderGate();
    ASSERT_TRUE(readerGateInstalled());
    Screen s;
    s.message->setText(QStringLiteral("## hello"));
    QAccessibleInterface *node = of(s.message);
    EXPECT_EQ(callTimed(bus, node, QStringLiteral("GetTextNearOffset"), {0, 1u}).reply.type(),
              QDBusMessage::ErrorMessage);
    EXPECT_EQ(bus.send(node, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
                       {QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("CaretOffset"),
                        QVariant::fromValue(QDBusVariant(0))}),
              QVariant(QStringLiteral("error")));
    EXPECT_TRUE(bus.bridge->reached.isEmpty()) << bus.bridge->reached.join(QLatin1Char(' ')).toStdString();
    // What the bridge answers from the node's own text still reaches it.
    EXPECT_EQ(bus.send(node, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, -1}),
              QVariant(true));
    EXPECT_EQ(bus.send(node, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                       {QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("CharacterCount")}),
              QVariant(true));
}

// Every field and list of the kit, stock and our own, and a scroll area's filler, as a reader
// reaches them.
struct Kit {
    QWidget window;
    QLineEdit *line = new QLineEdit(QStringLiteral("Hello there. Second one"), &window);
    QLineEdit *shortLine = new QLineEdit(QStringLiteral("short"), &window);
    QTextEdit *rich = new QTextEdit(&window);
    QPlainTextEdit *plain = new QPlainTextEdit(&window);
    QScrollArea *scroll = new QScrollArea(&window);
    QSlider *slider = new QSlider(Qt::Horizontal, &window);
    QListWidget *list = new QListWidget(&window);
    QTableWidget *table = new QTableWidget(2, 2, &window);
    QComboBox *combo = new QComboBox(&window);
    QTimeEdit *time = new QTimeEdit(QTime(10, 30), &window);
    // Painted parts with a button inside each, and a list view with a button painted on each row.
    QDial *painted = new QDial(&window);
    QListView *rows = new QListView(&window);

    Kit() {
        PaintedParts parts;
        parts.count = [](const QWidget &) { return 3; };
        parts.name = [](const QWidget &, int i) { return QStringLiteral("Part %1").arg(i); };
        parts.rect = [](const QWidget &, int i) { return QRect(i * 20, 0, 20, 20); };
        parts.press = [](QWidget &, int) {};
        parts.innerCount = [](const QWidget &, int) { return 1; };
        parts.innerName = [](const QWidget &, int, int) { return QStringLiteral("Star"); };
        parts.innerRect = [](const QWidget &, int i, int) { return QRect(i * 20, 0, 8, 8); };
        parts.innerPress = [](QWidget &, int, int) {};
        registerPaintedParts("QDial", std::move(parts));
        RowButtons buttons;
        buttons.count = [](const QListView &, int) { return 1; };
        buttons.name = [](const QListView &, int, int) { return QStringLiteral("More"); };
        buttons.rect = [](const QListView &, int, int) { return QRect(0, 0, 10, 10); };
        buttons.press = [](QListView &, int, int) {};
        registerListViewRows("QListView", std::move(buttons));
        rows->setModel(new QStringListModel({QStringLiteral("first"), QStringLiteral("second")}, rows));
        shortLine->setMaxLength(10);
        rich->setPlainText(QStringLiteral("Hello there. Second one"));
        plain->setPlainText(QStringLiteral("Hello there. Second one"));
        scroll->setWidget(new QLabel(QStringLiteral("inside")));
        list->addItems({QStringLiteral("one"), QStringLiteral("two")});
        table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("a")));
        combo->addItems({QStringLiteral("Low"), QStringLiteral("High")});
        auto *column = new QVBoxLayout(&window);
        for (QWidget *w :
             std::initializer_list<QWidget *>{line, shortLine, rich, plain, scroll, slider, list, table, combo, time})
            column->addWidget(w);
        window.resize(500, 900);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
};

// Under a screen reader's bus, with the toolkit's own bridge behind the gate, nothing a reader
// sends out of range crashes the app, holds it past a second or leaves a field past its limit.
TEST(ReaderGateOnTheBus, EveryOutOfRangeArgumentIsAnsweredWithinASecond) {
    if (!test::HostileReader::gateOnTheBus()) GTEST_SKIP() << "no screen reader's bus: run as widgets_reader_tests";
    installComboAccessibility();
    installTimeFieldAccessibility();
    test::HostileReader reader;
    ASSERT_TRUE(reader.ready());
    Kit kit;
    QGuiApplication::clipboard()->setText(QString(1 << 20, QLatin1Char('p')));
    QList<std::pair<QString, QAccessibleInterface *>> nodes;
    for (QWidget *w : kit.window.findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        QAccessibleInterface *node = of(w);
        ASSERT_NE(node, nullptr) << w->metaObject()->className();
        const QString name = QString::fromLatin1(w->metaObject()->className());
        nodes.push_back({name, node});
        // Its rows, parts and cells, and the buttons inside them.
        for (int i = 0; i < node->childCount(); ++i) {
            QAccessibleInterface *child = node->child(i);
            nodes.push_back({name + QStringLiteral("'s child %1").arg(i), child});
            for (int j = 0; child && j < child->childCount(); ++j)
                nodes.push_back({name + QStringLiteral("'s child %1's child %2").arg(i).arg(j), child->child(j)});
        }
    }
    ASSERT_GT(nodes.size(), 20);
    for (const auto &[name, node] : nodes) {
        ASSERT_NE(node, nullptr) << name.toStdString();
        const QList<test::ReaderAnswer> answers =
            reader.send(node, test::outOfRangeCalls(node->childCount(), node->editableTextInterface()));
        test::expectAnsweredInTime(answers, name);
        // A child past the count is none, as the toolkit answers a negative index.
        for (const test::ReaderAnswer &a : answers) {
            if (a.name != QLatin1String("the child at the count")) continue;
            const QDBusArgument reference = a.reply.arguments().value(0).value<QDBusArgument>();
            QString service;
            QDBusObjectPath path;
            reference.beginStructure();
            reference >> service >> path;
            reference.endStructure();
            EXPECT_EQ(path.path(), QStringLiteral("/org/a11y/atspi/null")) << name.toStdString();
        }
    }
    // Each field took no more than it takes, as a paste.
    EXPECT_LE(kit.line->text().size(), 32767);
    EXPECT_LE(kit.shortLine->text().size(), 10);
    EXPECT_LE(kit.rich->toPlainText().size(), kReaderTextCeiling);
    EXPECT_LE(kit.plain->toPlainText().size(), kReaderTextCeiling);
    EXPECT_GT(kit.plain->toPlainText().size(), 0);
}

// A call of 100 MB leaves the app's end of the reader's bus answering: the next call to each
// field comes back within a second.
TEST(ReaderGateOnTheBus, AHundredMegabyteTextLeavesTheConnectionAnswering) {
    if (!test::HostileReader::gateOnTheBus()) GTEST_SKIP() << "no screen reader's bus: run as widgets_reader_tests";
    test::HostileReader reader;
    ASSERT_TRUE(reader.ready());
    Kit kit;
    const QString editable = QStringLiteral("org.a11y.atspi.EditableText");
    const QString text = QStringLiteral("org.a11y.atspi.Text");
    const QString huge(100 * 1024 * 1024, QLatin1Char('h'));
    for (QWidget *field : {static_cast<QWidget *>(kit.line), static_cast<QWidget *>(kit.plain)}) {
        const QString name = QString::fromLatin1(field->metaObject()->className());
        QAccessibleInterface *node = of(field);
        ASSERT_NE(node, nullptr);
        reader.send(node, {{QStringLiteral("write 100 MB"), editable, QStringLiteral("SetTextContents"), {huge}}});
        const QList<test::ReaderAnswer> next =
            reader.send(node, {{QStringLiteral("the next call"), text, QStringLiteral("GetText"), {0, 5}}});
        ASSERT_EQ(next.size(), 1) << name.toStdString();
        EXPECT_EQ(next[0].reply.type(), QDBusMessage::ReplyMessage)
            << name.toStdString() << ": " << next[0].reply.errorName().toStdString();
        test::expectAnswered(next[0], name);
        EXPECT_LE(node->text(QAccessible::Value).size(), kReaderTextCeiling) << name.toStdString();
    }
}

// With the toolkit's own bridge behind the gate, every Text call a reader can make, to fields whose
// word finding is the toolkit's default (which never ends on a text that starts with no word: the
// reader then names the call the app never came back from), answers in time; the runs in a box
// answer with a list.
TEST(ReaderGateOnTheBus, NoTextCallReachesTheToolkitsDefaultFinding) {
    if (!test::HostileReader::gateOnTheBus()) GTEST_SKIP() << "no screen reader's bus: run as widgets_reader_tests";
    test::HostileReader reader;
    ASSERT_TRUE(reader.ready());
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *line = new QLineEdit(QStringLiteral("## hello"), &window);
    auto *spin = new QSpinBox(&window);
    spin->setPrefix(QStringLiteral("## "));
    auto *rich = new QTextEdit(&window);
    rich->setPlainText(QStringLiteral("## Principles\nThe team writes."));
    auto *mail = new QLineEdit(QStringLiteral(" ada@example.test"), &window);
    const QList<QWidget *> fields = {line, spin, rich, mail};
    for (QWidget *w : fields) column->addWidget(w);
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QString text = QStringLiteral("org.a11y.atspi.Text");
    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    const auto call = [&text](const char *member, QList<QVariant> args) {
        return test::ReaderCall{QString::fromLatin1(member), text, QString::fromLatin1(member), std::move(args)};
    };
    QList<test::ReaderCall> calls = {
        call("GetText", {0, -1}),
        {QStringLiteral("the character count"),
         properties,
         QStringLiteral("Get"),
         {text, QStringLiteral("CharacterCount")}},
        {QStringLiteral("the caret"), properties, QStringLiteral("Get"), {text, QStringLiteral("CaretOffset")}},
        call("SetCaretOffset", {1}),
        call("GetNSelections", {}),
        call("AddSelection", {0, 2}),
        call("GetSelection", {0}),
        call("SetSelection", {0, 1, 2}),
        call("RemoveSelection", {0}),
        call("GetAttributes", {0}),
        call("GetAttributeRun", {0, true}),
        call("GetAttributeValue", {0, QStringLiteral("weight")}),
        call("GetDefaultAttributes", {}),
        call("GetDefaultAttributeSet", {}),
        call("GetCharacterExtents", {0, 0u}),
        call("GetRangeExtents", {0, 2, 0u}),
        call("GetOffsetAtPoint", {0, 0, 0u}),
        call("ScrollSubstringTo", {0, 2, 0u}),
        call("ScrollSubstringToPoint", {0, 2, 0u, 0, 0}),
        call("GetCharacterAtOffset", {0}),
        call("GetBoundedRanges", {0, 0, 4000, 4000, 0u, 0u, 0u}),
    };
    for (const char *member : {"GetTextAtOffset", "GetTextBeforeOffset", "GetTextAfterOffset"})
        for (uint type = 0; type <= 6; ++type)
            for (const int offset : {0, 1, -1}) calls << call(member, {offset, type});
    for (uint granularity = 0; granularity <= 4; ++granularity)
        for (const int offset : {0, 1, -1}) calls << call("GetStringAtOffset", {offset, granularity});
    for (QWidget *field : fields) {
        QAccessibleInterface *node = of(field);
        ASSERT_NE(node, nullptr);
        const QString name = QString::fromLatin1(field->metaObject()->className());
        const QList<test::ReaderAnswer> answers = reader.send(node, calls);
        ASSERT_EQ(answers.size(), calls.size()) << name.toStdString();
        test::expectAnsweredInTime(answers, name);
        for (const test::ReaderAnswer &a : answers) {
            if (a.name != QLatin1String("GetBoundedRanges")) continue;
            EXPECT_EQ(a.reply.type(), QDBusMessage::ReplyMessage)
                << name.toStdString() << ": " << a.reply.errorMessage().toStdString();
            EXPECT_EQ(a.reply.signature(), QStringLiteral("a(iisv)")) << name.toStdString();
        }
    }
}

}  // namespace
}  // namespace vantery
