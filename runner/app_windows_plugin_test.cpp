#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QRegularExpression>
#include <QtCore/QVariantMap>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QWidget>

#include "runner/app_windows_plugin.h"
#include "tests/support/task_helpers.h"

namespace vantery {
namespace {

const QString kChannel = QString::fromLatin1(AppWindowsPlugin::kChannel);
const QString kRunner = QString::fromLatin1(AppWindowsPlugin::kRunnerChannel);

bool processUntil(const std::function<bool()> &done, int ms = 5000,
                  std::source_location where = std::source_location::current()) {
    return vantery::test::processUntil(done, std::chrono::milliseconds(ms), where);
}

ChannelReply call(const QString &channel, const QString &method, const QVariant &args = {}) {
    std::optional<ChannelReply> reply;
    PlatformChannels::instance().invoke(channel, method, args, [&](ChannelReply r) { reply = std::move(r); });
    EXPECT_TRUE(processUntil([&] { return reply.has_value(); }));
    return reply.value_or(ChannelReply::error(QStringLiteral("no answer")));
}

// The plugin lives as long as the process: its clock is this one.
qint64 now = 1000;

QVariantMap view(qint64 id, QVariantMap more = {}) {
    more.insert(QStringLiteral("viewId"), id);
    return more;
}

class ClosingWindow final : public QWidget {
public:
    int closes = 0;
    bool byUser = false;

protected:
    void closeEvent(QCloseEvent *event) override {
        ++closes;
        byUser = property("vanteryUserClose").toBool();
        event->ignore();
    }
};

class AppWindowsPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        plugin = AppWindowsPlugin::registerChannels([] { return now; });
        PlatformChannels::instance().setAppHandler(
            kChannel, [this](const QString &method, const QVariant &args, ChannelResultCallback reply) {
                const QVariantMap map = args.toMap();
                events << (method == QLatin1String("onWindowEvent")
                               ? QString::number(map.value("viewId").toLongLong()) + " " + map.value("event").toString()
                               : method);
                reply(ChannelReply::success());
            });
        window.setProperty("vanteryViewId", 7);
        window.resize(400, 300);
    }
    void TearDown() override { PlatformChannels::instance().setAppHandler(kChannel, nullptr); }

    AppWindowsPlugin *plugin = nullptr;
    ClosingWindow window;
    QStringList events;
};

TEST_F(AppWindowsPluginTest, LaunchBadArgumentsAndUnknownMethods) {
    EXPECT_EQ(call(kChannel, "launch").result.toMap(), (QVariantMap{{"mode", "single"}, {"startHidden", false}}));
    EXPECT_EQ(call(kChannel, "attachImplicitView").result, QVariant(false));

    for (const QString method : {"show", "hide", "state", "observe", "rename", "windowNumber"}) {
        for (const QVariant &args : {QVariant(), QVariant(QVariantMap{{"viewId", "7"}})}) {
            const ChannelReply r = call(kChannel, method, args);
            EXPECT_EQ(r.errorCode, "bad_args") << method.toStdString();
            EXPECT_EQ(r.errorMessage, "expected viewId");
        }
    }
    EXPECT_EQ(call(kChannel, "rename", view(7)).kind, ChannelReply::Kind::NotImplemented);
    // A view without a window is no error.
    EXPECT_EQ(call(kChannel, "show", view(99)).result, QVariant(false));
    EXPECT_FALSE(call(kChannel, "state", view(99)).result.isValid());
    EXPECT_FALSE(call(kChannel, "windowNumber", view(99)).result.isValid());
    EXPECT_EQ(call(kChannel, "autosaveFrame", view(7)).result, QVariant(false)) << "a frame needs its name";
    EXPECT_EQ(call(kChannel, "setTitleBarHidden", view(7)).result, QVariant(false));

    EXPECT_TRUE(call(kChannel, "setBadge", QVariantMap{{"label", "3"}}).ok());
    EXPECT_EQ(plugin->badge(), "3");
    call(kChannel, "setBadge", QVariantMap{{"label", ""}});
    EXPECT_EQ(plugin->badge(), "");
    call(kChannel, "setBadge", QVariantMap{{"label", "3"}});
    call(kChannel, "setBadge", QVariantMap{});
    EXPECT_EQ(plugin->badge(), "") << "no label clears it";
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(AppWindowsPluginTest, ShowHideStateAndObservedEventsOnce) {
    EXPECT_EQ(call(kChannel, "observe", view(7)).result, QVariant(true));
    EXPECT_EQ(call(kChannel, "observe", view(7)).result, QVariant(true));
    EXPECT_EQ(call(kChannel, "show", view(7, {{"activate", false}})).result, QVariant(true));
    EXPECT_TRUE(window.isVisible());
    const QVariantMap state = call(kChannel, "state", view(7)).result.toMap();
    EXPECT_EQ(state.keys(), (QStringList{"fullScreen", "key", "minimized", "visible", "zoomed"}));
    EXPECT_EQ(state.value("visible"), QVariant(true));
    EXPECT_EQ(call(kChannel, "hide", view(7)).result, QVariant(true));
    QStringList shown;
    ASSERT_TRUE(processUntil([&] {
        shown = events.filter(QRegularExpression("^7 (show|hide)$"));
        return shown.size() >= 4;
    }));
    // One observation: each change once from it, and once more from the call itself.
    EXPECT_EQ(shown, (QStringList{"7 show", "7 show", "7 hide", "7 hide"}));
    EXPECT_TRUE(call(kChannel, "windowNumber", view(7)).result.isValid());

    // A window that goes is observed no more; a new one with the id must be observed again.
    auto *other = new QWidget;
    other->setProperty("vanteryViewId", 8);
    call(kChannel, "observe", view(8));
    EXPECT_TRUE(plugin->isObserving(8));
    delete other;
    EXPECT_FALSE(plugin->isObserving(8));
}

TEST_F(AppWindowsPluginTest, AWindowKeptHiddenAtStartIsTakenBackUntilShownOrThirtySeconds) {
    EXPECT_EQ(call(kChannel, "startHidden", view(7)).result, QVariant(true));
    EXPECT_EQ(window.windowOpacity(), 0.0);
    window.show();  // the window's own first showing
    ASSERT_TRUE(processUntil([&] { return !window.isVisible(); }));
    EXPECT_FALSE(plugin->isHidingAtStart(7));
    EXPECT_EQ(window.windowOpacity(), 1.0);
    ASSERT_TRUE(processUntil([&] { return events.contains("7 hide"); }));

    // Never shown: after 30 s it ends, the window still out, and no event.
    events.clear();
    call(kChannel, "startHidden", view(7));
    const ChannelReply hidden = call(kChannel, "state", view(7));
    EXPECT_EQ(hidden.result.toMap().value("visible"), QVariant(false));
    now += 30000;
    processUntil([] { return false; }, 60);
    EXPECT_TRUE(plugin->isHidingAtStart(7)) << "30 s exactly is not past the limit";
    now += 1;
    ASSERT_TRUE(processUntil([&] { return !plugin->isHidingAtStart(7); }));
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.windowOpacity(), 1.0);
    EXPECT_FALSE(window.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(events.isEmpty());

    // "show" ends the hiding at once.
    call(kChannel, "startHidden", view(7));
    EXPECT_EQ(call(kChannel, "show", view(7)).result, QVariant(true));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowOpacity(), 1.0);
    EXPECT_FALSE(plugin->isHidingAtStart(7));
    ASSERT_TRUE(processUntil([&] { return events.contains("7 show"); }));
}

TEST_F(AppWindowsPluginTest, CloseMinimiseAndTheRunnerChannel) {
    EXPECT_EQ(call(kChannel, "performClose", view(7)).result, QVariant(true));
    EXPECT_EQ(window.closes, 1);
    EXPECT_TRUE(window.byUser) << "the window takes it as a click on its close button";

    EXPECT_EQ(call(kRunner, "setMinimumSize", view(7, {{"width", 480}, {"height", 400}})).result, QVariant(true));
    EXPECT_EQ(window.minimumSize(), QSize(480, 400));
    EXPECT_EQ(call(kRunner, "setMinimumSize", view(7)).errorCode, "bad_args");
    EXPECT_EQ(call(kRunner, "raise", view(7)).result, QVariant(true));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(call(kRunner, "raise", view(70)).result, QVariant(false));
    EXPECT_EQ(call(kRunner, "raise").errorCode, "bad_args");
    EXPECT_EQ(call(kRunner, "other", view(7)).kind, ChannelReply::Kind::NotImplemented);
    EXPECT_EQ(call(kChannel, "minimize", view(7)).result, QVariant(true));
}

TEST_F(AppWindowsPluginTest, AFramesSizeIsKeptUnderItsNameAndComesBackNextTime) {
    const QString name = QStringLiteral("frame ") + QString::number(QDateTime::currentMSecsSinceEpoch());
    EXPECT_EQ(call(kChannel, "autosaveFrame", view(7, {{"name", name}})).result, QVariant(true));
    EXPECT_EQ(window.size(), QSize(400, 300)) << "nothing saved: the window keeps its size";
    window.show();
    window.resize(640, 480);

    QWidget next;
    next.setProperty("vanteryViewId", 9);
    next.resize(100, 100);
    EXPECT_EQ(call(kChannel, "autosaveFrame", view(9, {{"name", name}, {"width", "wide"}})).result, QVariant(true));
    EXPECT_EQ(next.size(), QSize(640, 480));

    // The place comes back too, and a maximised window comes back maximised.
    window.move(120, 70);
    QWidget placed;
    placed.setProperty("vanteryViewId", 11);
    EXPECT_EQ(call(kChannel, "autosaveFrame", view(11, {{"name", name}})).result, QVariant(true));
    EXPECT_EQ(placed.geometry().topLeft(), window.geometry().topLeft()) << "where its inside was";
    EXPECT_EQ(placed.size(), QSize(640, 480));
    window.showMaximized();
    QWidget maximised;
    maximised.setProperty("vanteryViewId", 12);
    EXPECT_EQ(call(kChannel, "autosaveFrame", view(12, {{"name", name}})).result, QVariant(true));
    EXPECT_TRUE(maximised.windowState() & Qt::WindowMaximized);
}

TEST(AppWindowsFrames, TheInitialFrameIsNinetyPercentCappedAndCentred) {
    struct Case {
        std::optional<QRect> screen;
        QRect expected;
    } cases[] = {
        {QRect(0, 0, 1440, 875), QRect(80, 44, 1280, 788)},
        {QRect(0, 0, 1920, 1050), QRect(320, 125, 1280, 800)},
        {std::nullopt, QRect(64, 40, 1152, 720)},
        {QRect(100, 25, 1000, 700), QRect(150, 60, 900, 630)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AppWindowsPlugin::initialFrame(1280, 800, c.screen), c.expected);
    }
}

}  // namespace
}  // namespace vantery
