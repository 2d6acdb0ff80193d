#pragma once

// The messages between the app and the editor page running in the embedded web view: the
// events the page sends, the commands the app sends and the records they carry. Every
// message is one JSON object marked "vty": "page-editor".

#include <QtCore/QByteArray>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>
#include <utility>
#include <variant>

#include "vantery/core/models/chat/display_text.h"

namespace vantery::pages {

inline constexpr auto kEditorMarker = "page-editor";

struct EditorReady {
    int protocol = 0;
    friend bool operator==(const EditorReady &, const EditorReady &) = default;
};
struct EditorChanged {
    QString markdown;
    friend bool operator==(const EditorChanged &, const EditorChanged &) = default;
};
struct EditorMarkdown {
    qint64 id = 0;
    QString markdown;
    friend bool operator==(const EditorMarkdown &, const EditorMarkdown &) = default;
};
struct EditorSaveRequested {
    friend bool operator==(const EditorSaveRequested &, const EditorSaveRequested &) = default;
};
struct EditorOpenLink {
    QString href;
    friend bool operator==(const EditorOpenLink &, const EditorOpenLink &) = default;
};
struct EditorImageRequested {
    friend bool operator==(const EditorImageRequested &, const EditorImageRequested &) = default;
};
struct EditorResolveImages {
    QStringList ids;
    friend bool operator==(const EditorResolveImages &, const EditorResolveImages &) = default;
};
struct EditorImageFile {
    QString name;
    QString mimeType;
    qint64 size = 0;
    // None when the page's data was missing or not valid base64.
    std::optional<QByteArray> bytes;
    friend bool operator==(const EditorImageFile &, const EditorImageFile &) = default;
};
struct EditorEscape {
    friend bool operator==(const EditorEscape &, const EditorEscape &) = default;
};
struct EditorFocused {
    friend bool operator==(const EditorFocused &, const EditorFocused &) = default;
};
struct EditorPointerDown {
    friend bool operator==(const EditorPointerDown &, const EditorPointerDown &) = default;
};

// One message from the page (all but "openWorkItem", which has a stream of its own).
struct EditorEvent {
    using Kind = std::variant<EditorReady, EditorChanged, EditorMarkdown, EditorSaveRequested, EditorOpenLink,
                              EditorImageRequested, EditorResolveImages, EditorImageFile, EditorEscape, EditorFocused,
                              EditorPointerDown>;
    Kind kind;

    // A JSON text or an already decoded value; none for anything that is not a page-editor
    // event with valid fields.
    static std::optional<EditorEvent> parse(const QString &message);
    static std::optional<EditorEvent> parse(const QJsonValue &message);

    template <class T>
    const T *as() const {
        return std::get_if<T>(&kind);
    }
    friend bool operator==(const EditorEvent &, const EditorEvent &) = default;
};

// The user opened a work-key chip.
struct EditorWorkKeyOpened {
    QString key;

    // "openWorkItem" with a key matching the work-key pattern, else none.
    static std::optional<EditorWorkKeyOpened> parse(const QString &message);
    static std::optional<EditorWorkKeyOpened> parse(const QJsonValue &message);
    friend bool operator==(const EditorWorkKeyOpened &, const EditorWorkKeyOpened &) = default;
};

// The transport's short form of the two whole-text messages ("changed" and "markdown"): a
// frame [sequence, at, removed, id or null, "inserted"] says what changed against the text of
// the frame before it; sequence 0 starts again from the empty text (a new page).
class EditorTextFrames {
public:
    static bool isFrame(const QString &text) { return text.startsWith(QLatin1Char('[')); }
    // The whole-text event of a frame; none for a malformed frame or one that does not follow
    // the frame before, which leaves the text held as it was.
    std::optional<EditorEvent> read(const QString &frame);
    const QString &text() const { return _text; }

private:
    QString _text;
    qint64 _next = 0;
};

// "^[A-Z][A-Z0-9]{1,5}-[1-9][0-9]{0,8}$"
bool isEditorWorkKey(const QString &key);

// The page's texts, language and direction.
struct EditorLocale {
    QString lang = QStringLiteral("en");
    bool rtl = false;
    // Key and text, in the order they are written.
    QList<std::pair<QString, QString>> strings;

    QString toJson() const;
    // Equal when the JSON texts are equal.
    friend bool operator==(const EditorLocale &a, const EditorLocale &b) { return a.toJson() == b.toJson(); }
};
size_t qHash(const EditorLocale &locale, size_t seed = 0);

// The app's colours and font as the page uses them; the defaults are the app's light theme.
struct EditorTheme {
    bool dark = false;
    QString background = QStringLiteral("#fffbff");
    QString foreground = QStringLiteral("#1d1b1e");
    QString muted = QStringLiteral("#4b454d");
    QString accent = QStringLiteral("#7318a7");
    QString border = QStringLiteral("#cdc4ce");
    QString surface = QStringLiteral("#f3edf3");
    QString selection = QStringLiteral("rgba(115, 24, 167, 0.25)");
    std::optional<QString> fontFamily;
    double fontSize = 16;

    QString toJson() const;
    friend bool operator==(const EditorTheme &a, const EditorTheme &b) { return a.toJson() == b.toJson(); }
};
size_t qHash(const EditorTheme &theme, size_t seed = 0);

// A person the page offers for mentions.
struct EditorMentionable {
    QString id;
    QString name;

    QString toJson() const;
    // "EditorMentionable(" id ", " name ")"
    QString debugText() const;
    friend bool operator==(const EditorMentionable &, const EditorMentionable &) = default;
};

enum class EditorWorkRefState { live, joinable, archived, deleted };
// "live", "joinable", "archived", "deleted": the same texts the page reads.
QString wireName(EditorWorkRefState state);

// The chip shown for one work key.
struct EditorWorkRef {
    // What the chip shows: a member's title only as the helper makes a line of it (one line, blanks
    // collapsed, its direction isolated), since the page lays it out beside the chip's status.
    std::optional<ShownText> title;  // written as null when none
    QString status;
    std::optional<QString> category;  // "not_started", "started", "done", "canceled"
    std::optional<QString> color;     // "#rrggbb"
    EditorWorkRefState state = EditorWorkRefState::live;

    QString toJson() const;
    // "EditorWorkRef(" JSON ")"
    QString debugText() const;
    friend bool operator==(const EditorWorkRef &, const EditorWorkRef &) = default;
};

// The commands the app sends, each as its JSON text.
struct EditorCommands {
    static QString init(bool autofocus, bool editable, bool keyboardButton, const EditorLocale &locale,
                        const QString &markdown, const EditorTheme &theme);
    static QString setMarkdown(const QString &markdown);
    static QString getMarkdown(qint64 id);
    // Keys typed while the page opened ("\n" Enter, "\b" Backspace); `atEnd` puts the caret at
    // the end of the text first.
    static QString typeText(const QString &keys, bool atEnd);
    static QString insertImage(const QString &fileId, const QString &alt = {},
                               const std::optional<QString> &dataUrl = std::nullopt);
    // File id to an image source, or none (null) for an id that could not be resolved.
    static QString images(const QList<std::pair<QString, std::optional<QString>>> &images);
    static QString mentionables(const QList<EditorMentionable> &people);
    static QString workRefs(const QList<std::pair<QString, EditorWorkRef>> &refs);
    static QString setLocale(const EditorLocale &locale);
    static QString setTheme(const EditorTheme &theme);
    static QString focus();
};

// The page's protocol from which it takes "mentionables" and "workRefs".
inline constexpr int kEditorMentionablesProtocol = 5;
inline constexpr int kEditorWorkRefsProtocol = 4;

// A text as a JSON string literal, quotes included.
QString editorJsonString(const QString &text);

}  // namespace vantery::pages
