#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

// Each test process gets home, configuration, data, cache and runtime folders of its own, so
// no test reads or deletes what the app keeps for the person running the tests. A child that
// re-runs this program keeps its parent's folders, and makes none: a child that crashes on
// purpose would leave its own behind.
bool giveTheTestsFoldersOfTheirOwn(std::optional<QTemporaryDir> &root) {
    if (qEnvironmentVariableIsSet("VANTERY_TEST_FOLDERS")) return true;
    root.emplace(QDir::tempPath() + QStringLiteral("/vantery-test-XXXXXX"));
    if (!root->isValid()) return false;
    const QString base = root->path();
    const struct {
        const char *variable;
        const char *folder;
    } folders[] = {{"HOME", "home"},
                   {"XDG_CONFIG_HOME", "config"},
                   {"XDG_DATA_HOME", "data"},
                   {"XDG_CACHE_HOME", "cache"},
                   {"XDG_RUNTIME_DIR", "runtime"}};
    for (const auto &f : folders) {
        const QString path = base + u'/' + QLatin1String(f.folder);
        if (!QDir().mkpath(path)) return false;
        qputenv(f.variable, QFile::encodeName(path));
    }
    // The runtime folder must be private, or Qt refuses it.
    QFile::setPermissions(base + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("VANTERY_TEST_FOLDERS", QFile::encodeName(base));
    return true;
}

QtMessageHandler previousHandler = nullptr;

// Qt refuses a unique connection to a lambda with only a warning, and the connection never
// fires: in a test that is a failure, not a line in the output.
void failOnRefusedConnections(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (message.contains(QLatin1String("unique connections require a pointer to member function"))) {
        ADD_FAILURE() << "Qt refused a connection: " << message.toStdString();
    }
    if (previousHandler) previousHandler(type, context, message);
}

}  // namespace

int main(int argc, char **argv) {
    // A database thread may still encrypt while the process exits: the crypto library must not
    // clean itself up under it.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    // Widget tests run without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    std::optional<QTemporaryDir> folders;
    if (!giveTheTestsFoldersOfTheirOwn(folders)) {
        std::fprintf(stderr, "tests: cannot make the tests' own folders under %s\n", qPrintable(QDir::tempPath()));
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    previousHandler = qInstallMessageHandler(failOnRefusedConnections);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("vantery-tests"));
    QCoreApplication::setApplicationName(QStringLiteral("vantery-tests"));
    return RUN_ALL_TESTS();
}
