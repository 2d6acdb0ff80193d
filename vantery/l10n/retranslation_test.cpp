/*
 * Checks the translation of texts already on screen, first by calling retranslateWidgets on single
 * widgets and then through an L10nScope whose locale is changed under an open window. Expected
 * texts are read from the tables themselves, never spelled out, so a new wording in a table does
 * not break these tests. The tests that change the scope's locale take their strings from
 * AppLocalizations::of, which answers for the scope's present locale. A follower's work arrives
 * later than the change itself, so its test has to run the event loop before it looks.
 */
#include "vantery/l10n/retranslation.h"

#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

#include "vantery/core/l10n/app_language.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/app_localizations_lookup.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {
namespace {

// Pairs the language with the locale appLanguage::locale gives for it, so the two halves of a
// ResolvedLocale can't disagree in a test.
ResolvedLocale resolved(AppLanguage language) { return {language, appLanguage::locale(language)}; }

// Works without a scope: both tables are passed in by hand, so the matching is tested apart from
// locale changes.
TEST(Retranslation, ShownTextsOfTheTableBecomeTheSameKeysInTheNewLanguage) {
    const AppLocalizations en = lookupAppLocalizations(Locale(QStringLiteral("en")));
    const AppLocalizations es = lookupAppLocalizations(Locale(QStringLiteral("es"), QStringLiteral("419")));
    struct Case {
        QString shown;
        QString expected;
    };
    const Case cases[] = {
        {en.settingsSearchHint(), es.settingsSearchHint()},
        {en.homeNavChannels(), es.homeNavChannels()},
        // A message of text arguments keeps its arguments.
        {en.settingsLanguageFollowingDevice(QStringLiteral("English")),
         es.settingsLanguageFollowingDevice(QStringLiteral("English"))},
        // Names and typed text are nobody's key.
        {QStringLiteral("Ada Lovelace"), QStringLiteral("Ada Lovelace")},
        {QString(), QString()},
    };
    for (const Case &c : cases) {
        // The label is itself the root, so this also shows that the root's own text is translated
        // and not just those of its children. A new one for each case keeps an earlier result from
        // being matched again.
        QLabel label(c.shown);
        retranslateWidgets(&label, en, es);
        EXPECT_EQ(label.text(), c.expected) << c.shown.toStdString();
    }
    // And back again.
    QLabel label(es.settingsLanguageFollowingDevice(QStringLiteral("Español")));
    // The tables swap places: `from` must be the language now shown, or the Spanish sentence would
    // match nothing and stay. "Español" is an argument here and comes through unchanged.
    retranslateWidgets(&label, es, en);
    EXPECT_EQ(label.text(), en.settingsLanguageFollowingDevice(QStringLiteral("Español")));
}

TEST(Retranslation, ALocaleChangeReachesEveryTextOfOpenWindowsAtOnce) {
    QWidget window;
    L10nScope *scope = L10nScope::installForApplication(&window, resolved(AppLanguage::english));
    // Held by value, so it goes on giving the English texts after the scope has moved to Spanish;
    // the expectations below depend on that.
    const AppLocalizations en = AppLocalizations::of(&window);
    auto *label = new QLabel(en.homeNavChannels(), &window);
    auto *search = new QLineEdit(&window);
    search->setPlaceholderText(en.settingsSearchHint());
    search->setText(en.homeNavChannels());  // typed by the user: stays
    auto *button = new QPushButton(en.commonCancel(), &window);
    button->setToolTip(en.commonClose());
    button->setAccessibleName(en.commonClose());
    auto *menu = new QMenu(&window);
    // An action is not a widget, so a walk over child widgets alone would miss it.
    QAction *action = menu->addAction(en.commonBack());
    auto *combo = new QComboBox(&window);
    combo->addItem(en.commonOk());
    // A dialog window of the main window follows too.
    auto *dialog = new QWidget(&window, Qt::Dialog);
    dialog->setWindowTitle(en.settingsSearchHint());
    int languageChanges = 0;
    struct Counter : QObject {
        int *count;
        // Returning false lets the event go on to the label, so counting does not change what is
        // being tested.
        bool eventFilter(QObject *, QEvent *e) override {
            if (e->type() == QEvent::LanguageChange) ++*count;
            return false;
        }
    } counter;
    counter.count = &languageChanges;
    label->installEventFilter(&counter);

    scope->setResolvedLocale(resolved(AppLanguage::spanish));
    const AppLocalizations es = AppLocalizations::of(&window);
    // Stops the test here if the locale did not change. Otherwise `es` could be the English table,
    // and most of the comparisons below would hold without anything having been translated.
    ASSERT_EQ(es.localeName(), QStringLiteral("es"));
    EXPECT_EQ(label->text(), es.homeNavChannels());
    EXPECT_EQ(search->placeholderText(), es.settingsSearchHint());
    // The typed text equals a key's English text exactly and still stays, while the hint of the
    // same field changes: what protects it is where the text is, not what it says.
    EXPECT_EQ(search->text(), en.homeNavChannels());
    EXPECT_EQ(button->text(), es.commonCancel());
    EXPECT_EQ(button->toolTip(), es.commonClose());
    EXPECT_EQ(button->accessibleName(), es.commonClose());
    EXPECT_EQ(action->text(), es.commonBack());
    EXPECT_EQ(combo->itemText(0), es.commonOk());
    EXPECT_EQ(dialog->windowTitle(), es.settingsSearchHint());
    // One event per change, even though the label's own text was replaced too. A second event
    // would make a widget that composes its texts do so twice.
    EXPECT_EQ(languageChanges, 1);

    // Right to left and back, then English again.
    scope->setResolvedLocale(resolved(AppLanguage::english));
    EXPECT_EQ(label->text(), en.homeNavChannels());
    EXPECT_EQ(action->text(), en.commonBack());
    EXPECT_EQ(window.layoutDirection(), Qt::LeftToRight);
}

// The tray's menu is built again from the table by its owner on a language change; matching its
// shown words would pick another key's ("Active" is also an agent's state) and mix languages.
TEST(Retranslation, AWindowThatBuildsItsOwnTextsIsLeftToItsOwner) {
    const AppLocalizations en = lookupAppLocalizations(Locale(QStringLiteral("en")));
    const AppLocalizations es = lookupAppLocalizations(Locale(QStringLiteral("es"), QStringLiteral("419")));
    QMenu tray;
    QAction *active = tray.addAction(en.statusAvailability(QStringLiteral("active")));
    QAction *until = tray.addAction(en.statusDndFor(QStringLiteral("tomorrowMorning")));
    // The mark has to be set before the call below. Without it "active" and the other entry would
    // be matched like any label's text.
    keepOwnTexts(&tray);
    retranslateWidgets(&tray, en, es);
    EXPECT_EQ(active->text(), en.statusAvailability(QStringLiteral("active")));
    EXPECT_EQ(until->text(), en.statusDndFor(QStringLiteral("tomorrowMorning")));
}

// A widget that composes its texts again on a new language may rebuild its children: it does so
// once the change has passed through them, one time per change.
TEST(Retranslation, AFollowerRebuildsItsChildrenAfterTheChangeHasPassed) {
    QWidget window;
    L10nScope *scope = L10nScope::installForApplication(&window, resolved(AppLanguage::english));
    auto *holder = new QWidget(&window);
    for (int i = 0; i < 3; ++i) new QLabel(QStringLiteral("row"), holder);
    int rebuilt = 0;
    // The callback captures `rebuilt` by reference, so the counter must live as long as callbacks
    // can still run; both runs happen inside this test, in processEvents.
    followLanguage(holder, [holder, &rebuilt] {
        // Deletes the labels at once, not through deleteLater. Run in the middle of a walk over
        // these same children, it would leave the walk holding dead pointers, which is why the
        // callback has to wait.
        qDeleteAll(holder->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly));
        // The table is asked for inside the callback, so each run reads the language of that
        // moment; a table captured outside would stay English.
        for (int i = 0; i < 3; ++i) new QLabel(AppLocalizations::of(holder).homeNavChannels(), holder);
        ++rebuilt;
    });
    scope->setResolvedLocale(resolved(AppLanguage::spanish));
    // setResolvedLocale has returned, yet the callback is still only queued.
    EXPECT_EQ(rebuilt, 0) << "while the change still went through the children";
    QCoreApplication::processEvents();
    EXPECT_EQ(rebuilt, 1);
    for (QLabel *label : holder->findChildren<QLabel *>())
        EXPECT_EQ(label->text(), AppLocalizations::of(&window).homeNavChannels());
    scope->setResolvedLocale(resolved(AppLanguage::english));
    QCoreApplication::processEvents();
    // The follower stays registered after its first run: the second change brings the count from 1
    // to 2.
    EXPECT_EQ(rebuilt, 2);
}

}  // namespace
}  // namespace vantery
