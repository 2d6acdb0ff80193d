// Writes preferences as fast as it can until killed; used to test crash safety.
#include "vantery/core/prefs/prefs_store.h"

#include <QtCore/QCoreApplication>

#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    QHash<QString, QString> values;
    values.insert(QStringLiteral("payload"), QString(4096, QLatin1Char('p')));
    for (int i = 0;; ++i) {
        values.insert(QStringLiteral("counter"), QString::number(i));
        vantery::writePrefsFileAtomically(path, values);
        if (i == 0) {
            std::printf("writing\n");
            std::fflush(stdout);
        }
    }
}
