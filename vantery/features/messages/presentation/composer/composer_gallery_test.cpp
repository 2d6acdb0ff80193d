#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtWidgets/QLabel>

#include "vantery/features/messages/presentation/composer/composer_test_support.h"
#include "vantery/features/messages/presentation/composer/composer_text_field.h"

namespace vantery::composer {
namespace {

using namespace std::chrono_literals;
using test_support::ComposerWindow;

class CardFetcher final : public ComposerPreviewFetcher {
public:
    QCoro::Task<QList<ComposerLinkPreview>> fetch(QString, QStringList urls) override {
        QList<ComposerLinkPreview> out;
        for (const QString &url : urls) {
            LinkPreview card;
            card.url = url;
            card.domain = QStringLiteral("docs.example.org");
            card.site = QStringLiteral("Example Docs");
            card.title = QStringLiteral("Release checklist for the spring update");
            card.description = QStringLiteral("Everything that has to happen before we ship, in order.");
            out.append(ComposerLinkPreview{url, ComposerPreviewStatus::ok, card, QUrl(), QUrl(), std::nullopt});
        }
        co_return out;
    }
};

Message quoted() {
    Message m;
    m.id = QStringLiteral("m7");
    m.senderId = QStringLiteral("u1");
    m.body = QStringLiteral("Can we move the **review** to Thursday?");
    return m;
}

void shoot(ComposerWindow &w, const QString &name, bool dark) {
    test::drainEvents();
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    const QString file = dir + QStringLiteral("/composer_%1_%2.png").arg(name, dark ? QStringLiteral("dark")
                                                                                   : QStringLiteral("light"));
    ASSERT_TRUE(w.window->grab().save(file)) << file.toStdString();
}

TEST(ComposerGallery, EveryModeLightAndDark) {
    for (const bool dark : {false, true}) {
        {
            ComposerWindow w(dark);
            EXPECT_EQ(w.composer->field()->placeholderText(), QStringLiteral("Message"));
            EXPECT_FALSE(w.composer->findChild<QWidget *>(QStringLiteral("send"))->isEnabled());
            shoot(w, QStringLiteral("plain"), dark);
        }
        {
            ComposerWindow w(dark);
            w.composer->startReply(quoted());
            w.composer->typeFromTimeline(QStringLiteral("Sure, ## works for me\n> quoted *line* and `code`"));
            QWidget *bar = w.composer->findChild<QWidget *>(QStringLiteral("reply-bar"));
            ASSERT_NE(bar, nullptr);
            EXPECT_TRUE(bar->isVisible());
            bool named = false;
            for (QLabel *l : bar->findChildren<QLabel *>()) named = named || l->text() == QStringLiteral("Replying to Ann Lee");
            EXPECT_TRUE(named);
            shoot(w, QStringLiteral("reply"), dark);
        }
        {
            ComposerWindow w(dark);
            Message m = quoted();
            m.senderId = QStringLiteral("me");
            m.body = QStringLiteral("# Agenda\n- **budget** review\n- ||surprise||");
            w.composer->startEdit(m);
            EXPECT_NE(w.composer->findChild<QWidget *>(QStringLiteral("editing-bar")), nullptr);
            EXPECT_EQ(w.composer->findChild<QWidget *>(QStringLiteral("send"))->toolTip(), QStringLiteral("Save"));
            shoot(w, QStringLiteral("edit"), dark);
        }
        {
            ComposerWindow w(dark);
            ComposerTextField *field = w.composer->field();
            field->setFocus();
            w.composer->typeFromTimeline(QStringLiteral("Thanks @Ann"));
            w.composer->state().pickMention(w.composer->state().mentionCandidates().first());
            w.composer->typeFromTimeline(QStringLiteral("and @Bo"));
            test::drainEvents();
            EXPECT_TRUE(w.composer->findChild<QWidget *>(QStringLiteral("mention-list"))->isVisible());
            shoot(w, QStringLiteral("chips"), dark);
            EXPECT_EQ(w.composer->state().controller().mentions().size(), 1);
        }
        {
            ComposerWindow w(dark);
            QList<OfferedFile> photos;
            const QList<QColor> colours{QColor(0xE5, 0x73, 0x73), QColor(0x64, 0xB5, 0xF6), QColor(0x81, 0xC7, 0x84)};
            for (int i = 0; i < 3; ++i) {
                photos.append(OfferedFile{QStringLiteral("p%1.png").arg(i), std::nullopt,
                                          test_support::imageBytes(colours[i]), std::nullopt});
            }
            test::await(w.composer->state().takeFiles(photos));
            w.composer->state().describePhoto(w.composer->state().photos()[1], QStringLiteral("A blue square"));
            test::drainEvents();
            EXPECT_TRUE(w.composer->findChild<QWidget *>(QStringLiteral("composer-photo-strip"))->isVisible());
            EXPECT_TRUE(w.composer->findChild<QWidget *>(QStringLiteral("media-quality"))->isVisible());
            EXPECT_TRUE(w.composer->findChild<QWidget *>(QStringLiteral("send"))->isEnabled());
            shoot(w, QStringLiteral("photos"), dark);
        }
        {
            ComposerWindow w(dark, {}, QStringLiteral("root1"));
            test::await(w.composer->state().takeFiles(
                {OfferedFile{QStringLiteral("quarterly-report-final.pdf"), std::nullopt, QByteArray(48'000, 'x'),
                             std::nullopt}}));
            test::drainEvents();
            auto *status = w.composer->findChild<QLabel *>(QStringLiteral("attachment-status"));
            ASSERT_NE(status, nullptr);
            EXPECT_FALSE(status->text().isEmpty());
            EXPECT_TRUE(w.composer->findChild<QWidget *>(QStringLiteral("also-to-channel"))->isVisible());
            shoot(w, QStringLiteral("file_in_thread"), dark);
        }
        {
            ComposerServices services;
            services.previews = std::make_shared<CardFetcher>();
            ComposerWindow w(dark, services);
            w.composer->typeFromTimeline(QStringLiteral("Checklist: https://docs.example.org/release"));
            w.time->advance(500ms);
            ASSERT_TRUE(test::processUntil([&] { return !w.composer->state().linkPreviews().visible().isEmpty(); }));
            test::drainEvents();
            EXPECT_NE(w.composer->findChild<QWidget *>(QStringLiteral("composer-link-preview-https://docs.example.org/release")),
                      nullptr);
            shoot(w, QStringLiteral("previews"), dark);
        }
    }
}

}  // namespace
}  // namespace vantery::composer
