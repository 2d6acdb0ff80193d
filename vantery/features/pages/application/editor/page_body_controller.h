#pragma once

// Drives one editor page through its host for one page body: holds the content, knows what
// counts as saved (the baseline), answers the page's requests (image sources, save, links,
// image files) and pushes mentionable people, theme and locale to the page.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/features/pages/application/editor/editor_host.h"
#include "vantery/features/pages/domain/editor/editor_protocol.h"
#include "vantery/features/pages/domain/page_content.h"

namespace vantery::pages {

// A file id to an image source the page can show (a data URL), or none.
using PageImageResolver = std::function<QCoro::Task<std::optional<QString>>(QString fileId)>;

class PageBodyController : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kContentTimeout{5000};
    static constexpr int kMaxImagesPerRequest = 50;

    // `saved`, when given, is taken once as the baseline instead of the page's first answer
    // (an unsaved local draft then shows as unsaved).
    PageBodyController(bool editable, std::unique_ptr<EditorHost> host, PageContent content,
                       PageImageResolver resolveImage, bool autofocus = false,
                       std::optional<PageContent> saved = std::nullopt,
                       std::shared_ptr<TimerFactory> timers = systemTimerFactory(), QObject *parent = nullptr);
    ~PageBodyController() override;

    EditorHost &host() const { return *_host; }
    bool editable() const { return _editable; }
    bool ready() const { return _ready; }
    bool autofocus() const { return _autofocus; }
    int protocol() const { return _protocol; }
    // The content as last known from the page.
    const PageContent &content() const { return _content; }
    // The content counted as saved; none until the page answered.
    const std::optional<PageContent> &baseline() const { return _baseline; }
    bool dirty() const { return _baseline && _content != *_baseline; }

    // The page's exact current text; the last known content before "ready" or when the page
    // stays silent for 5 s. Does not change `content`.
    QCoro::Task<PageContent> current();
    // Takes the page's exact text as `content` (when ready with a baseline).
    QCoro::Task<void> catchUp();
    void markSaved(const PageContent &content);
    // Loads other content; no baseline until the page answers again.
    void replace(const PageContent &content);
    void insertImage(const QString &fileId, const QString &alt = {},
                     const std::optional<QString> &dataUrl = std::nullopt);
    void setMentionables(const QList<EditorMentionable> &people);
    // The keys typed so far while the page was opening ("\n" Enter, "\b" Backspace): once the
    // page holds its content they are typed into it at the end of the text, as unsaved edits.
    // Ignored once `initialised`.
    void setTypedAhead(const QString &keys);
    const QString &typedAhead() const { return _typedAhead; }
    // The page holds its content and every key typed ahead: keys can go to it directly.
    bool initialised() const { return _initialised; }
    void setTheme(const EditorTheme &theme);
    void setLocale(const EditorLocale &locale);
    const std::optional<EditorTheme> &theme() const { return _theme; }
    const std::optional<EditorLocale> &locale() const { return _locale; }
    void dispose();
    bool disposed() const { return _disposed; }

    // Set by the owner; each optional.
    std::function<void()> onSave;
    std::function<void()> onRequestImage;
    std::function<void(const EditorImageFile &)> onImageFile;
    std::function<void(const QString &href)> onOpenLink;
    std::function<void()> onEscape;
    // Set by the view: gives up the keyboard focus of a native text field, true when it did.
    std::function<bool()> releaseNativeFocus;

Q_SIGNALS:
    void changed();

private:
    struct ContentRequest;
    void handle(const EditorEvent &event);
    void askBaseline();
    void typeAheadIntoPage();
    void sendMentionables();
    QCoro::Task<void> resolveImages(QStringList ids);
    void completeRequest(qint64 id, const PageContent &content);

    std::unique_ptr<EditorHost> _host;
    bool _editable;
    bool _autofocus;
    PageImageResolver _resolveImage;
    std::shared_ptr<TimerFactory> _timers;
    PageContent _initial;
    PageContent _content;
    std::optional<PageContent> _baseline;
    std::optional<PageContent> _savedOverride;
    bool _ready = false;
    bool _initialised = false;
    QString _typedAhead;
    qsizetype _typedSent = 0;
    std::optional<qint64> _typedRequest;
    int _protocol = 0;
    QList<EditorMentionable> _mentionables;
    std::optional<EditorTheme> _theme;
    std::optional<EditorLocale> _locale;
    qint64 _nextRequest = 0;
    std::optional<qint64> _baselineRequest;
    QHash<qint64, std::shared_ptr<ContentRequest>> _requests;
    std::unique_ptr<Timer> _focusTimer;
    bool _disposed = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery::pages
