#include "vantery/core/edits/kept_fields.h"

#include <gtest/gtest.h>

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

namespace vantery {
namespace {

struct Session {
    std::shared_ptr<MemoryPrefsStore> prefs = std::make_shared<MemoryPrefsStore>();
    std::shared_ptr<UnsavedEdits> edits = std::make_shared<UnsavedEdits>(std::make_shared<test::FakeTime>());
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

// Typed at an exit, the fields come back once in the next form of the key, as typed (the
// form's reactions to an edit follow); untouched ones are not stored; a form whose starting
// text moved on keeps the new start; another key, organisation or account sees nothing.
TEST(KeptFields, typedTextComesBackOnceInTheSameForm) {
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
    EXPECT_EQ(s.prefs->keys().size(), 1);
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
        test::drainEvents();
        EXPECT_TRUE(s.prefs->keys().isEmpty());  // once: the form's own keep stores it again
        EXPECT_EQ(s.exit(), 0);
    }
    {
        Form moved(QStringLiteral("Q4"));  // the saved name changed meanwhile
        keepTypedFields(moved.dialog.get(), *s.container, QStringLiteral("release.7"));
        EXPECT_EQ(moved.name->text(), QStringLiteral("Q4"));
        EXPECT_EQ(moved.note->toPlainText(), QStringLiteral("first line"));
    }
    test::drainEvents();
    {
        Form f;
        keepTypedFields(f.dialog.get(), *s.container, QStringLiteral("release.7"));
        f.count->setValue(5);
        EXPECT_EQ(s.exit(), 0);
        EXPECT_TRUE(s.prefs->keys().isEmpty());  // nothing typed, nothing stored
    }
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
