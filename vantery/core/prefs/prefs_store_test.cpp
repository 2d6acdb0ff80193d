#include "vantery/core/prefs/prefs_store.h"

#include "vantery/core/device/installation_id.h"
#include "vantery/core/providers/provider_container.h"
#include "tests/support/task_helpers.h"

#include <QtCore/QProcess>
#include <QtCore/QThread>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

namespace vantery {
namespace {

TEST(MemoryPrefsStore, ReadsWritesAndRemoves) {
    MemoryPrefsStore store;
    EXPECT_FALSE(store.getString(QStringLiteral("k")));
    test::await(store.remove(QStringLiteral("missing")));
    test::await(store.setString(QStringLiteral("k"), QStringLiteral("one")));
    test::await(store.setString(QStringLiteral("k"), QStringLiteral("two")));
    EXPECT_EQ(store.getString(QStringLiteral("k")), QStringLiteral("two"));
    test::await(store.remove(QStringLiteral("k")));
    EXPECT_FALSE(store.getString(QStringLiteral("k")));
}

TEST(SharedPrefsStore, ValuesSurviveARestartAndAreVisibleBeforeTheWriteEnds) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config/preferences.json"));
    {
        auto store = test::await(SharedPrefsStore::create(path));
        auto pending = store->setString(QStringLiteral("l10n.locale"), QStringLiteral("fr"));
        EXPECT_EQ(store->getString(QStringLiteral("l10n.locale")), QStringLiteral("fr"));
        test::await(std::move(pending));
        test::await(store->setString(QStringLiteral("gone"), QStringLiteral("x")));
        test::await(store->remove(QStringLiteral("gone")));
        test::await(store->remove(QStringLiteral("never-there")));
    }
    auto reopened = test::await(SharedPrefsStore::create(path));
    EXPECT_EQ(reopened->getString(QStringLiteral("l10n.locale")), QStringLiteral("fr"));
    EXPECT_FALSE(reopened->getString(QStringLiteral("gone")));
}

TEST(SharedPrefsStore, AProcessKilledWhileWritingLeavesTheOldOrTheNewValue) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    for (int round = 0; round < 5; ++round) {
        QProcess child;
        child.start(QStringLiteral(PREFS_WRITER_CHILD), {path});
        ASSERT_TRUE(child.waitForStarted());
        ASSERT_TRUE(child.waitForReadyRead(5000));  // the child says it is writing
        child.readAll();
        QThread::msleep(5 + round * 3);
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished();

        auto store = test::await(SharedPrefsStore::create(path));
        const auto value = store->getString(QStringLiteral("counter"));
        ASSERT_TRUE(value.has_value());
        bool ok = false;
        value->toInt(&ok);
        EXPECT_TRUE(ok) << value->toStdString();
        EXPECT_EQ(store->getString(QStringLiteral("payload"))->size(), 4096);
    }
}

TEST(InstallationId, MadeOnceStoredAndReused) {
    MemoryPrefsStore store;
    test::await(store.setString(QString::fromLatin1(kInstallationIdKey), QString()));
    const QString id = installationIdOf(store);
    const QUuid uuid(id);
    EXPECT_FALSE(uuid.isNull());
    EXPECT_EQ(uuid.version(), QUuid::Random);
    test::drainEvents();
    EXPECT_EQ(store.getString(QString::fromLatin1(kInstallationIdKey)), id);
    EXPECT_EQ(installationIdOf(store), id);

    ProviderContainer container;
    const QString fromProvider = container.read(installationIdProvider);
    EXPECT_FALSE(QUuid(fromProvider).isNull());
}

TEST(InstallationId, HeadersHoldExactlyTheInstallationHeader) {
    EXPECT_FALSE(supabaseHeaders(QString()).has_value());
    const auto headers = supabaseHeaders(QStringLiteral("abc"));
    ASSERT_TRUE(headers.has_value());
    EXPECT_EQ(headers->size(), 1);
    EXPECT_EQ(headers->value(QStringLiteral("x-vantery-installation")), QStringLiteral("abc"));
}

}  // namespace
}  // namespace vantery
