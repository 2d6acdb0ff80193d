/*
 * Puts a strip above a wrapped child widget, with one row and a Stop button for each grant in the
 * list it follows. Each new list goes to show(), which matches rows to grants by id, follows the
 * member directory of each organisation involved, writes the names and then animates the strip to
 * its new height. Directory changes only rewrite names. A press on Stop runs as a coroutine in the
 * row and may outlive it; the row disappears when its grant leaves the list, not when the call
 * returns.
 */
#include "vantery/features/remote_control/presentation/remote_control_elsewhere_bar.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QAccessible>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/providers/follow_controller.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/key_trace.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/remote_control/application/remote_control_elsewhere.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::remote_control {

namespace {
// Shared by the rows' object names and the trace filter, so a grant with id abc is traced as
// rc-elsewhere-abc.
const QString kRowPrefix = QStringLiteral("rc-elsewhere-");
}

// The row gets its stop action as a function and knows nothing of the provider container. Its text
// stays empty until setName() is called.
ElsewhereRow::ElsewhereRow(RemoteControlGrant grant, std::function<QCoro::Task<void>(QString)> stop, QWidget *parent)
    : QWidget(parent), _grant(std::move(grant)), _stopGrant(std::move(stop)) {
    setObjectName(kRowPrefix + _grant.id);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 12, 6);
    row->setSpacing(12);
    row->addWidget(new KitGlyphIcon(KitGlyph::mouse, ColorRole::onErrorContainer, 20, this), 0, Qt::AlignVCenter);
    _text = new QLabel(this);
    _text->setObjectName(QStringLiteral("rc-elsewhere-text"));
    _text->setWordWrap(true);
    setColorRole(_text, RolePart::text, ColorRole::onErrorContainer);
    row->addWidget(_text, 1, Qt::AlignVCenter);
    _stop = filledButton(AppLocalizations::of(this).remoteControlStop(), this, QStringLiteral("rc-elsewhere-stop"));
    _stop->setAutoDefault(false);
    // On the warning's colour, in the error colour: a primary button there reads as unrelated.
    setKitLook(_stop, "danger-filled");
    row->addWidget(_stop, 0, Qt::AlignVCenter);
    connect(_stop, &QPushButton::clicked, this, [this] {
        if (_busy) return;
        // The task handle is dropped at once. A QCoro task starts when called and runs on without
        // its handle, so pressStop() has to look after its own lifetime.
        auto t = pressStop();
        Q_UNUSED(t);
    });
}

// Returns true only when the text really changed. An unchanged name returns early, so screen
// readers are not told the same thing again on each refresh.
bool ElsewhereRow::setName(const QString &name) {
    const QString text = AppLocalizations::of(this).remoteControlElsewhereActive(name);
    if (text == _text->text()) return false;
    _text->setText(text);
    // Announced as it changes: the row is a live region.
    setAccessibleName(text);
    QAccessibleEvent changed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
    return true;
}

void ElsewhereRow::setBusy(bool busy) {
    _busy = busy;
    _stop->setEnabled(!busy);
}

// The row can be deleted during the wait, when show() drops its grant. The id and a guarded
// pointer are therefore taken before co_await, and no member may be touched after it until `self`
// has been checked.
QCoro::Task<void> ElsewhereRow::pressStop() {
    setBusy(true);
    QPointer<ElsewhereRow> self = this;
    const QString id = _grant.id;
    std::exception_ptr failure;
    try {
        auto t = _stopGrant(id);
        co_await std::move(t);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        logSafe(QStringLiteral("remote control: stopping the control elsewhere failed"), failure);
        showToast(self, AppLocalizations::of(self).remoteControlErrorGeneric(), std::nullopt,
                  QStringLiteral("rc-elsewhere-error"));
    }
    // Reached after success and failure alike, so a failed stop can be tried again.
    self->setBusy(false);
}

RemoteControlElsewhereBar::RemoteControlElsewhereBar(ProviderContainer &container, QWidget *child, QWidget *parent)
    : QWidget(parent), _c(container), _child(child) {
    setObjectName(QStringLiteral("rc-elsewhere-bar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _strip = new QWidget(this);
    _strip->setObjectName(QStringLiteral("rc-elsewhere-strip"));
    _strip->setAttribute(Qt::WA_StyledBackground);
    setColorRole(_strip, RolePart::fill, ColorRole::errorContainer);
    _rows = new QVBoxLayout(_strip);
    _rows->setContentsMargins(0, 2, 0, 2);
    _rows->setSpacing(0);
    _strip->setMaximumHeight(0);
    _strip->hide();
    column->addWidget(_strip);
    if (_child) {
        // The bar becomes the child's parent and so deletes it with itself. A null child leaves a
        // bar that holds only the strip.
        _child->setParent(this);
        column->addWidget(_child, 1);
    }
    // Grows and shrinks from the top.
    _size = new QVariantAnimation(this);
    _size->setDuration(kSizeMs);
    _size->setEasingCurve(QEasingCurve::OutCubic);
    connect(_size, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { _strip->setMaximumHeight(v.toInt()); });
    // Sent when a run reaches its end, not when animateTo() stops one to start another. Hiding
    // waits until here so that the strip can be seen shrinking.
    connect(_size, &QVariantAnimation::finished, this, [this] {
        if (_byId.empty()) {
            _strip->hide();
        } else {
            _strip->setMaximumHeight(QWIDGETSIZE_MAX);  // a wrapped text may need more later
        }
        trace();
    });
    // Comes last because the callback runs show(), which needs the strip, the row layout and the
    // animation to exist.
    _subscription = followController<RemoteControlElsewhere>(
        _c, remoteControlElsewhereProvider, this,
        [this](const RemoteControlElsewhere &elsewhere) { show(elsewhere.state()); });
}

RemoteControlElsewhereBar::~RemoteControlElsewhereBar() = default;

QList<ElsewhereRow *> RemoteControlElsewhereBar::rows() const {
    QList<ElsewhereRow *> out;
    for (int i = 0; i < _rows->count(); ++i) {
        if (auto *row = qobject_cast<ElsewhereRow *>(_rows->itemAt(i)->widget())) out.append(row);
    }
    return out;
}

// Matches rows to the list by grant id: with rows for A and B and a list of B and C, B's row is
// reused, C gets a new one and A's is discarded. `_inShow` holds back the trace that
// refreshNames() could cause while the rows are half arranged.
void RemoteControlElsewhereBar::show(const QList<RemoteControlGrant> &grants) {
    const bool wasEmpty = _byId.empty();
    _inShow = true;
    std::map<QString, QPointer<ElsewhereRow>> kept;
    for (const RemoteControlGrant &g : grants) {
        auto it = _byId.find(g.id);
        if (it != _byId.end() && it->second) {
            kept[g.id] = it->second;  // keeps its busy flag
            continue;
        }
        // The container is captured instead of the bar, and the provider is read only when Stop is
        // pressed.
        ProviderContainer *c = &_c;
        kept[g.id] = new ElsewhereRow(
            g, [c](QString id) { return c->read(remoteControlElsewhereProvider)->stop(std::move(id)); }, _strip);
    }
    for (auto &[id, row] : _byId) {
        if (row && !kept.count(id)) discardLater(row);
    }
    _byId = std::move(kept);
    // Oldest first, as the list is.
    for (const RemoteControlGrant &g : grants) {
        // `_byId` is sorted by id, so the order has to come from the list: taking each row out and
        // adding it at the end leaves them in list order.
        ElsewhereRow *row = _byId[g.id];
        _rows->removeWidget(row);
        _rows->addWidget(row);
        row->show();
    }
    // Names go in before the height is measured, because a longer one may wrap and make its row
    // taller.
    followDirectories();
    refreshNames();
    if (grants.isEmpty() && !wasEmpty) {
        animateTo(0);
    } else if (!grants.isEmpty()) {
        _strip->show();
        _strip->adjustSize();
        animateTo(_strip->sizeHint().height());
    }
    _inShow = false;
    trace();
}

void RemoteControlElsewhereBar::animateTo(int height) {
    _size->stop();
    // Starts from the height now visible, so a change in mid-run does not jump. While the strip
    // grows, its maximum height is the limit; once settled, that limit is lifted and the real
    // height counts. A hidden strip starts from 0.
    _size->setStartValue(_strip->isVisible() ? std::min(_strip->height(), _strip->maximumHeight()) : 0);
    _size->setEndValue(height);
    _size->start();
}

// Keeps one subscription per organisation: three grants in X, X and Y need two. Those still needed
// are moved over rather than made again, and the rest go with the old map.
void RemoteControlElsewhereBar::followDirectories() {
    std::map<QString, ProviderSubscription> next;
    for (const auto &[id, row] : _byId) {
        if (!row) continue;
        const QString org = row->grant().orgId;
        if (next.count(org)) continue;
        auto it = _directories.find(org);
        if (it != _directories.end()) {
            next[org] = std::move(it->second);
        } else {
            next[org] = followController<OrgMembersController>(_c, orgMembersProvider(org), this,
                                                               [this](const OrgMembersController &) { refreshNames(); });
        }
    }
    _directories = std::move(next);
}

// The fallback name is used while the members are not loaded, when the controller is not among
// them, or when the display name is empty.
void RemoteControlElsewhereBar::refreshNames() {
    const QString someone = AppLocalizations::of(this).scheduleUnknownPerson();
    bool renamed = false;
    for (auto &[id, row] : _byId) {
        if (!row) continue;
        QString name = someone;
        const AsyncValue<MemberMap> members = _c.read(orgMembersProvider(row->grant().orgId))->state();
        if (members.value) {
            const auto member = members.value->constFind(row->grant().controllerId);
            if (member != members.value->constEnd() && !member->displayName.isEmpty()) {
                name = isolatedName(member->displayName);  // inside the app's sentence
            }
        }
        // setName() stands on the left of the || so that it runs for each row; the other way
        // round, the first renamed row would keep later ones from being updated.
        renamed = row->setName(name) || renamed;
    }
    if (renamed) trace();
}

void RemoteControlElsewhereBar::trace() {
    // Traced where the rows settle: once the size animation ends.
    if (_inShow || _size->state() == QAbstractAnimation::Running) return;
    traceKeys(window(), QStringLiteral("rc-elsewhere"), "VANTERY_CALL_TRACE",
              [](const QString &key) { return key.startsWith(kRowPrefix); });
}

}  // namespace vantery::remote_control
