/*
 * Builds the block of notification switches from the state of the preferences controller and sends
 * each click back to that controller. Changes of the controller, of the feedback state or of
 * either provider lead to rebuild(), which makes a whole new content widget and swaps it for the
 * old one. The block therefore keeps no state of its own in the boxes: what they show is read from
 * the controller each time. Saving runs in a coroutine that can outlast the widget, so it holds
 * the view weakly and the controller strongly.
 */
#include "vantery/features/work_hub/presentation/work_notify_toggles.h"

#include <QtCore/QPointer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work_hub/application/work_notify_prefs_controller.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work_hub {

namespace {
// The arguments are taken by value because they must live in the coroutine through the wait. The
// shared pointer keeps the controller until the save ends, while the view may go earlier, in which
// case a failure is not shown.
QCoro::Task<void> saveSwitch(QPointer<WorkNotifyToggles> view, std::shared_ptr<WorkNotifyPrefsController> controller,
                             WorkNotifyGroup group, WorkNotifyChannel channel, bool on) {
    try {
        auto saving = controller->set(group, channel, on);
        co_await std::move(saving);
    } catch (...) {
        if (view) showErrorToast(view, std::current_exception());
    }
}

// Plain text keeps Qt from reading markup into the string: "<b>" appears as typed.
QLabel *toggleText(const QString &text, QWidget *parent, bool muted) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (muted) setColorRole(label, RolePart::text, ColorRole::onSurfaceVariant);
    return label;
}
}  // namespace

WorkNotifyToggles::WorkNotifyToggles(ProviderContainer &container, Anchor anchor, QWidget *parent)
    : QWidget(parent), _container(container), _anchor(std::move(anchor)) {
    setObjectName(QStringLiteral("work-notify-toggles"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _subs.push_back(container.listen<std::shared_ptr<WorkNotifyPrefsController>>(
        workNotifyPrefsProvider,
        [this](const std::shared_ptr<WorkNotifyPrefsController> &c) {
            _controller = c;
            // The provider can hand over another controller. Without this the earlier one would go
            // on triggering rebuilds next to the new one; on the first run there is no connection
            // yet and the call does nothing.
            disconnect(_prefsChanged);
            if (c) _prefsChanged = connect(c.get(), &ControllerBase::changed, this, [this] { rebuild(); });
            rebuild();
        },
        true));
    _subs.push_back(container.listen<std::shared_ptr<work::FeedbackAnyController>>(
        work::hasFeedbackItemsProvider,
        [this](const std::shared_ptr<work::FeedbackAnyController> &c) {
            disconnect(_feedbackChanged);
            if (c) _feedbackChanged = connect(c.get(), &ControllerBase::changed, this, [this] { rebuild(); });
            rebuild();
        },
        false));
}

WorkNotifyToggles::~WorkNotifyToggles() { *_alive = false; }

// The name has to be put together exactly as in rebuild(). The result is null when no such box
// exists, for example while the block shows an error or when the feedback group is left out.
QCheckBox *WorkNotifyToggles::toggle(WorkNotifyGroup group, WorkNotifyChannel channel) const {
    return findChild<QCheckBox *>(QStringLiteral("work-notify-") + groupName(group) + QLatin1Char('-') + wireName(channel));
}

// The new tree is built completely before it takes the old one's place, so the layout is not left
// with a half-filled block.
void WorkNotifyToggles::rebuild() {
    const AppLocalizations l = AppLocalizations::of(this);
    auto *next = new QWidget(this);
    auto *column = new QVBoxLayout(next);
    column->setContentsMargins(16, 0, 16, 0);
    const WorkNotifyPrefsState state = _controller ? _controller->state() : WorkNotifyPrefsState{};
    // The order sets the priority: a missing connection hides an error, and an error hides
    // preferences that are also present. When none of the three is set, the block stays empty.
    if (state.needsConnection) {
        auto *offline = toggleText(l.localDataNeedsConnection(), next, true);
        offline->setObjectName(QStringLiteral("work-notify-offline"));
        column->addWidget(offline);
    } else if (state.error) {
        column->addWidget(toggleText(L10nContext(l, &_container).errorText(state.error), next, true));
        auto *retry = new QPushButton(l.commonTryAgain(), next);
        retry->setObjectName(QStringLiteral("work-notify-retry"));
        // The click handler holds the controller weakly, so a button does not prolong its life;
        // once it is gone, a click does nothing.
        std::weak_ptr<WorkNotifyPrefsController> weak = _controller;
        connect(retry, &QPushButton::clicked, this, [weak] {
            if (auto c = weak.lock()) c->reload();
        });
        column->addWidget(retry, 0, Qt::AlignLeft);
    } else if (state.prefs) {
        const auto feedback = _container.read(work::hasFeedbackItemsProvider);
        // A missing controller counts as no feedback items, which leaves the feedback switch out
        // until a later rebuild finds some.
        const bool hasFeedback = feedback && feedback->state();
        const ConnectivityState connectivity = _container.read(connectivityProvider);
        for (WorkNotifyChannel channel : {WorkNotifyChannel::push, WorkNotifyChannel::inbox}) {
            const bool push = channel == WorkNotifyChannel::push;
            // The same boxes come twice: each set is a group a reader hears by its heading.
            auto *box = new QWidget(next);
            box->setAccessibleName(push ? l.workNotifyPushHeading() : l.workNotifyInboxHeading());
            setAccessibleRole(box, QAccessible::Grouping);
            auto *groupColumn = new QVBoxLayout(box);
            groupColumn->setContentsMargins(0, 0, 0, 0);
            // The nested column takes the outer spacing, so rows inside a group stand as far apart
            // as they would directly in the block.
            groupColumn->setSpacing(column->spacing());
            column->addWidget(box);
            auto *heading = new QWidget(box);
            auto *headingColumn = new QVBoxLayout(heading);
            headingColumn->setContentsMargins(0, 12, 0, 4);
            headingColumn->addWidget(titleText(push ? l.workNotifyPushHeading() : l.workNotifyInboxHeading(), heading, 16));
            headingColumn->addWidget(toggleText(push ? l.workNotifyPushHint() : l.workNotifyInboxHint(), heading, true));
            groupColumn->addWidget(
                _anchor ? _anchor(push ? QStringLiteral("work-push") : QStringLiteral("work-inbox"), heading) : heading);
            for (WorkNotifyGroup group : allNotifyGroups()) {
                if (group == WorkNotifyGroup::feedbackNew && !hasFeedback) continue;
                auto *toggle = new QCheckBox(groupLabel(l, group));
                // The channel is part of the name because each group has a box under push and
                // another under inbox.
                toggle->setObjectName(QStringLiteral("work-notify-") + groupName(group) + QLatin1Char('-') + wireName(channel));
                // Filling in the stored value does not save it again: the handler below listens to
                // clicked, which setChecked() does not emit.
                toggle->setChecked(state.prefs->groupOn(group, channel));
                const QString hint = groupHint(l, group);
                if (!hint.isEmpty()) toggle->setToolTip(hint);
                QPointer<WorkNotifyToggles> self(this);
                std::weak_ptr<WorkNotifyPrefsController> weak = _controller;
                // Captures values and weak handles, never the loop's locals by reference, since
                // the click comes long after the loop has ended.
                connect(toggle, &QCheckBox::clicked, this, [self, weak, group, channel](bool on) {
                    auto c = weak.lock();
                    if (!c) return;
                    auto saving = saveSwitch(self, c, group, channel, on);
                    Q_UNUSED(saving);
                });
                auto *wrap = new NeedsConnection(toggle, NeedsConnectionHint::caption, box);
                wrap->setConnectivity(connectivity);
                QWidget *row = wrap;
                // A hint puts the switch and its text into one row widget, so an anchor around the
                // row covers both. The 24 pixels on the left set the text in under the switch.
                if (!hint.isEmpty()) {
                    row = new QWidget(box);
                    auto *rowColumn = new QVBoxLayout(row);
                    rowColumn->setContentsMargins(0, 0, 0, 0);
                    rowColumn->setSpacing(0);
                    wrap->setParent(row);
                    rowColumn->addWidget(wrap);
                    auto *hintLabel = toggleText(hint, row, true);
                    hintLabel->setContentsMargins(24, 0, 0, 4);
                    rowColumn->addWidget(hintLabel);
                }
                // Only the push rows get an anchor. anchorOf() knows the group but not the
                // channel, so anchoring the inbox rows too would use each id twice.
                groupColumn->addWidget(push && _anchor ? _anchor(anchorOf(group), row) : row);
            }
        }
        auto *note = toggleText(l.workNotifyProjectLevelHint(), next, true);
        note->setContentsMargins(0, 8, 0, 0);
        column->addWidget(note);
    }
    if (_content) {
        _column->replaceWidget(_content, next);
        // Deletion is deferred because the rebuild may have been set off by a click on a button or
        // box inside the old content, whose handler is still running.
        _content->deleteLater();
    } else {
        _column->addWidget(next);
    }
    _content = next;
    // Runs after the swap, when the new content is in place.
    projects::traceKeyedLater(this, QStringLiteral("work-notify"));
}

}  // namespace vantery::work_hub
