#pragma once

// The first lines of a text or source attachment, shown inline, and a small memory of recent
// previews so one shows at once while it loads again.

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <optional>
#include <utility>

namespace vantery::files {

struct TextPreview {
    QString text;
    int shownLines = 0;
    int totalLines = 0;
    bool operator==(const TextPreview &) const = default;
};

inline constexpr int kTextPreviewLines = 100;

bool isTextPreviewable(const QString &name);
// The highlighting language, none for plain text and unknown files.
std::optional<QString> textPreviewLanguage(const QString &name);
// None for empty content, a NUL byte or invalid UTF-8.
std::optional<TextPreview> textPreviewOf(const QByteArray &bytes);

// Least recently used first; one per signed-in user and organisation.
class TextPreviewMemory {
public:
    static constexpr int capacity = 64;
    void remember(const QString &fileId, TextPreview preview);
    std::optional<TextPreview> recall(const QString &fileId);
    int size() const { return int(_entries.size()); }

private:
    QList<std::pair<QString, TextPreview>> _entries;
};

}  // namespace vantery::files
