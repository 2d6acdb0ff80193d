#include "runner/desktop_entry.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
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
// The handler of "vantery:" links that mimeapps.list names in [Default Applications].
QString defaultSchemeHandler(const QStringList &lines) {
    bool inDefaults = false;
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inDefaults = line == QLatin1String("[Default Applications]");
        } else if (inDefaults && line.startsWith(QLatin1String("x-scheme-handler/vantery="))) {
            // A list of entries: the first one is the default.
            return line.mid(line.indexOf(QLatin1Char('=')) + 1).section(QLatin1Char(';'), 0, 0).trimmed();
        }
    }
    return {};
}
}  // namespace

QString desktopEntryText(const QString &executablePath) {
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Vantery\n"
               "Comment=Workspace for teams\n"
               "Exec=%1 %u\n"
               "Icon=vantery\n"
               "Terminal=false\n"
               "Categories=Network;InstantMessaging;Chat;\n"
               "MimeType=x-scheme-handler/vantery;\n"
               "StartupWMClass=vantery\n")
        .arg(quoteExecArgument(executablePath));
}

namespace {
// The executable a desktop entry runs (its Exec key's first argument).
QString execPathOf(const QString &entryText) {
    for (const QString &raw : entryText.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!line.startsWith(QLatin1String("Exec="))) {
            continue;
        }
        // The value is a string value first (backslashes doubled), then a quoted argument.
        QString value = line.mid(5);
        value.replace(QLatin1String("\\\\"), QLatin1String("\\"));
        if (!value.startsWith(QLatin1Char('"'))) {
            return value.section(QLatin1Char(' '), 0, 0);
        }
        QString path;
        for (qsizetype i = 1; i < value.size(); ++i) {
            const QChar c = value.at(i);
            if (c == QLatin1Char('\\') && i + 1 < value.size()) {
                path += value.at(++i);
            } else if (c == QLatin1Char('"')) {
                break;
            } else {
                path += c;
            }
        }
        return path.replace(QLatin1String("%%"), QLatin1String("%"));
    }
    return {};
}
}  // namespace

QString autostartEntryPath(const QString &configHome) {
    return configHome + QStringLiteral("/autostart/vantery.desktop");
}

QString autostartEntryText(const QString &executablePath) {
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Vantery\n"
               "Comment=Workspace for teams\n"
               "Exec=%1 --background\n"
               "Icon=vantery\n"
               "Terminal=false\n"
               "X-GNOME-Autostart-enabled=true\n")
        .arg(quoteExecArgument(executablePath));
}

bool autostartEnabled(const QString &configHome) {
    QFile entry(autostartEntryPath(configHome));
    if (!entry.open(QIODevice::ReadOnly)) return false;
    for (const QString &raw : QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        // The desktop's own settings switch an entry off this way.
        if (line == QLatin1String("Hidden=true") || line == QLatin1String("X-GNOME-Autostart-enabled=false")) {
            return false;
        }
    }
    return true;
}

bool setAutostartEnabled(const QString &executablePath, const QString &configHome, bool on) {
    const QString path = autostartEntryPath(configHome);
    if (on) return writeIfChanged(path, autostartEntryText(executablePath).toUtf8());
    return !QFileInfo::exists(path) || QFile::remove(path);
}

bool registerAppIcon(const QString &executablePath, const QString &dataHome) {
    // The build (and an unpacked archive) keeps the theme's files in share/ beside bin/.
    const QDir source(
        QDir::cleanPath(QFileInfo(executablePath).absolutePath() + QStringLiteral("/../share/icons/hicolor")));
    if (!source.exists()) {
        return true;  // installed with the system's theme, or nothing to register
    }
    const QString target = dataHome + QStringLiteral("/icons/hicolor");
    bool written = true;
    for (const QString &size : source.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const QString &name : {QStringLiteral("vantery.png"), QStringLiteral("vantery.svg")}) {
            const QString relative = size + QStringLiteral("/apps/") + name;
            QFile file(source.filePath(relative));
            if (!file.open(QIODevice::ReadOnly)) {
                continue;
            }
            written = writeIfChanged(target + QLatin1Char('/') + relative, file.readAll()) && written;
        }
    }
    return written;
}

bool registerUrlSchemeHandler(const QString &executablePath, const QString &dataHome, const QString &configHome) {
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
    const QString current = defaultSchemeHandler(lines);

    // Another copy that is the default and still exists keeps its place: a build-tree run
    // must not take the links of the installed app.
    const QString entryPath = dataHome + QStringLiteral("/applications/vantery.desktop");
    QString listed;
    {
        QFile existing(entryPath);
        if (existing.open(QIODevice::ReadOnly)) {
            listed = execPathOf(QString::fromUtf8(existing.readAll()));
        }
    }
    const bool ourEntryIsDefault = current == QLatin1String("vantery.desktop");
    if (ourEntryIsDefault && !listed.isEmpty() && listed != executablePath && QFileInfo::exists(listed)) {
        return true;
    }
    if (!writeIfChanged(entryPath, desktopEntryText(executablePath).toUtf8())) {
        return false;
    }
    // The entry's `Icon=vantery` names a theme icon: beside the entry, in the user's theme.
    if (!registerAppIcon(executablePath, dataHome)) {
        return false;
    }
    if (!current.isEmpty()) {
        return true;  // ours already, or the user chose another handler
    }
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
