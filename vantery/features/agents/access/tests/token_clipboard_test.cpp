// The secret clipboard: the copy carries the password managers' hint, is cleared after 120 s
// while the app still owns it, stays when another copy or another program took the clipboard
// meanwhile, and never reaches the X11 selection. Under Xvfb (QT_QPA_PLATFORM=xcb) the
// clipboard is read from outside with xclip, as another program sees it.

#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtCore/QProcess>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/features/agents/access/application/token_clipboard.h"

namespace vantery::agents {
namespace {

const QString kSecret = QStringLiteral("vat_0123456789abcdefghij");

bool onX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// What another program reads: xclip's output, run while this process serves the selection.
QString xclip(const QStringList &args) {
    QProcess p;
    p.start(QStringLiteral("xclip"), args);
    EXPECT_TRUE(p.waitForStarted(5000)) << "xclip is missing";
    test::processUntil([&] { return p.state() == QProcess::NotRunning; }, std::chrono::seconds(10));
    return QString::fromUtf8(p.readAllStandardOutput());
}

TEST(SecretClipboard, ConcealedAndClearedAfter120Seconds) {
    auto time = std::make_shared<test::FakeTime>();
    SystemTokenClipboard clipboard(time);
    ASSERT_TRUE(clipboard.copy(kSecret));
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(mime->text(), kSecret);
    EXPECT_EQ(mime->data(QString::fromLatin1(kPasswordHintMime)), QByteArrayLiteral("secret"));
    if (QGuiApplication::clipboard()->supportsSelection()) {
        EXPECT_NE(QGuiApplication::clipboard()->text(QClipboard::Selection), kSecret);
    }
    if (onX11()) {
        const QString targets = xclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o"),
                                       QStringLiteral("-t"), QStringLiteral("TARGETS")});
        EXPECT_TRUE(targets.contains(QLatin1String("x-kde-passwordManagerHint"))) << targets.toStdString();
        EXPECT_EQ(xclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}), kSecret);
        EXPECT_NE(xclip({QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-o")}), kSecret)
            << "never in the selection";
    }
    time->advance(std::chrono::seconds(119));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), kSecret);
    time->advance(std::chrono::seconds(1));
    EXPECT_NE(QGuiApplication::clipboard()->text(), kSecret);
    if (onX11()) {
        EXPECT_NE(xclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}), kSecret);
    }
}

TEST(SecretClipboard, WhatSomebodyElseCopiedStays) {
    auto time = std::make_shared<test::FakeTime>();
    SystemTokenClipboard clipboard(time);
    ASSERT_TRUE(clipboard.copy(kSecret));
    QGuiApplication::clipboard()->setText(QStringLiteral("copied later here"));
    time->advance(std::chrono::seconds(120));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("copied later here"));

    if (!onX11()) return;
    ASSERT_TRUE(clipboard.copy(kSecret));
    // Another program takes the clipboard (xclip stays behind to serve it).
    QProcess other;
    other.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")});
    ASSERT_TRUE(other.waitForStarted(5000));
    other.write("theirs");
    other.closeWriteChannel();
    ASSERT_TRUE(test::processUntil([&] { return !QGuiApplication::clipboard()->ownsClipboard(); }, std::chrono::seconds(10)));
    time->advance(std::chrono::seconds(120));
    EXPECT_EQ(xclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}), QStringLiteral("theirs"));
}

TEST(SecretClipboard, QuittingClearsItsOwnCopy) {
    auto time = std::make_shared<test::FakeTime>();
    {
        SystemTokenClipboard clipboard(time);
        ASSERT_TRUE(clipboard.copy(kSecret));
        clipboard.clearOwn();
        EXPECT_NE(QGuiApplication::clipboard()->text(), kSecret);
        ASSERT_TRUE(clipboard.copy(kSecret));
    }
    EXPECT_NE(QGuiApplication::clipboard()->text(), kSecret) << "gone with the app";
    EXPECT_EQ(time->pendingTimers(), 0);
}

}  // namespace
}  // namespace vantery::agents
