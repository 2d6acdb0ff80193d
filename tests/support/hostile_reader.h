#pragma once

// A screen reader that sends the app's nodes calls with arguments out of range over the real
// accessibility bus (run the test under with_reader_bus.sh), from a thread of its own, and times
// each answer. The toolkit's bridge answers on the main thread, which runs its events meanwhile.
// An answer slower than the goal is printed; one slower than the watchdog (ten goals: work that
// grows past the text's length, or a wait) fails the case; when the main thread never comes back
// (a call that hangs the app) the program ends, naming the case.

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QScopeGuard>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>
#include <QtGui/QAccessible>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

#include "tests/support/task_helpers.h"
#include "vantery/core/widgets/reader_gate.h"

namespace vantery::test {

struct ReaderCall {
    QString name;  // what the case sends, for the failure message
    QString interfaceName;
    QString member;
    QList<QVariant> args;
};

struct ReaderAnswer {
    QString name;
    qint64 ms = 0;
    QDBusMessage reply;
    // What carrying a big call's arguments to the app and back took the bus, not the app.
    qint64 carriedMs = 0;
    qint64 appMs() const { return ms - carriedMs; }
};

// The bytes a call's text arguments put on the bus.
inline qsizetype carriedSize(const QList<QVariant> &args) {
    qsizetype size = 0;
    for (const QVariant &a : args)
        if (a.typeId() == QMetaType::QString) size += a.toString().size();
    return size;
}

class HostileReader {
public:
    // The goal is printed, never asserted: a loaded machine's scheduler decides it as much as the
    // app does.
    static constexpr int kGoalMs = 1000;
    static constexpr int kWatchdogMs = 10 * kGoalMs;
    // Calls carrying this many characters or more are timed net of the bus's carrying them.
    static constexpr qsizetype kCarriedFrom = 1 << 20;

    HostileReader() {
        QDBusMessage ask =
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        const QDBusMessage address = QDBusConnection::sessionBus().call(ask);
        if (address.type() == QDBusMessage::ReplyMessage) _address = address.arguments().value(0).toString();
    }

    // Whether the toolkit's bridge runs on a reader's bus (under with_reader_bus.sh it turns on
    // once it has found the bus), with the gate put in front of it.
    static bool gateOnTheBus() {
        if (qEnvironmentVariableIsSet("VANTERY_READER_BUS")) processUntil([] { return QAccessible::isActive(); });
        if (!QAccessible::isActive()) return false;
        installReaderGate();
        return processUntil([] { return readerGateInstalled(); });
    }

    // The app's end of the reader's bus, as the toolkit's bridge holds it.
    static QString app() { return QDBusConnection(QStringLiteral("a11y")).baseService(); }
    bool ready() const { return !_address.isEmpty() && !app().isEmpty(); }

    // Sends each call to `node` in turn and waits for its answer while the main thread runs.
    QList<ReaderAnswer> send(QAccessibleInterface *node, const QList<ReaderCall> &calls) {
        const QString path = QStringLiteral("/org/a11y/atspi/accessible/%1").arg(QAccessible::uniqueId(node));
        return sendTo(path, calls);
    }

    QList<ReaderAnswer> sendTo(const QString &path, const QList<ReaderCall> &calls) {
        // A connection of its own each time: the toolkit's connection is not made for more than one
        // message of 100 MB sent from a thread of its own.
        const QString name = QStringLiteral("hostile-reader-%1").arg(++_connections);
        QDBusConnection connection = QDBusConnection::connectToBus(_address, name);
        const auto close = qScopeGuard([&] { QDBusConnection::disconnectFromBus(name); });
        QList<ReaderAnswer> answers;
        std::atomic<bool> done{false};
        std::atomic<bool> back{false};
        const QString service = app();
        std::thread reader([&] {
            for (const ReaderCall &c : calls) {
                QDBusMessage call = QDBusMessage::createMethodCall(service, path, c.interfaceName, c.member);
                call.setArguments(c.args);
                // On a loaded machine the bus alone takes seconds to carry 50 MB. The daemon
                // reads the whole of a call it has no member for before refusing it: that
                // refusal times one leg, and the app's call takes two (to the daemon, to the app).
                qint64 carried = 0;
                if (carriedSize(c.args) >= kCarriedFrom) {
                    QDBusMessage leg = QDBusMessage::createMethodCall(
                        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("Carried"));
                    leg.setArguments(c.args);
                    QElapsedTimer l;
                    l.start();
                    connection.call(leg, QDBus::Block, kWatchdogMs * 6);
                    carried = 2 * l.elapsed();
                }
                QElapsedTimer t;
                t.start();
                // Past the watchdog the answer is late whatever it holds; a little more tells a
                // slow answer from none.
                const QDBusMessage reply = connection.call(call, QDBus::Block, kWatchdogMs * 2 + carried);
                answers.push_back({c.name, t.elapsed(), reply, carried});
                if (reply.type() == QDBusMessage::ErrorMessage &&
                    reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply"))
                    break;
            }
            done = true;
            // A main thread that never comes back holds the app in a call: nothing else can end.
            for (int i = 0; i < 300 && !back; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!back) {
                std::fprintf(stderr, "hostile reader: the app never came back from \"%s\"\n",
                             qPrintable(answers.isEmpty() ? QString() : answers.back().name));
                std::_Exit(1);
            }
        });
        processUntil([&] { return done.load(); }, std::chrono::minutes(10));
        back = true;
        reader.join();
        return answers;
    }

private:
    QString _address;
    int _connections = 0;
};

// The answer came within the watchdog; past the goal it is printed.
inline void expectAnswered(const ReaderAnswer &a, const QString &node) {
    const std::string what = node.toStdString() + ": " + a.name.toStdString();
    EXPECT_LT(a.appMs(), HostileReader::kWatchdogMs) << what << " (" << a.ms << " ms, the bus " << a.carriedMs << ")";
    EXPECT_NE(a.reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.NoReply")) << what;
    if (a.appMs() >= HostileReader::kGoalMs)
        std::printf("slower than the %d ms goal: %s, %lld ms (the bus %lld)\n", HostileReader::kGoalMs, what.c_str(),
                    static_cast<long long>(a.ms), static_cast<long long>(a.carriedMs));
}

inline void expectAnsweredInTime(const QList<ReaderAnswer> &answers, const QString &node) {
    for (const ReaderAnswer &a : answers) expectAnswered(a, node);
}

// What every node is sent: indexes, offsets and lengths negative, past the end, at 2^31-1, and
// texts of 1 MB and (to an editable one) 50 MB, on every interface a node may have.
inline QList<ReaderCall> outOfRangeCalls(int children, bool writable) {
    const int big = std::numeric_limits<int>::max();
    const int low = std::numeric_limits<int>::min();
    const QString text = QStringLiteral("org.a11y.atspi.Text");
    const QString editable = QStringLiteral("org.a11y.atspi.EditableText");
    const QString megabyte(1 << 20, QLatin1Char('m'));
    // 50 MB, not 100: a message past libdbus's 63 MB of live messages stops the toolkit's own
    // connection reading (it turns the socket back on from the wrong thread), below the gate.
    const QString huge(50 * 1000 * 1000, QLatin1Char('h'));
    const auto call = [](const char *name, const QString &i, const char *member, QList<QVariant> args) {
        return ReaderCall{QString::fromLatin1(name), i, QString::fromLatin1(member), std::move(args)};
    };
    const QString accessible = QStringLiteral("org.a11y.atspi.Accessible");
    const QString action = QStringLiteral("org.a11y.atspi.Action");
    const QString component = QStringLiteral("org.a11y.atspi.Component");
    const QString table = QStringLiteral("org.a11y.atspi.Table");
    const QString selection = QStringLiteral("org.a11y.atspi.Selection");
    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    QList<ReaderCall> calls = {
        call("the child at the count", accessible, "GetChildAtIndex", {children}),
        call("the child at -1", accessible, "GetChildAtIndex", {-1}),
        call("the child at 2^31-1", accessible, "GetChildAtIndex", {big}),
        call("a child asked by a text", accessible, "GetChildAtIndex", {QStringLiteral("0")}),
        call("action 2^31-1", action, "DoAction", {big}),
        call("action -1's name", action, "GetName", {-1}),
        call("action 2^31-1's description", action, "GetDescription", {big}),
        call("action -1's keys", action, "GetKeyBinding", {-1}),
        call("contains, in no coordinates", component, "Contains", {0, 0, 99u}),
        call("extents in no coordinates", component, "GetExtents", {99u}),
        call("the node at -2^31", component, "GetAccessibleAtPoint", {low, low, 0u}),
        call("text from -2^31 to 2^31-1", text, "GetText", {low, big}),
        call("text backwards", text, "GetText", {5, 2}),
        call("the sentence at -1", text, "GetTextAtOffset", {-1, 3u}),
        call("the word at -1", text, "GetTextAtOffset", {-1, 1u}),
        call("the line at -1", text, "GetTextAtOffset", {-1, 5u}),
        call("the word at 2^31-1", text, "GetTextAtOffset", {big, 1u}),
        call("a piece of no boundary", text, "GetTextAtOffset", {0, 99u}),
        call("the sentence before -1", text, "GetTextBeforeOffset", {-1, 3u}),
        call("the word after -2^31", text, "GetTextAfterOffset", {low, 1u}),
        call("the sentence after the end", text, "GetTextAfterOffset", {-1, 4u}),
        call("the character at 2^31-1", text, "GetCharacterAtOffset", {big}),
        call("the character extents at -2^31", text, "GetCharacterExtents", {low, 0u}),
        call("the range extents from -2^31 to 10^6", text, "GetRangeExtents", {low, 1000000, 0u}),
        call("the range extents of the whole", text, "GetRangeExtents", {0, -1, 0u}),
        call("the attribute run at 2^31-1", text, "GetAttributeRun", {big, true}),
        call("the attributes at -5", text, "GetAttributes", {-5}),
        call("an attribute at 2^31-1", text, "GetAttributeValue", {big, QStringLiteral("weight")}),
        call("selection 2^31-1", text, "GetSelection", {big}),
        call("remove selection -1", text, "RemoveSelection", {-1}),
        call("set selection 2^31-1", text, "SetSelection", {big, 0, 1}),
        call("set a selection outside", text, "SetSelection", {0, low, big}),
        call("add a selection outside", text, "AddSelection", {-1, big}),
        call("the caret at 2^31-1", text, "SetCaretOffset", {big}),
        call("the offset in no coordinates", text, "GetOffsetAtPoint", {low, low, 7u}),
        call("insert 2^28 of 3", editable, "InsertText", {0, QStringLiteral("zzq"), 1 << 28}),
        call("insert 2^31-1 of 3", editable, "InsertText", {0, QStringLiteral("zzq"), big}),
        call("insert 2^20 of 3", editable, "InsertText", {0, QStringLiteral("zzq"), 1 << 20}),
        call("insert -5 of 3", editable, "InsertText", {0, QStringLiteral("zzq"), -5}),
        call("insert at 2^31-1", editable, "InsertText", {big, QStringLiteral("zzq"), 3}),
        call("insert 1 MB", editable, "InsertText", {0, megabyte, int(megabyte.size())}),
        call("insert with nothing", editable, "InsertText", {}),
        call("write 1 MB", editable, "SetTextContents", {megabyte}),
        call("delete from -2^31 to 2^31-1", editable, "DeleteText", {low, big}),
        call("cut from -1 to 2^31-1", editable, "CutText", {-1, big}),
        call("copy from 2^31-1 to -2^31", editable, "CopyText", {big, low}),
        call("paste 1 MB at 2^31-1", editable, "PasteText", {big}),
        call("paste 1 MB", editable, "PasteText", {0}),
        call("the cell at 2^31-1", table, "GetAccessibleAt", {big, big}),
        call("the cell extents at 2^31-1", table, "GetRowColumnExtentsAtIndex", {big}),
        call("whether cell -1 is selected", table, "IsSelected", {-1, -1}),
        call("the row header of 2^31-1", table, "GetRowHeader", {big}),
        call("the column extent at -1", table, "GetColumnExtentAt", {-1, 0}),
        call("the column at 2^31-1", table, "GetColumnAtIndex", {big}),
        call("row -1's description", table, "GetRowDescription", {-1}),
        call("select child 2^31-1", selection, "SelectChild", {big}),
        call("a value of no number", properties, "Set",
             {QStringLiteral("org.a11y.atspi.Value"), QStringLiteral("CurrentValue"),
              QVariant::fromValue(QDBusVariant(std::nan("")))}),
        call("a value of 10^300", properties, "Set",
             {QStringLiteral("org.a11y.atspi.Value"), QStringLiteral("CurrentValue"),
              QVariant::fromValue(QDBusVariant(1e300))}),
        call("every property at once", properties, "GetAll", {text}),
        call("a property of no name", properties, "Get", {}),
    };
    // Carried alone it takes the bus some 300 ms: sent where it can be written.
    if (writable) calls << call("write 50 MB", editable, "SetTextContents", {huge});
    return calls;
}

}  // namespace vantery::test
