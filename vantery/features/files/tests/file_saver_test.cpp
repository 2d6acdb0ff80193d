/*
 * Saves byte streams into a temporary Downloads folder and checks the names, contents, permissions
 * and errors that result, then how a saved file is shown to the user. The fixture gives
 * DesktopFileSaver a folder and a reveal function that only records paths. The last test goes past
 * the saver to revealInFileManager, with the host's channel and the link opener replaced by
 * recorders.
 */
#include "vantery/features/files/data/file_saver.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <sys/stat.h>

#include "tests/support/task_helpers.h"
#include "vantery/core/channels/method_channel.h"
#include "vantery/core/channels/platform_channels.h"
#include "vantery/core/links/external_links.h"
#include "vantery/features/files/presentation/saved_toast.h"
#include "vantery/core/l10n/locale.h"
#include "vantery/l10n/app_localizations_lookup.h"

namespace vantery {
namespace {

using test::await;

// Reads until the stream gives no value; an empty part would not end the loop.
QByteArray drainAll(ByteStream &stream) {
    QByteArray all;
    while (const std::optional<QByteArray> part = await(stream.next())) all += *part;
    return all;
}

TEST(NumberedFileName, PutsTheNumberBeforeTheLastExtension) {
    // Zero leaves the name alone. Only the last extension is split off, and a leading dot does not
    // start one, so .env becomes ".env (3)".
    const struct {
        const char *name;
        int n;
        const char *out;
    } cases[] = {
        {"report.pdf", 0, "report.pdf"},   {"report.pdf", 1, "report (1).pdf"},
        {"report.pdf", 2, "report (2).pdf"}, {"README", 1, "README (1)"},
        {"archive.tar.gz", 1, "archive.tar (1).gz"}, {".env", 3, ".env (3)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(numberedFileName(QString::fromUtf8(c.name), c.n), QString::fromUtf8(c.out)) << c.name << c.n;
    }
}

// The order of the members matters: downloads is built from base, so base must come first. The
// Downloads folder is not created here, so the first save has to make it.
struct Saver : ::testing::Test {
    QTemporaryDir base;
    QString downloads = base.path() + QStringLiteral("/Downloads");
    QStringList revealed;
    std::shared_ptr<DesktopFileSaver> saver = std::make_shared<DesktopFileSaver>(
        [this] { return std::optional<QString>(downloads); },
        [this](QString path) -> QCoro::Task<bool> {
            revealed << path;
            co_return true;
        });

    // The marker keeps a missing file apart from an empty one.
    QByteArray contents(const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
    }
};

TEST_F(Saver, SavesUnderAFreeNameThatNeverOverwritesAndIsNeverRunnable) {
    // With a mask of 0 the system strips no permission bits, so the mode checked below is the one
    // the saver asked for. The mask belongs to the whole process and is put back after the loop.
    const mode_t old = ::umask(0);
    QStringList names;
    // The same name is saved three times with different contents, "pdf 0" to "pdf 2", so an
    // overwrite would show in the contents as well as in the names.
    for (int i = 0; i < 3; ++i) {
        const std::optional<SavedDownload> saved =
            await(saver->save(bytesStream(QByteArray("pdf ") + QByteArray::number(i)), QStringLiteral("report.pdf")));
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->where, SavedWhere::downloads);
        names << QFileInfo(saved->path).fileName();
        struct stat st {};
        ::stat(QFile::encodeName(saved->path).constData(), &st);
        // 0111 covers the execute bits of owner, group and others.
        EXPECT_EQ(st.st_mode & 0111, 0u) << "a saved file is never runnable";
    }
    ::umask(old);
    EXPECT_EQ(names, (QStringList{"report.pdf", "report (1).pdf", "report (2).pdf"}));
    EXPECT_EQ(contents(downloads + QStringLiteral("/report.pdf")), QByteArray("pdf 0"));
    EXPECT_EQ(contents(downloads + QStringLiteral("/report (2).pdf")), QByteArray("pdf 2"));
    // Names from other people's rows cannot leave the folder.
    const std::optional<SavedDownload> odd = await(saver->save(bytesStream("x"), QStringLiteral("a/b:c.txt")));
    // Everything up to the last slash is dropped and the colon becomes an underscore.
    EXPECT_EQ(QFileInfo(odd->path).fileName(), QStringLiteral("b_c.txt"));
    const std::optional<SavedDownload> hostile =
        await(saver->save(bytesStream("x"), QStringLiteral("../../.config/autostart/x.desktop")));
    // The saved path has symbolic links resolved, so it is compared with the canonical form of the
    // folder; a temporary folder may itself lie behind a link.
    EXPECT_EQ(QFileInfo(hostile->path).absolutePath(), QFileInfo(downloads).canonicalFilePath());
    // The saved file reads back, and Show in folder reveals it.
    EXPECT_EQ(drainAll(*odd->open()), QByteArray("x"));
    await(saver->show(*odd));
    // Just one entry: saving alone reveals nothing.
    EXPECT_EQ(revealed, QStringList{odd->path});
}

// A failed write leaves no file and says why: a full disk (or quota) as every write on a full
// disk says it, anything else as a failed save.
TEST_F(Saver, AFailedWriteLeavesNoFileAndSaysSaveFailed) {
    // Hands over one part before it throws, so the saver fails with some data already received.
    // The error comes from the stream with a chosen errno value, so no disk has to be full.
    struct Failing final : ByteStream {
        explicit Failing(int code) : code(code) {}
        QCoro::Task<std::optional<QByteArray>> next() override {
            if (++calls > 1) throw std::system_error(code, std::generic_category(), "write failed");
            co_return QByteArray("half");
        }
        void cancel() override {}
        int code;
        int calls = 0;
    };
    const std::pair<int, const char *> cases[] = {
        {EIO, "Couldn't save the file. Try again."},
        {ENOSPC, "Your disk is full, so this wasn't saved. Free up some space and try again."},
        {EDQUOT, "Your disk is full, so this wasn't saved. Free up some space and try again."},
    };
    for (const auto &[code, words] : cases) {
        SCOPED_TRACE(code);
        try {
            await(saver->save(std::make_shared<Failing>(code), QStringLiteral("big.iso")));
            ADD_FAILURE() << "a failed write fails the save";
        } catch (const AppException &e) {
            EXPECT_EQ(e.code(), std::optional<QString>(QStringLiteral("save_failed")));
            // The code is save_failed in all three cases; only the words differ, so they are
            // looked up in a fixed language.
            EXPECT_EQ(e.messageIn(lookupAppLocalizations(Locale(QStringLiteral("en")))), QString::fromUtf8(words));
        }
        // Four bytes were handed over before the error, yet no visible entry may remain. This is
        // checked after each case, before the next one starts.
        EXPECT_TRUE(QDir(downloads).isEmpty());
    }
    // No Downloads folder at all.
    DesktopFileSaver nowhere([] { return std::optional<QString>(); });
    // With no folder to write to, the save fails with an error the app can show instead of
    // choosing another place.
    EXPECT_THROW(await(nowhere.save(bytesStream("x"), QStringLiteral("a.txt"))), AppException);
}

TEST_F(Saver, TheSavedToastSaysWhereWithoutAToasterToo) {
    SavedDownload saved;
    saved.path = QStringLiteral("/tmp/x");
    const AppLocalizations en = lookupAppLocalizations(Locale(QStringLiteral("en")));
    // Without a toaster the call still returns true.
    EXPECT_TRUE(showSavedToast(std::nullopt, en, saver, saved));
    EXPECT_EQ(en.filesShowInFolder(), QStringLiteral("Show in folder"));
}

// Show in folder asks the host's downloads service; a host without it opens the folder instead,
// and a path the host refuses is an error for the toast's log, with nothing opened.
TEST(RevealInFileManager, GoesThroughTheHostElseOpensTheFolder) {
    struct Opener final : ExternalLinkOpener {
        QList<QUrl> opened;
        bool open(const QUrl &url) override {
            opened << url;
            return true;
        }
    };
    auto opener = std::make_shared<Opener>();
    // The opener is shared by the whole process, so the earlier one is kept and put back at the
    // end for later tests.
    const std::shared_ptr<ExternalLinkOpener> before = externalLinkOpener();
    setExternalLinkOpener(opener);
    QStringList asked;
    PlatformChannels::instance().setHandler(
        QStringLiteral("app.vantery/downloads"),
        [&asked](const QString &method, const QVariant &arguments, ChannelResultCallback reply) {
            // Plays the host: it notes the method and path, then accepts absolute paths and
            // refuses others with bad_args.
            const QString path = arguments.toMap().value(QStringLiteral("path")).toString();
            asked << method + u' ' + path;
            reply(path.startsWith(u'/') ? ChannelReply::success()
                                        : ChannelReply::error(QStringLiteral("bad_args"), QStringLiteral("expected path")));
        });
    EXPECT_TRUE(await(revealInFileManager(QStringLiteral("/home/ada/Downloads/plan.pdf"))));
    EXPECT_EQ(asked, QStringList{QStringLiteral("reveal /home/ada/Downloads/plan.pdf")});
    // A refusal is thrown to the caller and does not lead to the folder being opened, as the empty
    // list below confirms.
    EXPECT_THROW(await(revealInFileManager(QStringLiteral("plan.pdf"))), PlatformException);
    EXPECT_TRUE(opener->opened.isEmpty());

    // An empty handler stands for a host without the service. It also removes the one above, which
    // refers to a local list.
    PlatformChannels::instance().setHandler(QStringLiteral("app.vantery/downloads"), {});
    EXPECT_TRUE(await(revealInFileManager(QStringLiteral("/home/ada/Downloads/plan.pdf"))));
    // The fallback opens the folder that holds the file, not the file itself.
    EXPECT_EQ(opener->opened, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/home/ada/Downloads"))});
    setExternalLinkOpener(before);
}

}  // namespace
}  // namespace vantery
