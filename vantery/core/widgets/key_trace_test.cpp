// A trace of a window's controls tells what is on screen after the change that asked for it: a
// control added in the same busy pass of timers, a window shown only after the trace was due,
// and a window a window manager places after Qt first said where it is.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include "vantery/core/widgets/key_trace.h"

namespace vantery {
namespace {

constexpr char kVariable[] = "VANTERY_KEY_TRACE_TEST";

// The newest traced place of `key`, or none.
QJsonArray latest(const QString &path, const QString &key) {
    QFile f(path);
    QJsonArray found;
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return found;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 3) continue;
        const QJsonObject keys = QJsonDocument::fromJson(line.mid(parts[0].size() + parts[1].size() + 2)).object();
        if (keys.contains(key)) found = keys.value(key).toArray();
    }
    return found;
}

bool waitUntil(const std::function<bool()> &holds) {
    QElapsedTimer clock;
    clock.start();
    while (!holds()) {
        if (clock.elapsed() > 20000) return false;  // a hang guard only
        QTest::qWait(10);
    }
    return true;
}

TEST(KeyTrace, FollowsAWindowThatMovesAfterItsFirstTrace) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trace.log"));
    qputenv(kVariable, path.toUtf8());
    QWidget window;
    window.setGeometry(40, 30, 300, 200);
    auto *button = new QPushButton(QStringLiteral("Go"), &window);
    button->setObjectName(QStringLiteral("k-go"));
    button->setGeometry(20, 10, 80, 30);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto trace = [&window] {
        traceKeys(&window, QStringLiteral("w"), kVariable, [](const QString &name) { return name.startsWith(QLatin1String("k-")); });
    };
    int retraced = 0;
    // Asked twice (each trace asks again), it follows once.
    for (int i = 0; i < 2; ++i)
        retraceWhenMoved(&window, QStringLiteral("w"), kVariable, [&] {
            ++retraced;
            trace();
        });
    trace();
    const QPoint first = button->mapToGlobal(QPoint(0, 0));
    ASSERT_TRUE(waitUntil([&] { return latest(path, QStringLiteral("k-go")).size() >= 2; }));
    EXPECT_EQ(latest(path, QStringLiteral("k-go"))[0].toInt(), first.x());

    window.move(400, 260);
    const QPoint moved = button->mapToGlobal(QPoint(0, 0));
    ASSERT_NE(moved, first);
    ASSERT_TRUE(waitUntil([&] {
        const QJsonArray at = latest(path, QStringLiteral("k-go"));
        return at.size() >= 2 && at[0].toInt() == moved.x() && at[1].toInt() == moved.y();
    })) << "the trace stayed where the window was";
    EXPECT_EQ(retraced, 1);
    qunsetenv(kVariable);
}

// Every line traced of `what`.
int lines(const QString &path, const QString &what) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return 0;
    int count = 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() >= 3 && parts[1] == what.toUtf8()) ++count;
    }
    return count;
}

auto keepK() {
    return [](const QString &name) { return name.startsWith(QLatin1String("k-")); };
}

TEST(KeyTrace, TellsAControlALayoutShowsInTheSamePassOfTimers) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trace.log"));
    qputenv(kVariable, path.toUtf8());
    QWidget window;
    window.setGeometry(40, 30, 300, 200);
    auto *column = new QVBoxLayout(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A busy machine: the change and the trace it asked for come due in one pass of timers; the
    // layout shows the new button only when its posted show runs.
    QTimer::singleShot(20, &window, [&] {
        auto *button = new QPushButton(QStringLiteral("Decline"), &window);
        button->setObjectName(QStringLiteral("k-decline"));
        column->addWidget(button);
    });
    traceKeys(&window, QStringLiteral("w"), kVariable, keepK());
    QThread::msleep(150);
    ASSERT_TRUE(waitUntil([&] { return lines(path, QStringLiteral("w")) >= 1; }));
    EXPECT_EQ(latest(path, QStringLiteral("k-decline")).size(), 6) << "the trace left out the button on screen";
    qunsetenv(kVariable);
}

TEST(KeyTrace, TellsAWindowShownAfterItsTraceWasDue) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trace.log"));
    qputenv(kVariable, path.toUtf8());
    QWidget window;
    window.setGeometry(40, 30, 300, 200);
    auto *button = new QPushButton(QStringLiteral("Decline"), &window);
    button->setObjectName(QStringLiteral("k-decline"));
    // Asked twice before it shows: one line once it shows, not one per ask.
    traceKeys(&window, QStringLiteral("w"), kVariable, keepK());
    traceKeys(&window, QStringLiteral("w"), kVariable, keepK());
    QThread::msleep(100);
    QTest::qWait(100);
    EXPECT_EQ(lines(path, QStringLiteral("w")), 0) << "a window not on screen was traced";
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(waitUntil([&] { return latest(path, QStringLiteral("k-decline")).size() == 6; }))
        << "the window was never traced once it showed";
    QTest::qWait(200);
    EXPECT_EQ(lines(path, QStringLiteral("w")), 1);
    qunsetenv(kVariable);
}

TEST(KeyTrace, FollowsNothingWithoutTheVariable) {
    qunsetenv(kVariable);
    QWidget window;
    window.setGeometry(40, 30, 300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int retraced = 0;
    retraceWhenMoved(&window, QStringLiteral("w"), kVariable, [&] { ++retraced; });
    window.move(400, 260);
    QCoreApplication::processEvents();
    EXPECT_EQ(retraced, 0);
}

}  // namespace
}  // namespace vantery
