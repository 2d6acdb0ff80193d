// Every view the app shows over others, opened in turn over the signed-in shell as it runs: while
// it shows, nothing under it is live (no widget lies whole under a view and still takes keys,
// clicks or a reader's action) and the focus is inside it; when it goes, the focus is back where
// it was. A new covering view belongs in the table.
#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "tests/support/task_helpers.h"
#include "vantery/app/conversation_screens.h"
#include "vantery/app/signed_in_shell_fixture.h"
#include "vantery/core/widgets/covering_view.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/focus_order.h"
#include "vantery/core/widgets/menu_accessible.h"
#include "vantery/features/channels/presentation/conversation_details.h"
#include "vantery/features/conversations/presentation/conversations_screen.h"
#include "vantery/features/files/presentation/photo_viewer.h"
#include "vantery/features/gifs/presentation/gif_picker.h"
#include "vantery/features/projects/presentation/workflow_designer_screen.h"
#include "vantery/features/search/presentation/phone_search.h"
#include "vantery/features/work_item/presentation/item_overlay_host.h"
#include "vantery/features/work_views/presentation/calendar_tab.h"

namespace vantery::test {
namespace {

// What lies whole under a view and is still live, by name, for a failure to read.
QStringList liveNames(QWidget *window) {
    QStringList out;
    for (const QWidget *w : liveUnderCovers(window)) {
        QString over;
        bool after = false;
        for (QObject *o : w->parentWidget()->children()) {
            auto *s = qobject_cast<QWidget *>(o);
            if (o == w) after = true;
            else if (after && s && s->isVisible() && s->geometry().contains(w->geometry()) &&
                     !s->testAttribute(Qt::WA_TransparentForMouseEvents))
                over += QStringLiteral(" under %1 (%2)").arg(s->objectName(), QString::fromLatin1(s->metaObject()->className()));
        }
        out << QStringLiteral("%1 (%2)%3").arg(w->objectName(), QString::fromLatin1(w->metaObject()->className()), over);
    }
    return out;
}

struct CoveringViews : SignedInShell {
    void open() {
        openShell(QStringLiteral("owner"));
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(processUntil([&] { return app->currentScreen() && app->currentScreen()->isVisible(); }));
        installDialogChrome();
        settle();
    }
    // A control of the shell to start from: the first one Tab reaches in the current screen.
    QWidget *shellControl() const {
        QWidget *screen = app->currentScreen();
        for (QWidget *w = window->nextInFocusChain(); w && w != window.get(); w = w->nextInFocusChain())
            // Not a Back or a Hide list: a closing view never hands those the keys.
            if (screen->isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
                !w->focusProxy() && !handedNoKeys(w))
                return w;
        return nullptr;
    }
    QWidget *shownNamed(const QString &name) const {
        for (QWidget *w : window->findChildren<QWidget *>(name))
            if (w->isVisible()) return w;
        return nullptr;
    }
};

std::string focusName() {
    const QWidget *w = QApplication::focusWidget();
    return w ? (w->objectName() + QStringLiteral(" (") + QString::fromLatin1(w->metaObject()->className()) + QStringLiteral(")")).toStdString()
             : std::string("none");
}

bool inside(const QWidget *view, const QWidget *w) { return w && view && (w == view || view->isAncestorOf(w)); }

// A full-window page whose field takes the focus in the making, while the page is still hidden.
QWidget *earlyFocusedPage(QWidget *window, CoverKind kind) {
    auto *page = new QWidget(window);
    page->setObjectName(QStringLiteral("early-focused-page"));
    auto *column = new QVBoxLayout(page);
    auto *field = new QLineEdit(page);
    column->addWidget(new QPushButton(QStringLiteral("back"), page));
    column->addWidget(field);
    field->setFocus();
    EXPECT_TRUE(field->hasFocus() && !page->isVisible()) << "the field took no focus while hidden";
    page->setGeometry(window->rect());
    makeCover(page, CoverOptions{kind, {}, {}});
    page->raise();
    page->show();
    return page;
}

TEST_F(CoveringViews, EachViewOverTheShellHoldsTheFocusAndLeavesNothingLiveUnderIt) {
    open();
    ProviderContainer &c = *container;
    QWidget *screen = app->currentScreen();
    QWidget *win = window.get();
    // The picker's wait ends with its frame; the task is held until then.
    std::optional<QCoro::Task<std::optional<gifs::GifItem>>> picking;
    // Each opens its view (the widget that covers) and puts it away as a user does.
    const struct {
        const char *name;
        std::function<QWidget *()> open;
        std::function<void(QWidget *)> close;
    } views[] = {
        {"thread page",
         [&] { return pushThreadPage(c, screen, QStringLiteral("c-covered"), QStringLiteral("m-root"), true, {}); },
         [](QWidget *v) { v->deleteLater(); }},
        {"work item sheet",
         [&]() -> QWidget * {
             // Through the shell's own host, as an opener in a screen does.
             work::ItemOverlayHost *host = work::ItemOverlayHost::maybeOf(screen);
             if (!host) host = new work::ItemCardHost(c, screen, {});
             host->open(QStringLiteral("item-covered"), std::nullopt, std::nullopt, false);
             processUntil([&] { return shownNamed(QStringLiteral("item-overlay-scrim")) != nullptr; });
             return shownNamed(QStringLiteral("item-overlay-scrim"));
         },
         [](QWidget *v) {
             QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : v, Qt::Key_Escape);
         }},
        {"reorder pins", [&]() -> QWidget * { return conversations::openReorderPins(c, screen, false); },
         [](QWidget *v) { v->close(); }},
        {"pinned messages",
         [&]() -> QWidget * {
             conversations::Conversation conversation;
             conversation.id = QStringLiteral("c-covered");
             conversation.orgId = kOrgA;
             conversation.name = QStringLiteral("general");
             channels::pushPinnedMessages(c, screen, conversation);
             return win->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).last();
         },
         [](QWidget *v) { v->deleteLater(); }},
        {"phone search",
         [&]() -> QWidget * {
             openPhoneSearch(c, screen, {});
             return win->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).last();
         },
         [](QWidget *v) { v->deleteLater(); }},
        {"photo viewer",
         [&]() -> QWidget * {
             return files::showPhotoViewer(screen, &c, {MessagePhoto{QStringLiteral("f-covered"), {}}}, 0);
         },
         [](QWidget *v) { QTest::keyClick(v, Qt::Key_Escape); }},
        {"workflow designer",
         [&]() -> QWidget * {
             return projects::openWorkflowDesigner(screen, c, QStringLiteral("c-covered"), QStringLiteral("p-covered"),
                                                   QStringLiteral("w-covered"));
         },
         [](QWidget *v) { v->close(); }},
        {"calendar day sheet",
         [&]() -> QWidget * {
             auto *list = new work_views::CalendarDayList(screen, QDate(2027, 1, 2), {}, QStringLiteral("ENG"), std::nullopt, true);
             auto *sheet = new work_views::CalendarSheet(win, list, 0.5, 0.25, 0.9);
             sheet->show();
             return sheet;
         },
         [](QWidget *v) { QTest::keyClick(v, Qt::Key_Escape); }},
        {"gif picker",
         [&]() -> QWidget * {
             picking.emplace(gifs::showGifPickerAt(QPointer<QWidget>(screen), std::nullopt, &c));
             return win->findChild<QWidget *>(QStringLiteral("gif-sheet-scrim"), Qt::FindDirectChildrenOnly);
         },
         [](QWidget *v) { QTest::keyClick(v, Qt::Key_Escape); }},
        // Its field takes the focus as it is made, before it covers anything: the cover still
        // learns where the focus came from. Modal and put away by deletion, and hiding and put
        // away by hiding.
        {"page focused before it shows", [&]() -> QWidget * { return earlyFocusedPage(win, CoverKind::modal); },
         [](QWidget *v) { v->deleteLater(); }},
        {"page focused before it hides the shell",
         [&]() -> QWidget * { return earlyFocusedPage(win, CoverKind::hides); }, [](QWidget *v) { v->hide(); }},
    };
    // Wide, and narrow enough for the shell's phone layout.
    for (const int width : {1200, 560}) {
      SCOPED_TRACE(width);
      window->resize(width, 800);
      ASSERT_TRUE(processUntil([&] { return window->width() == width; }));
      settle();
      ASSERT_EQ(liveNames(win), QStringList{}) << "the shell alone";
      for (const auto &view : views) {
        SCOPED_TRACE(view.name);
        QWidget *before = shellControl();
        ASSERT_NE(before, nullptr);
        before->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(processUntil([&] { return before->hasFocus(); }));
        QPointer<QWidget> shown = view.open();
        ASSERT_TRUE(shown);
        ASSERT_TRUE(processUntil([&] { return shown->isVisible(); }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(isCover(shown)) << "made by hand";
        EXPECT_EQ(liveNames(win), QStringList{});
        EXPECT_TRUE(inside(shown, QApplication::focusWidget())) << "the focus stayed behind: " << focusName();
        EXPECT_FALSE(before->isVisible() && before->isEnabled()) << "the control under it is still live";

        view.close(shown);
        ASSERT_TRUE(processUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !shown || !shown->isVisible();
        }));
        EXPECT_TRUE(before->isVisible() && before->isEnabled());
        processUntil([&] { return before->hasFocus(); }, std::chrono::milliseconds(2000));
        EXPECT_EQ(QApplication::focusWidget(), before)
            << "the focus did not come back: " << focusName() << " for " << before->objectName().toStdString();
      }
    }
}

// A work item's sheet opened from a control of another screen (Pages), and the rail's Channels
// pressed behind it, by the pointer and by a reader: the sheet goes and the keys go where the
// user looks, never to a control that hides the list nor back under a sheet no longer shown.
TEST_F(CoveringViews, TheRailPressedBehindASheetLeavesTheKeysWhereTheUserLooks) {
    open();
    auto *pages = window->findChild<QAbstractButton *>(QStringLiteral("sidebar-pages"));
    auto *channels = window->findChild<QAbstractButton *>(QStringLiteral("sidebar-channels"));
    ASSERT_TRUE(pages && channels);
    for (const bool pointer : {true, false}) {
        SCOPED_TRACE(pointer ? "by the pointer" : "by a reader's press");
        QWidget *first = app->currentScreen();
        pages->click();
        ASSERT_TRUE(processUntil([&] { return app->currentScreen() != first && app->currentScreen()->isVisible(); }));
        QWidget *pagesScreen = app->currentScreen();
        settle();
        QWidget *opener = shellControl();
        ASSERT_TRUE(opener && pagesScreen->isAncestorOf(opener));
        opener->setFocus(Qt::OtherFocusReason);
        work::ItemOverlayHost *host = work::ItemOverlayHost::maybeOf(pagesScreen);
        if (!host) host = new work::ItemCardHost(*container, pagesScreen, {});
        host->open(QStringLiteral("item-covered"), std::nullopt, std::nullopt, false);
        ASSERT_TRUE(processUntil([&] { return shownNamed(QStringLiteral("item-overlay-scrim")) != nullptr; }));
        settle();
        ASSERT_TRUE(processUntil([&] { return !inside(pagesScreen, QApplication::focusWidget()); }));
        if (pointer) {
            QTest::mouseClick(channels, Qt::LeftButton);
        } else {
            channels->click();
        }
        ASSERT_TRUE(processUntil([&] { return app->currentScreen() != pagesScreen; }));
        QWidget *screen = app->currentScreen();
        settle();
        EXPECT_EQ(shownNamed(QStringLiteral("item-overlay-scrim")), nullptr) << "the sheet still covers the screen";
        QWidget *focus = QApplication::focusWidget();
        ASSERT_TRUE(focus && focus->isVisible()) << "the keys on nothing shown: " << focusName();
        // The pressed rail button keeps them, as with no sheet; a reader's press moves no focus,
        // and the screen shown takes them.
        if (pointer) {
            EXPECT_EQ(focus, channels) << focusName();
        } else {
            EXPECT_TRUE(inside(screen, focus)) << focusName();
        }
        EXPECT_FALSE(handedNoKeys(focus)) << focusName();
    }
}

// A dialog is a window of its own: the dim layer drawn behind it only draws, the window's
// modality keeps the keys and clicks, and the reader is refused behind it; closing it gives the
// focus back.
TEST_F(CoveringViews, AModalDialogOverTheShellTakesTheFocusAndGivesItBack) {
    open();
    QWidget *before = shellControl();
    ASSERT_NE(before, nullptr);
    before->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(processUntil([&] { return before->hasFocus(); }));
    auto *dialog = new QDialog(window.get());
    auto *field = new QLineEdit(dialog);
    dialog->open();
    ASSERT_TRUE(processUntil([&] { return dialog->isVisible() && dialogDimLayerOf(window.get()); }));
    QApplication::setActiveWindow(dialog);
    ASSERT_TRUE(processUntil([&] { return field->hasFocus(); }));
    EXPECT_EQ(liveNames(window.get()), QStringList{});
    EXPECT_FALSE(readerMayAct(before));
    dialog->reject();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(processUntil([&] { return before->hasFocus(); }));
    EXPECT_TRUE(readerMayAct(before));
    delete dialog;
}

}  // namespace
}  // namespace vantery::test
