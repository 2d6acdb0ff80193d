/*
 * Reads and writes the choice between bubbles and list, and shows it as two linked buttons. The
 * controller takes its first value from the preferences; set() changes the state at once and then
 * stores it. The tile does not mark its own choice on a click: it calls set(), and the
 * controller's changed signal brings it to refresh(), so a change made elsewhere shows up the same
 * way.
 */
#include "vantery/features/messages/presentation/timeline/message_layout_setting.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/features/messages/presentation/timeline/timeline_view.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::timeline {

MessageLayout messageLayoutFromPrefs(const PrefsStore *store) {
    if (!store) return MessageLayout::bubbles;
    const std::optional<QString> text = store->getString(QString::fromLatin1(kMessageLayoutKey));
    return text && *text == QLatin1String("list") ? MessageLayout::list : MessageLayout::bubbles;
}

// Also ends the object names of the two buttons, so a new wording here renames them as well.
QString messageLayoutName(MessageLayout layout) {
    return layout == MessageLayout::list ? QStringLiteral("list") : QStringLiteral("bubbles");
}

// The base class is initialised before _store, so the store is read before it is moved from.
MessageLayoutController::MessageLayoutController(std::shared_ptr<PrefsStore> store)
    : Controller<MessageLayout>(messageLayoutFromPrefs(store.get())), _store(std::move(store)) {}

// await-safe: each branch ends at its one wait: members are read only before it
QCoro::Task<void> MessageLayoutController::set(MessageLayout layout) {
    // Listeners see the new layout before the write begins. Without a store it lasts only as long
    // as the controller.
    setState(layout);
    if (!_store) co_return;
    const QString key = QString::fromLatin1(kMessageLayoutKey);
    // Bubbles are the default and are stored as no key at all, which messageLayoutFromPrefs()
    // reads back as bubbles.
    if (layout == MessageLayout::bubbles) {
        auto task = _store->remove(key);
        co_await std::move(task);
    } else {
        auto task = _store->setString(key, QStringLiteral("list"));
        co_await std::move(task);
    }
}

const Provider<std::shared_ptr<MessageLayoutController>> messageLayoutProvider(
    QStringLiteral("messageLayoutProvider"),
    [](Ref &ref) { return std::make_shared<MessageLayoutController>(ref.watch(prefsStoreProvider)); },
    ProviderLifetime::KeepAlive);

// With a null container there is no controller: the tile shows bubbles and clicks store nothing.
// The texts are read once, here.
MessageLayoutSettingsTile::MessageLayoutSettingsTile(ProviderContainer *container, QWidget *parent)
    : QWidget(parent), _container(container) {
    setObjectName(QStringLiteral("message-layout"));
    const AppFormats formats = formatsAt(parent);
    const AppLocalizations &t = formats.l10n();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(2);
    auto *title = new QLabel(t.settingsMessageLayoutTitle(), this);
    QFont tf = title->font();
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    auto *subtitle = new QLabel(t.settingsMessageLayoutSubtitle(), this);
    subtitle->setWordWrap(true);
    column->addWidget(title);
    column->addWidget(subtitle);
    column->addSpacing(8);
    auto *segments = new QWidget(this);
    segments->setObjectName(QStringLiteral("settings-message-layout"));
    auto *row = new QHBoxLayout(segments);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto segment = [&](MessageLayout layout, const QString &label) {
        auto *b = new QToolButton(segments);
        b->setObjectName(QStringLiteral("settings-message-layout-") + messageLayoutName(layout));
        b->setText(label);
        b->setCheckable(true);
        // Qt applies this among buttons with the same parent, which is why the two sit in a widget
        // of their own.
        b->setAutoExclusive(true);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        row->addWidget(b);
        // Uses clicked, which setChecked() does not emit, so refresh() cannot set off another
        // write. The controller is looked up at click time, as it is assigned only after the
        // buttons are made.
        connect(b, &QToolButton::clicked, this, [this, layout] {
            if (_controller) _controller->set(layout);
        });
        return b;
    };
    _bubbles = segment(MessageLayout::bubbles, t.settingsMessageLayoutBubbles());
    _list = segment(MessageLayout::list, t.settingsMessageLayoutList());
    row->addStretch();
    column->addWidget(segments);
    if (_container) {
        _controller = _container->read(messageLayoutProvider);
        if (_controller) connect(_controller.get(), &ControllerBase::changed, this, &MessageLayoutSettingsTile::refresh);
    }
    refresh();
}

void MessageLayoutSettingsTile::refresh() {
    const MessageLayout layout = _controller ? _controller->state() : MessageLayout::bubbles;
    // Qt ignores unchecking the checked button of an exclusive group. Going from bubbles to list,
    // this line has no effect and checking the list button below is what clears this one.
    _bubbles->setChecked(layout == MessageLayout::bubbles);
    _list->setChecked(layout == MessageLayout::list);
}

}  // namespace vantery::timeline
