/*
 * Turns the value from the route into one WorkItemDetail child and swaps that child when the
 * answer changes. A plain id is shown at once, while a key goes through a repository watch whose
 * changes can replace the detail later. The screen owns that watch for its whole life, so a key
 * that resolves late still reaches its item.
 */
#include "vantery/features/work_item/presentation/work_item_screen.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/models/work/work_keys.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work_item/application/item_stack.h"
#include "vantery/features/work_item/presentation/work_item_detail.h"

namespace vantery::work {

WorkItemScreen::WorkItemScreen(ProviderContainer &container, const QString &value, std::optional<QString> comment,
                               std::function<void()> onClose, QWidget *parent)
    : QWidget(parent), _container(container), _comment(std::move(comment)), _onClose(std::move(onClose)) {
    setObjectName(QStringLiteral("work-item-screen"));
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    const std::optional<ItemAddressValue> parsed = parseItemAddressValue(value);
    if (!parsed) {
        show(std::nullopt);
        return;
    }
    if (!parsed->isKey) {
        show(parsed->value);
        return;
    }
    const std::optional<WorkKeyRef> ref = parseWorkKey(parsed->value);
    const std::shared_ptr<WorkItemRepository> repository = container.read(workItemRepositoryProvider);
    if (!ref || !repository) {
        show(std::nullopt);
        return;
    }
    auto watch = repository->watchKeysOnDevice({*ref});
    WorkTablesWatch<WorkKeyResolution> *w = watch.get();
    const QString written = ref->toString();
    // Until the watch has a value nothing is shown, so a pending lookup does not flash the
    // not-found state. Entries of another kind or without an id are passed over. A detail already
    // on screen stays when the key no longer matches.
    auto take = [this, w, written] {
        if (!w->value()) return;
        for (const auto &[key, target] : *w->value()) {
            if (key.compare(written, Qt::CaseInsensitive) != 0 || target.kind != WorkRefKind::item || !target.id) continue;
            if (!_detail || _detail->itemId() != *target.id) show(*target.id);
            return;
        }
        if (!_detail) show(std::nullopt);
    };
    connect(w, &WorkWatchBase::changed, this, take);
    _keyWatch = std::move(watch);
    // A value that is already there is taken now instead of waiting for the next change.
    if (w->hasValue()) take();
}

WorkItemScreen::~WorkItemScreen() = default;

void WorkItemScreen::show(const std::optional<QString> &itemId) {
    if (_detail) {
        // Hiding takes effect at once, while deleteLater leaves the old detail alive until control
        // is back in the event loop.
        _detail->hide();
        _detail->deleteLater();
    }
    // An id no item has gives the detail's own not-found state.
    _detail = new WorkItemDetail(_container, itemId.value_or(QString()), WorkItemLayout::screen, _comment, nullptr,
                                 _onClose, this);
    layout()->addWidget(_detail);
}

}  // namespace vantery::work
