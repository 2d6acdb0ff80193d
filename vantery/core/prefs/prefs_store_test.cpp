/*
 * Tests the two preference stores, one in memory and one on file, and the installation id kept in
 * such a store. Writes return something to wait for, so most steps wrap them in test::await, which
 * also rethrows a failed write into the test. Most file cases use a fresh temporary directory and
 * judge the result by reopening or reading the file, since the store already answers reads from
 * memory before a write ends. The crash case leaves the writing to a child process and kills it.
 */
#include "vantery/core/prefs/prefs_store.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QUuid>
#include <atomic>
#include <csignal>

#include "tests/support/task_helpers.h"
#include "vantery/core/device/installation_id.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "tests/support/test_paths.h"

namespace vantery {
namespace {

TEST(MemoryPrefsStore, ReadsWritesAndRemoves) {
    MemoryPrefsStore store;
    EXPECT_FALSE(store.getString(QStringLiteral("k")));
    // Removing a key that was never set must finish without an error; await would throw it here.
    test::await(store.remove(QStringLiteral("missing")));
    test::await(store.setString(QStringLiteral("k"), QStringLiteral("one")));
    test::await(store.setString(QStringLiteral("k"), QStringLiteral("two")));
    EXPECT_EQ(store.getString(QStringLiteral("k")), QStringLiteral("two"));
    test::await(store.remove(QStringLiteral("k")));
    EXPECT_FALSE(store.getString(QStringLiteral("k")));
}

TEST(SharedPrefsStore, ValuesSurviveARestartAndAreVisibleBeforeTheWriteEnds) {
    QTemporaryDir dir;
    // The config directory does not exist yet, so the first write succeeds only if it is made on
    // the way.
    const QString path = dir.filePath(QStringLiteral("config/preferences.json"));
    {
        auto store = test::await(SharedPrefsStore::create(path));
        auto pending = store->setString(QStringLiteral("l10n.locale"), QStringLiteral("fr"));
        EXPECT_EQ(store->getString(QStringLiteral("l10n.locale")), QStringLiteral("fr"));
        // Waited for inside the block, so the value is on disk before the store goes and the file
        // is opened again.
        test::await(std::move(pending));
        test::await(store->setString(QStringLiteral("gone"), QStringLiteral("x")));
        test::await(store->remove(QStringLiteral("gone")));
        test::await(store->remove(QStringLiteral("never-there")));
    }
    auto reopened = test::await(SharedPrefsStore::create(path));
    EXPECT_EQ(reopened->getString(QStringLiteral("l10n.locale")), QStringLiteral("fr"));
    EXPECT_FALSE(reopened->getString(QStringLiteral("gone")));
}

// Returns void because ASSERT_TRUE needs it. A failed open leaves this helper only; the calling
// test runs on.
void writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened gives empty bytes, the same as an empty file.
QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(SharedPrefsStore, AnUnreadableFileIsMovedAsideAndTheStoreStartsEmpty) {
    // Among these are an object cut off before its closing brace, and an array: valid JSON, but
    // not the object the store needs.
    const QByteArray damaged[] = {"{\"l10n.locale\": \"fr\"", "[\"a\", \"b\"]", "\xff\xfe garbage", ""};
    for (const QByteArray &bytes : damaged) {
        SCOPED_TRACE(bytes.toStdString());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        writeFile(path, bytes);
        QStringList logged;
        // The sink refers to the local list, so it is taken out again before the list goes out of
        // scope. Only lines logged during create are caught.
        setLogSink([&](const QString &line) { logged << line; });
        auto store = test::await(SharedPrefsStore::create(path));
        setLogSink(nullptr);
        EXPECT_FALSE(store->getString(QStringLiteral("l10n.locale")));
        EXPECT_FALSE(QFile::exists(path));
        const QStringList aside =
            QDir(dir.path()).entryList({QStringLiteral("preferences.json.broken-*")}, QDir::Files);
        // Stops here on a wrong count, because first() below needs an entry.
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(readFile(dir.filePath(aside.first())), bytes) << "kept as it was";
        EXPECT_EQ(
            logged,
            QStringList{QStringLiteral("prefs: the preferences file was unreadable; moved aside, starting empty")});

        // The store must stay usable after the move: this write makes a new file under the old
        // name.
        test::await(store->setString(QStringLiteral("k"), QStringLiteral("v")));
        EXPECT_EQ(test::await(SharedPrefsStore::create(path))->getString(QStringLiteral("k")), QStringLiteral("v"));
    }
}

TEST(SharedPrefsStore, AnUnreadableFileThatCannotBeMovedNamesTheFile) {
    // A file system that refuses the rename: the file's text is no JSON object either.
    const QString path = QStringLiteral("/proc/version");
    try {
        test::await(SharedPrefsStore::create(path));
        // Reached only when create returns normally. An exception of another type passes the catch
        // and fails the test as well.
        ADD_FAILURE() << "no error";
    } catch (const PrefsFileUnreadableException &e) {
        EXPECT_EQ(e.path, path);
    }
}

TEST(SharedPrefsStore, ValuesOfOtherJsonTypesAreKeptOnSave) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    // Only "a" holds a text. The other keys cover number, bool, list, nested null and a fraction,
    // none of which getString can return.
    writeFile(path, R"({"a":"x","n":3,"flag":true,"list":[1,"two"],"map":{"k":null},"gone":1.5})");
    auto store = test::await(SharedPrefsStore::create(path));
    EXPECT_EQ(store->getString(QStringLiteral("a")), QStringLiteral("x"));
    // The key is in the file, yet a number is reported as no value instead of being turned into
    // "3".
    EXPECT_FALSE(store->getString(QStringLiteral("n")));
    test::await(store->setString(QStringLiteral("b"), QStringLiteral("y")));
    // Replaces a bool with a text under the same key, so the old value must not come back from the
    // kept ones on save.
    test::await(store->setString(QStringLiteral("flag"), QStringLiteral("now a text")));
    test::await(store->remove(QStringLiteral("gone")));
    const QJsonObject saved = QJsonDocument::fromJson(readFile(path)).object();
    // Comparing the whole object catches lost and extra keys alike: "n", "list" and "map" are
    // untouched, "flag" is replaced and "gone" is absent.
    EXPECT_EQ(saved, QJsonObject::fromVariantMap({{"a", "x"},
                                                  {"b", "y"},
                                                  {"n", 3},
                                                  {"flag", "now a text"},
                                                  {"list", QVariantList{1, "two"}},
                                                  {"map", QVariantMap{{"k", QVariant::fromValue(nullptr)}}}}));
}

TEST(SharedPrefsStore, AProcessKilledWhileWritingLeavesTheOldOrTheNewValue) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    // The rounds share one file, so each later child starts on what the previous kill left behind.
    for (int round = 0; round < 5; ++round) {
        QProcess child;
        child.start(vantery::test::besideTest(PREFS_WRITER_CHILD), {path});
        ASSERT_TRUE(child.waitForStarted());
        // The child reports only after its first complete write, so a whole file exists before the
        // kill and the has_value check below can be strict.
        ASSERT_TRUE(child.waitForReadyRead(5000));  // the child says it is writing
        child.readAll();
        // Waits 5, 8, 11, 14 and 17 ms, so that the kills land at different points of the write
        // loop.
        QThread::msleep(5 + round * 3);
        ::kill(pid_t(child.processId()), SIGKILL);
        // The child must be gone before the store opens the file it was writing.
        child.waitForFinished();

        auto store = test::await(SharedPrefsStore::create(path));
        const auto value = store->getString(QStringLiteral("counter"));
        // A half-written file would be moved aside and the store would start empty, which shows up
        // here as no value.
        ASSERT_TRUE(value.has_value());
        bool ok = false;
        value->toInt(&ok);
        EXPECT_TRUE(ok) << value->toStdString();
        // Counter and payload are saved together, so a whole file always has all 4096 characters.
        EXPECT_EQ(store->getString(QStringLiteral("payload"))->size(), 4096);
    }
}

TEST(SharedPrefsStore, AWriteTheFullDiskRefusedIsKeptAndStoredOnceThereIsRoom) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    auto store = test::await(SharedPrefsStore::create(path));
    // A short interval keeps the waits for repeated tries brief.
    store->setRetryInterval(std::chrono::milliseconds(20));
    // The disk: full while `full` holds (written on the store's writer thread).
    auto full = std::make_shared<std::atomic<bool>>(false);
    // Counts every attempt, refused ones too. Shared ownership keeps both flags valid for as long
    // as the store holds the writer.
    auto tries = std::make_shared<std::atomic<int>>(0);
    store->setFileWriter([full, tries](const QString &p, const QHash<QString, QString> &v, const QJsonObject &o) {
        ++*tries;
        // The second argument comes back as diskFull in the catch below.
        if (*full) throw PrefsWriteException("no room", true);
        writePrefsFileAtomically(p, v, o);
    });
    QList<std::pair<QString, bool>> told;
    store->setUnstoredListener([&told](const QString &key, bool unstored) { told.append({key, unstored}); });
    // Stored while there is room, so that removing it later is a change the file lacks.
    test::await(store->setString(QStringLiteral("before"), QStringLiteral("1")));

    *full = true;
    bool refusedForRoom = false;
    try {
        test::await(store->setString(QStringLiteral("theme"), QStringLiteral("dark")));
    } catch (const PrefsWriteException &e) {
        refusedForRoom = e.diskFull;
    }
    EXPECT_TRUE(refusedForRoom);
    // A removal is a change the file misses as well; the same key changed again counts once.
    EXPECT_THROW(test::await(store->remove(QStringLiteral("before"))), PrefsKeptException) << "its words say it waits";
    EXPECT_THROW(test::await(store->setString(QStringLiteral("theme"), QStringLiteral("light"))), PrefsWriteException);
    EXPECT_EQ(store->getString(QStringLiteral("theme")), QStringLiteral("light"));
    // Sorted because the order of the keys is not part of what is tested.
    QStringList unstored = store->unstoredKeys();
    unstored.sort();
    EXPECT_EQ(unstored, (QStringList{QStringLiteral("before"), QStringLiteral("theme")}));
    // Three refused changes give two calls: "theme" was already unstored when it became "light".
    EXPECT_EQ(told, (QList<std::pair<QString, bool>>{{QStringLiteral("theme"), true}, {QStringLiteral("before"), true}}));
    // Tries go on by themselves while the disk stays full; the file keeps its last whole contents.
    const int asked = *tries;
    // Nothing is written from here, so three more attempts can only come from the store's own
    // retries.
    ASSERT_TRUE(test::processUntil([&] { return *tries >= asked + 3; }));
    // The removal has reached memory but not the file, which still holds the old value.
    EXPECT_EQ(readPrefsFile(path).values.value(QStringLiteral("before")), QStringLiteral("1"));
    EXPECT_EQ(told.size(), 2);

    // Room again: the next try stores every change, without another write asked for.
    *full = false;
    ASSERT_TRUE(test::processUntil([&] { return store->unstoredKeys().isEmpty(); }));
    const PrefsFileContents stored = readPrefsFile(path);
    // The newest value is stored, not the "dark" that was refused first.
    EXPECT_EQ(stored.values.value(QStringLiteral("theme")), QStringLiteral("light"));
    EXPECT_FALSE(stored.values.contains(QStringLiteral("before")));
    // Skips the two calls made on refusal; what is left must be one release per key, in either
    // order.
    QList<std::pair<QString, bool>> released = told.mid(2);
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released, (QList<std::pair<QString, bool>>{{QStringLiteral("before"), false},
                                                        {QStringLiteral("theme"), false}}));
    // Stored, the tries stop.
    test::drainEvents();
    const int settled = *tries;
    // Five retry intervals of 20 ms, long enough for a leftover retry to show in the count.
    QThread::msleep(100);
    test::drainEvents();
    EXPECT_EQ(*tries, settled);
}

TEST(InstallationId, MadeOnceStoredAndReused) {
    MemoryPrefsStore store;
    // An empty stored text must count as no id, so that a new one is made over it.
    test::await(store.setString(QString::fromLatin1(kInstallationIdKey), QString()));
    const QString id = installationIdOf(store);
    const QUuid uuid(id);
    EXPECT_FALSE(uuid.isNull());
    EXPECT_EQ(uuid.version(), QUuid::Random);
    // Lets work left on the event loop run before the stored value is compared.
    test::drainEvents();
    EXPECT_EQ(store.getString(QString::fromLatin1(kInstallationIdKey)), id);
    EXPECT_EQ(installationIdOf(store), id);

    ProviderContainer container;
    const QString fromProvider = container.read(installationIdProvider);
    EXPECT_FALSE(QUuid(fromProvider).isNull());
}

TEST(InstallationId, HeadersHoldExactlyTheInstallationHeader) {
    // An empty id gives no header set at all, not a header with an empty value.
    EXPECT_FALSE(supabaseHeaders(QString()).has_value());
    const auto headers = supabaseHeaders(QStringLiteral("abc"));
    ASSERT_TRUE(headers.has_value());
    EXPECT_EQ(headers->size(), 1);
    EXPECT_EQ(headers->value(QStringLiteral("x-vantery-installation")), QStringLiteral("abc"));
}

}  // namespace
}  // namespace vantery
