// The profile settings page and the push preview choice over the stand-in backend.
#include "vantery/core/edits/unsaved_edits.h"
#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtGui/QDragEnterEvent>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>

#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/avatar_intake.h"
#include "vantery/core/widgets/outlined_text_field.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/presentation/screen_test_support.h"
#include "vantery/features/orgs/tests/orgs_test_support.h"
#include "vantery/features/profile_settings/presentation/profile_settings_page.h"
#include "vantery/features/profiles/application/profile_controller.h"
#include "vantery/features/settings/presentation/push_preview_setting.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::test {
namespace {

using Screens = ScreensFixture;

// Answers the avatar picker from `next`, which a test swaps for its own function; as it stands it
// acts like a cancelled dialog. next() runs inside the coroutine, so an exception it throws
// travels through the returned task to changeAvatarTask().
struct FakePicker : FilePickerService {
    std::function<std::optional<PickedFile>()> next = [] { return std::nullopt; };
    QCoro::Task<std::optional<PickedFile>> pickAvatarImage(QWidget *) override {
        auto answer = next();
        co_return answer;
    }
};

// Joins the texts of the toast's labels with "|", so a test can search it without knowing which
// label holds the message. No toast gives an empty string.
QString toastText(ToastHost &host) {
    if (!host.current()) return {};
    QStringList texts;
    for (QLabel *l : host.current()->findChildren<QLabel *>()) texts << l->text();
    return texts.join(QLatin1Char('|'));
}

struct ProfileScreens : OrgsFixture {
    std::shared_ptr<FakePicker> picker = std::make_shared<FakePicker>();
    void SetUp() override {
        // Added before the base SetUp(), which has to find the fake picker in `extra`.
        extra.push_back(
            filePickerServiceProvider.overrideWithValue(std::static_pointer_cast<FilePickerService>(picker)));
        OrgsFixture::SetUp();
        addOrg(kOrgA, QStringLiteral("Acme"), kAnnId, QStringLiteral("owner"));
        addOrg(kOrgB, QStringLiteral("Beta"), kAnnId, QStringLiteral("owner"));
        addProfile(kAnnId, QStringLiteral("Ann"));
        signIn(kAnnEmail, kAnnPassword);
        // Tests dereference the current organisation's id right away, so the set-up waits until
        // one is known.
        ASSERT_TRUE(processUntil([&] { return container->read(currentOrgProvider).has_value(); }));
    }
    AccountEnvPtr env() {
        auto e = std::make_shared<AccountEnv>();
        // A plain pointer into the fixture, so a page made with this environment mustn't outlive
        // it. `go` drops navigation requests.
        e->container = container.get();
        e->go = [](QString) {};
        return e;
    }
};

TEST_F(ProfileScreens, SectionsNamesAndSwitch) {
    QWidget window;
    ToastHost toasts(&window, true);
    auto *section = new ProfileSettingsSection(*container, &window);
    window.resize(700, 900);
    window.show();
    // rebuild() makes the sections in one pass, so finding this one means that the whole content
    // is there.
    ASSERT_TRUE(processUntil([&] { return section->findChild<OrgProfileSection *>(kOrgB) != nullptr; }));
    const QString current = *container->read(currentOrgIdProvider);
    QStringList anchors;
    for (SettingsAnchor *a : section->findChildren<SettingsAnchor *>()) anchors << a->id();
    // Two organisation sections but one pair of org anchors: just the section with index 0 wraps
    // its rows.
    EXPECT_EQ(anchors, (QStringList{"picture", "name", "org-picture", "org-name"}));
    EXPECT_NE(section->findChild<OrgProfileSection *>(current)->findChild<SettingsAnchor *>(), nullptr)
        << "the current organisation's section comes first and holds the anchors";

    // The global name: Save stays off for the same name, spaces included.
    auto *name = section->findChild<OutlinedTextField *>(QStringLiteral("profile-name"));
    auto *save = section->findChild<QPushButton *>(QStringLiteral("profile-name-save"));
    name->edit()->setText(QStringLiteral("  Ann "));
    // setText() doesn't send textEdited, so the signal is sent by hand; without it refresh()
    // wouldn't run and Save would keep its earlier state.
    Q_EMIT name->edit()->textEdited(name->edit()->text());
    EXPECT_FALSE(save->isEnabled());

    // Turning the default-name switch off fills the global name and enables Save.
    const QString other = current == kOrgA ? kOrgB : kOrgA;
    auto *orgSwitch = section->findChild<QCheckBox *>(QStringLiteral("org-name-default-") + other);
    auto *orgName = section->findChild<OutlinedTextField *>(QStringLiteral("org-name-") + other);
    auto *orgSave = section->findChild<QPushButton *>(QStringLiteral("org-name-save-") + other);
    EXPECT_TRUE(orgSwitch->isChecked());
    EXPECT_FALSE(orgSave->isEnabled());
    // The empty field takes "Ann" from the global profile, and "Ann" against no saved own name
    // counts as a change.
    orgSwitch->click();
    EXPECT_EQ(orgName->edit()->text(), QStringLiteral("Ann"));
    EXPECT_TRUE(orgSave->isEnabled());

    orgName->edit()->setText(QStringLiteral("Annie"));
    Q_EMIT orgName->edit()->textEdited(orgName->edit()->text());
    const qsizetype mark = requestCount();
    orgSave->click();
    // Waits for the controller's state and not just for the request, since the save has worked
    // once the override carries the new name.
    const bool saved = processUntil([&] {
        auto state = container->read(profileControllerProvider)->state();
        if (!state.value) return false;
        for (const OrgOverride &o : state.value->overrides) {
            if (o.orgId == other && o.displayName == std::optional<QString>(QStringLiteral("Annie"))) return true;
        }
        return false;
    });
    ASSERT_TRUE(saved) << toastText(toasts).toStdString() << pathsSince(mark).join(QLatin1Char(' ')).toStdString();
    // Looked up again because rebuild() makes new widgets when the organisations or their order
    // change, and the old pointers would then dangle.
    orgSwitch = section->findChild<QCheckBox *>(QStringLiteral("org-name-default-") + other);
    orgName = section->findChild<OutlinedTextField *>(QStringLiteral("org-name-") + other);
    orgSave = section->findChild<QPushButton *>(QStringLiteral("org-name-save-") + other);
    ASSERT_TRUE(orgSwitch && orgName && orgSave);
    // The new name can reach the screen before the save's own task ends; Save does nothing
    // until then.
    ASSERT_TRUE(processUntil([&] { return orgSwitch->isEnabled(); }));
    // A name of blanks is refused before any call.
    orgName->edit()->setText(QStringLiteral("   "));
    Q_EMIT orgName->edit()->textEdited(orgName->edit()->text());
    const qsizetype before = requestCount();
    // Trimmed, the blanks differ from the saved "Annie", so Save is enabled and the click does
    // reach save(), where the validation stops it.
    orgSave->click();
    // Pending events run first, so that a request set off by the click would show up in the count.
    drainEvents();
    EXPECT_EQ(requestCount(), before);
    EXPECT_FALSE(Screens::fieldError(section, QStringLiteral("org-name-") + other).isEmpty());
}

// The round drop zone of Settings → Profile while a picture is dragged over it, light and dark
// (gallery/): a plain circular tint, no icon or text.
// The display name typed and not saved at an exit is saved as Save would save it, but at the
// session's end; one Save would refuse (blanks) reaches no one and the exit hears it was not kept.
TEST_F(ProfileScreens, AnExitSavesTheTypedDisplayName) {
    QWidget window;
    auto *section = new ProfileSettingsSection(*container, &window);
    window.show();
    OutlinedTextField *name = nullptr;
    ASSERT_TRUE(processUntil([&] { return (name = section->findChild<OutlinedTextField *>(QStringLiteral("profile-name"))); }));
    const std::shared_ptr<UnsavedEdits> edits = container->read(unsavedEditsProvider);
    // Runs keepAll() to its end and returns how many edits it couldn't keep; -1 means that it
    // didn't finish in time.
    auto keep = [&](UnsavedExit exit = UnsavedExit::signOut) {
        std::optional<int> left;
        // The lambda has no captures and takes what it needs as parameters. Parameters are copied
        // into the coroutine frame, whereas captures would be gone with the temporary closure
        // after the first suspension.
        auto keeping = [](std::shared_ptr<UnsavedEdits> e, UnsavedExit x, std::optional<int> *out) -> QCoro::Task<void> {
            *out = co_await e->keepAll(x, kKeepUnsavedLimit);
        }(edits, exit, &left);
        EXPECT_TRUE(processUntil([&] { return left.has_value(); }));
        return left.value_or(-1);
    };
    // No textEdited is needed here, because keepName() reads the field's text itself.
    name->edit()->setText(QStringLiteral("   "));
    const qsizetype before = requestCount();
    // Trimmed to nothing, the text differs from "Ann" and is refused, so keepName() throws and is
    // counted as the one edit not kept.
    EXPECT_EQ(keep(), 1);
    EXPECT_EQ(requestCount(), before);
    // The session ended: no session is left to save with, and nothing is sent as no one; the
    // device's copy keeps the name.
    name->edit()->setText(QStringLiteral("Ann Lovelace"));
    // Zero left although nothing was sent: keepName() returns normally at this exit once the name
    // has passed the validation.
    EXPECT_EQ(keep(UnsavedExit::sessionEnded), 0);
    EXPECT_EQ(requestCount(), before);
    // The same text at the default exit, a sign-out, does go to saveName(), and the new name then
    // shows in the controller's state.
    EXPECT_EQ(keep(), 0);
    EXPECT_TRUE(processUntil([&] {
        const auto state = container->read(profileControllerProvider)->state();
        return state.value && state.value->profile.displayName == QStringLiteral("Ann Lovelace");
    }));
}

TEST_F(ProfileScreens, AvatarDropOverlayGallery) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    for (const bool dark : {false, true}) {
        QWidget window;
        AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
        auto *section = new ProfileSettingsSection(*container, &window);
        window.resize(720, 1000);
        section->resize(section->sizeHint().expandedTo(QSize(720, 0)));
        window.show();
        ASSERT_TRUE(processUntil([&] {
            auto *change = section->findChild<QPushButton *>(QStringLiteral("profile-avatar-change"));
            return change && change->isVisible();
        }));
        // Sized a second time because the first size came from the hint before the profile had
        // loaded, and the window has no layout that would adjust it.
        section->resize(section->sizeHint().expandedTo(QSize(720, 0)));
        drainEvents();
        auto *drop = section->findChild<FileDropZone *>(QStringLiteral("profile-avatar-drop"));
        // The event keeps a plain pointer to the mime data, so the data has to live as long as the
        // event.
        QMimeData dragged;
        // The bytes aren't a decodable picture; the drag is accepted for what it offers, not for
        // its content.
        dragged.setData(QStringLiteral("image/png"), "\x89PNG picture");
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(drop, &enter);
        EXPECT_TRUE(enter.isAccepted());
        auto *overlay = drop->findChild<files::DropOverlay *>(QStringLiteral("file-drop-overlay"));
        ASSERT_NE(overlay, nullptr);
        EXPECT_TRUE(overlay->isVisible());
        EXPECT_FALSE(overlay->label());
        EXPECT_DOUBLE_EQ(overlay->tintOpacity(), 0.5);
        drainEvents();
        const QImage shot = window.grab().toImage();
        EXPECT_TRUE(shot.save(QStringLiteral("%1/profile_avatar_drop_%2.png").arg(dir, dark ? "dark" : "light")));
        // Round: the corner of the zone stays untinted, its centre is tinted.
        const QImage zone = drop->grab().toImage();
        EXPECT_NE(zone.pixelColor(zone.width() / 2, zone.height() / 2), zone.pixelColor(1, 1));
        QDragLeaveEvent leave;
        QApplication::sendEvent(drop, &leave);
        EXPECT_FALSE(overlay->isVisible());
    }
}

TEST_F(ProfileScreens, PictureChoicesAndErrors) {
    QWidget window;
    ToastHost toasts(&window, true);
    auto *section = new ProfileSettingsSection(*container, &window);
    window.show();
    ASSERT_TRUE(
        processUntil([&] { return section->findChild<QPushButton *>(QStringLiteral("profile-avatar-change")); }));
    auto *change = section->findChild<QPushButton *>(QStringLiteral("profile-avatar-change"));
    // The fake picker's default answer is no file, so changeAvatarTask() ends without an upload or
    // an error.
    change->click();
    drainEvents();
    EXPECT_EQ(toasts.current(), nullptr) << "a cancelled picker says nothing";
    // A throwing picker takes the path of a failed action: out of the task, into the catch of
    // running() and onto the screen as a toast.
    picker->next = []() -> std::optional<PickedFile> { throw avatarTypeError(); };
    change->click();
    ASSERT_TRUE(processUntil([&] { return toasts.current() != nullptr; }));
    EXPECT_TRUE(toastText(toasts).contains(QStringLiteral("Choose a JPEG, PNG, WebP or GIF image.")));
    // Hidden before the next step, as the later waits look for any toast and would be met by this
    // one.
    toasts.hide();
    drainEvents();
    // A drop while busy is refused; an empty drop does nothing.
    auto *drop = section->findChild<FileDropZone *>(QStringLiteral("profile-avatar-drop"));
    // The result is true because the section isn't busy and the zone takes the drop; the empty
    // list then ends changeAvatarTask() before its first await.
    EXPECT_TRUE(drop->offer({}));
    // A dropped SVG goes through the intake road and is refused with the avatar text.
    QTemporaryDir dropped;
    const QString svg = dropped.filePath(QStringLiteral("logo.svg"));
    {
        // The end of the inner block closes the file, which writes its content out before the drop
        // reads it.
        QFile f(svg);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    }
    EXPECT_TRUE(drop->offer({QUrl::fromLocalFile(svg)}));
    ASSERT_TRUE(processUntil([&] { return toasts.current() != nullptr; }));
    EXPECT_TRUE(toastText(toasts).contains(QStringLiteral("Choose a JPEG, PNG, WebP or GIF image.")));
    toasts.hide();
    drainEvents();
    // A large photo goes up as a PNG of 512 px.
    picker->next = []() -> std::optional<PickedFile> {
        // One colour at 1024 x 1024, twice the avatar's side length, so prepareAvatar() has to
        // scale the picture as well as re-encode it.
        QImage photo(1024, 1024, QImage::Format_RGB32);
        photo.fill(QColor(30, 120, 200));
        QByteArray jpeg;
        QBuffer sink(&jpeg);
        sink.open(QIODevice::WriteOnly);
        photo.save(&sink, "jpg", 90);
        return PickedFile{QStringLiteral("me.jpg"), jpeg, QStringLiteral("image/jpeg")};
    };
    // Gives the body of the first request with the action "upload", or an empty object while there
    // is none, which the wait below takes as its sign to go on.
    const auto asked = [this] {
        for (const StandInRequest &r :
             backend.transport().requestsTo("POST", QStringLiteral("/functions/v1/files-avatar"))) {
            const QJsonObject body = QJsonDocument::fromJson(r.body).object();
            if (body.value(QLatin1String("action")).toString() == QLatin1String("upload")) return body;
        }
        return QJsonObject();
    };
    change->click();
    ASSERT_TRUE(processUntil([&] { return !asked().isEmpty(); }));
    // A JPEG went in and a PNG is announced, so the picture was re-encoded before the upload.
    EXPECT_EQ(asked().value(QLatin1String("content_type")).toString(), QStringLiteral("image/png"));
    EXPECT_LT(asked().value(QLatin1String("size_bytes")).toInt(), 200'000);
    // The upload runs to its end here: a picture still on its way when the backend goes would
    // come back to a client that no longer exists.
    const auto completed = [this] {
        for (const StandInRequest &r :
             backend.transport().requestsTo("POST", QStringLiteral("/functions/v1/files-avatar"))) {
            const QJsonObject body = QJsonDocument::fromJson(r.body).object();
            if (body.value(QLatin1String("action")).toString() == QLatin1String("complete")) return true;
        }
        return false;
    };
    // The "complete" request alone isn't the end: running() enables the button again after the
    // upload task has returned, so both are waited for.
    ASSERT_TRUE(processUntil([&] { return completed() && change->isEnabled(); }));
}

TEST_F(ProfileScreens, PushPreviewRevertsOnFailure) {
    QWidget window;
    ToastHost toasts(&window, true);
    auto *setting = new PushPreviewSetting(*container, &window);
    window.show();
    auto *full = setting->findChild<QRadioButton *>(QStringLiteral("push-preview-full"));
    auto *none = setting->findChild<QRadioButton *>(QStringLiteral("push-preview-none"));
    // A click on a disabled button does nothing, so the test waits until the choices can be used.
    ASSERT_TRUE(processUntil([&] { return full->isEnabled(); }));
    EXPECT_TRUE(full->isChecked()) << "no settings row reads as the full preview";
    // POST and PATCH both fail, so the save is refused whichever of the two the setting uses.
    backend.faults().add("POST", QStringLiteral("/rest/v1/user_settings"), Fault::failWith(500));
    backend.faults().add("PATCH", QStringLiteral("/rest/v1/user_settings"), Fault::failWith(500));
    none->click();
    ASSERT_TRUE(processUntil([&] { return toasts.current() != nullptr; }));
    ASSERT_TRUE(processUntil([&] { return full->isChecked(); }));
    EXPECT_FALSE(none->isChecked());
}

TEST_F(ProfileScreens, Gallery) {
    // Two themes at two widths give four pictures of the page and four of the push preview.
    for (bool dark : {false, true}) {
        for (int width : {420, 800}) {
            const QString w = QString::number(width);
            auto *page = new ProfileSettingsPage(env());
            // The section shows a ring until the profile has loaded; waiting for an organisation
            // section puts the full content in the picture.
            processUntil([&] { return page->findChild<OrgProfileSection *>() != nullptr; });
            Screens::render(page, QStringLiteral("profile_page_") + w, dark, QSize(width, 1100));
            auto *preview = new PushPreviewSetting(*container);
            processUntil(
                [&] { return preview->findChild<QRadioButton *>(QStringLiteral("push-preview-full"))->isEnabled(); });
            Screens::render(preview, QStringLiteral("push_preview_") + w, dark, QSize(width, 200));
        }
    }
}

}  // namespace
}  // namespace vantery::test
