// Views that cover others: what they cover is out of reach while they show (hidden, or disabled
// under a modal sheet), the focus is inside them and comes back when they go; a reader's action
// reaches nothing behind a modal dialog; a view drawn over another by hand is found.
#include "vantery/core/widgets/covering_view.h"

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/widgets/menu_accessible.h"

namespace vantery {
namespace {

struct CoverScreen {
    QWidget window;
    QWidget *page = new QWidget(&window);
    QLineEdit *channelField = new QLineEdit(page);
    QPushButton *row = new QPushButton(QStringLiteral("row"), page);
    QPushButton *ownDisabled = new QPushButton(QStringLiteral("off"), page);

    CoverScreen() {
        installButtonAccessibility();
        auto *column = new QVBoxLayout(page);
        column->addWidget(channelField);
        column->addWidget(row);
        column->addWidget(ownDisabled);
        ownDisabled->setEnabled(false);
        window.resize(400, 300);
        page->setGeometry(window.rect());
        window.show();
        QApplication::setActiveWindow(&window);
        // The first window of a run is active only once the platform says so; focus given
        // before that lands nowhere.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        channelField->setFocus();
        QCoreApplication::processEvents();
    }
};

void pressByReader(QWidget *w) {
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->actionInterface(), nullptr);
    node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCoreApplication::processEvents();
}

TEST(CoveringView, APageHidesWhatItCoversTakesTheTypingAndGivesTheFocusBack) {
    CoverScreen s;
    ASSERT_TRUE(s.channelField->hasFocus());
    auto *thread = new QWidget(&s.window);
    thread->hide();
    auto *back = new QPushButton(QStringLiteral("back"), thread);
    auto *threadField = new QLineEdit(thread);
    auto *column = new QVBoxLayout(thread);
    column->addWidget(back);
    column->addWidget(threadField);
    thread->setGeometry(s.window.rect());
    CoverOptions options;
    options.focus = [threadField]() -> QWidget * { return threadField; };
    makeCover(thread, options);
    EXPECT_TRUE(isCover(thread));

    thread->show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(s.page->isVisible()) << "what the page covers still shows";
    EXPECT_TRUE(threadField->hasFocus());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("zzq"));
    EXPECT_EQ(threadField->text(), QStringLiteral("zzq"));
    EXPECT_TRUE(s.channelField->text().isEmpty());
    EXPECT_TRUE(liveUnderCovers(&s.window).isEmpty());

    thread->hide();
    QCoreApplication::processEvents();
    EXPECT_TRUE(s.page->isVisible());
    EXPECT_TRUE(s.channelField->hasFocus());

    // Shown again and let go by deleteLater while in sight (a back action): the same.
    thread->show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(threadField->hasFocus());
    QPointer<QWidget> gone(thread);
    thread->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(gone);
    EXPECT_TRUE(s.page->isVisible());
    EXPECT_TRUE(s.channelField->hasFocus()) << "the focus was lost with the page";
}

TEST(CoveringView, AModalSheetDisablesWhatLiesUnderItForTheReaderToo) {
    CoverScreen s;
    int rowPresses = 0;
    QObject::connect(s.row, &QPushButton::clicked, [&] { ++rowPresses; });
    auto *scrim = new QWidget(&s.window);
    scrim->hide();
    scrim->setGeometry(s.window.rect());
    auto *card = new QWidget(scrim);
    card->setFocusPolicy(Qt::StrongFocus);
    card->setGeometry(50, 50, 200, 150);
    auto *assignee = new QPushButton(QStringLiteral("Assignee"), card);
    CoverOptions options;
    options.kind = CoverKind::modal;
    options.focus = [card]() -> QWidget * { return card; };
    makeCover(scrim, options);
    scrim->show();
    scrim->raise();
    QCoreApplication::processEvents();

    EXPECT_TRUE(s.row->isVisible());  // in sight, dimmed
    EXPECT_FALSE(s.row->isEnabled());
    EXPECT_TRUE(card->hasFocus());
    EXPECT_FALSE(readerMayAct(s.row));
    EXPECT_TRUE(readerMayAct(assignee));
    pressByReader(s.row);
    EXPECT_EQ(rowPresses, 0) << "a reader's press reached a row behind the sheet";
    EXPECT_TRUE(liveUnderCovers(&s.window).isEmpty());

    scrim->hide();
    QCoreApplication::processEvents();
    EXPECT_TRUE(s.row->isEnabled());
    EXPECT_FALSE(s.ownDisabled->isEnabled()) << "a control its owner disabled came back enabled";
    EXPECT_TRUE(s.channelField->hasFocus());
}

// Covers open over one another and need not close in turn: the one that goes first gives back
// nothing another still covers, and the last one gives it all back.
TEST(CoveringView, WhatTwoCoversHoldComesBackOnlyWhenBothHaveGone) {
    for (const CoverKind kind : {CoverKind::hides, CoverKind::modal}) {
        SCOPED_TRACE(kind == CoverKind::hides ? "hides" : "modal");
        CoverScreen s;
        const auto out = [&] { return kind == CoverKind::hides ? !s.page->isVisible() : !s.row->isEnabled(); };
        QList<QWidget *> covers;
        for (int i = 0; i < 2; ++i) {
            auto *cover = new QWidget(&s.window);
            cover->hide();
            new QPushButton(QStringLiteral("inside"), cover);
            cover->setGeometry(s.window.rect());
            CoverOptions options;
            options.kind = kind;
            options.covered = [page = s.page]() { return QList<QWidget *>{page}; };
            makeCover(cover, options);
            covers << cover;
        }
        covers[0]->show();
        covers[1]->show();
        covers[1]->raise();
        QCoreApplication::processEvents();
        ASSERT_TRUE(out());
        covers[0]->hide();  // the one under goes first
        QCoreApplication::processEvents();
        EXPECT_TRUE(out()) << "the page came back while a cover still holds it";
        covers[1]->hide();
        QCoreApplication::processEvents();
        EXPECT_FALSE(out());
        EXPECT_TRUE(s.page->isVisible());
        EXPECT_TRUE(s.row->isEnabled());
        EXPECT_FALSE(s.ownDisabled->isEnabled()) << "a control its owner disabled came back enabled";
    }
}

TEST(CoveringView, AViewDrawnOverAnotherByHandIsFound) {
    CoverScreen s;
    auto *over = new QWidget(&s.window);
    over->setGeometry(s.window.rect());
    over->show();
    over->raise();
    QCoreApplication::processEvents();
    EXPECT_EQ(liveUnderCovers(&s.window), QList<QWidget *>{s.page});
    // A ring or a toast's area that lets the mouse through covers nothing.
    over->setAttribute(Qt::WA_TransparentForMouseEvents);
    EXPECT_TRUE(liveUnderCovers(&s.window).isEmpty());
    // Nor is a strip of paint under a handle drawn over it; a control under one is found.
    over->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    over->setGeometry(100, 0, 8, 300);
    auto *gap = new QWidget(&s.window);
    gap->setGeometry(103, 0, 1, 300);
    gap->setAttribute(Qt::WA_TransparentForMouseEvents);
    gap->show();
    over->raise();
    EXPECT_TRUE(liveUnderCovers(&s.window).isEmpty());
    gap->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    EXPECT_EQ(liveUnderCovers(&s.window), QList<QWidget *>{gap});
}

TEST(CoveringView, NoReaderActionReachesAWindowBehindItsModalDialog) {
    CoverScreen s;
    int rowPresses = 0;
    QObject::connect(s.row, &QPushButton::clicked, [&] { ++rowPresses; });
    auto *dialog = new QDialog(&s.window);
    auto *ok = new QPushButton(QStringLiteral("OK"), dialog);
    dialog->open();
    QCoreApplication::processEvents();
    EXPECT_FALSE(readerMayAct(s.row));
    EXPECT_TRUE(readerMayAct(ok));
    pressByReader(s.row);
    EXPECT_EQ(rowPresses, 0);
    dialog->close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(readerMayAct(s.row));
    delete dialog;
}

}  // namespace
}  // namespace vantery
