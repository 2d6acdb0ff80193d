/*
 * Tests the custom emoji settings page and its add dialog against a test backend and a local
 * database. The fixture signs Ann in, and seed() puts emoji into the backend's world and mirrors
 * the same rows into the local database. section() builds the page for a role passed in, so a test
 * can look at the same rows as owner, member or guest. Data reaches the page through the event
 * loop, so tests wait with processUntil before they check seeded rows. Widgets are found by object
 * name, which makes those names part of what is tested.
 */
#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "tests/support/open_menus.h"
#include "tests/support/reader_rows.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/supabase/http_client.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/emoji/application/custom_emoji_images.h"
#include "vantery/features/emoji/application/custom_emoji_players.h"
#include "vantery/features/emoji/application/custom_emoji_state.h"
#include "vantery/features/emoji/presentation/custom_emoji_settings.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/orgs/tests/orgs_test_support.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::test {
namespace {

// Encodes a filled circle on a transparent ground. The ellipse is inset by 4 pixels on each side,
// so the default 64 pixel picture holds a circle 56 pixels across with clear corners.
QByteArray circlePng(QColor color, int side = 64) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(color);
    p.setPen(Qt::NoPen);
    p.drawEllipse(image.rect().adjusted(4, 4, -4, -4));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The picture host: a coloured circle per link.
class PictureHost final : public HttpClient {
public:
    // The hue is the hash of the link's path reduced to 0 to 359, a range fromHsv accepts. One
    // path gives the same colour on repeated requests, while different paths usually differ, so
    // painted rows bring many colours.
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        ++gets;
        HttpResponse r;
        r.status = 200;
        r.body = circlePng(QColor::fromHsv(int(qHash(request.url.path()) % 360), 160, 230));
        co_return r;
    }
    int gets = 0;
};

struct EmojiSettingsTest : OrgsFixture {
    std::shared_ptr<PictureHost> pictures = std::make_shared<PictureHost>();
    QWidget host;

    void SetUp() override {
        OrgsFixture::SetUp();
        L10nScope::installForApplication(&host, ResolvedLocale{});
        // This local hides the widget member of the same name from here on, so the text scope
        // above is installed first. The override has to be in extra before rebuild() runs.
        auto host = pictures;
        extra.push_back(
            customEmojiDownloadHttpProvider.overrideWith([host](Ref &) -> std::shared_ptr<HttpClient> { return host; }));
        rebuild();
        addOrg(kOrgA, QStringLiteral("Acme"), kAnnId, QStringLiteral("owner"));
        addProfile(kAnnId, QStringLiteral("Ann"));
        signIn(kAnnEmail, kAnnPassword);
        // setPolicy() is an UPDATE by id and would change nothing if this row were absent from the
        // local database.
        await(db()->customStatement(QStringLiteral("INSERT INTO org (id, name) VALUES (?1, 'Acme')"), {kOrgA}));
    }
    std::shared_ptr<local_db::OrgDatabase> db() { return container->read(local_db::orgDbProvider(kOrgA)); }
    // The index runs on from active to retired rows: seed(2, 1) makes party_0, party_1 and old_2.
    // A second call starts again at 0, so its names repeat earlier ones. The creator defaults to
    // the signed-in Ann.
    void seed(int active, int retired = 0, const QString &createdBy = kAnnId) {
        QList<QJsonObject> rows;
        for (int i = 0; i < active + retired; ++i) {
            const bool gone = i >= active;
            // The row that insert() returns, not the literal passed in, goes to the local
            // database. The day is 1 + i % 9 because the text supplies its leading zero: i = 8
            // gives 09 and i = 9 goes back to 01.
            const QJsonObject row = backend.world().insert(
                QStringLiteral("custom_emoji"),
                QJsonObject{{QStringLiteral("org_id"), kOrgA},
                            {QStringLiteral("name"), QStringLiteral("%1_%2").arg(gone ? "old" : "party").arg(i)},
                            {QStringLiteral("animated"), i % 3 == 0},
                            {QStringLiteral("still_key"), QStringLiteral("k/%1").arg(i)},
                            {QStringLiteral("bytes"), 2048 + i},
                            {QStringLiteral("created_by"), createdBy},
                            {QStringLiteral("created_at"), QStringLiteral("2024-03-0%1T10:00:00Z").arg(1 + i % 9)},
                            {QStringLiteral("retired_at"), gone ? QJsonValue(QStringLiteral("2024-04-01T00:00:00Z"))
                                                                : QJsonValue::Null},
                            {QStringLiteral("purged_at"), QJsonValue::Null}});
            rows.append(row);
        }
        await(local_db::upsertRows(*db(), QStringLiteral("custom_emoji"), rows, QDateTime::currentDateTimeUtc()));
    }
    void setPolicy(EmojiPolicy policy) {
        await(db()->customUpdate(QStringLiteral("UPDATE org SET emoji_policy = ?1 WHERE id = ?2"),
                                 {emojiPolicyName(policy), kOrgA}));
    }
    // The role is given directly and need not match the owner role that SetUp stores for Ann. The
    // section comes back unshown, so tests that need a window on screen call show() themselves.
    std::unique_ptr<CustomEmojiSettingsSection> section(OrgRole role) {
        auto s = std::make_unique<CustomEmojiSettingsSection>(*container, OrgMembership{kOrgA, QStringLiteral("Acme"), role});
        s->resize(640, 900);
        return s;
    }
    // Reads the widget's own hidden flag, because isVisible() is false for the children of a
    // window that was never shown. A widget that does not exist counts as not visible, so false
    // covers both cases.
    static bool visible(QWidget *root, const char *key) {
        auto *w = root->findChild<QWidget *>(QString::fromLatin1(key));
        return w && !w->isHidden();
    }
};

// Eight emoji are listed without a filter and the ninth brings it. The ninth is a second party_0,
// which leaves party_1 unique for the search.
TEST_F(EmojiSettingsTest, FilterOnlyForLongListsAndItFindsNormalisedNames) {
    seed(8);
    auto s = section(OrgRole::owner);
    ASSERT_TRUE(processUntil([&] { return s->shownNames().size() == 8; }));
    EXPECT_FALSE(visible(s.get(), "custom-emoji-filter"));
    seed(1);
    ASSERT_TRUE(processUntil([&] { return s->shownNames().size() == 9; }));
    ASSERT_TRUE(visible(s.get(), "custom-emoji-filter"));
    // Normalising trims the spaces, drops the colons, lowers the case and turns the hyphen into an
    // underscore, giving party_1. The names are read right after setText(), so filtering must
    // finish within that call.
    s->findChild<QLineEdit *>(QStringLiteral("custom-emoji-filter"))->setText(QStringLiteral(" :Party-1: "));
    EXPECT_EQ(s->shownNames(), QStringList{QStringLiteral("party_1")});
    s->findChild<QLineEdit *>(QStringLiteral("custom-emoji-filter"))->setText(QStringLiteral("zzz"));
    EXPECT_TRUE(s->shownNames().isEmpty());
    EXPECT_TRUE(visible(s.get(), "custom-emoji-filter-empty"));
}

TEST_F(EmojiSettingsTest, WhoSeesTheAddButtonAndTheRemovedGroup) {
    struct Row {
        OrgRole role;
        EmojiPolicy policy;
        bool button;
        const char *note;
        bool removed;
    };
    // The two member rows differ only in the policy, so it alone decides for members. A guest is
    // refused even under the members policy, and an owner may add even under the admins policy. A
    // null note stands for a label that is missing or empty.
    const Row rows[] = {
        {OrgRole::member, EmojiPolicy::admins, false, "Only owners and admins can add emoji in this organization.", false},
        {OrgRole::member, EmojiPolicy::members, true, nullptr, false},
        {OrgRole::guest, EmojiPolicy::members, false, "Guests can use the organization's emoji but can't add them.", false},
        {OrgRole::owner, EmojiPolicy::admins, true, nullptr, true},
    };
    seed(2, 1);
    for (const Row &row : rows) {
        setPolicy(row.policy);
        const ProviderSubscription keep = container->listen<std::shared_ptr<EmojiPolicyController>>(
            emojiPolicyRowProvider(kOrgA), [](const std::shared_ptr<EmojiPolicyController> &) {});
        auto policy = container->read(emojiPolicyRowProvider(kOrgA));
        // The database is already written, but the controller learns of it through the event loop.
        // Without this wait the section could be built with the policy of the row before.
        ASSERT_TRUE(processUntil([&] { return policy->state() == row.policy; }));
        auto s = section(row.role);
        ASSERT_TRUE(processUntil([&] { return s->shownNames().size() == 2; }));
        EXPECT_EQ(visible(s.get(), "custom-emoji-add"), row.button) << int(row.role);
        auto *note = s->findChild<QLabel *>(QStringLiteral("custom-emoji-add-not-allowed"));
        EXPECT_EQ(note ? note->text() : QString(), row.note ? QString::fromUtf8(row.note) : QString());
        EXPECT_EQ(visible(s.get(), "custom-emoji-removed"), row.removed);
        EXPECT_EQ(visible(s.get(), "custom-emoji-policy"), row.role == OrgRole::owner);
        // Three emoji are seeded and two are counted: the retired one does not use up the limit.
        EXPECT_EQ(s->findChild<QLabel *>(QStringLiteral("custom-emoji-count"))->text(), QStringLiteral("Emoji: 2 of 500"));
    }
}

// Actions are compared as ordered lists, so their order counts too. The emoji are Ann's own, so
// the member section shows what a member may do with an emoji they added: remove it, but not
// rename or purge it.
TEST_F(EmojiSettingsTest, RowActionsFollowTheRights) {
    seed(1, 1);
    auto owner = section(OrgRole::owner);
    ASSERT_TRUE(processUntil([&] { return owner->shownNames().size() == 1; }));
    EXPECT_EQ(owner->actionsFor(QStringLiteral("party_0")),
              (QStringList{QStringLiteral("custom-emoji-rename"), QStringLiteral("custom-emoji-remove"),
                           QStringLiteral("custom-emoji-purge")}));
    EXPECT_EQ(owner->removedNames(), QStringList{QStringLiteral("old_1")});
    EXPECT_EQ(owner->actionsFor(QStringLiteral("old_1"), true), QStringList{QStringLiteral("custom-emoji-purge")});
    auto member = section(OrgRole::member);
    ASSERT_TRUE(processUntil([&] { return member->shownNames().size() == 1; }));
    EXPECT_EQ(member->actionsFor(QStringLiteral("party_0")), QStringList{QStringLiteral("custom-emoji-remove")});
    EXPECT_TRUE(member->removedNames().isEmpty());
}

// A row's menu is a button inside the row for a reader, named as the menu; its ShowMenu, and the
// row's context-menu key, open the menu at the button, wherever the pointer is.
TEST_F(EmojiSettingsTest, ARowsMenuIsAButtonInsideItOpenedAtItByAReaderAndTheKeyboard) {
    // One emoji in each group gives each list a single row, so row 0 and both menu names are known
    // in advance.
    seed(1, 1);
    auto s = section(OrgRole::owner);
    s->show();
    ASSERT_TRUE(processUntil([&] { return s->shownNames().size() == 1 && s->removedNames().size() == 1; }));
    const auto openMenu = [&] { return activeMenuOf(s.get()); };
    for (const auto &[key, menuName] : std::vector<std::pair<QString, QString>>{
             {QStringLiteral("custom-emoji-list"), QStringLiteral("custom-emoji-menu-party_0")},
             {QStringLiteral("custom-emoji-removed-list"), QStringLiteral("custom-emoji-menu-old_1")}}) {
        SCOPED_TRACE(key.toStdString());
        auto *list = s->findChild<QListView *>(key);
        ASSERT_TRUE(list);
        // The removed group opens first.
        if (list->isHidden()) s->findChild<QToolButton *>(QStringLiteral("custom-emoji-removed"))->click();
        ASSERT_TRUE(processUntil([&] { return list->isVisible() && !readRows(list).isEmpty(); }));
        const QList<ReadRow> rows = readRows(list);
        ASSERT_EQ(rows.size(), 1);
        const QString shortcode = list->model()->index(0, 0).data(Qt::DisplayRole).toString();
        EXPECT_EQ(buttonsSaid(rows[0]), QStringList{QStringLiteral("Actions for ") + shortcode + QStringLiteral(": ShowMenu")});
        EXPECT_TRUE(rows[0].actions.isEmpty());
        QAccessibleInterface *button = rows[0].buttons[0].node;
        EXPECT_TRUE(rows[0].node->rect().contains(button->rect()));
        // Parks the pointer near the list's top left corner, so that a menu placed by the pointer
        // would come out there and not under the button.
        QCursor::setPos(list->mapToGlobal(QPoint(2, 2)));
        button->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
        QMenu *menu = nullptr;
        ASSERT_TRUE(processUntil([&] { return (menu = openMenu()) != nullptr; }));
        const QRect at = button->rect();
        EXPECT_EQ(menu->objectName(), menuName);
        // bottom() is the last pixel row inside a QRect, so a menu directly below starts one
        // further down: a button at 100 with height 24 ends at 123 and its menu starts at 124. The
        // slack of 2 allows for that.
        EXPECT_LE(std::abs(menu->geometry().top() - at.bottom()), 2) << menu->geometry().top() << " vs " << at.bottom();
        menu->close();
        // The next wait looks for an open menu and must not find this one again.
        ASSERT_TRUE(processUntil([&] { return shownMenuOf(s.get()) == nullptr; }));
        list->setFocus();
        // The key acts on the current row, so row 0 is made current first. sendEvent() hands the
        // key straight to the list.
        list->setCurrentIndex(list->model()->index(0, 0));
        QKeyEvent menuKey(QEvent::KeyPress, Qt::Key_Menu, Qt::NoModifier);
        QCoreApplication::sendEvent(list, &menuKey);
        ASSERT_TRUE(processUntil([&] { return (menu = openMenu()) != nullptr; }));
        EXPECT_EQ(menu->objectName(), menuName);
        menu->close();
        ASSERT_TRUE(processUntil([&] { return shownMenuOf(s.get()) == nullptr; }));
    }
}

TEST_F(EmojiSettingsTest, EmptyWhileLoadingAndAddDialogChecksBeforeUploading) {
    auto s = section(OrgRole::owner);
    // Nothing is seeded and no events have run since the section was built, so this is the page
    // before data arrives.
    EXPECT_EQ(s->findChild<QLabel *>(QStringLiteral("custom-emoji-count"))->text(), QStringLiteral("Emoji: 0 of 500"));
    EXPECT_TRUE(visible(s.get(), "custom-emoji-empty"));

    AddCustomEmojiDialog dialog(*container, kOrgA, {});
    auto *submit = dialog.findChild<QPushButton *>(QStringLiteral("custom-emoji-add-submit"));
    EXPECT_FALSE(submit->isEnabled());
    {
        // Opened at its own size, then a picture chosen: the dialog grows to the preview row
        // instead of laying the picture over the rules' text.
        AddCustomEmojiDialog open(*container, kOrgA, {});
        // Shown and settled before the file is set, so the dialog already has a size that the
        // preview row must enlarge. Setting the file first would not exercise that growth.
        open.show();
        drainEvents();
        open.setFile({QStringLiteral("logo.png"), circlePng(Qt::blue), QStringLiteral("image/png")});
        drainEvents();
        const QRect picture = open.findChild<QLabel *>(QStringLiteral("custom-emoji-picture"))->geometry();
        const QRect rules = open.findChild<QLabel *>(QStringLiteral("custom-emoji-rules"))->geometry();
        EXPECT_LE(picture.bottom(), rules.top()) << "the picture covers the rules";
        EXPECT_GE(open.height(), open.layout()->totalHeightForWidth(open.width()));
        EXPECT_TRUE(open.findChild<QWidget *>(QStringLiteral("custom-emoji-preview"))->isVisible());
    }
    // The suggested name comes from the file name: the extension and the exclamation mark go, the
    // case is lowered and the space becomes an underscore.
    dialog.setFile({QStringLiteral("Big Logo!.png"), circlePng(Qt::blue), QStringLiteral("image/png")});
    EXPECT_EQ(dialog.findChild<QLineEdit *>(QStringLiteral("custom-emoji-name"))->text(), QStringLiteral("big_logo"));
    EXPECT_TRUE(submit->isEnabled());
    dialog.resize(420, 420);
    dialog.show();
    drainEvents();
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    ASSERT_TRUE(dialog.grab().save(dir + QStringLiteral("/emoji_add_dialog.png")));
    // A typed name is never replaced by the next file's.
    dialog.findChild<QLineEdit *>(QStringLiteral("custom-emoji-name"))->setText(QStringLiteral("mine"));
    // The declared type says PNG but the bytes do not decode, so the verdict has to come from the
    // content.
    dialog.setFile({QStringLiteral("other.png"), QByteArray("not a picture"), QStringLiteral("image/png")});
    EXPECT_EQ(dialog.findChild<QLineEdit *>(QStringLiteral("custom-emoji-name"))->text(), QStringLiteral("mine"));
    EXPECT_EQ(dialog.problem(), CustomEmojiProblem::badImage);
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("custom-emoji-add-problem"))->text(),
              QStringLiteral("That image can't be read."));
    EXPECT_FALSE(submit->isEnabled());
    const qsizetype before = requestCount();
    // Calls add() directly, past the disabled button, to show that add() itself refuses a bad
    // picture before sending a request.
    dialog.add();
    EXPECT_EQ(requestCount(), before);
}

TEST_F(EmojiSettingsTest, RendersThePage) {
    seed(12, 2);
    const ProviderSubscription org = container->listen<std::optional<QString>>(
        currentOrgIdProvider, [](const std::optional<QString> &) {});
    ASSERT_TRUE(processUntil([&] { return container->read(currentOrgIdProvider) == kOrgA; }));
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    for (const bool dark : {false, true}) {
        // As in the app: the theme is the application's before any page is built.
        AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
        auto s = section(OrgRole::owner);
        s->show();
        ASSERT_TRUE(processUntil([&] { return s->shownNames().size() == 12; }));
        s->findChild<QToolButton *>(QStringLiteral("custom-emoji-removed"))->click();
        ASSERT_TRUE(container->read(customEmojiImagesProvider));
        ASSERT_TRUE(container->read(customEmojiPlayersProvider));
        // Painting asks for the pictures; the second paint shows them.
        s->grab();
        // Ten is below the twelve active emoji, so the wait does not demand a request for each
        // row. The counter runs on across both themes, so the dark pass meets this condition from
        // the start.
        ASSERT_TRUE(processUntil([&] { return pictures->gets >= 10; }));
        // The counter rises before the reply's body is built, so events are drained to let the
        // pictures reach the page.
        drainEvents();
        const QImage shot = s->grab().toImage();
        ASSERT_TRUE(shot.save(dir + QStringLiteral("/emoji_settings_%1.png").arg(dark ? "dark" : "light")));
        // The painted rows carry their pictures: the list is not one flat colour.
        auto *list = s->findChild<QWidget *>(QStringLiteral("custom-emoji-list"));
        const QImage rows = list->grab().toImage();
        // Samples every third pixel of the leftmost 60, at most 20 per line, where the pictures
        // sit. Text and background alone should not exceed 8 colours by much, while circles of
        // differing hues do so easily.
        QSet<QRgb> colours;
        for (int y = 0; y < rows.height(); y += 3) {
            for (int x = 0; x < 60 && x < rows.width(); x += 3) {
                colours.insert(rows.pixel(x, y));
            }
        }
        EXPECT_GT(colours.size(), 8);
    }
    // The theme belongs to the whole application, so the light one is put back for tests that run
    // later in the same process.
    AppTheme::applyToApplication(AppTheme::light());
}

}  // namespace
}  // namespace vantery::test
