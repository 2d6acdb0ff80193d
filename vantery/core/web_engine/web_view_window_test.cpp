// A main window and the first web view shown in it, with the engine composing through OpenGL
// (Xvfb's software one stands in for a graphics card).
#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtGui/QWindow>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/media/web_engine_sandbox.h"
#include "vantery/core/web_engine/web_engine_library.h"
#include "tests/support/task_helpers.h"

using namespace std::chrono_literals;

namespace vantery {
namespace {

struct Shown {
    WId before = 0;
    WId after = 0;
    QSurface::SurfaceType surface = QSurface::RasterSurface;
    bool loaded = false;
};

// A window made with `graphics`, shown, then given a web view with a page.
Shown showPageIn(WebViewGraphics graphics) {
    QMainWindow window;
    auto *central = new QWidget;
    auto *layout = new QVBoxLayout(central);
    window.setCentralWidget(central);
    window.resize(640, 480);
    prepareWindowForWebViews(&window, graphics);
    window.show();
    Shown shown;
    EXPECT_TRUE(test::processUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 30s));
    shown.before = window.winId();
    auto *view = new QWebEngineView;
    QObject::connect(view, &QWebEngineView::loadFinished, view, [&shown](bool ok) { shown.loaded = ok; });
    view->setHtml(QStringLiteral("<h1>A page</h1>"));
    layout->addWidget(view);
    EXPECT_TRUE(test::processUntil([&] { return shown.loaded; }, 60s));
    shown.after = window.winId();
    shown.surface = window.windowHandle()->surfaceType();
    return shown;
}

TEST(WebViewWindow, AWindowReadiedForComposedViewsKeepsItsNativeWindow) {
    QElapsedTimer made;
    made.start();
    const Shown readied = showPageIn(WebViewGraphics::Composed);
    EXPECT_EQ(readied.after, readied.before) << "the readied window was made anew for its first web view";
    EXPECT_EQ(readied.surface, QSurface::OpenGLSurface);
    // The fault it mends: a window made as usual is created anew once a composed view comes.
    const Shown plain = showPageIn(WebViewGraphics::Images);
    EXPECT_NE(plain.after, plain.before) << "the toolkit no longer makes the window anew: the readying is not needed";
    std::printf("readied window and its first page: %lld ms\n", static_cast<long long>(made.elapsed()));
}

}  // namespace
}  // namespace vantery

int main(int argc, char **argv) {
    vantery::prepareWebEngineSandbox();
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
