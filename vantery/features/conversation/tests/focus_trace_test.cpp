#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtTest/QTest>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTableWidget>

#include "tests/support/task_helpers.h"
#include "vantery/core/edits/field_marks.h"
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

namespace {

// The trace's lines of one kind ("unnamed", "unkept"): each one's object path.
QStringList tracedPaths(const QBuffer &out, const char *kind = "unnamed") {
    QStringList paths;
    for (const QByteArray &line : out.data().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 3 || parts[1] != kind) continue;
        paths.append(QJsonDocument::fromJson(line.mid(parts[0].size() + parts[1].size() + 2))
                         .object()
                         .value(QStringLiteral("path"))
                         .toString());
    }
    return paths;
}

// A window called "window" whose widgets stand in one column, each put in under its name.
struct Column {
    QBuffer out;
    QWidget window;
    QVBoxLayout *column = new QVBoxLayout(&window);
    Column() {
        out.open(QIODevice::ReadWrite);
        window.setObjectName(QStringLiteral("window"));
    }
    QWidget *add(QWidget *w, const char *name) {
        w->setObjectName(QString::fromLatin1(name));
        column->addWidget(w);
        return w;
    }
};

}  // namespace

// A control a person can reach with no name is written once; a hidden or disabled one, a label,
// a blank cell and a named one are not.
TEST(UnnamedControlsTrace, WritesEachReachableControlWithNoNameOnce) {
    Column c;
    QBuffer &out = c.out;
    QWidget &window = c.window;
    const auto add = [&c](QWidget *w, const char *name) { return c.add(w, name); };
    add(new QPushButton(QStringLiteral("Send")), "named");
    add(new QPushButton, "bare-button");
    QWidget *field = add(new QLineEdit, "bare-field");
    add(new QPushButton, "hidden")->hide();
    add(new QPushButton, "disabled")->setEnabled(false);
    add(new QLabel, "label");
    // A blank value in a table reads as blank under its column's header.
    auto *table = new QTableWidget(1, 2);
    table->setAccessibleName(QStringLiteral("Items"));
    table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("Title")));
    table->setItem(0, 1, new QTableWidgetItem(QString()));
    add(table, "table");
    QWidget *later = add(new QPushButton, "shown-later");
    later->hide();
    new UnnamedControlsTrace(&out, &window);
    window.show();
    ASSERT_TRUE(test::processUntil([&] { return tracedPaths(out).size() >= 2; }));
    // Looked at again after the focus moves: only what is new is written.
    later->show();
    field->setFocus();
    ASSERT_TRUE(test::processUntil([&] { return tracedPaths(out).size() >= 3; }));
    QStringList paths = tracedPaths(out);
    paths.sort();
    EXPECT_EQ(paths, (QStringList{QStringLiteral("window/bare-button"), QStringLiteral("window/bare-field"),
                                  QStringLiteral("window/shown-later")}));
}

// A field holding typed text is written once when nothing keeps it. Not: one in a form kept whole,
// one its own keep marks, a search box that says it need not be kept, a spin box's own line, a file
// dialog's own name line (a path), one whose text was set and never typed into, one typed into and emptied, a hidden one. Written: the
// field of a dialog opened on the window, outside the kept form beside it (the static check takes
// it for kept by the form's class), and one that claims a keep that does not hold it.
TEST(UnkeptFieldsTrace, WritesEachFieldHoldingTypedTextNothingKeepsOnce) {
    Column c;
    QBuffer &out = c.out;
    QWidget &window = c.window;
    const auto add = [&c](QWidget *w, const char *name) { return c.add(w, name); };
    QWidget *form = add(new QWidget, "form");
    auto *inForm = new QLineEdit(form);
    (new QVBoxLayout(form))->addWidget(inForm);
    markTypedFieldKept(form);
    QWidget *editor = add(new QPlainTextEdit, "editor");
    markTypedFieldKept(editor);
    QWidget *search = add(new QLineEdit, "search");
    fieldNeedNotKeep(search, "a search box: what it looks for is typed again");
    QWidget *spin = add(new QSpinBox, "spin");
    auto *set = static_cast<QLineEdit *>(add(new QLineEdit, "set"));
    QWidget *emptied = add(new QLineEdit, "emptied");
    QWidget *hidden = add(new QLineEdit, "hidden");
    QWidget *claims = add(new QLineEdit, "claims");
    fieldNeedNotKeep(claims, "kept by the form above");
    QDialog dialog(&window);
    dialog.setObjectName(QStringLiteral("dialog"));
    auto *outside = new QLineEdit(&dialog);
    outside->setObjectName(QStringLiteral("outside"));
    (new QVBoxLayout(&dialog))->addWidget(outside);
    QFileDialog files(&window);
    files.setObjectName(QStringLiteral("files"));
    files.setOption(QFileDialog::DontUseNativeDialog, true);
    window.show();
    dialog.show();
    files.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&files));
    auto *fileName = files.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(fileName, nullptr);

    for (QWidget *field : {static_cast<QWidget *>(inForm), editor, search, spin, emptied, hidden, claims,
                           static_cast<QWidget *>(outside), static_cast<QWidget *>(fileName)})
        QTest::keyClicks(field, QStringLiteral("words"));
    for (int i = 0; i < 5; ++i) QTest::keyClick(emptied, Qt::Key_Backspace);
    set->setText(QStringLiteral("from the service"));
    hidden->hide();
    UnkeptFieldsTrace trace(&out, nullptr);
    trace.walk();
    QTest::keyClicks(outside, QStringLiteral(" more"));
    trace.walk();
    QStringList paths = tracedPaths(out, "unkept");
    paths.sort();
    EXPECT_EQ(paths, (QStringList{QStringLiteral("dialog/outside"), QStringLiteral("window/claims")}));
    EXPECT_TRUE(out.data().contains(R"("class":"QLineEdit","path":"dialog/outside","window":"dialog")"));
}
