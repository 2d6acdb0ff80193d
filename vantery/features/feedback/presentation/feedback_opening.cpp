/*
 * Opens the feedback sheet from its three entry points here (the settings tile, the strip in the
 * feedback channel, a report waiting in the outbox) and announces the outcome in a toast. Widget
 * handlers start coroutines through runFeedbackStep and do not wait for them. Those coroutines
 * fill a FeedbackSheetRequest and meet in showFeedbackRequest. A wait can outlast the widget that
 * began it, so code after a wait looks at a QPointer before it touches the widget or the
 * container. Both widgets keep little state of their own: they listen to the org, membership and
 * pending-report providers and work out their content again on a change.
 */
#include "vantery/features/feedback/presentation/feedback_opening.h"
#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/widgets/dialog_kit.h"

#include <QtCore/QPointer>
#include <QtCore/QUuid>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <qcoro/qcorosignal.h>

#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/core/widgets/width_layout.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/feedback/presentation/feedback_trace.h"
#include "vantery/features/messages/application/trusted_link_domains_provider.h"
#include "vantery/features/messages/presentation/links/link_leave_dialog.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::feedback {

namespace {

// Only the presence of a value counts: press() stores "1" once, and rebuild() asks has_value()
// without looking at the text.
const QString kStripUsed = QStringLiteral("feedback.strip_used");

// The text may be empty at first: the settings tile creates its subtitle that way and fills it in
// refresh().
QLabel *mutedLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    setColorRole(label, RolePart::text, ColorRole::onSurfaceVariant);
    return label;
}

// Takes the task by value so that this coroutine's frame owns it until it ends. Whatever the step
// throws stops here and goes to the log, because the caller has dropped the handle and nobody is
// left to catch it.
QCoro::Task<void> logged(QCoro::Task<void> step) {
    try {
        co_await std::move(step);
    } catch (...) {
        logSafe(QStringLiteral("feedback: opening the sheet"), std::current_exception());
    }
}

}  // namespace

// Starts a step from a plain event handler. The step runs at once up to its first real wait, then
// control returns to the caller. Letting go of the QCoro handle does not cancel the coroutine; it
// finishes on its own.
void runFeedbackStep(QCoro::Task<void> step) {
    auto running = logged(std::move(step));
    Q_UNUSED(running);
}

// Shows the sheet, waits for it to close and reports the outcome. Both openFeedbackSheet and
// openPendingFeedback end here, so the toast is the same for a new report and a queued one.
QCoro::Task<void> showFeedbackRequest(ProviderContainer &container, QWidget *context, FeedbackSheetRequest request) {
    QPointer<QWidget> guard(context);
    // Copied before the request is moved into the sheet, because the toast still needs the name
    // afterwards.
    const QString channel = request.channelName;
    auto showing = showFeedbackSheet(container, context, std::move(request));
    const std::optional<FeedbackSendResult> result = co_await std::move(showing);
    // Without a result there is nothing to announce, and without the widget there is no place to
    // look up a toaster or the texts.
    if (!result || !guard) co_return;
    const std::optional<Toaster> toaster = Toaster::maybeOf(guard);
    if (!toaster) co_return;
    const AppLocalizations l = AppLocalizations::of(guard);
    ToastOptions options;
    options.key = QStringLiteral("feedback-result");
    // Any result other than sent gets the queued text, which does not name the channel.
    toaster->show(*result == FeedbackSendResult::sent ? l.feedbackSentToast(appLabel(channel)) : l.feedbackQueuedToast(),
                  options);
    traceFeedbackKeys(guard->window(), QStringLiteral("toast"));
}

// await-safe: `container` is read after a wait only once `guard` (in the window, let go before it) lives
QCoro::Task<void> openFeedbackSheet(ProviderContainer &container, QWidget *context, FeedbackKind kind,
                                    FeedbackSource source, std::optional<QString> sourceMessageId) {
    // Up to the first wait `context` is used directly; after it only `guard` may be, since the
    // prefill read below can outlast the widget.
    QPointer<QWidget> guard(context);
    const std::optional<FeedbackOrg> org = container.read(feedbackOrgProvider);
    const std::optional<OrgMembership> membership = container.read(currentOrgProvider);
    const AppLocalizations l = AppLocalizations::of(context);
    // Must stay ahead of the request: the code below dereferences org and its channelId unchecked,
    // relying on a text being returned here when either is missing.
    if (const std::optional<QString> blocked = feedbackBlockedText(l, org, membership)) {
        showToast(context, *blocked);
        co_return;
    }
    // The key joins source, kind and source message, so a half-written bug report and a feature
    // request from the same place are kept apart.
    const std::optional<FeedbackKeptDraft> kept =
        container.read(feedbackDraftsProvider)->at(feedbackDraftKey(source, kind, sourceMessageId));
    FeedbackSheetRequest request;
    request.orgId = org->orgId;
    // A kept draft goes on as it is. Only a fresh one gets a new UUID, written without braces.
    request.draft = kept ? kept->draft
                         : FeedbackDraft::fresh(QUuid::createUuid().toString(QUuid::WithoutBraces), kind, source,
                                                sourceMessageId);
    request.channelId = *org->channelId;
    request.channelName = feedbackChannelName(container, request.channelId);
    // The files and the queue entry belong to the kept draft, so they are restored along with it.
    if (kept) {
        request.attachments = kept->attachments;
        request.pendingEntryId = kept->pendingEntryId;
    }
    const std::optional<QString> orgId = container.read(currentOrgIdProvider);
    const std::optional<QString> userId = container.read(currentUserIdProvider);
    // Prefilling is for a first opening from a mention. With a kept draft it is skipped, as the
    // message's text would replace what the member has already written.
    if (!kept && source == FeedbackSource::mention && sourceMessageId && orgId && userId) {
        // A failed read leaves the report unprefilled; the sheet still opens.
        try {
            auto reading = feedbackPrefillFrom(container.read(local_db::orgDbProvider(*orgId)), *sourceMessageId,
                                               org->appId, *userId);
            const FeedbackPrefill prefill = co_await std::move(reading);
            // The request is changed only after the read has succeeded, so a read that throws
            // leaves the fresh draft as it was.
            request.draft = request.draft.copyWith(prefill.title, prefill.description);
            request.attachments = prefill.attachments;
            request.pendingEntryId.reset();
        } catch (...) {
            logSafe(QStringLiteral("feedback: reading the mentioning message"), std::current_exception());
        }
    }
    // The read may have suspended. If the widget went away meanwhile, neither it nor `container`
    // may be used any more.
    if (!guard) co_return;
    auto showing = showFeedbackRequest(container, guard, std::move(request));
    co_await std::move(showing);
}

// Reopens a report from the outbox for editing. Unlike openFeedbackSheet it checks just for an org
// with a channel and shows no text when one is missing. It needs no guard of its own, because
// nothing is awaited before showFeedbackRequest takes one.
QCoro::Task<void> openPendingFeedback(ProviderContainer &container, QWidget *context, PendingFeedback pending) {
    const std::optional<FeedbackOrg> org = container.read(feedbackOrgProvider);
    if (!org || !org->channelId) co_return;
    const AppLocalizations l = AppLocalizations::of(context);
    FeedbackSheetRequest request;
    request.orgId = org->orgId;
    request.draft = pending.draft;
    request.channelId = *org->channelId;
    request.channelName = feedbackChannelName(container, request.channelId);
    // Only file ids are read from the queued draft, so each file gets a numbered name and a
    // generic content type. Keys count from 0 and names from 1: two files get keys 0 and 1 and are
    // numbered 1 and 2.
    for (int i = 0; i < pending.draft.fileIds.size(); ++i) {
        FeedbackAttachment a;
        a.key = i;
        a.name = l.feedbackSheetAttachmentNumber(i + 1);
        a.contentType = QStringLiteral("application/octet-stream");
        a.fileId = pending.draft.fileIds.at(i);
        request.attachments.append(a);
    }
    // Ties the sheet to the entry already in the queue, by its sequence number.
    request.pendingEntryId = pending.seq;
    auto showing = showFeedbackRequest(container, context, std::move(request));
    co_await std::move(showing);
}

// await-safe: `container` is read after a wait only once `guard` (in the window, let go before it) lives
QCoro::Task<void> sendFeedbackFromSettings(ProviderContainer &container, QWidget *context) {
    // Asks for the kind in a small dialog, waits for it to close, then opens the sheet with
    // settings as the source. The dialog is a child of the window, so it can be destroyed along
    // with it during the wait; hence the QPointer for each.
    QPointer<QWidget> guard(context);
    const AppLocalizations l = AppLocalizations::of(context);
    QPointer<QDialog> dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("feedback-choose-kind"));
    dialog->setWindowTitle(l.feedbackSettingsTile());
    if (context) AppTheme::applyTo(dialog, AppTheme::resolve(context));
    auto *column = new QVBoxLayout(dialog);
    auto *title = new QLabel(l.feedbackSettingsTile(), dialog);
    QFont font = title->font();
    font.setPixelSize(18);
    title->setFont(font);
    column->addWidget(title);
    // Shared by the two click handlers and this coroutine, because the dialog is deleted later and
    // may outlive the coroutine's frame. It stays empty when the dialog is closed without a
    // choice.
    auto chosen = std::make_shared<std::optional<FeedbackKind>>();
    // Capturing by reference is fine here, since the helper is called only before the first wait.
    // The button shows text and hint on two lines, while assistive tools get them separately as
    // name and description.
    auto tile = [&](FeedbackKind kind, const QString &text, const QString &hint) {
        auto *button = new QPushButton(text + QLatin1Char('\n') + hint, dialog);
        button->setIcon(themedKitIcon(button, kind == FeedbackKind::bug ? KitGlyph::bug : KitGlyph::lightBulb,
                                      ColorRole::primary, 24));
        button->setIconSize(QSize(24, 24));
        button->setObjectName(QStringLiteral("feedback-choose-") + wireOf(kind));
        button->setAccessibleName(text);
        button->setAccessibleDescription(hint);
        // The choice is stored before accept(), so it is already there when the close wakes the
        // coroutine.
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, chosen, kind] {
            *chosen = kind;
            if (dialog) dialog->accept();
        });
        column->addWidget(button);
    };
    tile(FeedbackKind::bug, l.feedbackReportBug(), l.feedbackChooseBugHint());
    tile(FeedbackKind::feature, l.feedbackRequestFeature(), l.feedbackChooseFeatureHint());
    // open() returns at once, which lets the coroutine wait for the close without a nested event
    // loop.
    dialog->open();
    traceFeedbackKeys(dialog, QStringLiteral("chooser"));
    // Deleted here, not on close: the wait would lose its wake-up to a dialog already gone.
    co_await dialogClosed(dialog.data());
    // Null when the window was destroyed during the wait and took its child dialog with it.
    if (dialog) dialog->deleteLater();
    // Also stops when the entry that asked is still alive but hidden by now, for instance because
    // the settings were left.
    if (!*chosen || !guard || !guard->isVisible()) co_return;
    auto opening = openFeedbackSheet(container, guard, **chosen, FeedbackSource::settings);
    co_await std::move(opening);
}

// ---- the settings entry -------------------------------------------------------------------------

SendFeedbackTile::SendFeedbackTile(ProviderContainer &container, QWidget *parent)
    : QFrame(parent), _container(container) {
    setObjectName(QStringLiteral("settings-about-send-feedback"));
    // A QFrame takes no keyboard focus by default, and without focus keyPressEvent would not be
    // reached.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    setAccessibleName(l.feedbackSettingsTile());
    // Assistive tools, the mouse and the keyboard each have their own way in, and all three start
    // the same step.
    setAccessiblePress(this, [this] { runFeedbackStep(sendFeedbackFromSettings(_container, this)); });
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->addWidget(new KitGlyphIcon(KitGlyph::feedback, ColorRole::onSurfaceVariant, 20, this));
    auto *texts = new QVBoxLayout;
    texts->addWidget(new QLabel(l.feedbackSettingsTile(), this));
    _subtitle = mutedLabel(QString(), this);
    texts->addWidget(_subtitle);
    row->addLayout(texts, 1);
    row->addWidget(new KitGlyphIcon(KitGlyph::chevron, ColorRole::onSurfaceVariant, 18, this));
    // The new value is ignored: refresh() depends on both providers and reads both again.
    auto again = [this](const auto &) { refresh(); };
    _subs.push_back(_container.listen<std::optional<FeedbackOrg>>(feedbackOrgProvider, again));
    _subs.push_back(_container.listen<std::optional<OrgMembership>>(currentOrgProvider, again));
    refresh();
}

// Shows the tile to members who are not guests, in an org whose feedback setup is usable, and
// names the channel in the subtitle. While hidden it returns early and leaves the channel
// subscription alone.
void SendFeedbackTile::refresh() {
    const std::optional<OrgMembership> membership = _container.read(currentOrgProvider);
    const std::optional<FeedbackOrg> org = _container.read(feedbackOrgProvider);
    const bool shown = membership && membership->role != OrgRole::guest && org && org->usable();
    setVisible(shown);
    if (!shown) return;
    // Subscribes to the name only when the channel changes. The id is stored before listening, so
    // a refresh() started by the name's callback finds it equal and does not subscribe again.
    if (_channelId != *org->channelId) {
        _channelId = *org->channelId;
        _name = _container.listen<std::shared_ptr<FeedbackChannelName>>(feedbackChannelNameProvider(_channelId),
                                                                       [this](const auto &) { refresh(); });
    }
    const AppLocalizations l = AppLocalizations::of(this);
    _subtitle->setText(l.feedbackSettingsTileHint(appLabel(feedbackChannelName(_container, _channelId))));
    traceFeedbackKeys(this, QStringLiteral("tile"));
}

void SendFeedbackTile::showEvent(QShowEvent *event) {
    QFrame::showEvent(event);
    // The constructor's refresh() runs before the tile is on screen, so the trace is repeated when
    // it is shown.
    traceFeedbackKeys(this, QStringLiteral("tile"));
}

void SendFeedbackTile::mouseReleaseEvent(QMouseEvent *event) {
    QFrame::mouseReleaseEvent(event);
    runFeedbackStep(sendFeedbackFromSettings(_container, this));
}

void SendFeedbackTile::keyPressEvent(QKeyEvent *event) {
    // Key_Return is the main key and Key_Enter the one on the keypad. Other keys go on to the base
    // class.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        runFeedbackStep(sendFeedbackFromSettings(_container, this));
        return;
    }
    QFrame::keyPressEvent(event);
}

// ---- the strip ----------------------------------------------------------------------------------

FeedbackStrip::FeedbackStrip(ProviderContainer &container, QString conversationId, QWidget *parent)
    : QFrame(parent), _container(container), _conversationId(std::move(conversationId)) {
    setObjectName(QStringLiteral("feedback-strip"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(16, 8, 16, 8);
    setFrameShape(QFrame::NoFrame);
    // As in the tile, the value is ignored and rebuild() reads the providers itself.
    auto again = [this](const auto &) { rebuild(); };
    _subs.push_back(_container.listen<std::optional<FeedbackOrg>>(feedbackOrgProvider, again));
    _subs.push_back(_container.listen<std::optional<OrgMembership>>(currentOrgProvider, again));
    _subs.push_back(_container.listen<QList<PendingFeedback>>(pendingFeedbackProvider, again));
    rebuild();
}

// Shortens the name in the compact form. It starts from the full text and not from what the label
// shows, so a wider strip gets letters back. A width of 500 leaves 340 for the name; at 150 the
// difference is negative and is held at 0. A strip without a width yet goes by its window.
void FeedbackStrip::elideName() {
    if (!_name) return;
    // What the mark, the two icon buttons and the margins leave of the strip's width.
    const int across = width() > 0 ? width() : (window() ? window()->width() : 0);
    const QString full = AppLocalizations::of(this).feedbackStripName();
    _name->setText(_name->fontMetrics().elidedText(full, Qt::ElideRight, std::max(0, across - 160)));
}

void FeedbackStrip::resizeEvent(QResizeEvent *event) {
    QFrame::resizeEvent(event);
    // _compact follows the window width alone, while the compact form also needs the strip to have
    // been used. The label's "elided" property tells whether that form is really on screen.
    if (_compact && _name && _name->property("elided").toBool()) elideName();
    // Measured on the window, not the strip, so a side panel does not switch the form. At 599 the
    // window counts as narrow, at 600 it does not.
    const bool compact = window() && window()->width() < 600;
    if (compact != _compact) {
        // Set before the rebuild, so a resize that the new layout causes sees no change and does
        // not rebuild again.
        _compact = compact;
        relayoutForWidth(this, [&] { rebuild(); });
        return;
    }
    // A panel opened beside the conversation narrows the strip after it was laid out: its
    // buttons moved.
    traceFeedbackKeys(this, QStringLiteral("strip"));
}

void FeedbackStrip::paintEvent(QPaintEvent *event) {
    QFrame::paintEvent(event);
    QPainter p(this);
    // The colour is resolved at each paint, so a repaint after a theme change picks up the new
    // one.
    p.setPen(QPen(AppTheme::resolve(this)->color(ColorRole::outlineVariant), 1));
    p.drawLine(0, height() - 1, width(), height() - 1);
}

// Remembers that the strip has been used, opens the sheet, then rebuilds, because the stored mark
// can turn a narrow strip compact.
void FeedbackStrip::press(FeedbackKind kind) {
    std::shared_ptr<PrefsStore> prefs = _container.read(prefsStoreProvider);
    if (prefs && !prefs->getString(kStripUsed)) {
        // The store is passed as a parameter, not captured: a coroutine copies its parameters into
        // its frame, while captures live in the lambda object, which is gone at the end of this
        // statement. A failed write is logged and does not keep the sheet from opening.
        [](std::shared_ptr<PrefsStore> p) -> QCoro::Task<void> {
            try {
                co_await p->setString(kStripUsed, QStringLiteral("1"));
            } catch (...) {
                logSafe(QStringLiteral("feedback: remembering the strip"), std::current_exception());
            }
        }(prefs);
    }
    runFeedbackStep(openFeedbackSheet(_container, this, kind, FeedbackSource::form));
    rebuild();
}

// Empties the column and fills it again from the providers: first line, one line for waiting
// reports, then a row for each failed one. press() calls it from a button's click, so that button
// is still in use while its row is being removed.
void FeedbackStrip::rebuild() {
    while (QLayoutItem *item = _column->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Hidden at once, because deleteLater() keeps the old row alive until the event loop
            // runs and it would show along with the new one. Deleting directly would destroy a
            // button still emitting its click.
            w->hide();
            w->deleteLater();
        }
        // The waiting line is a bare layout whose icon and label are children of the strip, so no
        // row widget takes them along and they have to be removed here.
        if (QLayout *l = item->layout()) {
            while (QLayoutItem *inner = l->takeAt(0)) {
                if (QWidget *w = inner->widget()) w->deleteLater();
                delete inner;
            }
        }
        // takeAt() hands over ownership of the item. For the waiting line the item is the layout
        // itself, which goes with it.
        delete item;
    }
    const std::optional<FeedbackOrg> org = _container.read(feedbackOrgProvider);
    // The strip belongs to one conversation only, the org's feedback channel. usable() is asked
    // before channelId is dereferenced.
    if (!org || !org->usable() || *org->channelId != _conversationId) {
        hide();
        return;
    }
    show();
    const AppLocalizations l = AppLocalizations::of(this);
    setAccessibleName(l.feedbackStripName());
    const std::optional<OrgMembership> membership = _container.read(currentOrgProvider);
    // Without a membership the viewer is not taken for a guest and gets the buttons;
    // openFeedbackSheet then decides on the press whether to show a blocking text.
    const bool guest = membership && membership->role == OrgRole::guest;
    auto *firstLine = new QWidget(this);
    auto *first = new QHBoxLayout(firstLine);
    first->setContentsMargins(0, 0, 0, 0);
    auto *mark = new KitGlyphIcon(KitGlyph::campaign, ColorRole::primary, 20, this);
    mark->setAccessibleName(QString());
    first->addWidget(mark);
    auto *name = new QLabel(l.feedbackStripName(), this);
    name->setAccessibleName(l.feedbackStripName());
    first->addWidget(name);
    // A guest gets the name and a note. The return leaves out the buttons, the help link and the
    // pending reports.
    if (guest) {
        QLabel *note = mutedLabel(l.feedbackGuestNote(), this);
        note->setObjectName(QStringLiteral("feedback-strip-guest"));
        first->addWidget(note, 1);
        _column->addWidget(firstLine);
        return;
    }
    std::shared_ptr<PrefsStore> prefs = _container.read(prefsStoreProvider);
    const bool used = prefs && prefs->getString(kStripUsed).has_value();
    // In a window 500 wide the buttons keep their labels until the first press has been stored;
    // after that they shrink to icons. From 600 on they stay labelled.
    const bool compact = used && window() && window()->width() < 600;
    _name = name;
    if (compact) {
        // One line: the name gives way to the buttons.
        name->setMinimumWidth(0);
        // Read by resizeEvent, which shortens the name again only on a label marked this way.
        name->setProperty("elided", true);
        elideName();
    }
    auto *bug = new QPushButton(compact ? QString() : l.feedbackReportBug(), this);
    bug->setObjectName(QStringLiteral("feedback-strip-bug"));
    // The compact button has no text, so the tooltip and the accessible name are what still say
    // what it does.
    bug->setToolTip(l.feedbackReportBug());
    bug->setAccessibleName(l.feedbackReportBug());
    auto *feature = new QPushButton(compact ? QString() : l.feedbackRequestFeature(), this);
    feature->setObjectName(QStringLiteral("feedback-strip-feature"));
    feature->setToolTip(l.feedbackRequestFeature());
    feature->setAccessibleName(l.feedbackRequestFeature());
    if (compact) {
        bug->setProperty("variant", QStringLiteral("text"));
        feature->setProperty("variant", QStringLiteral("text"));
        bug->setIcon(themedKitIcon(bug, KitGlyph::bug, ColorRole::onSurfaceVariant, 20));
        feature->setIcon(themedKitIcon(feature, KitGlyph::lightBulb, ColorRole::onSurfaceVariant, 20));
        bug->setIconSize(QSize(20, 20));
        feature->setIconSize(QSize(20, 20));
    } else {
        // A tonal button beside an outlined one, each with its kind's icon.
        bug->setProperty("variant", QStringLiteral("tonal"));
        bug->setIcon(themedKitIcon(bug, KitGlyph::bug, ColorRole::onSecondaryContainer, 18));
        feature->setIcon(themedKitIcon(feature, KitGlyph::lightBulb, ColorRole::primary, 18));
    }
    firstLine->setObjectName(compact ? QStringLiteral("feedback-strip-compact") : QStringLiteral("feedback-strip-full"));
    connect(bug, &QPushButton::clicked, this, [this] { press(FeedbackKind::bug); });
    connect(feature, &QPushButton::clicked, this, [this] { press(FeedbackKind::feature); });
    first->addStretch(1);
    first->addWidget(bug);
    first->addWidget(feature);
    if (const std::optional<QString> help = _container.read(feedbackHelpUrlProvider); help && !compact) {
        QPushButton *how = textButton(l.feedbackHowItWorks(), this, QStringLiteral("feedback-strip-help"));
        // The help address comes from the backend: it leaves the app through the same trust
        // check as any masked link.
        connect(how, &QPushButton::clicked, this, [this, url = *help] {
            runFeedbackStep(messages::openMaskedLinkFrom(
                this, _container.read(messages::trustedLinkDomainsProvider), url,
                AppLocalizations::of(this).feedbackHowItWorks()));
        });
        first->addWidget(how);
    }
    _column->addWidget(firstLine);

    const QList<PendingFeedback> pending = _container.read(pendingFeedbackProvider);
    int waiting = 0;
    // Waiting reports are counted into one line, failed ones get a row each. Of three pending with
    // one failed, the line says 2 and one row follows.
    for (const PendingFeedback &p : pending) waiting += p.failed ? 0 : 1;
    if (waiting > 0) {
        auto *waitingRow = new QHBoxLayout;
        waitingRow->addWidget(new KitGlyphIcon(KitGlyph::schedule, ColorRole::onSurfaceVariant, 16, this));
        QLabel *line = mutedLabel(l.feedbackStripWaiting(waiting), this);
        line->setObjectName(QStringLiteral("feedback-strip-waiting"));
        waitingRow->addWidget(line, 1);
        _column->addLayout(waitingRow);
    }
    for (const PendingFeedback &p : pending) {
        if (!p.failed) continue;
        auto *row = new QWidget(this);
        const QString seq = QString::number(p.seq);
        row->setObjectName(QStringLiteral("feedback-strip-failed-") + seq);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(new KitGlyphIcon(KitGlyph::error, ColorRole::error, 20, row), 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        auto *title = new QLabel(l.feedbackStripNotSent(appLabel(p.draft.cleanTitle())), row);
        QFont bold = title->font();
        bold.setWeight(QFont::DemiBold);
        title->setFont(bold);
        texts->addWidget(title);
        // An entry can have failed without a stored error; it then gets the generic text.
        texts->addWidget(mutedLabel(p.error ? feedbackErrorTextOf(l, *p.error, membership) : l.feedbackErrorGeneric(), row));
        line->addLayout(texts, 1);
        auto *edit = new QPushButton(l.feedbackStripEdit(), row);
        edit->setObjectName(QStringLiteral("feedback-strip-edit-") + seq);
        auto *discard = new QPushButton(l.feedbackStripDiscard(), row);
        discard->setObjectName(QStringLiteral("feedback-strip-discard-") + seq);
        discard->setEnabled(membership.has_value());
        // A copy for the handlers: `p` refers into the local list, which is gone by the time a
        // button is clicked.
        const PendingFeedback entry = p;
        connect(edit, &QPushButton::clicked, this, [this, entry] { runFeedbackStep(openPendingFeedback(_container, this, entry)); });
        connect(discard, &QPushButton::clicked, this, [this, entry] {
            // Read at the click, not when the row was built. With no current org the click does
            // nothing.
            const std::optional<QString> orgId = _container.read(currentOrgIdProvider);
            if (!orgId) return;
            // Passed as parameters for the same reason as in press(). The shared pointer keeps the
            // outbox alive during the wait, and `self` turns null if the strip is destroyed, in
            // which case no error toast is shown. The row is not removed here: the strip rebuilds
            // when the pending list changes.
            [](QPointer<QWidget> self, std::shared_ptr<outbox::Outbox> queue, qint64 seq) -> QCoro::Task<void> {
                try {
                    co_await queue->discard(seq);
                } catch (...) {
                    if (self) showErrorToast(self, std::current_exception());
                }
            }(this, _container.read(outbox::outboxProvider(*orgId)), entry.seq);
        });
        line->addWidget(edit);
        line->addWidget(discard);
        _column->addWidget(row);
    }
    // Comes last, once all rows are in the column.
    traceFeedbackKeys(this, QStringLiteral("strip"));
}

}  // namespace vantery::feedback
