#include "runner/desktop_entry.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSaveFile>

namespace vantery {

namespace {
// Quotes an argument of the Exec key as desktop entries require.
QString quoteExecArgument(const QString &arg) {
    QString escaped;
    for (const QChar c : arg) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
            escaped += QLatin1Char('\\');
        }
        if (c == QLatin1Char('%')) {
            escaped += QLatin1Char('%');
        }
        escaped += c;
    }
    // Backslashes are escaped once more because the Exec value is itself a string value.
    escaped.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

bool writeIfChanged(const QString &path, const QByteArray &content) {
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == content) {
        return true;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(content);
    return file.commit();
}
}  // namespace

QString desktopEntryText(const QString &executablePath) {
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Vantery\n"
               "Comment=Workspace for teams\n"
               "Exec=%1 %u\n"
               "Terminal=false\n"
               "Categories=Network;Chat;Office;\n"
               "MimeType=x-scheme-handler/vantery;\n"
               "StartupWMClass=vantery\n")
        .arg(quoteExecArgument(executablePath));
}

bool registerUrlSchemeHandler(const QString &executablePath, const QString &dataHome, const QString &configHome) {
    const QString entryPath = dataHome + QStringLiteral("/applications/vantery.desktop");
    if (!writeIfChanged(entryPath, desktopEntryText(executablePath).toUtf8())) {
        return false;
    }
    // Add the default handler to mimeapps.list, keeping every other line.
    const QString listPath = configHome + QStringLiteral("/mimeapps.list");
    QFile listFile(listPath);
    QStringList lines;
    if (listFile.open(QIODevice::ReadOnly)) {
        lines = QString::fromUtf8(listFile.readAll()).split(QLatin1Char('\n'));
        listFile.close();
        while (!lines.isEmpty() && lines.last().isEmpty()) {
            lines.removeLast();
        }
    }
    const QString entry = QStringLiteral("x-scheme-handler/vantery=vantery.desktop");
    qsizetype section = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].trimmed() == QLatin1String("[Default Applications]")) {
            section = i;
        }
    }
    if (section < 0) {
        if (!lines.isEmpty()) {
            lines << QString();
        }
        lines << QStringLiteral("[Default Applications]") << entry;
    } else {
        qsizetype end = section + 1;
        qsizetype lastEntry = section;
        bool found = false;
        while (end < lines.size() && !lines[end].trimmed().startsWith(QLatin1Char('['))) {
            if (lines[end].trimmed().startsWith(QLatin1String("x-scheme-handler/vantery="))) {
                lines[end] = entry;
                found = true;
            }
            if (!lines[end].trimmed().isEmpty()) {
                lastEntry = end;
            }
            ++end;
        }
        if (!found) {
            lines.insert(lastEntry + 1, entry);
        }
    }
    return writeIfChanged(listPath, (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

}  // namespace vantery
