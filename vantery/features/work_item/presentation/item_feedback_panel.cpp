/*
 * Draws the reporter's side of a work item and lets a project admin cut the link back. A new
 * context or a change in the watched record leads to rebuild, which refills the frame from the
 * record, the viewer's role and the link state. Asking raises a flag and opens the thread;
 * stopping runs a confirm dialog, the repository call and, if that is refused for want of a second
 * factor, a step-up and one more try. These dialog flows are coroutines that can outlast the
 * panel, so they hold it through QPointer and test it after a wait.
 */
#include "vantery/features/work_item/presentation/item_feedback_panel.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/popup_place.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/auth/application/two_factor_status_controller.h"
#include "vantery/features/auth/data/two_factor_repository.h"
#include "vantery/features/auth/presentation/two_factor_widgets.h"
#include "vantery/features/channels/application/channel_providers.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/data/feedback_host_repository.h"
#include "vantery/features/work_item/application/feedback_texts.h"
#include "vantery/features/work_item/application/item_feedback.h"
#include "vantery/features/work_item/presentation/item_section_frame.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

namespace {

// Plain text keeps markup in a reporter's or device's text from being rendered. The size is scaled
// from the label's own font, so 10 pt becomes 9 pt.
QLabel *smallText(const QString &text, const QColor &colour, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.9);
    label->setFont(f);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
    return label;
}

// Opens the dialog and waits until it closes; false when it went away or was not accepted.
QCoro::Task<bool> accepted(QPointer<QDialog> dialog) {
    // open() returns at once, unlike exec(), so no nested event loop runs while the coroutine is
    // suspended.
    dialog->open();
    co_await dialogClosed(dialog.data());
    const bool ok = dialog && dialog->result() == QDialog::Accepted;
    // deleteLater and not delete: the wait may resume from inside one of the dialog's own signals.
    if (dialog) dialog->deleteLater();
    co_return ok;
}

// Builds the dialog without showing it; the callers here hand it to accepted(), which opens and
// later deletes it. `key` names the dialog and `confirmKey` its confirm button, and the tests find
// both by these names.
QDialog *questionDialog(QWidget *context, const QString &key, const QString &title, const QString &body,
                        const QString &confirm, const QString &confirmKey, bool danger, QIcon icon = {}) {
    const AppLocalizations l = AppLocalizations::of(context);
    const ThemePtr theme = AppTheme::resolve(context);
    auto *dialog = new QDialog(context);
    dialog->setObjectName(key);
    dialog->setWindowTitle(windowTitleText(title));
    auto *column = new QVBoxLayout(dialog);
    auto *heading = new QLabel(title, dialog);
    QFont f = heading->font();
    f.setBold(true);
    f.setPixelSize(16);
    heading->setFont(f);
    if (!icon.isNull()) {
        auto *mark = new QLabel(dialog);
        mark->setPixmap(icon.pixmap(24, 24));
        column->addWidget(mark);
    }
    column->addWidget(heading);
    auto *text = new QLabel(body, dialog);
    text->setWordWrap(true);
    text->setMaximumWidth(400);
    column->addWidget(text);
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *cancel = new QPushButton(l.commonCancel(), dialog);
    // The block dialog's cancel button has a name of its own; for other keys "-cancel" is
    // appended, so "feedback-step-up-set-up" gives "feedback-step-up-set-up-cancel".
    cancel->setObjectName(key == QStringLiteral("feedback-block-confirm") ? QStringLiteral("feedback-block-cancel")
                                                                          : key + QStringLiteral("-cancel"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto *go = new QPushButton(confirm, dialog);
    go->setObjectName(confirmKey);
    go->setDefault(true);
    if (danger) {
        // Background and text colour are replaced as a pair, so the label stays readable on the
        // error colour.
        QPalette pal = go->palette();
        pal.setColor(QPalette::Button, theme->color(ColorRole::error));
        pal.setColor(QPalette::ButtonText, theme->color(ColorRole::onError));
        go->setPalette(pal);
    }
    QObject::connect(go, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(cancel);
    row->addWidget(go);
    column->addLayout(row);
    return dialog;
}

// An error that AppException cannot represent counts as "no", so it ends in the error toast and
// not in a code prompt.
bool isStepUpNeeded(const std::exception_ptr &error) {
    const std::shared_ptr<const AppException> e = AppException::from(error);
    return e && e->code() == QStringLiteral("aal2_required");
}

// The code dialog: Verify sends the code and refreshes the status; a wrong code stays, selected.
class StepUpDialog final : public QDialog {
public:
    // The container is kept by reference and must outlive the dialog. The code field's callback
    // and the Verify button both lead to verify().
    StepUpDialog(QWidget *parent, ProviderContainer &container) : QDialog(parent), _container(container) {
        const AppLocalizations l = AppLocalizations::of(parent);
        setObjectName(QStringLiteral("feedback-step-up"));
        setWindowTitle(l.appsStepUpTitle());
        auto *column = new QVBoxLayout(this);
        auto *mark = new QLabel(this);
        setThemedKitIcon(mark, KitGlyph::lock, ColorRole::onSurfaceVariant);
        column->addWidget(mark);
        auto *heading = new QLabel(l.appsStepUpTitle(), this);
        QFont f = heading->font();
        f.setBold(true);
        heading->setFont(f);
        column->addWidget(heading);
        auto *body = new QLabel(l.feedbackHostStepUpBody(), this);
        body->setWordWrap(true);
        body->setMaximumWidth(400);
        column->addWidget(body);
        _error = new QLabel(this);
        _error->setObjectName(QStringLiteral("feedback-step-up-error"));
        _error->setWordWrap(true);
        _error->hide();
        column->addWidget(_error);
        _code = new TotpCodeField([this] { verify(); }, true, this);
        column->addWidget(_code);
        auto *row = new QHBoxLayout;
        row->addStretch();
        _cancel = new QPushButton(l.commonCancel(), this);
        connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
        _verify = new QPushButton(l.appsVerify(), this);
        _verify->setObjectName(QStringLiteral("feedback-step-up-verify"));
        _verify->setDefault(true);
        connect(_verify, &QPushButton::clicked, this, [this] { verify(); });
        row->addWidget(_cancel);
        row->addWidget(_verify);
        column->addLayout(row);
    }

    // Two controls can call this, so _busy keeps a second call from sending the code again while
    // the first is still awaited. A code that fails validation stops here, before any request.
    void verify() {
        if (_busy || !_code->validate()) return;
        // A QCoro task starts at once and runs on after its Task object is gone, so the result can
        // be dropped.
        auto running = run(QPointer<StepUpDialog>(this), _code->edit()->text());
        Q_UNUSED(running);
    }

private:
    // Static, with the dialog passed as a QPointer, so that nothing after a co_await reaches for a
    // `this` that may have been deleted.
    static QCoro::Task<void> run(QPointer<StepUpDialog> self, QString code) {
        self->setBusy(true);
        self->_error->hide();
        // Both services are fetched before the first wait and held by shared_ptr, so they stay
        // alive even if the dialog goes away meanwhile.
        std::shared_ptr<TwoFactorRepository> repository = self->_container.read(twoFactorRepositoryProvider);
        std::shared_ptr<TwoFactorStatusController> status = self->_container.read(twoFactorStatusProvider);
        // Keeps the digits of any script as ASCII and drops everything else: "123 456" becomes
        // "123456", and an Arabic-Indic three becomes "3".
        QString digits;
        for (const QChar c : code)
            if (c.isDigit()) digits += QChar(u'0' + c.digitValue());
        std::exception_ptr failure;
        try {
            // Throwing here sends a missing repository down the same path as a failed request, so
            // the user sees an error text either way.
            if (!repository) throw WorkNeedsConnection();
            auto verifying = repository->verifyCode(digits);
            co_await std::move(verifying);
            // The refresh shares the try block, so if it throws, the dialog stays open and shows
            // that error.
            if (status) {
                auto refreshing = status->refresh();
                co_await std::move(refreshing);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
        // The input has to be enabled again before the code is selected below, because a disabled
        // field cannot take the focus.
        self->setBusy(false);
        if (!failure) {
            self->accept();
            co_return;
        }
        const AppLocalizations l = AppLocalizations::of(self.data());
        const std::shared_ptr<const AppException> e = AppException::from(failure);
        self->_error->setText(e ? e->messageIn(l) : l.feedbackHostErrorUnavailable());
        self->_error->show();
        selectCodeForRetry(self->_code->edit());
    }

    void setBusy(bool busy) {
        _busy = busy;
        _verify->setEnabled(!busy);
        _cancel->setEnabled(!busy);
        _code->setEnabledInput(!busy);
    }

    ProviderContainer &_container;
    TotpCodeField *_code = nullptr;
    QLabel *_error = nullptr;
    QPushButton *_verify = nullptr;
    QPushButton *_cancel = nullptr;
    bool _busy = false;
};

}  // namespace

// For a project admin on an item that is not archived, an open link gives both rights, an ended
// one only canStop and a blocked one neither. Someone who is not a project admin can at most ask.
// Guests and archived items get neither right.
FeedbackPanelRights feedbackPanelRights(const ItemSectionContext &context, FeedbackLinkState state) {
    FeedbackPanelRights r;
    if (context.role == OrgRole::guest) return r;
    r.canAsk = !context.isArchived() && state == FeedbackLinkState::open;
    r.canStop = context.isProjectAdmin() && !context.isArchived() && state != FeedbackLinkState::blocked;
    return r;
}

// The frame is created once and kept; rebuild() replaces only what is in it.
ItemFeedbackPanel::ItemFeedbackPanel(ProviderContainer &container, QString itemId, QWidget *parent)
    : QWidget(parent), _container(container), _itemId(std::move(itemId)) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _frame = new ItemSectionFrame(QStringLiteral("feedback-panel"), this);
    column->addWidget(_frame);
    // The subscription lives as long as the panel, while the menu wrapper is made anew by
    // rebuild() and is null when there is no menu, hence the check.
    _subs.push_back(container.listen<ConnectivityState>(connectivityProvider, [this](ConnectivityState state) {
        if (_menuWrap) _menuWrap->setConnectivity(state);
    }));
    // An explicitly hidden child stays hidden when its parent is shown, so nothing appears until
    // rebuild() has a record to draw.
    hide();
}

// Defined here because the header only forward-declares FeedbackItemWatch, and unique_ptr needs
// the complete type to delete it.
ItemFeedbackPanel::~ItemFeedbackPanel() = default;

// The reference points into the watch, or at a shared empty value before there is one. Its content
// can change with the next update, so copy it before a co_await, as stopReports() does.
const std::optional<FeedbackItem> &ItemFeedbackPanel::record() const {
    static const std::optional<FeedbackItem> none;
    return _watch ? _watch->item() : none;
}

// May be called again and again: the first watch is kept, while the new role, archived state and
// callback take effect through the rebuild at the end.
void ItemFeedbackPanel::setContext(std::optional<ItemSectionContext> context, std::function<void()> openThread) {
    _context = std::move(context);
    _openThread = std::move(openThread);
    // A missing context counts as a guest. The test below relies on that: it reads _context->item
    // only after !guest has shown that there is a context.
    const bool guest = !_context || _context->role == OrgRole::guest;
    // Only an item without a reporter of its own came through Feedback.
    if (!_watch && !guest && !_context->item.reporterId) {
        // Without a repository _watch stays null, so a later setContext() tries again.
        if (const std::shared_ptr<FeedbackHostRepository> feedback = _container.read(feedbackHostRepositoryProvider)) {
            _watch = feedback->watchItem(_itemId);
            connect(_watch.get(), &WorkWatchBase::changed, this, [this] { rebuild(); });
        }
    }
    rebuild();
}

void ItemFeedbackPanel::rebuild() {
    _frame->clear();
    // The wrapper goes with the cleared contents. Left set, the pointer would let the connectivity
    // listener call into a deleted widget.
    _menuWrap = nullptr;
    const bool guest = !_context || _context->role == OrgRole::guest;
    // The record is also empty while the watch has yet to deliver it; its changed signal brings us
    // back here.
    if (guest || !record()) {
        hide();
        return;
    }
    const FeedbackItem &item = *record();
    const AppLocalizations l = AppLocalizations::of(this);
    const ThemePtr theme = AppTheme::resolve(this);
    const QColor muted = theme->color(ColorRole::onSurfaceVariant);
    const FeedbackPanelRights rights = feedbackPanelRights(*_context, item.linkState);
    _frame->setTitle(l.feedbackHostPanelTitle());

    auto *who = new QWidget(_frame);
    auto *whoRow = new QHBoxLayout(who);
    whoRow->setContentsMargins(0, 0, 0, 0);
    whoRow->setSpacing(8);
    auto *icon = new QLabel(who);
    setThemedKitIcon(icon, KitGlyph::chatBubble, ColorRole::onSurfaceVariant, 18);
    whoRow->addWidget(icon);
    auto *reporter = new QLabel(feedbackReportedBy(l, item), who);
    reporter->setObjectName(QStringLiteral("feedback-panel-reporter"));
    reporter->setTextFormat(Qt::PlainText);
    reporter->setWordWrap(true);
    whoRow->addWidget(reporter, 1);
    _frame->body()->addWidget(who);

    QStringList facts{l.feedbackHostPlusOnes(int(item.plusOnes))};
    facts << feedbackDeviceFacts(l, item.device);
    auto *factLine = smallText(facts.join(QStringLiteral(" · ")), muted, _frame);
    factLine->setObjectName(QStringLiteral("feedback-panel-facts"));
    // Screen readers get the spoken form of the count, then the device facts separated by commas.
    // mid(1) skips the visible count, which is the first entry of `facts`.
    factLine->setAccessibleName(QStringList{l.feedbackHostPlusOnesSemantics(int(item.plusOnes))}
                                    .join(QString()) + (facts.size() > 1 ? QStringLiteral(", ") +
                                    facts.mid(1).join(QStringLiteral(", ")) : QString()));
    // 26 is the icon's 18 plus the row's spacing of 8, which lines this text up with the
    // reporter's name above.
    factLine->setContentsMargins(26, 4, 0, 0);
    _frame->body()->addWidget(factLine);

    const bool open = item.linkState == FeedbackLinkState::open;
    auto *state = smallText(feedbackStateText(l, item), open ? muted : theme->color(ColorRole::error), _frame);
    state->setObjectName(QStringLiteral("feedback-panel-state"));
    state->setContentsMargins(26, 4, 0, 0);
    _frame->body()->addWidget(state);

    if (rights.canAsk && _openThread) {
        auto *ask = new QPushButton(l.feedbackHostAsk(), _frame);
        ask->setIcon(themedKitIcon(ask, KitGlyph::chatBubble, ColorRole::primary, 18));
        ask->setObjectName(QStringLiteral("feedback-panel-ask"));
        ask->setFlat(true);
        // `this->` is needed because the local button `ask` hides the method of the same name.
        connect(ask, &QPushButton::clicked, this, [this] { this->ask(); });
        auto *askRow = new QHBoxLayout;
        askRow->setContentsMargins(18, 4, 0, 0);
        askRow->addWidget(ask);
        askRow->addStretch();
        _frame->body()->addLayout(askRow);
    }

    if (rights.canStop) {
        auto *menuButton = new QToolButton(_frame);
        menuButton->setObjectName(QStringLiteral("feedback-panel-menu"));
        menuButton->setText(QStringLiteral("⋮"));
        menuButton->setAutoRaise(true);
        menuButton->setToolTip(l.feedbackHostMenuTooltip());
        setColorRole(menuButton, RolePart::text, ColorRole::onSurfaceVariant);
        auto *menu = new QMenu(menuButton);
        connect(menuButton, &QToolButton::clicked, menu, [menuButton, menu] {
            popupUnder(menu, menuButton);
        });
        QAction *block = menu->addAction(kitIcon(KitGlyph::warning, theme->color(ColorRole::error), 20),
                                         l.feedbackHostBlock());
        block->setObjectName(QStringLiteral("feedback-panel-block"));
        // The slot cannot wait, so the task is left to run on its own; stopReports() shows a
        // failed call as a toast itself.
        connect(block, &QAction::triggered, this, [this] {
            auto stopping = stopReports();
            Q_UNUSED(stopping);
        });
        _menuWrap = new NeedsConnection(menuButton, NeedsConnectionHint::tooltip, _frame);
        // A new wrapper has not heard of earlier changes, so it is given the current state by
        // hand.
        _menuWrap->setConnectivity(_container.read(connectivityProvider));
        _frame->actions()->addWidget(_menuWrap);
    }
    show();
}

// The flag goes up before the switch, so a thread created by the callback already finds it raised.
// Without a flag store the thread still opens.
void ItemFeedbackPanel::ask() {
    if (const std::shared_ptr<FeedbackAsk> flags = _container.read(feedbackAskProvider)) flags->raise(_itemId);
    if (_openThread) _openThread();
}

// Sends at most two requests: the first, and one more if it was refused with aal2_required and
// stepUp() returned true. Declining the question or the step-up ends without a toast.
QCoro::Task<void> ItemFeedbackPanel::stopReports() {
    QPointer<ItemFeedbackPanel> self(this);
    const AppLocalizations l = AppLocalizations::of(this);
    if (!record()) co_return;
    // A copy, because the watch may change or drop the record while the dialog is open; the
    // request must go to the item the question was about.
    const FeedbackItem item = *record();
    QPointer<QDialog> confirm = questionDialog(this, QStringLiteral("feedback-block-confirm"), l.feedbackHostBlockTitle(),
                                               l.feedbackHostBlockBody(feedbackOrgLabel(item)),
                                               l.feedbackHostBlockConfirm(), QStringLiteral("feedback-block-go"), true);
    auto asking = accepted(confirm);
    const bool yes = co_await std::move(asking);
    if (!yes || !self) co_return;
    // The local shared_ptr keeps the repository alive during the request even if the panel is
    // destroyed.
    std::shared_ptr<FeedbackHostRepository> repository = _container.read(feedbackHostRepositoryProvider);
    const QString workItemId = item.workItemId;
    std::exception_ptr failure;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Forgets the first refusal, so a second try that succeeds is not reported as an error.
        failure = nullptr;
        try {
            if (!repository) throw WorkNeedsConnection();
            auto stopping = repository->stopReports(workItemId);
            co_await std::move(stopping);
        } catch (...) {
            // co_await is not allowed inside a catch handler, so the error is stored and the
            // step-up starts after the block.
            failure = std::current_exception();
        }
        // Leaves the loop on success, after the second try, on an error that a step-up cannot
        // cure, or when the panel is gone.
        if (!failure || attempt == 1 || !isStepUpNeeded(failure) || !self) break;
        auto stepping = self->stepUp();
        const bool retry = co_await std::move(stepping);
        if (!retry) co_return;
    }
    if (!self) co_return;
    const std::optional<Toaster> toaster = Toaster::maybeOf(self);
    if (!toaster) co_return;
    if (failure) {
        toaster->showError(failure);
    } else {
        ToastOptions options;
        options.icon = QStringLiteral("block");
        options.key = QStringLiteral("feedback-blocked-toast");
        // Nothing is rebuilt here: the menu disappears once the watch delivers the record as
        // blocked.
        toaster->show(l.feedbackHostBlocked(), options);
    }
}

// True means that the request is worth repeating: the session already has the second factor, or
// the code dialog was accepted. A closed dialog or a destroyed panel gives false.
QCoro::Task<bool> ItemFeedbackPanel::stepUp() {
    QPointer<ItemFeedbackPanel> self(this);
    std::shared_ptr<TwoFactorStatusController> controller;
    // If the read throws, the controller stays null and the default status decides below.
    try {
        controller = _container.read(twoFactorStatusProvider);
    } catch (...) {
    }
    TwoFactorStatus status;
    if (controller) {
        // Refreshed before deciding, since the factor may have been added or used elsewhere since
        // the last read.
        auto refreshing = controller->refresh();
        co_await std::move(refreshing);
        status = controller->valueOrEmpty();
    }
    if (!self) co_return false;
    if (status.aal2) co_return true;
    const AppLocalizations l = AppLocalizations::of(this);
    if (status.hasFactor) {
        QPointer<QDialog> dialog = new StepUpDialog(this, _container);
        auto asking = accepted(dialog);
        const bool ok = co_await std::move(asking);
        co_return ok;
    }
    const QIcon lock = themedKitIcon(this, KitGlyph::lock, ColorRole::onSurfaceVariant);
    QPointer<QDialog> setUp = questionDialog(this, QStringLiteral("feedback-step-up-set-up"), l.appsStepUpSetUpTitle(),
                                             l.feedbackHostStepUpSetUpBody(), l.appsStepUpSetUp(),
                                             QStringLiteral("feedback-step-up-set-up-go"), false, lock);
    auto asking = accepted(setUp);
    const bool go = co_await std::move(asking);
    if (go && self) {
        try {
            if (const auto open = _container.read(channels::channelGoProvider)) open(QStringLiteral("/settings/account/two-factor"));
        } catch (...) {
        }
    }
    // False even when the settings were opened: the factor has yet to be set up there, so the user
    // starts the stop again afterwards.
    co_return false;
}

FeedbackQuestionBanner::FeedbackQuestionBanner(QWidget *parent) : QFrame(parent) {
    setObjectName(QStringLiteral("feedback-question-banner"));
    setAccessibleDescription(QStringLiteral("live"));
    auto *row = new QHBoxLayout(this);
    // 12 at the sides and 4 above and below outside the box, 12 and 8 inside it.
    row->setContentsMargins(24, 12, 24, 12);
    row->setSpacing(8);
    _icon = new QLabel(this);
    row->addWidget(_icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("feedback-question-banner-title"));
    _title->setWordWrap(true);
    _title->setTextFormat(Qt::PlainText);
    QFont f = _title->font();
    f.setWeight(QFont::DemiBold);
    _title->setFont(f);
    _body = new QLabel(this);
    _body->setWordWrap(true);
    _body->setTextFormat(Qt::PlainText);
    QFont s = _body->font();
    s.setPointSizeF(s.pointSizeF() * 0.9);
    _body->setFont(s);
    texts->addWidget(_title);
    texts->addWidget(_body);
    row->addLayout(texts, 1);
    hide();
}

// No text hides the banner. Otherwise the warning flag picks text colour, icon and, through
// _warning, the box colour in paintEvent().
void FeedbackQuestionBanner::setText(const std::optional<FeedbackBannerText> &text) {
    if (!text) {
        hide();
        return;
    }
    const ThemePtr theme = AppTheme::resolve(this);
    _warning = text->warning;
    const QColor fore = theme->color(text->warning ? ColorRole::onErrorContainer : ColorRole::onTertiaryContainer);
    for (QLabel *label : {_title, _body}) {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, fore);
        label->setPalette(pal);
    }
    _icon->setPixmap(kitIcon(text->warning ? KitGlyph::warning : KitGlyph::send, fore, 18).pixmap(18, 18));
    _title->setText(text->title);
    _body->setText(text->body.value_or(QString()));
    // Hidden and not just empty, so a banner with a title alone leaves no gap for a second line.
    _body->setVisible(text->body.has_value());
    setAccessibleName(isolatedName(text->title) + (text->body ? QStringLiteral(". ") + isolated(*text->body) : QString()));
    show();
}

void FeedbackQuestionBanner::paintEvent(QPaintEvent *event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::resolve(this)->color(_warning ? ColorRole::errorContainer : ColorRole::tertiaryContainer));
    // These insets are the outer part of the layout margins, so change both together: 24 - 12 and
    // 12 - 4 leave 12 and 8 between box and text. A widget of 300 by 60 gets a box of 276 by 52.
    p.drawRoundedRect(QRectF(rect()).adjusted(12, 4, -12, -4), 8, 8);
    QFrame::paintEvent(event);
}

// A mark wins over `notTaken`. Without one, `notTaken` chooses between "not sent" and "pending",
// so a fresh question reads as on its way until the marks have been read.
QString feedbackMarkLineText(const AppLocalizations &l, const FeedbackItem &item,
                             const std::optional<FeedbackQuestionMark> &mark, bool notTaken) {
    const QString reporter = feedbackReporterLabel(l, item);
    const QString org = feedbackOrgLabel(item);
    const FeedbackQuestionStatus status =
        mark ? mark->status : (notTaken ? FeedbackQuestionStatus::notSent : FeedbackQuestionStatus::pending);
    switch (status) {
    case FeedbackQuestionStatus::pending: return l.feedbackHostQuestionPending(reporter, org);
    case FeedbackQuestionStatus::sent:
        // The question itself did go out; a later edit that came too late only changes the
        // wording.
        return mark && mark->lastEdit == FeedbackLastEdit::tooLate ? l.feedbackHostQuestionSentEditNotSent(reporter, org)
                                                                   : l.feedbackHostQuestionSent(reporter, org);
    case FeedbackQuestionStatus::notSent:
        return l.feedbackHostQuestionNotSent(mark ? feedbackReasonText(l, item, mark->reason)
                                                  : l.feedbackHostReasonNotTaken());
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new status is not handled.
    return {};
}

}  // namespace vantery::work
