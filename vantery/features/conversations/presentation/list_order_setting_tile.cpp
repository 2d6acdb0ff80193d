/*
 * Builds two rows of segments and keeps them in step with the order controller. A click writes the
 * new order through the controller and leaves the display to its change signal, which runs refresh
 * and sets the four buttons from the state. The provider subscription moves that signal connection
 * whenever the controller is replaced.
 */
#include "vantery/features/conversations/presentation/list_order_setting_tile.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/widgets/button_accessible.h"
#include "vantery/features/conversations/application/list_order_controller.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::conversations {

ListOrderSettingTile::ListOrderSettingTile(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _container(container) {
    setObjectName(QStringLiteral("list-order"));
    // Texts are looked up from the parent when there is one, else from the tile itself, and are
    // read once, here.
    const AppFormats formats = AppFormats::of(parent ? parent : this);
    const AppLocalizations &t = formats.l10n();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(2);
    auto *title = new QLabel(t.settingsListOrderTitle(), this);
    QFont tf = title->font();
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    auto *subtitle = new QLabel(t.settingsListOrderSubtitle(), this);
    subtitle->setWordWrap(true);
    column->addWidget(title);
    column->addWidget(subtitle);
    column->addSpacing(8);
    // One row per section: its label, then the two segments, exactly one of them chosen.
    auto section = [&](bool dms, const QString &label, QToolButton **az, QToolButton **recent) {
        auto *row = new QWidget(this);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(40, 0, 0, 4);
        line->setSpacing(12);
        auto *name = new QLabel(label, row);
        // The two sections' segments line up; a long label wraps in a narrow window instead of
        // pushing the segments out of it.
        name->setMinimumWidth(80);
        name->setWordWrap(true);
        line->addWidget(name);
        // Auto-exclusive buttons exclude their siblings under the same parent. Each pair therefore
        // has a widget of its own; under one shared parent, choosing a DM order would uncheck the
        // channel order.
        auto *segments = new QWidget(row);
        segments->setObjectName(dms ? QStringLiteral("settings-sort-dms") : QStringLiteral("settings-sort-channels"));
        // Both pairs read "A–Z" and "Recent activity": each is a group named by what it sorts.
        segments->setAccessibleName(label);
        setAccessibleRole(segments, QAccessible::Grouping);
        auto *buttons = new QHBoxLayout(segments);
        buttons->setContentsMargins(0, 0, 0, 0);
        buttons->setSpacing(0);
        auto segment = [&](ConversationSort sort, const QString &text, const QString &key) {
            auto *b = new QToolButton(segments);
            // The group's name is the prefix, which gives names such as settings-sort-dms-az; the
            // tests find the buttons by them.
            b->setObjectName(segments->objectName() + QLatin1Char('-') + key);
            b->setText(text);
            b->setCheckable(true);
            b->setAutoExclusive(true);
            b->setToolButtonStyle(Qt::ToolButtonTextOnly);
            buttons->addWidget(b);
            ProviderContainer *c = &_container;
            // clicked comes from the user or from click(), not from setChecked, so refresh can set
            // the buttons without writing the order back. The captures are copies because the
            // surrounding locals are gone by the time of a click.
            connect(b, &QToolButton::clicked, this, [c, dms, sort] {
                setConversationSort(c->read(conversationListOrderProvider), dms, sort);
            });
            return b;
        };
        *az = segment(ConversationSort::alphabetical, t.conversationsSortAz(), QStringLiteral("az"));
        *recent = segment(ConversationSort::recent, t.conversationsSortRecent(), QStringLiteral("recent"));
        line->addWidget(segments);
        line->addStretch();
        column->addWidget(row);
    };
    section(false, t.settingsListOrderChannels(), &_channelsAz, &_channelsRecent);
    section(true, t.settingsListOrderDms(), &_dmsAz, &_dmsRecent);
    // Subscribed last: refresh uses all four button pointers, and they have no value until both
    // sections are built.
    _sub = _container.listen<std::shared_ptr<ConversationListOrderController>>(
        conversationListOrderProvider,
        [this](const std::shared_ptr<ConversationListOrderController> &order) {
            // Otherwise a replaced controller that lives on elsewhere would still trigger refresh.
            disconnect(_changed);
            if (order) _changed = connect(order.get(), &ControllerBase::changed, this, &ListOrderSettingTile::refresh);
            refresh();
        },
        true);
}

// Shows the default order when there is no controller. In an exclusive pair Qt ignores unchecking
// the checked button: going from A–Z to recent, setChecked(false) on the first does nothing, and
// setChecked(true) on the second then unchecks it.
void ListOrderSettingTile::refresh() {
    auto order = _container.read(conversationListOrderProvider);
    const ConversationListOrder now = order ? order->state() : ConversationListOrder{};
    _channelsAz->setChecked(now.channels == ConversationSort::alphabetical);
    _channelsRecent->setChecked(now.channels == ConversationSort::recent);
    _dmsAz->setChecked(now.dms == ConversationSort::alphabetical);
    _dmsRecent->setChecked(now.dms == ConversationSort::recent);
}

}  // namespace vantery::conversations
