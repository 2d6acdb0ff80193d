/*
 * Tests the updater from its plain functions up to complete checks against a feed on disk. Version
 * comparison, feed parsing, feed acceptance and signature verification are called directly with
 * fixed inputs. The fixture then drives a LinuxUpdater through handle(), collects what it sends on
 * the event channel, and rewrites a local feed file between checks so that each step changes one
 * reason for refusal. Signatures come from key pairs made with the openssl command-line tool, so
 * that program has to be installed.
 */
#include "runner/updater.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>

#include "tests/support/task_helpers.h"
#include "vantery/core/channels/platform_channels.h"

namespace vantery {
namespace {

// A key pair made for this run only: the public key as the updater takes it, and a signer.
struct TestKey {
    // Holds key.pem and the data being signed; the folder is removed with the object, so a key
    // lives as long as its TestKey.
    QTemporaryDir dir;
    QString publicKey;

    TestKey() {
        run({"genpkey", "-algorithm", "ed25519", "-out", dir.filePath("key.pem")});
        const QByteArray der = run({"pkey", "-in", dir.filePath("key.pem"), "-pubout", "-outform", "DER"});
        // The DER form of an Ed25519 public key is a 12-byte header and then the 32 raw key bytes,
        // 44 in all, so the last 32 are the key the updater takes.
        publicKey = QString::fromLatin1(der.right(32).toBase64());
    }
    // The data goes through a file because pkeyutl gets its input by path. With -rawin it signs
    // the message itself rather than a digest, as Ed25519 needs.
    QString sign(const QByteArray &data) {
        QFile f(dir.filePath("data"));
        f.open(QIODevice::WriteOnly);
        f.write(data);
        // Closing flushes Qt's write buffer; openssl opens the same path next and could otherwise
        // read too little.
        f.close();
        return QString::fromLatin1(
            run({"pkeyutl", "-sign", "-rawin", "-inkey", dir.filePath("key.pem"), "-in", dir.filePath("data")}).toBase64());
    }
    static QByteArray run(const QStringList &args) {
        QProcess p;
        p.start(QStringLiteral("openssl"), args);
        p.waitForFinished(30000);
        // EXPECT, because gtest's fatal ASSERT cannot be used in a function that returns a value.
        // A failed run is reported with its arguments, and whatever it printed is still returned.
        EXPECT_EQ(p.exitCode(), 0) << args.join(' ').toStdString();
        return p.readAllStandardOutput();
    }
};

// Declares the sparkle namespace around ready-made items; without it their sparkle: names would
// have an unbound prefix. An empty string gives a feed with a title and no items.
QByteArray appcast(const QString &items) {
    return (QStringLiteral("<?xml version=\"1.0\"?><rss version=\"2.0\" "
                           "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><title>V</title>") +
            items + QStringLiteral("</channel></rss>"))
        .toUtf8();
}

QString item(const QString &version, const QString &file, qint64 length, const QString &signature,
             const QString &os = QStringLiteral("linux")) {
    // One arg() call fills all markers in a single pass, so a percent sign inside a URL or
    // signature is not taken for a marker. The numbers follow the argument order, not the position
    // in the text: %5, the system, stands before %4, the signature.
    return QStringLiteral("<item><title>Vantery %1</title><pubDate>Mon, 21 Dec 2026 10:00:00 +0000</pubDate>"
                          "<sparkle:version>%1</sparkle:version><sparkle:releaseNotesLink>https://example.test/notes/%1"
                          "</sparkle:releaseNotesLink><enclosure url=\"%2\" length=\"%3\" sparkle:os=\"%5\" "
                          "sparkle:edSignature=\"%4\" type=\"application/octet-stream\"/></item>")
        .arg(version, file, QString::number(length), signature, os);
}

TEST(Updater, ComparesVersionsAndOffersOnlyANewerLinuxItem) {
    EXPECT_LT(compareVersions("0.1.0", "0.1.1"), 0);
    EXPECT_EQ(compareVersions("1.2", "1.2.0"), 0);
    // Compares 10 with 9 as numbers; compared as text, "1.10" would sort before "1.9".
    EXPECT_GT(compareVersions("1.10", "1.9"), 0);
    // The macOS item has the highest version, so choosing by version alone would pick it. Of the
    // Linux items, 0.0.9 is older than 0.1.0 and "same" equals it, which leaves 0.1.5.
    const QList<AppcastItem> items = parseAppcast(appcast(item("0.0.9", "a", 1, "s") + item("0.2.0", "mac.dmg", 1, "s", "macos") +
                                                          item("0.1.0", "same", 1, "s") + item("0.1.5", "new", 1, "s")));
    // Parsing keeps the macOS item too; leaving it out is newestUpdate's part. Fatal, because
    // at(3) below needs four items.
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items.at(0).describe().size(), 9);
    EXPECT_EQ(items.at(3).releaseNotesUrl, "https://example.test/notes/0.1.5");
    const auto update = newestUpdate(items, "0.1.0");
    ASSERT_TRUE(update);
    EXPECT_EQ(update->fileUrl, "new");
    EXPECT_FALSE(newestUpdate(items, "0.1.5"));
    EXPECT_TRUE(parseAppcast(appcast({})).isEmpty());
}

TEST(Updater, AcceptsHttpsFeedsAndLocalOnesOnlyInTestBuilds) {
    struct Case {
        const char *url;
        bool release;
        bool test;
    };
    // Each row gives the answer expected with local feeds off, then on. Plain http to a remote
    // host is refused both times: the switch admits loopback and file feeds, not http in general.
    const Case cases[] = {
        {"https://updates.example.test/linux/appcast.xml", true, true},
        {"http://updates.example.test/appcast.xml", false, false},
        {"http://127.0.0.1:8123/appcast.xml", false, true},
        {"http://localhost/appcast.xml", false, true},
        {"file:///tmp/appcast.xml", false, true},
        {"not a url", false, false},
    };
    for (const Case &c : cases) {
        // In StrictMode the spaces in "not a url" make the QUrl invalid instead of being
        // percent-encoded into a relative path.
        EXPECT_EQ(updateFeedAccepted(QUrl(QString::fromLatin1(c.url), QUrl::StrictMode), false), c.release) << c.url;
        EXPECT_EQ(updateFeedAccepted(QUrl(QString::fromLatin1(c.url), QUrl::StrictMode), true), c.test) << c.url;
    }
}

TEST(Updater, VerifiesTheEd25519SignatureOfTheWholeFile) {
    TestKey key;
    const QByteArray data("vantery update payload");
    const QString signature = key.sign(data);
    EXPECT_TRUE(verifyUpdateSignature(data, signature, key.publicKey));
    QByteArray flipped = data;
    // Turns the fourth byte from 't' (0x74) into 'u' (0x75), so the length stays the same and one
    // bit differs.
    flipped[3] = char(flipped[3] ^ 0x01);
    EXPECT_FALSE(verifyUpdateSignature(flipped, signature, key.publicKey));
    // A second TestKey has its own pair: the signature is well formed but belongs to another key.
    EXPECT_FALSE(verifyUpdateSignature(data, signature, TestKey().publicKey));
    EXPECT_FALSE(verifyUpdateSignature(data, QString(), key.publicKey));
}

class UpdaterRun : public ::testing::Test {
protected:
    QTemporaryDir feedDir;
    TestKey key;
    QList<QVariantMap> events;

    void SetUp() override {
        QSettings().remove(QStringLiteral("updater"));
        PlatformChannels::instance().setHandler(QString::fromLatin1(LinuxUpdater::kEventChannel),
                                                [this](const QString &, const QVariant &args, ChannelResultCallback reply) {
                                                    events << args.toMap();
                                                    reply(ChannelReply::success());
                                                });
    }
    // The handler captures the fixture, so it must be gone before the fixture is; a later event
    // would otherwise reach a destroyed list.
    void TearDown() override { PlatformChannels::instance().setHandler(QString::fromLatin1(LinuxUpdater::kEventChannel), {}); }

    ChannelReply call(LinuxUpdater &updater, const QString &method, const QVariantMap &args = {}) {
        ChannelReply answer;
        // The reply writes into a local variable, so this relies on handle() answering before it
        // returns. The outcome of a check comes later, as events.
        updater.handle(method, args, [&](ChannelReply r) { answer = std::move(r); });
        return answer;
    }
    // WriteOnly truncates, so each call replaces the whole feed, and the file is flushed and
    // closed when f goes out of scope.
    void writeFeed(const QString &items) {
        QFile f(feedDir.filePath("appcast.xml"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(appcast(items));
    }
    QString lastType() const { return events.isEmpty() ? QString() : events.last().value("type").toString(); }
    // Checks once and waits for its last event.
    void checkAndWait(LinuxUpdater &updater) {
        // Without this, the final event of the previous check would end the wait at once.
        events.clear();
        ASSERT_TRUE(call(updater, "checkForUpdates").ok());
        const QStringList last{"update-downloaded", "update-not-available", "error"};
        test::processUntil([&] { return last.contains(lastType()); }, std::chrono::seconds(30));
    }
};

TEST_F(UpdaterRun, DownloadsOnlyWhatItsSignatureAndLengthVouchFor) {
    const QByteArray good("the newer build");
    QFile f(feedDir.filePath("vantery-0.2.0.tar"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(good);
    f.close();
    // Same length as the good file, so the length check passes and the signature is what fails.
    QByteArray flipped = good;
    flipped[0] = char(flipped[0] ^ 0x01);
    QFile bad(feedDir.filePath("flipped.tar"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write(flipped);
    bad.close();
    const QString signature = key.sign(good);

    LinuxUpdater updater("0.1.0", key.publicKey, feedDir.filePath("downloads"), true);
    EXPECT_EQ(call(updater, "checkForUpdates").errorCode, "not-started");
    EXPECT_EQ(call(updater, "setFeedURL", {{"feedURL", "http://updates.example.test/a.xml"}}).errorCode, "bad-feed-url");
    {
        // A key of blanks counts as no key. The https feed is acceptable, so the refusal comes
        // from the key.
        LinuxUpdater keyless("0.1.0", " ", feedDir.filePath("d"), true);
        EXPECT_EQ(call(keyless, "setFeedURL", {{"feedURL", "https://u.example.test/a.xml"}}).errorCode, "no-public-key");
    }
    ASSERT_TRUE(call(updater, "setFeedURL", {{"feedURL", QUrl::fromLocalFile(feedDir.filePath("appcast.xml")).toString()}}).ok());
    ASSERT_TRUE(call(updater, "setScheduledCheckInterval", {{"interval", 86400}}).ok());
    EXPECT_TRUE(updater.automatic());
    ASSERT_TRUE(call(updater, "setScheduledCheckInterval", {{"interval", 0}}).ok());
    EXPECT_FALSE(updater.automatic());

    // Nobody listens yet: nothing is kept for later.
    writeFeed({});
    events.clear();
    ASSERT_TRUE(call(updater, "checkForUpdates").ok());
    // Gives a stray event up to 400 ms (20 rounds of at most 20 ms) to arrive; a round ends early
    // when nothing is pending.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(events.isEmpty());
    ASSERT_TRUE(call(updater, "listen").ok());

    checkAndWait(updater);
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.first().value("data").toMap().value("appcast").toMap().value("items").toList().size(), 0);
    EXPECT_EQ(lastType(), "update-not-available");

    // File, length and signature are all good here, so the version is the one reason to refuse.
    writeFeed(item("0.0.5", "vantery-0.2.0.tar", good.size(), signature));
    checkAndWait(updater);
    EXPECT_EQ(lastType(), "update-not-available") << "an older version is never offered";

    writeFeed(item("0.2.0", "flipped.tar", good.size(), signature));
    checkAndWait(updater);
    EXPECT_EQ(lastType(), "error");
    EXPECT_EQ(events.last().value("data").toMap().value("error").toString(), "The update's signature is not valid.");

    // The file has 15 bytes and the feed claims 16, while the signature fits the file.
    writeFeed(item("0.2.0", "vantery-0.2.0.tar", good.size() + 1, signature));
    checkAndWait(updater);
    EXPECT_EQ(lastType(), "error");
    EXPECT_EQ(events.last().value("data").toMap().value("error").toString(), "The update's size does not match the feed.");
    EXPECT_FALSE(QFile::exists(feedDir.filePath("downloads/vantery-0.2.0.tar")));

    writeFeed(item("0.2.0", "vantery-0.2.0.tar", good.size(), signature));
    checkAndWait(updater);
    ASSERT_EQ(lastType(), "update-downloaded");
    const QVariantMap data = events.last().value("data").toMap();
    EXPECT_EQ(data.value("appcastItem").toMap().value("versionString").toString(), "0.2.0");
    QFile downloaded(data.value("filePath").toString());
    ASSERT_TRUE(downloaded.open(QIODevice::ReadOnly));
    EXPECT_EQ(downloaded.readAll(), good);
    EXPECT_FALSE(downloaded.permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeUser));
}

}  // namespace
}  // namespace vantery
