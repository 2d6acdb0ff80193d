#pragma once

// Work-key chips of a page body: finds the keys in the text (at most 200), resolves them on
// the device first and through the work-reference lookup for the rest, and sends the page its
// chips whenever they change; opening a chip opens the reference.

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/work/work_query.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/pages/application/editor/page_body_controller.h"
#include "vantery/features/work/application/work_ref_lookup.h"
#include "vantery/features/work/data/work_watch.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {
class ProviderContainer;
}

namespace vantery::pages {

inline constexpr int kPageWorkKeysMax = 200;

// The resolver of work references that screens share (the work area's lookup).
using WorkRefLookup = work::WorkRefLookup;
using work::workRefLookupProvider;

// The work items linked to a page, one item reference each, oldest link first; one watch per
// page, shared by whoever shows them, rebuilt for another organisation.
using PageLinkedItems = work::WorkTablesWatch<QList<work::WorkRef>>;
extern const ProviderFamily<std::shared_ptr<PageLinkedItems>, QString> pageLinkedItemsProvider;

// The keys of a text, in order, without repeats, at most 200.
QList<work::WorkKeyRef> pageWorkKeys(const QString &text);

// The chip of a resolved reference, or none (no access, joinable without a peek).
std::optional<EditorWorkRef> editorWorkRefOf(const AppLocalizations &l10n, const work::WorkRefTarget &target);

using WorkKeyResolution = QList<std::pair<QString, work::WorkRef>>;

class PageWorkRefs : public QObject {
    Q_OBJECT
public:
    // Watches the device for a key set; none when no organisation's repository is there.
    using DeviceWatch =
        std::function<std::unique_ptr<work::WorkTablesWatch<WorkKeyResolution>>(const QList<work::WorkKeyRef> &)>;
    using DeviceWatchSupplier = std::function<std::optional<DeviceWatch>()>;
    using LookupSupplier = std::function<std::shared_ptr<WorkRefLookup>()>;
    using Open = std::function<void(const work::WorkRef &ref, const std::optional<work::WorkRefTarget> &target)>;

    PageWorkRefs(PageBodyController &controller, DeviceWatchSupplier device, LookupSupplier lookup, Open onOpen,
                 QObject *parent = nullptr);
    // With the suppliers of the app's providers (current organisation's repository, lookup).
    static std::unique_ptr<PageWorkRefs> of(ProviderContainer &container, PageBodyController &controller, Open onOpen);
    ~PageWorkRefs() override;

    void setL10n(const AppLocalizations &l10n);
    void dispose();

    const QList<work::WorkKeyRef> &keys() const { return _keys; }
    const QList<std::pair<QString, EditorWorkRef>> &sentChips() const { return _sent; }

Q_SIGNALS:
    // A new chip set went to the page.
    void chipsSent();

private:
    void bodyStep();
    void apply(const WorkKeyResolution &known);
    void send();
    void opened(const QString &key);

    QPointer<PageBodyController> _controller;
    DeviceWatchSupplier _device;
    LookupSupplier _lookupSupplier;
    Open _onOpen;
    std::optional<AppLocalizations> _l10n;
    std::optional<QString> _lastText;
    QList<work::WorkKeyRef> _keys;
    QList<std::pair<QString, work::WorkRef>> _known;
    QList<std::pair<QString, work::WorkRef>> _missing;
    std::shared_ptr<WorkRefLookup> _lookup;
    QMetaObject::Connection _lookupChanged;
    bool _supported = false;
    QList<std::pair<QString, EditorWorkRef>> _sent;
    std::unique_ptr<work::WorkTablesWatch<WorkKeyResolution>> _watch;
    bool _disposed = false;
};

}  // namespace vantery::pages
