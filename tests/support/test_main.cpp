#include <QtWidgets/QApplication>

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstdlib>

int main(int argc, char **argv) {
    // A database thread may still encrypt while the process exits: the crypto library must not
    // clean itself up under it.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    // Widget tests run without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("vantery-tests"));
    QCoreApplication::setApplicationName(QStringLiteral("vantery-tests"));
    return RUN_ALL_TESTS();
}
