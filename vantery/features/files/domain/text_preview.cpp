/*
 * Decides by name whether a file can be shown as text and in which language, and makes a short
 * preview from its bytes. Names are checked against a fixed set of whole names first, then by
 * extension in one shared table. textPreviewOf() looks at the content alone and can still refuse a
 * file whose name passed. TextPreviewMemory keeps finished previews by file id and drops the one
 * left unused longest.
 */
#include "vantery/features/files/domain/text_preview.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QStringDecoder>

#include "vantery/features/files/domain/file_types.h"

namespace vantery::files {

namespace {

// Extension to language; an empty language is plain text.
const QHash<QString, QString> &languages() {
    // Built on the first call and shared from then on.
    static const QHash<QString, QString> map = [] {
        QHash<QString, QString> m;
        const auto add = [&m](const char *lang, std::initializer_list<const char *> exts) {
            for (const char *e : exts) m.insert(QString::fromLatin1(e), QString::fromLatin1(lang));
        };
        add("logic", {"logic"});
        add("javascript", {"js", "jsx", "mjs", "cjs"});
        add("typescript", {"ts", "tsx", "mts", "cts"});
        add("json", {"json", "jsonc"});
        add("sql", {"sql"});
        add("bash", {"sh", "bash", "zsh"});
        add("powershell", {"ps1", "psm1"});
        add("python", {"py"});
        add("kotlin", {"kt", "kts"});
        add("swift", {"swift"});
        add("csharp", {"cs"});
        add("cpp", {"c", "h", "cpp", "cc", "cxx", "hpp", "hh"});
        add("java", {"java"});
        add("yaml", {"yaml", "yml"});
        add("markdown", {"md", "markdown"});
        add("", {"rb",     "go",    "rs",     "php",    "fish",       "bat",        "cmd",      "toml",
                 "ini",    "cfg",   "conf",   "env",    "example",    "xml",        "html",     "htm",
                 "svg",    "css",   "scss",   "sass",   "less",       "vue",        "svelte",   "lua",
                 "pl",     "r",     "scala",  "groovy", "gradle",     "properties", "dockerfile", "makefile",
                 "mk",     "cmake", "proto",  "graphql", "gql",       "tf",         "hcl",      "txt",
                 "log",    "csv",   "tsv",    "rst",    "diff",       "patch",      "gitignore", "gitattributes",
                 "editorconfig"});
        return m;
    }();
    return map;
}

// Whole names, compared in lower case, so "README" and "Makefile" match without an extension.
bool isSpecialName(const QString &name) {
    static const QSet<QString> names{QStringLiteral("dockerfile"), QStringLiteral("makefile"),
                                     QStringLiteral("gemfile"),    QStringLiteral("rakefile"),
                                     QStringLiteral("procfile"),   QStringLiteral("jenkinsfile"),
                                     QStringLiteral(".env.example"), QStringLiteral("readme"),
                                     QStringLiteral("license")};
    return names.contains(name.toLower());
}

}  // namespace

bool isTextPreviewable(const QString &name) {
    if (isSpecialName(name)) return true;
    const std::optional<QString> ext = fileExtensionOf(name);
    return ext && languages().contains(*ext);
}

// None does not mean that there is no preview: "main.go" can be previewed but has no language
// here.
std::optional<QString> textPreviewLanguage(const QString &name) {
    if (isSpecialName(name)) return std::nullopt;
    const std::optional<QString> ext = fileExtensionOf(name);
    if (!ext) return std::nullopt;
    // An unknown extension also gives an empty string, so it ends the same way as plain text.
    const QString lang = languages().value(*ext);
    if (lang.isEmpty()) return std::nullopt;
    return lang;
}

std::optional<TextPreview> textPreviewOf(const QByteArray &bytes) {
    // Tested on the raw bytes, because NUL is valid UTF-8 and would pass the decoder.
    if (bytes.contains('\0')) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    // CRLF pairs go first; otherwise the next replacement would turn each pair into two line
    // breaks.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (text.isEmpty()) return std::nullopt;
    // Count lines without splitting the whole file: only the first hundred are kept.
    int total = int(text.count(QLatin1Char('\n'))) + 1;
    // A final line break starts no new line: "a\nb\n" has two breaks, counts as 3 and is corrected
    // to 2.
    if (total >= 2 && text.endsWith(QLatin1Char('\n'))) --total;
    const int shown = std::min(total, kTextPreviewLines);
    // `end` becomes the break that closes the last line shown, or -1 if the text runs out first.
    // For "a\nb" the second search fails and the whole text is kept.
    qsizetype end = -1;
    for (int i = 0; i < shown; ++i) {
        end = text.indexOf(QLatin1Char('\n'), end + 1);
        if (end < 0) break;
    }
    TextPreview preview;
    preview.text = end < 0 ? text : text.left(end);
    preview.shownLines = shown;
    preview.totalLines = total;
    return preview;
}

void TextPreviewMemory::remember(const QString &fileId, TextPreview preview) {
    // Removing the old entry keeps one per id and puts the new one at the end, farthest from
    // removal.
    _entries.removeIf([&fileId](const auto &e) { return e.first == fileId; });
    _entries.append({fileId, std::move(preview)});
    while (_entries.size() > capacity) _entries.removeFirst();
}

std::optional<TextPreview> TextPreviewMemory::recall(const QString &fileId) {
    for (qsizetype i = 0; i < _entries.size(); ++i) {
        if (_entries[i].first == fileId) {
            auto entry = _entries.takeAt(i);
            TextPreview preview = entry.second;
            // Moved to the end as the latest used, so recalling a preview also delays its removal.
            _entries.append(std::move(entry));
            return preview;
        }
    }
    return std::nullopt;
}

}  // namespace vantery::files
