#include "vantery/core/edits/kept_fields.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QSpinBox>
#include <memory>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/widgets/field_identity.h"
#include "vantery/core/edits/unsaved_edits.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {
namespace {

struct Session {
    std::shared_ptr<MemoryPrefsStore> prefs = std::make_shared<MemoryPrefsStore>();
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    std::shared_ptr<UnsavedEdits> edits = std::make_shared<UnsavedEdits>(time);
    std::unique_ptr<ProviderContainer> container;
    explicit Session(QString user = QStringLiteral("ada"), QString org = QStringLiteral("org-1")) {
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            prefsStoreProvider.overrideWithValue(std::shared_ptr<PrefsStore>(prefs)),
            unsavedEditsProvider.overrideWithValue(edits),
            local_db::localDataUserIdProvider.overrideWithValue(std::optional<QString>(user)),
            local_db::localDataCurrentOrgIdProvider.overrideWithValue(std::optional<QString>(org))});
    }
    int exit() { return test::await(edits->keepAll(UnsavedExit::quit, kKeepUnsavedLimit)); }
};

// A form of a name line (its starting text given), a note, a kit field's unnamed line inside a
// named piece, and a spin box.
struct Form {
    std::unique_ptr<QDialog> dialog = std::make_unique<QDialog>();
    QLineEdit *name;
    QPlainTextEdit *note;
    QLineEdit *kit;
    QSpinBox *count;
    explicit Form(const QString &start = QStringLiteral("Q3")) {
        name = new QLineEdit(start, dialog.get());
        name->setObjectName(QStringLiteral("name"));
        note = new QPlainTextEdit(dialog.get());
        note->setObjectName(QStringLiteral("note"));
        auto *piece = new QWidget(dialog.get());
        piece->setObjectName(QStringLiteral("email"));
        kit = new QLineEdit(piece);
        count = new QSpinBox(dialog.get());
        count->setObjectName(QStringLiteral("count"));
    }
    void type(QLineEdit *e, const QString &text) {
        e->selectAll();
        e->insert(text);
    }
};

// Typed at an exit, the fields come back in the next form of the key, as typed (the form's
// reactions to an edit follow), and stay on the device until a keep replaces them (a kill right
// after loses nothing) or the user closes the form; untouched ones are not stored; another key
// sees nothing. Over a saved value that moved on, the user's text still comes back, and the form
// says the saved value changed.
TEST(KeptFields, typedTextComesBackAndStaysUntilTheFormIsClosed) {
    Session s;
    {
        Form f;
        keepTypedFields(f.dialog.get(), *s.container, QStringLiteral("release.7"));
        f.type(f.name, QStringLiteral("Q3 launch"));
        f.note->setPlainText(QStringLiteral("first line"));
        f.note->document()->setModified(true);
        f.type(f.kit, QStringLiteral("ben@example.com"));
        EXPECT_EQ(s.exit(), 0);
    }
    test::drainEvents();
    EXPECT_EQ(s.prefs->keys().size(), 1) << "gone with its form at the exit, the text waits";
    {
        Form other;
        keepTypedFields(other.dialog.get(), *s.container, QStringLiteral("release.8"));
        EXPECT_EQ(other.name->text(), QStringLiteral("Q3"));
    }
    {
        Form f;
        int edited = 0;
        QObject::connect(f.name, &QLineEdit::textEdited, [&edited] { ++edited; });
        keepTypedFields(f.dialog.get(), *s.container, QStringLiteral("release.7"));
        EXPECT_EQ(f.name->text(), QStringLiteral("Q3 launch"));
        EXPECT_EQ(f.note->toPlainText(), QStringLiteral("first line"));
        EXPECT_EQ(f.kit->text(), QStringLiteral("ben@example.com"));
        EXPECT_EQ(edited, 1);
        EXPECT_TRUE(f.name->accessibleDescription().isEmpty()) << "nothing changed under it";
        test::drainEvents();
        EXPECT_EQ(s.prefs->keys().size(), 1) << "back in its form, still on the device";
        EXPECT_EQ(s.exit(), 0);
    }
    {
        Form moved(QStringLiteral("Q4"));  // the saved name changed meanwhile
        L10nScope::install(moved.dialog.get(), {});
        keepTypedFields(moved.dialog.get(), *s.container, QStringLiteral("release.7"));
        EXPECT_EQ(moved.name->text(), QStringLiteral("Q3 launch")) << "the user's text, not dropped";
        EXPECT_EQ(moved.note->toPlainText(), QStringLiteral("first line"));
        moved.dialog->show();
        test::drainEvents();
        EXPECT_FALSE(moved.name->accessibleDescription().isEmpty()) << "the field says the saved value changed";
        EXPECT_TRUE(moved.note->accessibleDescription().isEmpty()) << "only the field whose value moved";
    }
    test::drainEvents();
    EXPECT_TRUE(s.prefs->keys().isEmpty()) << "closed by the user, not at an exit: what it kept goes";
    {
        Form caughtUp(QStringLiteral("Q3 launch"));  // nothing to restore over the same value
        keepTypedFields(caughtUp.dialog.get(), *s.container, QStringLiteral("release.9"));
        caughtUp.count->setValue(5);
        EXPECT_EQ(s.exit(), 0);
        EXPECT_TRUE(s.prefs->keys().isEmpty());  // nothing typed, nothing stored
    }
}

// Typed and left open, a form's fields are on the device a moment after the last key, whatever
// ends the app then (a kill runs no exit); a field made later counts from its first key.
TEST(KeptFields, typedTextIsKeptWhileTheFormIsOpen) {
    Session s;
    Form f;
    f.dialog->show();
    keepTypedFields(f.dialog.get(), *s.container, QStringLiteral("release.7"));
    f.name->setFocus();
    QTest::keyClicks(f.name, QStringLiteral(" launch"));
    s.time->advance(kKeepWhileTyping - std::chrono::milliseconds(100));
    test::drainEvents();
    EXPECT_TRUE(s.prefs->keys().isEmpty());
    s.time->advance(std::chrono::milliseconds(200));
    test::drainEvents();
    ASSERT_EQ(s.prefs->keys().size(), 1);
    EXPECT_TRUE(s.prefs->getString(s.prefs->keys().front())->contains(QStringLiteral("Q3 launch")));

    auto *later = new QLineEdit(f.dialog.get());
    later->setObjectName(QStringLiteral("later"));
    later->show();
    later->setFocus();
    test::drainEvents();
    QTest::keyClicks(later, QStringLiteral("made later"));
    s.time->advance(kKeepWhileTyping);
    test::drainEvents();
    EXPECT_TRUE(s.prefs->getString(s.prefs->keys().front())->contains(QStringLiteral("made later")));
}

TEST(KeptFields, anotherOrganisationOrAccountDoesNotSeeIt) {
    Session ada;
    Form f;
    keepTypedFields(f.dialog.get(), *ada.container, QStringLiteral("invite"));
    f.type(f.name, QStringLiteral("typed"));
    EXPECT_EQ(ada.exit(), 0);
    for (const auto &[user, org] : {std::pair{QStringLiteral("ada"), QStringLiteral("org-2")},
                                    std::pair{QStringLiteral("ben"), QStringLiteral("org-1")}}) {
        Session other(user, org);
        other.prefs = ada.prefs;
        other.container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            prefsStoreProvider.overrideWithValue(std::shared_ptr<PrefsStore>(ada.prefs)),
            unsavedEditsProvider.overrideWithValue(other.edits),
            local_db::localDataUserIdProvider.overrideWithValue(std::optional<QString>(user)),
            local_db::localDataCurrentOrgIdProvider.overrideWithValue(std::optional<QString>(org))});
        Form g;
        keepTypedFields(g.dialog.get(), *other.container, QStringLiteral("invite"));
        EXPECT_EQ(g.name->text(), QStringLiteral("Q3")) << user.toStdString() << org.toStdString();
    }
}

// The form kept is marked for the trace of unkept fields, with everything in it (a dialog opened
// on it too); with no one signed in nothing is kept, and nothing marked.
TEST(KeptFields, marksOnlyTheFormItKeeps) {
    Session s;
    Form kept;
    auto *opened = new QLineEdit(new QDialog(kept.dialog.get()));
    keepTypedFields(kept.dialog.get(), *s.container, QStringLiteral("invite"));
    EXPECT_TRUE(typedFieldAccountedFor(kept.note));
    EXPECT_TRUE(typedFieldAccountedFor(opened));

    ProviderContainer nobody(
        std::vector<ProviderOverride>{prefsStoreProvider.overrideWithValue(std::shared_ptr<PrefsStore>(s.prefs)),
                                      unsavedEditsProvider.overrideWithValue(s.edits),
                                      local_db::localDataUserIdProvider.overrideWithValue(std::optional<QString>())});
    Form bare;
    keepTypedFields(bare.dialog.get(), nobody, QStringLiteral("invite"));
    EXPECT_FALSE(typedFieldAccountedFor(bare.name));
}

// A kept form's fields are told apart across a rebuild by the form's key and their names: the
// form made again (a width change's twin) names each the same, another form's key another field;
// a spin box's own line and an unnamed one have none. A search outside any form is named by its own.
TEST(KeptFields, AFieldsIdentityIsItsFormsKeyAndItsName) {
    Session session;
    Form wide, narrow, other;
    keepTypedFields(wide.dialog.get(), *session.container, QStringLiteral("release.r1"));
    keepTypedFields(narrow.dialog.get(), *session.container, QStringLiteral("release.r1"));
    keepTypedFields(other.dialog.get(), *session.container, QStringLiteral("release.r2"));
    EXPECT_EQ(fieldIdentity(wide.name), QStringLiteral("release.r1#name"));
    EXPECT_EQ(fieldIdentity(wide.name), fieldIdentity(narrow.name));
    EXPECT_EQ(fieldIdentity(wide.kit), QStringLiteral("release.r1#email/edit"));
    EXPECT_NE(fieldIdentity(wide.note), fieldIdentity(wide.name));
    EXPECT_NE(fieldIdentity(wide.name), fieldIdentity(other.name));
    EXPECT_TRUE(fieldIdentity(wide.count->findChild<QLineEdit *>()).isEmpty());
    QLineEdit search;
    EXPECT_TRUE(fieldIdentity(&search).isEmpty());
    search.setObjectName(QStringLiteral("settings-search"));
    fieldNeedNotKeep(&search, "a search box: what it looks for is typed again, nothing written is lost");
    EXPECT_EQ(fieldIdentity(&search), QStringLiteral("field#settings-search"));
    setFieldIdentity(&search, QStringLiteral("settings.search"));
    EXPECT_EQ(fieldIdentity(&search), QStringLiteral("settings.search"));
}

}  // namespace
}  // namespace vantery
