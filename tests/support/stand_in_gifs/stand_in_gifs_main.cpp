// The GIF service stand-in as a program: prints one JSON line with its address, key and media
// hosts, then answers until it is stopped.

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtGui/QGuiApplication>
#include <cstdio>

#include "tests/support/stand_in_gifs/stand_in_gifs.h"

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    vantery::test::StandInGifs gifs;
    const QJsonObject line{{QStringLiteral("url"), gifs.url().toString()},
                           {QStringLiteral("key"), gifs.key()},
                           {QStringLiteral("media_hosts"), gifs.mediaHosts().join(QLatin1Char(';'))}};
    std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    return app.exec();
}
