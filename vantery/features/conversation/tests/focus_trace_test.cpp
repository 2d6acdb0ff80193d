#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtTest/QTest>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLineEdit>

#include "tests/support/task_helpers.h"
#include "vantery/features/conversation/presentation/focus_trace.h"

using namespace vantery;

namespace {

// A rail, the conversation with its field, and a side panel with a field of its own, as the
// conversation screen lays them out.
struct Screen {
    QBuffer out;  // outlives the window: its focus leaving as it closes is written too
    QWidget window;
    QWidget *rail = new QWidget(&window);
    QWidget *middle = new QWidget(&window);
    QLineEdit *field = new QLineEdit(middle);
    QWidget *panel = new QWidget(&window);
    QLineEdit *panelField = new QLineEdit(panel);

    explicit Screen(bool fixedField) {
        auto *row = new QHBoxLayout(&window);
        rail->setFixedWidth(100);
        panel->setFixedWidth(200);
        (new QVBoxLayout(panel))->addWidget(panelField);
        auto *column = new QVBoxLayout(middle);
        column->addWidget(field, 0, fixedField ? Qt::AlignLeft : Qt::Alignment());
        if (fixedField) field->setFixedWidth(150);
        field->setObjectName(QStringLiteral("composer"));
        row->addWidget(rail);
        row->addWidget(middle, 1);
        row->addWidget(panel);
        window.resize(800, 300);
        out.open(QIODevice::ReadWrite);
        new FocusTrace(&out, &window);
        window.show();
        window.activateWindow();
    }

    // The field's rectangle on the screen as the trace writes it.
    std::string rectNow() const {
        const QPoint at = field->mapToGlobal(QPoint(0, 0));
        return QJsonDocument(QJsonArray{at.x(), at.y(), field->width(), field->height()})
            .toJson(QJsonDocument::Compact)
            .toStdString();
    }

    // The newest focus line: its object name and rectangle.
    std::pair<std::string, std::string> newest() const {
        const QList<QByteArray> parts = out.data().trimmed().split('\n').last().split(' ');
        if (parts.size() != 5 || parts[1] != "focus") return {};
        return {parts[2].toStdString(), parts[4].toStdString()};
    }
};

}  // namespace

// The field takes the focus while what is around it is still to be laid out: the newest line
// says where it is once it is, whether the field itself changes or only a widget it sits in.
TEST(FocusTrace, TheNewestLineFollowsTheFocusedFieldThroughTheLayoutAfter) {
    struct Case {
        const char *what;
        bool fixedField;  // a field that keeps its size and place in its parent gets no event
        std::function<void(Screen &)> change;
    };
    const std::vector<Case> cases = {
        {"the side panel closes", false, [](Screen &s) { s.panel->hide(); }},
        {"the rail closes", true, [](Screen &s) { s.rail->hide(); }},
        {"both close", false, [](Screen &s) { s.rail->hide(); s.panel->hide(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Screen s(c.fixedField);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&s.window));
        s.panelField->setFocus();
        ASSERT_TRUE(test::processUntil([&] { return s.panelField->hasFocus(); }));
        const std::string before = s.rectNow();

        c.change(s);
        s.field->setFocus();
        ASSERT_EQ(s.newest(), std::make_pair(std::string("composer"), before));  // not laid out yet
        ASSERT_TRUE(test::processUntil([&] { return s.rectNow() != before; }));
        EXPECT_EQ(s.newest(), std::make_pair(std::string("composer"), s.rectNow()));
    }
}

// A composer is traced before its screen is put in the window: the widgets it is put in later
// are watched too, and a rail closing beside them moves it on the screen, though neither it nor
// its screen moves in its parent.
TEST(ScreenGeometryWatch, FollowsTheParentsTheWidgetIsPutInAfter) {
    QWidget window;
    auto *row = new QHBoxLayout(&window);
    auto *rail = new QWidget(&window);
    rail->setFixedWidth(100);
    auto *area = new QWidget(&window);
    auto *areaColumn = new QVBoxLayout(area);
    row->addWidget(rail);
    row->addWidget(area, 1);
    window.resize(600, 200);
    window.show();

    auto screen = std::make_unique<QWidget>();
    screen->setFixedWidth(200);
    auto *field = new QLineEdit(screen.get());
    (new QVBoxLayout(screen.get()))->addWidget(field);
    int moves = 0;
    ScreenGeometryWatch watch([&] { ++moves; }, nullptr);
    watch.watch(field);
    areaColumn->addWidget(screen.release(), 0, Qt::AlignLeft);
    ASSERT_TRUE(test::processUntil([&] { return field->isVisible() && field->mapToGlobal(QPoint()).x() >= 100; }));

    const int x = field->mapToGlobal(QPoint()).x();
    moves = 0;
    rail->hide();
    ASSERT_TRUE(test::processUntil([&] { return field->mapToGlobal(QPoint()).x() != x; }));
    EXPECT_GT(moves, 0);
}
