/*
 * Keeps the editor page and the C++ side in step through messages: handle() takes the page's
 * events, and commands go back through the host. The page's text is fetched with numbered
 * getMarkdown requests, and the number in an answer decides whether it sets the baseline, confirms
 * typed keys or wakes a coroutine waiting in current(). Theme, locale, people and content set
 * before the ready event are stored and sent when it arrives. catchUp() and resolveImages() test a
 * weak pointer to _alive after waiting, because the controller may be destroyed in the meantime.
 */
#include "vantery/features/pages/application/editor/page_body_controller.h"

#include <QtCore/QSet>
#include <vector>

#include "vantery/core/async/shared_task.h"
#include "vantery/core/widgets/web_view_overlays.h"

namespace vantery::pages {

// One open call of current(), shared by the _requests table and the waiting coroutine. `result`
// has to be filled before `done` is set, because the coroutine reads it as soon as it wakes.
struct PageBodyController::ContentRequest {
    std::optional<PageContent> result;
    OneShotEvent done;
    std::unique_ptr<Timer> timeout;
};

// `content` is copied into _initial and then moved into _content. Members are initialised in the
// order the class declares them, so _initial has to stay declared before _content or it would copy
// a moved-from value.
PageBodyController::PageBodyController(bool editable, std::unique_ptr<EditorHost> host, PageContent content,
                                       PageImageResolver resolveImage, bool autofocus, std::optional<PageContent> saved,
                                       std::shared_ptr<TimerFactory> timers, QObject *parent)
    : QObject(parent),
      _host(std::move(host)),
      _editable(editable),
      _autofocus(autofocus),
      _resolveImage(std::move(resolveImage)),
      _timers(std::move(timers)),
      _initial(content),
      _content(std::move(content)),
      _savedOverride(std::move(saved)) {
    connect(_host.get(), &EditorHost::events, this, &PageBodyController::handle);
}

// Waiting coroutines are woken here while the members still exist; _alive expires only afterwards,
// when the members are destroyed.
PageBodyController::~PageBodyController() { dispose(); }

// `keys` is the whole text typed so far, not just the new part. Before the baseline it only waits
// here; while a batch is unanswered, the answer picks up whatever was added.
void PageBodyController::setTypedAhead(const QString &keys) {
    if (_initialised || !_editable || _disposed) return;
    _typedAhead = keys;
    if (_baseline && !_typedRequest) typeAheadIntoPage();
}

// Each batch is followed by a request for the text: its answer shows the page has typed it,
// so keys that go to the page directly after that cannot overtake it.
void PageBodyController::typeAheadIntoPage() {
    if (_typedSent < _typedAhead.size()) {
        // Only the part past _typedSent goes out: with 14 characters sent and 16 now known, the
        // last 2 follow. The flag is true for the first batch alone, which goes to the end of the
        // text; later ones continue at the caret.
        _host->send(EditorCommands::typeText(_typedAhead.mid(_typedSent), _typedSent == 0));
        _typedSent = _typedAhead.size();
        const qint64 id = ++_nextRequest;
        _typedRequest = id;
        _host->send(EditorCommands::getMarkdown(id));
        return;
    }
    // No key is left past _typedSent. If nothing was typed at all, this is reached on the first
    // call, directly after the baseline answer.
    _initialised = true;
    _typedAhead.clear();
    Q_EMIT changed();
}

void PageBodyController::handle(const EditorEvent &event) {
    if (_disposed) {
        return;
    }
    if (const auto *ready = event.as<EditorReady>()) {
        // Both fields are set before anything is sent, because sendMentionables() tests them.
        _ready = true;
        _protocol = ready->protocol;
        _host->send(EditorCommands::init(_autofocus, _editable, false, _locale.value_or(EditorLocale{}),
                                         _initial.markdown, _theme.value_or(EditorTheme{})));
        if (!_mentionables.isEmpty()) {
            sendMentionables();
        }
        // Asked after init, so that the answer describes the text init has just loaded.
        askBaseline();
        Q_EMIT changed();
    } else if (const auto *edited = event.as<EditorChanged>()) {
        // The page settling its first rendering is not an edit.
        if (_baseline) {
            _content = PageContent{edited->markdown};
            Q_EMIT changed();
        }
    } else if (const auto *answer = event.as<EditorMarkdown>()) {
        const PageContent received{answer->markdown};
        // replace() clears this number and asks again under a new one, so an answer about the
        // replaced text no longer matches and cannot become the baseline.
        if (_baselineRequest && *_baselineRequest == answer->id) {
            _baselineRequest.reset();
            _baseline = _savedOverride ? *_savedOverride : received;
            _savedOverride.reset();
            _content = received;
            Q_EMIT changed();
            // Listeners of changed() have just run and one may have called dispose(), hence the
            // second look at _disposed.
            if (!_initialised && !_disposed) typeAheadIntoPage();
        } else if (_typedRequest && *_typedRequest == answer->id) {
            _typedRequest.reset();
            // Only the content moves; the baseline stays, so the typed keys count as unsaved.
            _content = received;
            typeAheadIntoPage();
        }
        completeRequest(answer->id, received);
    } else if (event.as<EditorSaveRequested>()) {
        if (onSave) onSave();
    } else if (const auto *link = event.as<EditorOpenLink>()) {
        if (onOpenLink) onOpenLink(link->href);
    } else if (event.as<EditorImageRequested>()) {
        if (_editable && onRequestImage) onRequestImage();
    } else if (const auto *file = event.as<EditorImageFile>()) {
        if (_editable && onImageFile) onImageFile(*file);
    } else if (const auto *images = event.as<EditorResolveImages>()) {
        // The coroutine starts at once and runs on after the task handle is dropped, which is why
        // it takes its ids by value. Of 60 ids, the first 50 are looked up.
        auto task = resolveImages(images->ids.mid(0, kMaxImagesPerRequest));
        Q_UNUSED(task);
    } else if (event.as<EditorEscape>()) {
        if (onEscape) onEscape();
    } else if (event.as<EditorPointerDown>()) {
        WebViewOverlays::instance().notifyActivated();
    } else if (event.as<EditorFocused>()) {
        WebViewOverlays::instance().notifyActivated();
        if (releaseNativeFocus && releaseNativeFocus()) {
            // After the next frame, so the page gets the keyboard back once the field let go.
            _focusTimer = _timers->oneShot(std::chrono::milliseconds(16), [this] {
                if (!_disposed) _host->send(EditorCommands::focus());
            });
        }
    }
}

void PageBodyController::askBaseline() {
    const qint64 id = _nextRequest++;
    // Recorded before sending, so that even an answer delivered during send() would match.
    _baselineRequest = id;
    _host->send(EditorCommands::getMarkdown(id));
}

void PageBodyController::sendMentionables() {
    if (_ready && _protocol >= kEditorMentionablesProtocol) {
        _host->send(EditorCommands::mentionables(_mentionables));
    }
}

void PageBodyController::completeRequest(qint64 id, const PageContent &content) {
    // Taking the entry out makes completion happen once: an answer after the timeout, or a timeout
    // after the answer, finds nothing.
    const auto request = _requests.take(id);
    if (!request) {
        return;
    }
    request->timeout.reset();
    request->result = content;
    request->done.set();
}

QCoro::Task<PageContent> PageBodyController::current() {
    if (!_ready || _disposed) {
        PageContent known = _content;
        co_return known;
    }
    const qint64 id = _nextRequest++;
    auto request = std::make_shared<ContentRequest>();
    _requests.insert(id, request);
    const std::weak_ptr<bool> alive = _alive;
    // The request owns the timer and the timer owns this callback, so a strong pointer here would
    // form a cycle.
    const std::weak_ptr<ContentRequest> weakRequest = request;
    request->timeout = _timers->oneShot(kContentTimeout, [this, alive, weakRequest, id] {
        const auto held = weakRequest.lock();  // keeps this timer alive through the call
        if (!held || alive.expired()) return;
        completeRequest(id, _content);
    });
    _host->send(EditorCommands::getMarkdown(id));
    auto waiting = request->done.wait();
    co_await waiting;
    // From here on only locals are used, since the controller may be gone by now; the coroutine's
    // own pointer keeps the request alive after it has left the table.
    PageContent answer = request->result.value_or(PageContent{});
    co_return answer;
}

QCoro::Task<void> PageBodyController::catchUp() {
    if (!_ready || !_baseline || _disposed) {
        co_return;
    }
    const std::weak_ptr<bool> alive = _alive;
    auto asking = current();
    const PageContent answer = co_await std::move(asking);
    // `alive` has to be tested first, as the other tests read members. A missing baseline means
    // replace() ran during the wait, and the old text must not overwrite the new content.
    if (alive.expired() || _disposed || !_baseline || answer == _content) {
        co_return;
    }
    _content = answer;
    Q_EMIT changed();
}

// Only the baseline moves. If "ab" was saved while the content has already become "abc", the body
// stays dirty.
void PageBodyController::markSaved(const PageContent &content) {
    if (_disposed || (_baseline && *_baseline == content)) {
        return;
    }
    _baseline = content;
    Q_EMIT changed();
}

void PageBodyController::replace(const PageContent &content) {
    if (_disposed) {
        return;
    }
    // Before ready nothing is sent from here; init then carries this text instead.
    _initial = content;
    _content = content;
    _baseline.reset();
    _savedOverride.reset();
    _baselineRequest.reset();
    if (_ready) {
        _host->send(EditorCommands::setMarkdown(content.markdown));
        askBaseline();
    }
    Q_EMIT changed();
}

void PageBodyController::insertImage(const QString &fileId, const QString &alt, const std::optional<QString> &dataUrl) {
    if (!_disposed) {
        _host->send(EditorCommands::insertImage(fileId, alt, dataUrl));
    }
}

void PageBodyController::setMentionables(const QList<EditorMentionable> &people) {
    if (_disposed || people == _mentionables) {
        return;
    }
    _mentionables = people;
    sendMentionables();
}

void PageBodyController::setTheme(const EditorTheme &theme) {
    // The first call passes even with a default theme, because an unset _theme equals no value.
    if (_disposed || (_theme && *_theme == theme)) {
        return;
    }
    _theme = theme;
    if (_ready) _host->send(EditorCommands::setTheme(theme));
}

void PageBodyController::setLocale(const EditorLocale &locale) {
    if (_disposed || (_locale && *_locale == locale)) {
        return;
    }
    _locale = locale;
    if (_ready) _host->send(EditorCommands::setLocale(locale));
}

QCoro::Task<void> PageBodyController::resolveImages(QStringList ids) {
    const std::weak_ptr<bool> alive = _alive;
    QStringList unique;
    QSet<QString> seen;
    for (const QString &id : ids) {
        if (!seen.contains(id)) {
            seen.insert(id);
            unique.append(id);
        }
    }
    // Every lookup starts at once; the answers are gathered in order.
    std::vector<std::optional<QCoro::Task<std::optional<QString>>>> lookups;
    lookups.reserve(size_t(unique.size()));
    for (const QString &id : unique) {
        try {
            // A resolver that throws before returning a task is caught here, one that fails later
            // at the co_await below. Either way the id keeps its place, so `lookups` and `unique`
            // stay aligned by index.
            lookups.emplace_back(_resolveImage ? std::make_optional(_resolveImage(id)) : std::nullopt);
        } catch (...) {
            lookups.emplace_back(std::nullopt);
        }
    }
    QList<std::pair<QString, std::optional<QString>>> found;
    for (qsizetype i = 0; i < unique.size(); ++i) {
        std::optional<QString> source;
        if (auto &lookup = lookups[size_t(i)]) {
            try {
                source = co_await std::move(*lookup);
            } catch (...) {
                source.reset();  // shown as a missing image
            }
        }
        found.append({unique.at(i), source});
    }
    // The loop above touches only locals, so this is the first use of the controller after the
    // waits.
    if (alive.expired() || _disposed || !_ready) {
        co_return;
    }
    _host->send(EditorCommands::images(found));
}

void PageBodyController::dispose() {
    if (_disposed) {
        return;
    }
    // Set first, because the coroutines woken below check it before they touch the content or the
    // host.
    _disposed = true;
    disconnect(_host.get(), nullptr, this, nullptr);
    _focusTimer.reset();
    // The table is emptied before anyone is woken, so code resumed by done.set() cannot change the
    // container being walked.
    const auto open = std::exchange(_requests, {});
    for (const auto &request : open) {
        request->timeout.reset();
        request->result = _content;
        request->done.set();
    }
    _host->dispose();
}

}  // namespace vantery::pages
