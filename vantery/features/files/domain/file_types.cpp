/*
 * Classifies a file from three separate clues: its name, its declared content type and its first
 * bytes. The name checks share one extension parser, so blocking and icon choice agree on what the
 * extension is. The three program checks are independent of each other, and a caller that wants
 * them all has to call each one. The lookup tables are built on first use and are only read
 * afterwards, with lower-case keys that expect lower-case input.
 */
#include "vantery/features/files/domain/file_types.h"

#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtCore/QtEndian>

namespace vantery::files {

namespace {

// Words are inserted exactly as written, so they have to be lower-case ASCII: both blocked-type
// checks lower their input before the lookup and would never match a capital.
QSet<QString> setOf(std::initializer_list<const char *> words) {
    QSet<QString> out;
    for (const char *w : words) out.insert(QString::fromLatin1(w));
    return out;
}

// Returns the same static map on each call, which is what lets a caller compare an iterator from
// one call with constEnd() of another. Picture, sound and video extensions are not listed: "a.jpg"
// gets its kind from the content type, or is generic without one.
const QHash<QString, FileKind> &kindByExtension() {
    static const QHash<QString, FileKind> map = [] {
        QHash<QString, FileKind> m;
        const auto add = [&m](FileKind kind, std::initializer_list<const char *> exts) {
            for (const char *e : exts) m.insert(QString::fromLatin1(e), kind);
        };
        add(FileKind::code,
            {"js",     "jsx",   "mjs",   "cjs",      "ts",      "tsx",     "mts",      "cts",          "py",
             "rb",     "go",    "rs",    "java",     "kt",      "kts",     "swift",    "logic",        "c",
             "h",      "cpp",   "cc",    "cxx",      "hpp",     "hh",      "cs",       "php",          "sh",
             "bash",   "zsh",   "fish",  "ps1",      "psm1",    "bat",     "cmd",      "sql",          "json",
             "jsonc",  "yaml",  "yml",   "toml",     "ini",     "cfg",     "conf",     "xml",          "html",
             "htm",    "css",   "scss",  "sass",     "less",    "vue",     "svelte",   "lua",          "pl",
             "r",      "scala", "groovy", "gradle",  "properties", "dockerfile", "makefile", "mk",    "cmake",
             "proto",  "graphql", "gql", "tf",       "hcl",     "env",     "example",  "gitignore",    "editorconfig",
             "svg"});
        add(FileKind::text, {"txt", "log", "md", "markdown", "rst", "diff", "patch"});
        add(FileKind::archive, {"zip", "7z", "rar", "tar", "gz", "tgz", "bz2", "xz", "zst"});
        add(FileKind::document, {"doc", "docx", "odt", "rtf", "pages"});
        add(FileKind::spreadsheet, {"xls", "xlsx", "ods", "csv", "tsv", "numbers"});
        add(FileKind::slides, {"ppt", "pptx", "odp", "key"});
        add(FileKind::pdf, {"pdf"});
        return m;
    }();
    return map;
}

// Neither helper checks bounds; the caller must know that four bytes exist at `at`.
quint32 be32(const QByteArray &b, qsizetype at) { return qFromBigEndian<quint32>(b.constData() + at); }
quint32 le32(const QByteArray &b, qsizetype at) { return qFromLittleEndian<quint32>(b.constData() + at); }

}  // namespace

QString fileKindName(FileKind kind) {
    // Indexed by the enum's value, so the order here must follow FileKind exactly; a kind added
    // there needs its name at the same place.
    static const char *names[] = {"code",  "text",  "archive", "document", "spreadsheet", "slides",
                                  "audio", "video", "image",   "pdf",      "generic"};
    return QStringLiteral("FileKind.") + QString::fromLatin1(names[int(kind)]);
}

std::optional<QString> fileExtensionOf(const QString &name) {
    // Trailing dots and spaces are dropped before the last dot is looked for, so "setup.exe. ."
    // still yields "exe" and cannot slip past the blocked list. A name made only of them ends up
    // empty and has no extension.
    qsizetype end = name.size();
    while (end > 0 && (name[end - 1] == QLatin1Char('.') || name[end - 1] == QLatin1Char(' '))) --end;
    const QStringView rest = QStringView(name).left(end);
    const qsizetype dot = rest.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot == rest.size() - 1) return std::nullopt;
    return rest.mid(dot + 1).toString().toLower();
}

bool isBlockedFileName(const QString &name) {
    static const QSet<QString> blocked =
        setOf({"exe", "msi", "msix", "msixbundle", "appx", "appxbundle", "com", "scr", "pif", "cpl", "hta",
               "application", "lnk", "reg", "pkg", "mpkg", "dmg", "app", "apk", "xapk", "aab", "ipa"});
    // Only the last extension counts: "a.exe.txt" passes as "txt", and a name without an extension
    // is not blocked.
    const std::optional<QString> ext = fileExtensionOf(name);
    return ext && blocked.contains(*ext);
}

bool isBlockedContentType(const std::optional<QString> &contentType) {
    if (!contentType) return false;
    static const QSet<QString> blocked =
        setOf({"application/x-msdownload", "application/x-msi", "application/vnd.microsoft.portable-executable",
               "application/vnd.android.package-archive", "application/x-apple-diskimage"});
    // Parameters after the first semicolon, outer spaces and case are ignored: "Application/X-MSI;
    // a=b" is compared as "application/x-msi".
    return blocked.contains(contentType->section(QLatin1Char(';'), 0, 0).trimmed().toLower());
}

bool looksLikeProgram(const QByteArray &head) {
    const qsizetype n = head.size();
    // The 64 bytes cover the DOS header, whose last four bytes, from 60, hold the position of the
    // PE signature.
    if (n >= 64 && head[0] == 'M' && head[1] == 'Z') {
        // Held in 64 bits so that p + 4 cannot wrap when the header gives a position near the
        // 32-bit limit.
        const quint64 p = le32(head, 60);
        if (p >= 64 && p + 4 <= quint64(n) && head.mid(qsizetype(p), 4) == QByteArray("PE\0\0", 4)) return true;
    }
    if (n < 8) return false;
    const quint32 magic = be32(head, 0);
    // The 32-bit and 64-bit Mach-O magics, each in both byte orders.
    if (magic == 0xFEEDFACE || magic == 0xFEEDFACF || magic == 0xCEFAEDFE || magic == 0xCFFAEDFE) return true;
    if (magic == 0xCAFEBABE || magic == 0xCAFEBABF) {
        // Java class files also start with CAFEBABE, but their next four bytes hold a version of
        // 45 or more, so the limit of 20 leaves them out.
        const quint32 count = be32(head, 4);
        return count >= 1 && count <= 20;
    }
    return false;
}

FileKind fileKindOf(const QString &name, const std::optional<QString> &contentType) {
    static const QHash<QString, FileKind> special{
        {QStringLiteral("dockerfile"), FileKind::code}, {QStringLiteral("makefile"), FileKind::code},
        {QStringLiteral("gemfile"), FileKind::code},    {QStringLiteral("rakefile"), FileKind::code},
        {QStringLiteral("procfile"), FileKind::code},   {QStringLiteral("jenkinsfile"), FileKind::code},
        {QStringLiteral("readme"), FileKind::text},     {QStringLiteral("license"), FileKind::text}};
    // Whole names go first because most of them have no dot to find an extension by: "README" is
    // text here, while "readme.md" falls through to the extension table.
    const auto s = special.constFind(name.toLower());
    if (s != special.constEnd()) return *s;
    // A known extension outranks the content type; an unknown one falls through to it.
    if (const std::optional<QString> ext = fileExtensionOf(name)) {
        const auto k = kindByExtension().constFind(*ext);
        if (k != kindByExtension().constEnd()) return *k;
    }
    if (!contentType) return FileKind::generic;
    const QString t = contentType->toLower();
    if (t == QLatin1String("application/pdf")) return FileKind::pdf;
    if (t.startsWith(QLatin1String("image/"))) return FileKind::image;
    if (t.startsWith(QLatin1String("video/"))) return FileKind::video;
    if (t.startsWith(QLatin1String("audio/"))) return FileKind::audio;
    // From here on the tests are substrings and their order decides. The "text/csv" case has to
    // come before the general "text/" test below, or such a table would be shown as plain text.
    if (t.contains(QLatin1String("zip")) || t.contains(QLatin1String("compressed"))) return FileKind::archive;
    if (t.contains(QLatin1String("sheet")) || t.contains(QLatin1String("excel")) || t == QLatin1String("text/csv")) {
        return FileKind::spreadsheet;
    }
    if (t.contains(QLatin1String("presentation")) || t.contains(QLatin1String("powerpoint"))) return FileKind::slides;
    if (t.contains(QLatin1String("word")) || t.contains(QLatin1String("opendocument.text"))) return FileKind::document;
    if (t.startsWith(QLatin1String("text/"))) return FileKind::text;
    return FileKind::generic;
}

}  // namespace vantery::files
