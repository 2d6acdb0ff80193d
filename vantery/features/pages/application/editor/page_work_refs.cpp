/*
 * Keeps the work-key chips of an editor page in step with its text. A body change goes through
 * bodyStep, which extracts the keys and watches them on the device. apply then splits them into
 * known and missing references and holds both in the shared lookup, and send turns the lookup's
 * targets into chips. Lookup changes, a new language and a reloaded page enter at send, which
 * compares with the last chips sent. After dispose these steps do nothing.
 */
#include "vantery/features/pages/application/editor/page_work_refs.h"

#include <QtCore/QSet>
#include <QtGui/QColor>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/domain/work_names.h"

namespace vantery::pages {

using work::WorkKeyRef;
using work::WorkRef;
using work::WorkRefAccess;
using work::WorkRefTarget;
using work::WorkStatusCategory;

namespace {

QString categoryWire(WorkStatusCategory category) {
    switch (category) {
        case WorkStatusCategory::notStarted: return QStringLiteral("not_started");
        case WorkStatusCategory::started: return QStringLiteral("started");
        case WorkStatusCategory::done: return QStringLiteral("done");
        case WorkStatusCategory::canceled: return QStringLiteral("canceled");
    }
    // Reached when the value is none of the enumerators; the same fallback as in categoryColour.
    return QStringLiteral("not_started");
}

QString categoryColour(WorkStatusCategory category) {
    switch (category) {
        case WorkStatusCategory::notStarted: return QStringLiteral("#8a8f98");
        case WorkStatusCategory::started: return QStringLiteral("#2563eb");
        case WorkStatusCategory::done: return QStringLiteral("#16a34a");
        case WorkStatusCategory::canceled: return QStringLiteral("#9ca3af");
    }
    return QStringLiteral("#8a8f98");
}

WorkStatusCategory initiativeCategory(const QString &status) {
    if (status == QLatin1String("active")) return WorkStatusCategory::started;
    if (status == QLatin1String("done")) return WorkStatusCategory::done;
    if (status == QLatin1String("canceled")) return WorkStatusCategory::canceled;
    // "planned" and any status text not listed above count as not started, in line with the name
    // chosen by initiativeStatusName.
    return WorkStatusCategory::notStarted;
}

QString initiativeStatusName(const AppLocalizations &l, const QString &status) {
    if (status == QLatin1String("active")) return l.initiativeStatusActive();
    if (status == QLatin1String("done")) return l.initiativeStatusDone();
    if (status == QLatin1String("canceled")) return l.initiativeStatusCanceled();
    return l.initiativeStatusPlanned();
}

// "#rrggbb" of a colour text, or none.
std::optional<QString> hexColour(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    const QColor c(*text);
    // A colour text Qt can't parse counts as none, so the caller's value_or falls back to the
    // category colour.
    if (!c.isValid()) return std::nullopt;
    return c.name(QColor::HexRgb).toLower();
}

// The status dot: grey without access, else the status's own colour, else its category's.
QString workRefDotColor(const WorkRefTarget &target) {
    if (target.access == WorkRefAccess::noAccess) return QStringLiteral("#9ca3af");
    if (target.initiative) {
        // An initiative with status "done" and no readable colour gets "#16a34a".
        return hexColour(target.initiative->color).value_or(categoryColour(initiativeCategory(target.initiative->status)));
    }
    if (target.status) {
        return hexColour(target.status->color).value_or(categoryColour(target.status->category));
    }
    return categoryColour(target.item ? target.item->statusCategory : WorkStatusCategory::notStarted);
}

}  // namespace

QList<WorkKeyRef> pageWorkKeys(const QString &text) {
    QList<WorkKeyRef> out;
    QSet<QString> seen;
    for (const work::WorkKeyMatch &match : work::findWorkKeys(text)) {
        // Repeats are found by the key's text form, and the first occurrence sets the position.
        const QString key = match.ref.toString();
        if (seen.contains(key)) continue;
        seen.insert(key);
        out.append(match.ref);
        // Checked after the append, so the list stops at exactly kPageWorkKeysMax keys and the
        // rest of the matches are skipped.
        if (out.size() == kPageWorkKeysMax) break;
    }
    return out;
}

// Builds the chip in three ways: from the peek for a joinable reference, from the initiative, or
// from the item. When the data that branch needs is absent the result is none, and send leaves
// that key without a chip.
std::optional<EditorWorkRef> editorWorkRefOf(const AppLocalizations &l, const WorkRefTarget &target) {
    switch (target.access) {
        case WorkRefAccess::noAccess: return std::nullopt;
        case WorkRefAccess::joinable: {
            if (!target.peek) return std::nullopt;
            // Title and channel come from the peek; colour and category stay unset, since this
            // branch returns before they are filled in.
            EditorWorkRef chip;
            chip.title = shownIsolated(target.peek->title, l.workItemUntitled());
            chip.status = l.workAccessInChannel(isolatedName(target.peek->channelName));
            chip.state = EditorWorkRefState::joinable;
            return chip;
        }
        case WorkRefAccess::live:
        case WorkRefAccess::archived:
        case WorkRefAccess::deleted: break;
    }
    const bool archived = target.access == WorkRefAccess::archived;
    EditorWorkRef chip;
    chip.color = workRefDotColor(target);
    if (target.ref.kind == work::WorkRefKind::initiative && target.initiative) {
        chip.title = shownIsolated(target.initiative->name.written(), l.initiativeUntitled());
        chip.status = archived ? l.workAccessArchived() : initiativeStatusName(l, target.initiative->status);
        chip.category = categoryWire(initiativeCategory(target.initiative->status));
        chip.state = archived ? EditorWorkRefState::archived : EditorWorkRefState::live;
        return chip;
    }
    if (!target.item) return std::nullopt;
    chip.category = categoryWire(target.item->statusCategory);
    if (target.access == WorkRefAccess::deleted) {
        // A deleted item's title is left empty even when the target still carries one.
        chip.title = ShownText();
        chip.status = l.workAccessDeleted();
        chip.state = EditorWorkRefState::deleted;
    } else if (archived) {
        chip.title = shownIsolated(target.item->title, l.workItemUntitled());
        chip.status = l.workAccessArchived();
        chip.state = EditorWorkRefState::archived;
    } else {
        chip.title = shownIsolated(target.item->title, l.workItemUntitled());
        // The item's own status name comes first; the category name stands in when the target has
        // no status.
        chip.status = target.status ? work::workStatusName(l, *target.status)
                                    : work::workCategoryName(l, target.item->statusCategory);
        chip.state = EditorWorkRefState::live;
    }
    return chip;
}

// Connects to the host and the controller first, then runs bodyStep once by hand, because the body
// may already have text that no later signal would announce.
PageWorkRefs::PageWorkRefs(PageBodyController &controller, DeviceWatchSupplier device, LookupSupplier lookup,
                           Open onOpen, QObject *parent)
    : QObject(parent),
      _controller(&controller),
      _device(std::move(device)),
      _lookupSupplier(std::move(lookup)),
      _onOpen(std::move(onOpen)) {
    connect(&controller.host(), &EditorHost::events, this, [this](const EditorEvent &event) {
        if (const auto *ready = event.as<EditorReady>(); ready && !_disposed) {
            _supported = ready->protocol >= kEditorWorkRefsProtocol;
            // A page that reports ready has no chips yet, whatever was sent before a reload.
            // Forgetting the last set lets send() pass its comparison and send the same chips
            // again.
            _sent.clear();
            send();
        }
    });
    connect(&controller.host(), &EditorHost::workKeys, this,
            [this](const EditorWorkKeyOpened &opened) { this->opened(opened.key); });
    connect(&controller, &PageBodyController::changed, this, &PageWorkRefs::bodyStep);
    bodyStep();
}

const ProviderFamily<std::shared_ptr<PageLinkedItems>, QString> pageLinkedItemsProvider(
    QStringLiteral("pageLinkedItemsProvider"), [](Ref &ref, const QString &pageId) -> std::shared_ptr<PageLinkedItems> {
        // The value isn't used; watching it makes the provider build a new watch when the
        // organisation changes.
        ref.watch(currentOrgIdProvider);
        std::shared_ptr<work::WorkItemRepository> repository = ref.watch(work::workItemRepositoryProvider);
        if (!repository) return nullptr;
        return std::shared_ptr<PageLinkedItems>(repository->watchLinkedItemsByPage(pageId));
    });

std::unique_ptr<PageWorkRefs> PageWorkRefs::of(ProviderContainer &owner, PageBodyController &controller, Open onOpen) {
    // Both suppliers keep this pointer and read from it at each call, so the container must
    // outlive the returned object. Reading late also means that the next change of keys picks up
    // the organisation and repository of that moment.
    ProviderContainer *container = &owner;
    DeviceWatchSupplier device = [container]() -> std::optional<DeviceWatch> {
        if (!container->read(currentOrgIdProvider)) return std::nullopt;
        std::shared_ptr<work::WorkItemRepository> repository = container->read(work::workItemRepositoryProvider);
        if (!repository) return std::nullopt;
        // The closure shares ownership of the repository, which keeps it alive while the
        // DeviceWatch exists.
        return DeviceWatch([repository](const QList<WorkKeyRef> &keys) { return repository->watchKeysOnDevice(keys); });
    };
    LookupSupplier lookup = [container] { return container->read(workRefLookupProvider); };
    return std::make_unique<PageWorkRefs>(controller, std::move(device), std::move(lookup), std::move(onOpen));
}

PageWorkRefs::~PageWorkRefs() { dispose(); }

void PageWorkRefs::setL10n(const AppLocalizations &l10n) {
    // Languages are compared by locale name, so setting the same one again sends nothing. Until
    // the first call there is no language, and send() builds no chips.
    if (_l10n && _l10n->localeName() == l10n.localeName()) return;
    _l10n = l10n;
    send();
}

void PageWorkRefs::bodyStep() {
    if (_disposed || !_controller) return;
    const QString text = _controller->content().markdown;
    // The controller's signal can come without a new text; comparing here avoids searching for
    // keys again.
    if (_lastText && *_lastText == text) return;
    _lastText = text;
    const QList<WorkKeyRef> keys = pageWorkKeys(text);
    // Neither list has repeats, so equal size plus every old key found in the new set means the
    // same set. Changing "ENG-1 ENG-2" to "ENG-2 ENG-1" therefore keeps the watch and the old
    // order in _keys.
    if (keys.size() == _keys.size()) {
        QSet<QString> now;
        for (const WorkKeyRef &k : keys) now.insert(k.toString());
        bool same = true;
        for (const WorkKeyRef &k : _keys) same = same && now.contains(k.toString());
        if (same) return;
    }
    _keys = keys;
    // The old watch goes before a new one is made, so an answer for the former keys can't reach
    // apply().
    _watch.reset();
    if (_keys.isEmpty()) {
        // With no keys, apply() ends up with nothing known or missing, lets go of the lookup, and
        // send() clears the page's chips.
        apply({});
        return;
    }
    const std::optional<DeviceWatch> watch = _device ? _device() : std::nullopt;
    if (!watch) return;  // the chips stay as they were
    _watch = (*watch)(_keys);
    if (!_watch) return;
    // The raw pointer in the lambda is valid as long as the connection is, because Qt drops the
    // connection when the watch is destroyed.
    auto *w = _watch.get();
    connect(w, &work::WorkWatchBase::changed, this, [this, w] {
        if (w->value()) apply(*w->value());
    });
    // A watch may hold its first answer already.
    if (w->value()) apply(*w->value());
}

// Takes the device's answer as a whole, not as a change to the previous one: _known is replaced
// and _missing is built anew from _keys. With keys ENG-1 and ENG-2 and an answer for ENG-1, ENG-2
// becomes a provisional reference.
void PageWorkRefs::apply(const WorkKeyResolution &known) {
    if (_disposed) return;
    _known = known;
    QSet<QString> resolved;
    for (const auto &[key, ref] : known) resolved.insert(key);
    _missing.clear();
    for (const WorkKeyRef &k : _keys) {
        if (resolved.contains(k.toString())) continue;
        // Carries the project key and number but no id, and opened() uses the absent id to tell it
        // from an item on the device.
        WorkRef provisional;
        provisional.key = k.projectKey;
        provisional.number = k.number;
        _missing.append({k.toString(), provisional});
    }
    if (_known.isEmpty() && _missing.isEmpty()) {
        if (_lookup) {
            disconnect(_lookupChanged);
            _lookup->release(this);
            _lookup.reset();
        }
    } else {
        // Asked again at each apply, since the supplier may return another lookup than before. The
        // old one is disconnected and released first, so no hold stays behind in it.
        std::shared_ptr<WorkRefLookup> next = _lookupSupplier ? _lookupSupplier() : nullptr;
        if (next != _lookup) {
            if (_lookup) {
                disconnect(_lookupChanged);
                _lookup->release(this);
            }
            _lookup = next;
            if (_lookup) _lookupChanged = connect(_lookup.get(), &WorkRefLookup::changed, this, &PageWorkRefs::send);
        }
        if (_lookup) {
            QList<WorkRef> refs;
            for (const auto &[key, ref] : _known) refs.append(ref);
            for (const auto &[key, ref] : _missing) refs.append(ref);
            // The hold names both known and missing references, with `this` as the holder that
            // release() must later be given.
            _lookup->hold(this, refs);
        }
    }
    send();
}

// Builds the full chip list from the lookup's current targets and sends it when it differs from
// the last one. References without a target yet are skipped; the lookup's changed signal brings
// control back here when they resolve.
void PageWorkRefs::send() {
    if (_disposed || !_supported || !_controller) return;
    QList<std::pair<QString, EditorWorkRef>> chips;
    // Without a language, a lookup or any key the list stays empty. That equals a fresh _sent, so
    // nothing goes out, but after earlier chips it differs and the empty list clears them.
    if (_l10n && _lookup && !(_known.isEmpty() && _missing.isEmpty())) {
        for (const auto *list : {&_known, &_missing}) {
            for (const auto &[key, ref] : *list) {
                // The lookup is asked by the reference's own target, while the chip is filed under
                // the key as found in the text.
                const std::optional<WorkRefTarget> target = _lookup->target(ref.target());
                if (!target) continue;
                if (auto chip = editorWorkRefOf(*_l10n, *target)) chips.append({key, *chip});
            }
        }
    }
    if (chips == _sent) return;
    _sent = chips;
    _controller->host().send(EditorCommands::workRefs(chips));
    Q_EMIT chipsSent();
}

void PageWorkRefs::opened(const QString &key) {
    if (_disposed) return;
    std::optional<WorkRef> ref;
    for (const auto *list : {&_known, &_missing}) {
        for (const auto &[k, r] : *list) {
            // The first match wins, and _known comes first, so a reference with an id is
            // preferred.
            if (!ref && k == key) ref = r;
        }
    }
    if (!ref) return;
    const std::optional<WorkRefTarget> target = _lookup ? _lookup->target(ref->target()) : std::nullopt;
    const bool joinable = target && target->access == WorkRefAccess::joinable;
    // A reference with an id opens even before its target is known. One without an id opens only
    // when the lookup says it is joinable.
    if ((ref->id || joinable) && _onOpen) _onOpen(*ref, target);
}

void PageWorkRefs::dispose() {
    if (_disposed) return;
    // Set before anything is let go, so a signal arriving during the teardown finds the object
    // closed.
    _disposed = true;
    // The QPointer is null when the controller was destroyed first, and there is then nothing left
    // to disconnect.
    if (_controller) {
        disconnect(_controller, nullptr, this, nullptr);
        disconnect(&_controller->host(), nullptr, this, nullptr);
    }
    _watch.reset();
    if (_lookup) {
        disconnect(_lookupChanged);
        // The lookup is shared with other holders, so this object's hold has to be given back
        // explicitly; dropping the pointer alone would not do that.
        _lookup->release(this);
        _lookup.reset();
    }
}

}  // namespace vantery::pages
