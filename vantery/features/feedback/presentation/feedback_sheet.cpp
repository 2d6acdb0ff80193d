/*
 * Shows the form for a bug or a feature request, stores it as a draft while it is edited, uploads
 * the attached files and hands the report to the sender. Text edits pass through changed(), which
 * updates _draft, stores it with keep() and redraws with refresh(); uploads report back through
 * onUpload() by attachment key. send() checks the draft and the uploads, then runSend() awaits the
 * sender and stores a result before finished() is emitted. showFeedbackSheet() hosts the form in a
 * bottom sheet or a dialog, waits for it to close and returns that result, which is empty when
 * nothing was sent.
 */
#include "vantery/features/feedback/presentation/feedback_sheet.h"

#include <qcoro/qcorosignal.h>

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QPropertyAnimation>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/covering_view.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/focus_order.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/feedback/presentation/feedback_trace.h"
#include "vantery/features/files/application/upload_flow.h"
#include "vantery/features/files/data/attachment_checks.h"
#include "vantery/features/files/data/file_picker_service.h"
#include "vantery/features/files/data/file_repository.h"
#include "vantery/features/files/data/heic_decoding.h"
#include "vantery/features/files/data/thumbnail_maker.h"
#include "vantery/features/files/presentation/file_intake_widgets.h"
#include "vantery/features/files/presentation/image_tools.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::feedback {

namespace {

// Decides which files addFile() inspects as images before the upload. The match is exact, so a
// type outside the list, such as image/heic, is uploaded without image metadata.
bool previewable(const QString &type) {
    static const QStringList types{QStringLiteral("image/jpeg"), QStringLiteral("image/png"),
                                   QStringLiteral("image/gif"), QStringLiteral("image/webp"),
                                   QStringLiteral("image/bmp")};
    return types.contains(type);
}

QLabel *muted(const QString &text, QWidget *parent, const QString &key = {}) {
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    if (!key.isEmpty()) label->setObjectName(key);
    setColorRole(label, RolePart::text, ColorRole::onSurfaceVariant);
    return label;
}

// Makes a label that starts hidden. The explicit hide() matters: a child that was never hidden
// would appear as an empty line as soon as the form is shown.
QLabel *errorLine(QWidget *parent, const QString &key) {
    auto *label = new QLabel(parent);
    label->setObjectName(key);
    label->setWordWrap(true);
    setColorRole(label, RolePart::text, ColorRole::error);
    label->hide();
    return label;
}

// An empty optional hides the label and leaves its old text in place, so visibility alone tells
// whether an error stands.
void showText(QLabel *label, const std::optional<QString> &text) {
    label->setVisible(text.has_value());
    if (text) label->setText(*text);
}

QString severityKey(FeedbackSeverity s) { return QStringLiteral("feedback-severity-") + wireOf(s); }

}  // namespace

// Builds the whole form from the request's draft, then connects the signals, then draws the state
// once with rebuildAttachments() and refresh(). The order matters: the fields receive their text
// before any connection exists, so opening a kept draft does not count as an edit and does not
// store it again.
FeedbackSheet::FeedbackSheet(ProviderContainer &container, FeedbackSheetRequest request, bool asBottomSheet,
                             QWidget *parent)
    : QWidget(parent), _container(container), _request(std::move(request)) {
    setObjectName(QStringLiteral("feedback-sheet"));
    _draft = _request.draft;
    _attachments = _request.attachments;
    // New keys must not collide with those of restored attachments, because rows, uploads and
    // callbacks are all matched by key. With restored keys 0 and 3 the next file gets 4.
    for (const FeedbackAttachment &a : _attachments) _nextKey = std::max(_nextKey, a.key + 1);
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    const bool bug = _draft.kind == FeedbackKind::bug;
    const QString kindWire = wireOf(_draft.kind);

    auto *column = new QVBoxLayout(this);
    // The bottom sheet's panel already adds 12 pixels above its content for the drag handle, so 8
    // here makes 20 in all, against 24 in the dialog.
    column->setContentsMargins(24, asBottomSheet ? 8 : 24, 24, 16);
    auto *heading = new QLabel(bug ? l.feedbackReportBug() : l.feedbackRequestFeature(), this);
    heading->setObjectName(QStringLiteral("feedback-heading"));
    heading->setAccessibleName(heading->text());
    QFont font = heading->font();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    column->addWidget(heading);
    column->addWidget(muted(l.feedbackSheetSubtitle(), this));

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *form = new QWidget(scroll);
    auto *fields = new QVBoxLayout(form);
    fields->setContentsMargins(0, 8, 4, 8);
    fields->setSpacing(6);
    scroll->setWidget(form);
    // The form shows the dialog's own surface, in dark as in light.
    scroll->viewport()->setAutoFillBackground(false);
    form->setAutoFillBackground(false);
    setColorRole(scroll->viewport(), RolePart::fill, ColorRole::surface);
    column->addWidget(scroll, 1);

    // Adds the line under a field, with its error on the left and its counter on the right. The
    // two labels are returned through the pointer references, which is how the members used by
    // refresh() get set.
    auto counterRow = [&](QLabel *&error, QLabel *&count, const QString &errorKey) {
        auto *row = new QHBoxLayout;
        error = errorLine(form, errorKey);
        count = muted(QString(), form);
        count->setAlignment(Qt::AlignRight | Qt::AlignTop);
        row->addWidget(error, 1);
        row->addWidget(count);
        fields->addLayout(row);
    };

    fields->addWidget(new QLabel(l.feedbackSheetTitleLabel(kindWire), form));
    _title = new QLineEdit(_draft.title, form);
    fieldNeedNotKeep(_title, "kept as the report's draft, stored on the device at every change (FeedbackDrafts)");
    _title->setObjectName(QStringLiteral("feedback-title"));
    _title->setAccessibleName(l.feedbackSheetTitleLabel(kindWire));
    fields->addWidget(_title);
    counterRow(_titleError, _titleCount, QStringLiteral("feedback-title-error"));

    fields->addWidget(new QLabel(l.feedbackSheetDescriptionLabel(kindWire), form));
    _description = new QPlainTextEdit(_draft.description, form);
    fieldNeedNotKeep(_description, "kept as the report's draft, stored on the device at every change (FeedbackDrafts)");
    _description->setObjectName(QStringLiteral("feedback-description"));
    _description->setAccessibleName(l.feedbackSheetDescriptionLabel(kindWire));
    // Without this a Tab would be typed into the text as a character. Moving on with Tab also
    // gives the focus change the reason that eventFilter() looks for.
    _description->setTabChangesFocus(true);
    _description->setMinimumHeight(QFontMetrics(font).lineSpacing() * 3);
    // Eight lines of text plus 12 pixels, after which the field scrolls by itself; with a line
    // spacing of 16 that is 140 pixels.
    _description->setMaximumHeight(QFontMetrics(_description->font()).lineSpacing() * 8 + 12);
    fields->addWidget(_description);
    counterRow(_descriptionError, _descriptionCount, QStringLiteral("feedback-description-error"));

    // Only a bug report has the steps field. For a feature request _steps, _stepsError and
    // _stepsCount are not created, so code that touches them must test _steps first.
    if (bug) {
        fields->addWidget(new QLabel(l.feedbackSheetStepsLabel(), form));
        _steps = new QPlainTextEdit(_draft.steps, form);
        fieldNeedNotKeep(_steps, "kept as the report's draft, stored on the device at every change (FeedbackDrafts)");
        _steps->setObjectName(QStringLiteral("feedback-steps"));
        _steps->setAccessibleName(l.feedbackSheetStepsLabel());
        _steps->setPlaceholderText(l.feedbackSheetStepsHint());
        _steps->setTabChangesFocus(true);
        _steps->setMaximumHeight(QFontMetrics(_steps->font()).lineSpacing() * 6 + 12);
        fields->addWidget(_steps);
        counterRow(_stepsError, _stepsCount, QStringLiteral("feedback-steps-error"));
    }

    auto *severityCaption = new QLabel(l.feedbackSeverityLabel(kindWire), form);
    severityCaption->setObjectName(QStringLiteral("feedback-severity"));
    fields->addWidget(severityCaption);
    _severity = new QButtonGroup(this);
    for (FeedbackSeverity s : {FeedbackSeverity::blocker, FeedbackSeverity::annoying, FeedbackSeverity::minor}) {
        const QString w = wireOf(s);
        const QString title = bug ? l.feedbackSeverityBug(w) : l.feedbackSeverityFeature(w);
        const QString hint = bug ? l.feedbackSeverityBugHint(w) : l.feedbackSeverityFeatureHint(w);
        auto *radio = new QRadioButton(title + QStringLiteral(" — ") + hint, form);
        radio->setObjectName(severityKey(s));
        radio->setAccessibleName(title);
        radio->setAccessibleDescription(hint);
        radio->setChecked(_draft.severity == s);
        // The enum's integer value serves as the button id, and the idClicked handler casts it
        // back to a FeedbackSeverity.
        _severity->addButton(radio, int(s));
        fields->addWidget(radio);
    }
    _severityError = errorLine(form, QStringLiteral("feedback-severity-error"));
    // The text is set once here, since it depends only on the kind; refresh() merely shows or
    // hides it.
    _severityError->setText(l.feedbackSheetSeverityEmpty(kindWire));
    fields->addWidget(_severityError);

    auto *attachHeader = new QHBoxLayout;
    attachHeader->addWidget(new QLabel(l.feedbackSheetAttachments(), form), 1);
    _attachmentsCount = muted(QString(), form);
    attachHeader->addWidget(_attachmentsCount);
    fields->addLayout(attachHeader);
    _attachmentRows = new QVBoxLayout;
    fields->addLayout(_attachmentRows);
    auto *attachButtons = new QHBoxLayout;
    _photos = new QPushButton(l.feedbackSheetAttachPhotos(), form);
    _photos->setObjectName(QStringLiteral("feedback-attach-photos"));
    _files = new QPushButton(l.feedbackSheetAttachFile(), form);
    _files->setObjectName(QStringLiteral("feedback-attach-file"));
    attachButtons->addWidget(_photos);
    attachButtons->addWidget(_files);
    attachButtons->addStretch(1);
    fields->addLayout(attachButtons);
    _attachOffline = muted(l.feedbackSheetAttachOffline(), form, QStringLiteral("feedback-attach-offline"));
    fields->addWidget(_attachOffline);

    const FeedbackBuild build = _container.read(feedbackBuildProvider);
    // Version 1.2 with build 34 reads "1.2 (34)".
    const QString app = build.version + QStringLiteral(" (") + build.build + QLatin1Char(')');
    auto *sentWith = new QWidget(form);
    sentWith->setObjectName(QStringLiteral("feedback-sent-with"));
    sentWith->setAccessibleName(l.feedbackSheetSentWithSentence(app, build.os));
    auto *sentColumn = new QVBoxLayout(sentWith);
    sentColumn->setContentsMargins(0, 8, 0, 0);
    sentColumn->addWidget(muted(l.feedbackSheetSentWith(), sentWith));
    sentColumn->addWidget(new QLabel(l.feedbackSheetSentWithLine(app, build.os), sentWith));
    fields->addWidget(sentWith);
    fields->addWidget(
        muted(l.feedbackSheetNotice(appLabel(_request.channelName)), form, QStringLiteral("feedback-notice")));

    _errorBox = errorLine(form, QStringLiteral("feedback-error"));
    // The two boxes for the whole report replace the text colour set by errorLine(), because here
    // the text stands on a filled error background.
    setColorRole(_errorBox, RolePart::fill, ColorRole::errorContainer);
    setColorRole(_errorBox, RolePart::text, ColorRole::onErrorContainer);
    _errorBox->setContentsMargins(12, 8, 12, 8);
    fields->addWidget(_errorBox);
    _attachmentsErrorBox = errorLine(form, QStringLiteral("feedback-attachments-error"));
    setColorRole(_attachmentsErrorBox, RolePart::fill, ColorRole::errorContainer);
    setColorRole(_attachmentsErrorBox, RolePart::text, ColorRole::onErrorContainer);
    _attachmentsErrorBox->setContentsMargins(12, 8, 12, 8);
    fields->addWidget(_attachmentsErrorBox);
    fields->addStretch(1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _cancel = new QPushButton(l.commonCancel(), this);
    _cancel->setObjectName(QStringLiteral("feedback-cancel"));
    _send = new QPushButton(l.feedbackSheetSend(), this);
    _send->setObjectName(QStringLiteral("feedback-send"));
    // In the dialog this makes Enter press Send from a control that does not use the key itself.
    // The title field is the exception, as eventFilter() takes Enter there.
    _send->setDefault(true);
    buttons->addWidget(_cancel);
    buttons->addWidget(_send);
    column->addLayout(buttons);

    connect(_title, &QLineEdit::textChanged, this, [this] { changed(); });
    connect(_description, &QPlainTextEdit::textChanged, this, [this] { changed(); });
    if (_steps) connect(_steps, &QPlainTextEdit::textChanged, this, [this] { changed(); });
    _title->installEventFilter(this);
    _description->installEventFilter(this);
    if (_steps) _steps->installEventFilter(this);
    // A finished sheet waits for its deletion with the window it was in: the focus leaving its
    // fields meanwhile (that window torn down) must not run the sheet again.
    connect(this, &FeedbackSheet::finished, this, [this] {
        // The steps entry is null for a feature request, hence the test inside the loop.
        for (QWidget *field :
             {static_cast<QWidget *>(_title), static_cast<QWidget *>(_description), static_cast<QWidget *>(_steps)}) {
            if (field) field->removeEventFilter(this);
        }
    });
    // idClicked comes from the user's click and not from setChecked(), so preselecting the draft's
    // severity above does not run this. Like changed(), it drops the last send error, which
    // belonged to the earlier content.
    connect(_severity, &QButtonGroup::idClicked, this, [this](int id) {
        _draft = _draft.copyWith(std::nullopt, std::nullopt, std::nullopt, FeedbackSeverity(id));
        _error.reset();
        keep();
        refresh();
    });
    connect(_cancel, &QPushButton::clicked, this, [this] { cancel(); });
    connect(_send, &QPushButton::clicked, this, [this] { send(); });
    connect(_photos, &QPushButton::clicked, this, [this] { pickPhotos(); });
    connect(_files, &QPushButton::clicked, this, [this] { pickFile(); });

    // Drops onto the sheet and pastes into its title and description take files.
    auto accepts = [this] { return acceptsFiles(); };
    // Drops and pastes share this one path, so both go through the same reading and limit checks
    // in addOffered().
    auto take = [this](QList<files::OfferedFileRef> offered) { return addOffered(std::move(offered)); };
    new files::FileDropZone(this, accepts, take, l.filesIntakeDropHint());
    _paste = new files::FilePasteTarget(accepts, take, this);

    // A sheet opened for one organisation never sends into another: it closes silently.
    _subs.push_back(_container.listen<std::optional<QString>>(currentOrgIdProvider, [this](const auto &orgId) {
        // Once closing, further changes of organisation are ignored, so finished() is scheduled
        // here at most once.
        if (_closing || orgId == _request.orgId) return;
        // Set at once, before the signal goes out, so that a send, a drop or a file still being
        // inspected stops in the meantime.
        _closing = true;
        QPointer<FeedbackSheet> self(this);
        // The signal waits for the next turn of the event loop, so the sheet is not taken down
        // from inside the container's own notification. The pointer is checked again because the
        // sheet may be gone by then.
        QTimer::singleShot(0, this, [self] {
            if (self) Q_EMIT self->finished();
        });
    }));
    // The attach buttons, the offline note and acceptsFiles() depend on the connection, so a
    // change has to redraw the controls even when the user does nothing.
    _subs.push_back(_container.listen<ConnectivityState>(connectivityProvider, [this](const auto &) { refresh(); }));

    rebuildAttachments();
    refresh();
    // Deferred until the sheet has been put in its window and shown. A draft that already has a
    // title keeps the focus where the window placed it.
    QTimer::singleShot(0, this, [this] {
        if (_title->text().trimmed().isEmpty()) _title->setFocus();
    });
}

// The flag is cleared before the uploads are cancelled, because cancelling can report a state at
// once. At that point a QPointer to this sheet is not yet null, so the flag is what keeps onState
// from calling onUpload() on a half destroyed object.
FeedbackSheet::~FeedbackSheet() {
    *_alive = false;
    // Unfinished uploads go with the sheet; finished ones stay in the kept draft.
    for (auto &[key, flow] : _uploads) flow->cancel();
}

// Watches the title, the description and the steps. It records which required fields the user has
// left, and takes a few keys before the fields see them.
bool FeedbackSheet::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::FocusOut) {
        // Left by the user (a click elsewhere, Tab, a shortcut); the focus the sheet places as it
        // opens, or the window losing it, leaves an untouched field without a complaint.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        const bool byUser = reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason ||
                            reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
        // The flag is never cleared again: after the first visit, the field's problems show while
        // the user types.
        if (byUser && watched == _title) _titleLeft = true;
        if (byUser && watched == _description) _descriptionLeft = true;
        refresh();
    } else if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Control with Enter sends from any of the watched fields. Returning true keeps the key
        // from the field, which could otherwise also act on it.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ControlModifier)) {
            send();
            return true;
        }
        // The steps field takes no files: a paste there is text only.
        if ((watched == _title || watched == _description) && key->matches(QKeySequence::Paste) &&
            _paste->take(QGuiApplication::clipboard()->mimeData())) {
            // Reached only when the clipboard held files that were taken. Otherwise the key goes
            // on to the field and its normal text paste.
            return true;
        }
        // Moves on to the description instead of sending: in the dialog an unhandled Enter would
        // press the default button, Send.
        if (watched == _title && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            _description->setFocus();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Asked for each drop and paste. The conditions match those that enable the attach buttons in
// refresh(), with closing added, so a file cannot come in by one way while the other is shut.
bool FeedbackSheet::acceptsFiles() const {
    return !_sending && !_closing && _attachments.size() < kMaxAttachments &&
           _container.read(connectivityProvider) != ConnectivityState::offline;
}

// The fields are the source of the text, and the draft is rebuilt from them at each edit. The last
// send error goes away because it was about the text before the edit, while _attachmentsError
// stays, since typing does not change the files.
void FeedbackSheet::changed() {
    _draft = _draft.copyWith(_title->text(), _description->toPlainText(),
                             _steps ? std::optional<QString>(_steps->toPlainText()) : std::nullopt);
    _error.reset();
    keep();
    refresh();
}

// Stores the text and the finished attachments. Files that are uploading or failed are left out,
// since they have no file id to restore from: with the second of three still uploading, the first
// and the third are stored. The pending entry id goes along so that a reopened report stays tied
// to its outbox entry.
void FeedbackSheet::keep() {
    QList<FeedbackAttachment> ready;
    QStringList ids;
    for (const FeedbackAttachment &a : _attachments) {
        if (!a.isReady()) continue;
        ready.append(a);
        // Relies on a ready attachment having a file id; the optional is not tested again.
        ids.append(*a.fileId);
    }
    _container.read(feedbackDraftsProvider)
        ->keep(_draft.copyWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt, ids), ready,
               _request.pendingEntryId);
}

// Turns a problem into the text to show, or nothing while it is too early to complain. Too much
// text is reported at once, as it can only come from input. An empty or too short field is
// reported only once it was left by the user or a send was tried, so a fresh form opens without
// errors.
std::optional<QString> FeedbackSheet::fieldError(std::optional<FeedbackFieldProblem> problem, const QString &emptyText,
                                                 int limit, bool left) const {
    const AppLocalizations l = AppLocalizations::of(this);
    if (!problem) return std::nullopt;
    if (*problem == FeedbackFieldProblem::tooLong) return l.feedbackSheetTooLong(limit);
    if (!left && !_triedSend) return std::nullopt;
    return *problem == FeedbackFieldProblem::empty ? emptyText : l.feedbackSheetTooShort(kTitleMin);
}

// Brings the controls in line with the draft, the upload list, the connection and the sending
// state. It changes none of these, so it can be called after any change. The attachment rows are
// not part of it: code that changes what they show must call rebuildAttachments() too.
void FeedbackSheet::refresh() {
    const AppLocalizations l = AppLocalizations::of(this);
    const FeedbackCheck check = _draft.check();
    showText(_titleError, fieldError(check.titleProblem, l.feedbackSheetTitleEmpty(), kTitleMax, _titleLeft));
    _titleCount->setText(l.feedbackSheetCharacterCount(codePoints(_draft.cleanTitle()), kTitleMax));
    showText(_descriptionError, fieldError(check.descriptionProblem, l.feedbackSheetDescriptionEmpty(), kDescriptionMax,
                                           _descriptionLeft));
    _descriptionCount->setText(l.feedbackSheetCharacterCount(codePoints(_draft.cleanDescription()), kDescriptionMax));
    if (_steps) {
        // Passing true for "left" means the steps field never waits for a visit, so whatever
        // problem the check finds there shows immediately.
        showText(_stepsError, fieldError(check.stepsProblem, QString(), kStepsMax, true));
        _stepsCount->setText(l.feedbackSheetCharacterCount(codePoints(_draft.cleanSteps()), kStepsMax));
    }
    // Radio buttons have no moment of being left, so a missing choice is pointed out only after a
    // send was tried.
    _severityError->setVisible(check.severityMissing && _triedSend);
    const bool online = _container.read(connectivityProvider) != ConnectivityState::offline;
    const bool canAdd = _attachments.size() < kMaxAttachments && online && !_sending;
    _photos->setEnabled(canAdd);
    _files->setEnabled(canAdd);
    _attachOffline->setVisible(!online);
    _attachmentsCount->setText(l.feedbackSheetAttachmentsCount(int(_attachments.size()), kMaxAttachments));
    if (_error) {
        QString text = feedbackErrorTextOf(l, *_error, _container.read(currentOrgProvider));
        // When the error names a time for the next try, it is added on a second line in the user's
        // local time.
        if (_error->retryAt) {
            text += QLatin1Char('\n') +
                    l.feedbackErrorTryAt(AppFormats::of(this).dateTimeShort(_error->retryAt->toLocalTime()));
        }
        showText(_errorBox, text);
    } else {
        _errorBox->hide();
    }
    showText(_attachmentsErrorBox, _attachmentsError);
    _cancel->setEnabled(!_sending);
    _send->setEnabled(!_sending);
    _send->setText(_sending ? l.feedbackSheetSending() : l.feedbackSheetSend());
    traceFeedbackKeys(this, QStringLiteral("sheet"));
}

// Throws away the rows and builds them again from _attachments. It runs for each reported upload
// state, so nothing that must last can be stored in a row's widgets.
void FeedbackSheet::rebuildAttachments() {
    while (QLayoutItem *item = _attachmentRows->takeAt(0)) {
        // A row's own button may be what started this, through remove() or retry(). Deleting it at
        // once would destroy the button while its clicked signal is still being delivered, so the
        // deletion waits for the event loop.
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
    const AppLocalizations l = AppLocalizations::of(this);
    const AppFormats formats = AppFormats::of(this);
    const bool online = _container.read(connectivityProvider) != ConnectivityState::offline;
    for (const FeedbackAttachment &a : std::as_const(_attachments)) {
        // Created without a parent; adding it to the layout at the end of the loop gives it one.
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("feedback-attachment-") + QString::number(a.key));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        auto *texts = new QVBoxLayout;
        auto *name = new QLabel(appLabel(a.name), row);
        name->setObjectName(QStringLiteral("feedback-attachment-name-") + QString::number(a.key));
        texts->addWidget(name);
        const QString status = a.isFailed()      ? l.feedbackSheetAttachmentFailed()
                               : a.isUploading() ? l.feedbackSheetAttachmentUploading()
                                                 : formats.fileSize(a.size);
        QLabel *statusLabel =
            muted(status, row, QStringLiteral("feedback-attachment-status-") + QString::number(a.key));
        if (a.isFailed()) setColorRole(statusLabel, RolePart::text, ColorRole::error);
        texts->addWidget(statusLabel);
        if (a.isFailed() && a.upload->error()) {
            QLabel *reason = errorLine(row, QStringLiteral("feedback-attachment-reason-") + QString::number(a.key));
            showText(reason, a.upload->error()->messageIn(l));
            texts->addWidget(reason);
        }
        if (a.isUploading()) {
            auto *bar = new QProgressBar(row);
            bar->setAccessibleName(l.feedbackSheetAttachmentUploading());
            bar->setTextVisible(false);
            bar->setMaximumHeight(4);
            const double progress = a.upload ? a.upload->progress() : 0;
            // Before the first progress the bar has an empty range, which Qt draws as busy. After
            // that the fraction is scaled to the default range of 0 to 100, so 0.42 becomes 42.
            if (progress <= 0)
                bar->setRange(0, 0);
            else
                bar->setValue(int(progress * 100));
            texts->addWidget(bar);
        }
        line->addLayout(texts, 1);
        // Copied so that the button handlers hold the number and not the loop's reference, which
        // would dangle once the list changes.
        const int key = a.key;
        if (a.isFailed() && online) {
            auto *again = new QPushButton(l.commonTryAgain(), row);
            again->setObjectName(QStringLiteral("feedback-attachment-retry-") + QString::number(key));
            again->setToolTip(l.feedbackSheetAttachmentRetry(isolatedName(a.name)));
            connect(again, &QPushButton::clicked, this, [this, key] { retry(key); });
            line->addWidget(again);
        }
        auto *removeButton = new QPushButton(QStringLiteral("✕"), row);
        removeButton->setObjectName(QStringLiteral("feedback-attachment-remove-") + QString::number(key));
        removeButton->setToolTip(l.feedbackSheetAttachmentRemove(isolatedName(a.name)));
        removeButton->setAccessibleName(l.feedbackSheetAttachmentRemove(isolatedName(a.name)));
        // The report being sent has its file ids fixed, so its attachments cannot be removed until
        // the send has ended.
        removeButton->setEnabled(!_sending);
        connect(removeButton, &QPushButton::clicked, this, [this, key] { remove(key); });
        line->addWidget(removeButton);
        Q_UNUSED(previewable);
        _attachmentRows->addWidget(row);
    }
}

// Cancels the upload first and then drops the attachment. A state that arrives later finds no
// entry with this key in onUpload(), and as keys are not used again it cannot land on another
// file.
void FeedbackSheet::remove(int key) {
    if (auto it = _uploads.find(key); it != _uploads.end()) {
        it->second->cancel();
        _uploads.erase(it);
    }
    _attachments.erase(std::remove_if(_attachments.begin(), _attachments.end(),
                                      [key](const FeedbackAttachment &a) { return a.key == key; }),
                       _attachments.end());
    _attachmentsError.reset();
    // Stored again so that a removed file does not come back with the kept draft.
    keep();
    rebuildAttachments();
    refresh();
}

void FeedbackSheet::retry(int key) {
    const auto it = _uploads.find(key);
    // Attachments restored from a draft have no upload in this sheet, so there is nothing to run
    // again.
    if (it == _uploads.end()) return;
    // The flow is passed as a parameter and not captured. A coroutine copies its parameters into
    // its own frame, while captures would live in this temporary lambda, which is gone after the
    // statement. The copy also keeps the flow alive if remove() drops it from the map meanwhile.
    [](std::shared_ptr<files::UploadFlow> flow) -> QCoro::Task<void> {
        auto retrying = flow->retry();
        co_await std::move(retrying);
    }(it->second);
}

// Takes over a new state of one upload. An id that was already known is kept when the state brings
// none, and the message about pending or failed uploads is cleared because it may no longer hold.
void FeedbackSheet::onUpload(int key, const files::UploadState &state) {
    for (FeedbackAttachment &a : _attachments) {
        if (a.key != key) continue;
        a.upload = state;
        if (state.fileId()) a.fileId = state.fileId();
    }
    _attachmentsError.reset();
    // Only ready files are stored, so progress steps would write the same draft again and are
    // skipped.
    if (state.stage() == files::UploadStage::ready) keep();
    rebuildAttachments();
    refresh();
}

// Loads the file if needed, checks it against the limits, adds its row and runs the upload. A
// refused file ends in a toast and leaves the list unchanged, while a file that cannot be read
// throws, which the callers catch and show. The task completes only when the flow's run() does.
QCoro::Task<void> FeedbackSheet::addFile(files::PickedFile file) {
    QPointer<FeedbackSheet> self(this);
    const AppLocalizations l = AppLocalizations::of(this);
    // The size is the bytes' own length: a recorded size is not trusted.
    if (file.path && file.bytes.isEmpty()) {
        QFile disk(*file.path);
        // Tested before reading, so an oversized file is never loaded into memory.
        if (disk.size() > kMaxAttachmentBytes) {
            showToast(this, l.feedbackSheetFileTooLarge(AppFormats::of(this).fileSize(kMaxAttachmentBytes)));
            co_return;
        }
        if (!disk.open(QIODevice::ReadOnly)) throw std::runtime_error("feedback: the file could not be read");
        file.bytes = disk.readAll();
        // From here on the bytes are the only source, so the upload cannot pick up a file that
        // changed on disk after the check.
        file.path.reset();
    }
    const qint64 size = file.bytes.size();
    // The sizes already in the list count whatever the state of their uploads, so files still
    // uploading or failed use up the limits too.
    QList<qint64> sizes;
    for (const FeedbackAttachment &a : std::as_const(_attachments)) sizes.append(a.size);
    if (const auto problem = feedbackAttachmentProblem(sizes, file.contentType, size)) {
        const AppFormats formats = AppFormats::of(this);
        switch (*problem) {
            case FeedbackAttachmentProblem::video:
                showToast(this, l.feedbackSheetNoVideos());
                break;
            case FeedbackAttachmentProblem::tooLarge:
                showToast(this, l.feedbackSheetFileTooLarge(formats.fileSize(kMaxAttachmentBytes)));
                break;
            case FeedbackAttachmentProblem::totalTooLarge:
                showToast(this, l.feedbackSheetFilesTooLarge(formats.fileSize(kMaxTotalAttachmentBytes)));
                break;
            case FeedbackAttachmentProblem::tooMany:
                showToast(this, l.feedbackSheetFilesMax(kMaxAttachments));
                break;
        }
        co_return;
    }
    std::optional<files::ImageMeta> meta;
    if (previewable(file.contentType)) {
        auto inspecting = files::inspectImage(file.bytes);
        meta = co_await std::move(inspecting);
    }
    // The sheet may have been closed or deleted while the image was inspected. Members must not be
    // touched before this test.
    if (!self || _closing) co_return;
    // Taken after the wait, with no suspension between this line and the append below.
    const int key = _nextKey++;
    // Held weakly, so the callback does not prolong the flag's life. A flow that outlives the
    // sheet finds it expired or false.
    std::weak_ptr<bool> alive = _alive;
    auto onState = [self, alive, key](const files::UploadState &state) {
        // After dispose (the cancelled state every flow reports then) nothing is shown.
        const std::shared_ptr<bool> live = alive.lock();
        if (!live || !*live || !self) return;
        self->onUpload(key, state);
    };
    auto flow = std::make_shared<files::UploadFlow>(
        _request.channelId, file, meta, onState, _container.read(fileRepositoryProvider),
        std::make_shared<files::PlatformThumbnailMaker>(), [] { return QDateTime::currentDateTimeUtc(); });
    // The flow and its attachment are both registered before run() starts, since even the first
    // state looks up its attachment by key. The local pointer keeps the flow alive during the wait
    // even if the map entry is erased.
    _uploads[key] = flow;
    FeedbackAttachment a;
    a.key = key;
    a.name = file.name;
    a.contentType = file.contentType;
    a.size = size;
    a.upload = flow->state();
    a.file = file;
    _attachments.append(a);
    rebuildAttachments();
    refresh();
    auto running = flow->run();
    co_await std::move(running);
}

// Reads and adds the offered files in order. The try stands inside the loop, so one unreadable
// file shows its toast and the next ones are still added. The list is taken by value because the
// coroutine needs it after the caller has returned.
QCoro::Task<void> FeedbackSheet::addOffered(QList<files::OfferedFileRef> offered) {
    QPointer<FeedbackSheet> self(this);
    const QDateTime now = QDateTime::currentDateTime();
    auto converter = _container.read(files::imageConverterProvider);
    for (const files::OfferedFileRef &ref : offered) {
        if (!self) co_return;
        try {
            auto reading = files::readOfferedAttachment(ref, now, *converter);
            files::PickedFile file = co_await std::move(reading);
            if (!self) co_return;
            // One after the other: each limit check sees the files added before it.
            auto adding = addFile(std::move(file));
            co_await std::move(adding);
        } catch (...) {
            if (self) showErrorToast(self, std::current_exception());
        }
    }
}

QCoro::Task<void> FeedbackSheet::pickFile() {
    QPointer<FeedbackSheet> self(this);
    try {
        auto picking = files::filePickerService().pickAttachment(this, false, false);
        std::optional<files::PickedFile> file = co_await std::move(picking);
        // No file means the picker was cancelled, which is no error and shows nothing.
        if (!file || !self) co_return;
        auto adding = addFile(std::move(*file));
        co_await std::move(adding);
    } catch (...) {
        if (self) showErrorToast(self, std::current_exception());
    }
}

QCoro::Task<void> FeedbackSheet::pickPhotos() {
    QPointer<FeedbackSheet> self(this);
    if (_attachments.size() >= kMaxAttachments) co_return;
    try {
        // The picker is offered only the free places: with two files attached, at most
        // kMaxAttachments - 2. addFile() still checks each file, because the list can change while
        // the picker is open.
        auto picking = files::photoPickerService().pickMedia(this, kMaxAttachments - int(_attachments.size()));
        QList<files::OfferedFileRef> offered = co_await std::move(picking);
        if (!self) co_return;
        auto adding = addOffered(std::move(offered));
        co_await std::move(adding);
    } catch (...) {
        if (self) showErrorToast(self, std::current_exception());
    }
}

// Checks everything that can be checked here, and starts runSend() only if all is well. It can be
// called from the button and from Control with Enter, so the first line stops a second send while
// one is running.
void FeedbackSheet::send() {
    if (_sending || _closing) return;
    const AppLocalizations l = AppLocalizations::of(this);
    QStringList ids;
    bool uploading = false, failed = false;
    for (const FeedbackAttachment &a : std::as_const(_attachments)) {
        if (a.isReady())
            ids.append(*a.fileId);
        else if (a.isFailed())
            failed = true;
        else
            uploading = true;
    }
    // The copy is what gets sent, with the ids of the files that are ready now. Its nullopt
    // arguments stand for the fields left as they are in the draft.
    const FeedbackDraft copy = _draft.copyWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt, ids);
    _triedSend = true;
    // Running uploads come before failed ones: with one of each, the user is first told to wait.
    if (uploading)
        _attachmentsError = l.feedbackSheetUploadsPending();
    else if (failed)
        _attachmentsError = l.feedbackSheetUploadsFailed();
    else
        _attachmentsError.reset();
    if (!copy.check().canSend() || _attachmentsError) {
        refresh();
        return;
    }
    // Set before runSend(), whose code runs at once up to its first wait. The rows are rebuilt as
    // well, because their remove buttons read this flag only when they are made.
    _sending = true;
    _error.reset();
    rebuildAttachments();
    refresh();
    runSend(copy);
}

// Sends the copy and either finishes the sheet or gives it back with an error. What is needed
// after the wait is copied into locals first, since the sheet may be deleted while the report is
// on its way.
QCoro::Task<void> FeedbackSheet::runSend(FeedbackDraft copy) {
    QPointer<FeedbackSheet> self(this);
    const FeedbackBuild build = _container.read(feedbackBuildProvider);
    const FeedbackDevice device = FeedbackDevice::of(FeedbackForm::desktop, build.os, build.version, build.build);
    std::shared_ptr<FeedbackSender> sender = _container.read(feedbackSenderProvider);
    std::shared_ptr<FeedbackDrafts> drafts = _container.read(feedbackDraftsProvider);
    try {
        auto sending = sender->send(copy, device, _request.orgId, _request.pendingEntryId);
        const FeedbackSendResult result = co_await std::move(sending);
        // Before the test of the sheet on purpose: the report has been handed over even if the
        // sheet is gone, and the drafts must learn of it. The shared pointer keeps the drafts
        // object usable here.
        drafts->sent(copy);
        if (!self) co_return;
        // Stored before the signal, as the listeners read result() when finished() arrives.
        // _sending stays true, so the finished sheet cannot send again.
        _result = result;
        Q_EMIT finished();
    } catch (const FeedbackException &e) {
        if (!self) co_return;
        // The form becomes usable again with its text and files untouched, so the user can send
        // once more.
        _sending = false;
        _error = e;
        rebuildAttachments();
        refresh();
    } catch (...) {
        // A local failure (the outbox could not be written): shown like any refusal.
        logSafe(QStringLiteral("feedback: sending a report"), std::current_exception());
        if (!self) co_return;
        _sending = false;
        // Wrapped in the same type as a refusal, so that refresh() has a single kind of error to
        // show.
        _error = FeedbackException(QStringLiteral("unexpected"));
        rebuildAttachments();
        refresh();
    }
}

// Ends the sheet with the same signal as a successful send; the empty result tells the two apart.
// It does nothing during a send, which also covers Escape and a click on the scrim in the bottom
// sheet. The draft is not discarded.
void FeedbackSheet::cancel() {
    if (!_sending) Q_EMIT finished();
}

// ---- the bottom sheet -----------------------------------------------------------------------------

FeedbackBottomSheet::FeedbackBottomSheet(QWidget *window, std::function<void()> dismiss)
    : QWidget(window), _dismiss(std::move(dismiss)) {
    setObjectName(QStringLiteral("feedback-bottom-sheet"));
    // Mouse events the sheet leaves unhandled would otherwise travel on to the window it covers.
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::NoFocus);
    _panel = new QWidget(this);
    _panel->setObjectName(QStringLiteral("feedback-bottom-sheet-panel"));
    _panel->setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(_panel);
    layout->setContentsMargins(0, 12, 0, 0);
    // The overlay is a plain child without a layout in the window, so it must follow the window's
    // size itself, in eventFilter().
    window->installEventFilter(this);
    hide();
    // The window under the scrim takes no keys and no reader's action while the sheet shows.
    makeCover(this, CoverOptions{CoverKind::modal, {}, {}});
}

// Adding the content to the layout also makes it a child of the panel. The pointer is kept for
// open(), which puts the focus inside it.
void FeedbackBottomSheet::setContent(QWidget *content) {
    _content = content;
    _panel->layout()->addWidget(content);
}

// The panel sits at the bottom over the full width, no lower than 240 pixels unless the window
// itself is. In a window 800 high, content that wants 900 gets 720 and starts at 80, while content
// that wants 100 gets 240. In a window 200 high the floor wins over the nine tenths and the panel
// fills it.
QRect FeedbackBottomSheet::panelGeometry() const {
    // As tall as the content wants, leaving the top tenth of the window to the scrim.
    const int wanted = _panel->sizeHint().height();
    const int h = std::max(std::min(wanted, height() * 9 / 10), std::min(height(), 240));
    return QRect(0, height() - h, width(), h);
}

// Notes where the focus was, covers the window, slides the panel up and moves the focus into the
// content. The focus has to be noted first, and the overlay has to be sized before
// panelGeometry(), which computes from its height.
void FeedbackBottomSheet::open() {
    _focusBefore.take();
    setGeometry(parentWidget()->rect());
    raise();
    show();
    const QRect end = panelGeometry();
    // Starts just below the window: an end position of 80 with a height of 720 starts at 800.
    _panel->setGeometry(end.translated(0, end.height()));
    auto *slide = new QPropertyAnimation(_panel, "geometry", this);
    slide->setDuration(150);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    slide->setStartValue(_panel->geometry());
    slide->setEndValue(end);
    slide->start(QAbstractAnimation::DeleteWhenStopped);
    if (_content) {
        // The chain is circular and runs through the whole window, so the next widget may lie
        // outside the content. In that case the content itself takes the focus.
        if (QWidget *first = _content->nextInFocusChain(); first && _content->isAncestorOf(first)) {
            first->setFocus(Qt::PopupFocusReason);
        } else {
            _content->setFocus(Qt::PopupFocusReason);
        }
    }
}

bool FeedbackBottomSheet::eventFilter(QObject *watched, QEvent *event) {
    // While hidden, the size does not matter, because open() sets it afresh.
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) {
        setGeometry(parentWidget()->rect());
        _panel->setGeometry(panelGeometry());
    }
    return QWidget::eventFilter(watched, event);
}

void FeedbackBottomSheet::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const ThemePtr theme = AppTheme::resolve(this);
    QColor scrim = theme->color(ColorRole::scrim);
    scrim.setAlphaF(0.32);
    p.fillRect(rect(), scrim);
    // The panel: the surface with rounded top corners.
    p.setRenderHint(QPainter::Antialiasing);
    // The box reaches 16 pixels below the panel, as far as the corner radius, so the rounded
    // bottom corners fall outside the window and only the top ones show. The panel does not fill
    // its own background, which lets this painting show through.
    const QRectF box = QRectF(_panel->geometry()).adjusted(0, 0, 0, 16);
    p.setPen(Qt::NoPen);
    p.setBrush(theme->color(ColorRole::surfaceContainerLow));
    p.drawRoundedRect(box, 16, 16);
    // The drag handle's look, centred on the top edge.
    QColor handle = theme->color(ColorRole::onSurfaceVariant);
    handle.setAlphaF(0.4);
    p.setBrush(handle);
    // A bar 32 wide and 4 high, from 5 to 9 pixels below the top, which fits in the 12 pixels the
    // panel leaves free above its content.
    p.drawRoundedRect(QRectF(box.center().x() - 16, box.top() + 5, 32, 4), 2, 2);
}

// A press outside the panel asks to dismiss, while one inside that no control took does nothing.
// Either way it is accepted and goes no further.
void FeedbackBottomSheet::mousePressEvent(QMouseEvent *event) {
    if (!_panel->geometry().contains(event->position().toPoint()) && _dismiss) _dismiss();
    event->accept();
}

void FeedbackBottomSheet::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        if (_dismiss) _dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Walks the focus chain from the current widget until a usable control turns up. Controls that are
// hidden, disabled or not reachable by Tab are passed over, such as Cancel and Send during a send.
bool FeedbackBottomSheet::focusNextPrevChild(bool next) {
    // Tab and Shift+Tab go round the sheet's own controls, never to the window behind it.
    QWidget *start = QApplication::focusWidget();
    // With the focus outside the sheet the walk starts at the panel, so Tab brings the user back
    // in.
    if (!start || !isAncestorOf(start)) start = _panel;
    QWidget *w = start;
    do {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (w != this && isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (w && w != start);
    // A full round found no other control. True is still returned, so that the search is not
    // handed on to the window behind.
    return true;
}

// Shows the sheet in the form that suits the window and waits until it is closed. The result is
// empty if nothing was sent. The objects are held in QPointers because the window can be destroyed
// during the wait.
QCoro::Task<std::optional<FeedbackSendResult>> showFeedbackSheet(ProviderContainer &container, QWidget *context,
                                                                 FeedbackSheetRequest request) {
    const QPointer<QWidget> window = context ? context->window() : nullptr;
    const AppLocalizations l = AppLocalizations::of(context);
    // Read here because the request is moved into the sheet below and must not be used after that.
    const QString title = request.draft.kind == FeedbackKind::bug ? l.feedbackReportBug() : l.feedbackRequestFeature();
    // A narrow window gets the sheet from its bottom; the report is still the desktop app's.
    if (window && window->width() < 600) {
        // The overlay wants its dismiss callback before the sheet exists, and the sheet wants the
        // overlay's panel as its parent. The shared slot breaks this circle: it is empty at first
        // and filled once the sheet is made.
        auto held = std::make_shared<QPointer<FeedbackSheet>>();
        QPointer<FeedbackBottomSheet> overlay = new FeedbackBottomSheet(window, [held] {
            if (*held) (*held)->cancel();
        });
        overlay->setAccessibleName(title);
        QPointer<FeedbackSheet> sheet = new FeedbackSheet(container, std::move(request), true, overlay->panel());
        *held = sheet;
        overlay->setContent(sheet);
        overlay->open();
        traceFeedbackKeys(overlay, QStringLiteral("sheet"));
        co_await qCoro(sheet.data(), &FeedbackSheet::finished);
        std::optional<FeedbackSendResult> result = sheet ? sheet->result() : std::nullopt;
        if (overlay) {
            // Read before the overlay is hidden, as hiding moves the focus and the overlay is then
            // due for deletion.
            QPointer<QWidget> back = overlay->focusBefore();
            overlay->hide();
            overlay->deleteLater();
            // The channel under it takes the keys where its typing goes, else the opener.
            if (QWidget *target = window ? focusAfterClose({window.data()}, back) : back.data())
                target->setFocus(Qt::OtherFocusReason);
        }
        co_return result;
    }
    QPointer<QDialog> dialog = new QDialog(window);
    dialog->setObjectName(QStringLiteral("feedback-dialog"));
    dialog->setWindowTitle(windowTitleText(title));
    if (context) AppTheme::applyTo(dialog, AppTheme::resolve(context));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *sheet = new FeedbackSheet(container, std::move(request), false, dialog);
    layout->addWidget(sheet);
    // Shared between this coroutine and the handler, so the value outlives the dialog and its
    // sheet. If the dialog is closed by Escape or its title bar, finished() is not emitted and the
    // value stays empty.
    auto result = std::make_shared<std::optional<FeedbackSendResult>>();
    QObject::connect(sheet, &FeedbackSheet::finished, dialog, [dialog, sheet, result] {
        *result = sheet->result();
        if (dialog) dialog->done(*result ? QDialog::Accepted : QDialog::Rejected);
    });
    dialog->setMaximumSize(560, 760);
    // Leaves 48 pixels of the window's height free: a window 700 high gives 652, and from 808
    // upwards the limit of 760 applies.
    dialog->resize(560, std::min(760, window ? window->height() - 48 : 760));
    // Noted before open(), which moves the focus into the dialog.
    QPointer<QWidget> opener = QApplication::focusWidget();
    QPointer<QWidget> owner = window;
    // Unlike exec(), open() returns at once and runs no event loop of its own; the waiting is done
    // by the coroutine below.
    dialog->open();
    // Deleted here, not on close: the wait would lose its wake-up to a dialog already gone.
    co_await dialogClosed(dialog.data());
    if (dialog) dialog->deleteLater();
    // As the sheet from the bottom: the channel's typing control, else the opener.
    if (owner)
        if (QWidget *target = focusAfterClose({owner.data()}, opener.data())) target->setFocus(Qt::OtherFocusReason);
    co_return *result;
}

}  // namespace vantery::feedback
