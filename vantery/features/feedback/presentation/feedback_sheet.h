#pragma once

// The form of one bug report or feature request ("feedback-sheet"): title, description, steps
// for a bug, severity, up to five attachments uploaded into the feedback channel while it is
// open, the device line and the notice. It keeps its draft after every change and closes its
// dialog with the send's result, or with none when cancelled or when the organisation changes.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/focus_order.h"
#include "vantery/features/feedback/application/feedback_state.h"
#include "vantery/features/files/domain/file_intake.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace vantery::files {
class UploadFlow;
class FilePasteTarget;
}  // namespace vantery::files

namespace vantery::feedback {

struct FeedbackSheetRequest {
    QString orgId;
    FeedbackDraft draft;
    QString channelId;
    QString channelName;
    QList<FeedbackAttachment> attachments;
    std::optional<qint64> pendingEntryId;
};

class FeedbackSheet : public QWidget {
    Q_OBJECT
public:
    FeedbackSheet(ProviderContainer &container, FeedbackSheetRequest request, bool asBottomSheet,
                  QWidget *parent = nullptr);
    ~FeedbackSheet() override;

    const FeedbackDraft &draft() const { return _draft; }
    const QList<FeedbackAttachment> &attachments() const { return _attachments; }
    std::optional<FeedbackSendResult> result() const { return _result; }
    bool acceptsFiles() const;
    // Adds one file after the limits and starts its upload.
    QCoro::Task<void> addFile(files::PickedFile file);
    QCoro::Task<void> addOffered(QList<files::OfferedFileRef> offered);
    void send();
    // Closes with no result, as Cancel does; nothing while a send runs.
    void cancel();

Q_SIGNALS:
    // The sheet is done: sent or queued (result set), cancelled, or closed for another organisation.
    void finished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void changed();
    void keep();
    void refresh();
    void rebuildAttachments();
    void remove(int key);
    void retry(int key);
    void onUpload(int key, const files::UploadState &state);
    QCoro::Task<void> runSend(FeedbackDraft copy);
    QCoro::Task<void> pickFile();
    QCoro::Task<void> pickPhotos();
    std::optional<QString> fieldError(std::optional<FeedbackFieldProblem> problem, const QString &emptyText, int limit,
                                      bool left) const;

    ProviderContainer &_container;
    FeedbackSheetRequest _request;
    FeedbackDraft _draft;
    QList<FeedbackAttachment> _attachments;
    int _nextKey = 0;
    std::map<int, std::shared_ptr<files::UploadFlow>> _uploads;
    bool _titleLeft = false, _descriptionLeft = false, _triedSend = false, _sending = false, _closing = false;
    std::optional<FeedbackException> _error;
    std::optional<QString> _attachmentsError;
    std::optional<FeedbackSendResult> _result;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    std::vector<ProviderSubscription> _subs;

    QLineEdit *_title = nullptr;
    QPlainTextEdit *_description = nullptr;
    files::FilePasteTarget *_paste = nullptr;
    QPlainTextEdit *_steps = nullptr;
    QLabel *_titleError = nullptr, *_titleCount = nullptr;
    QLabel *_descriptionError = nullptr, *_descriptionCount = nullptr;
    QLabel *_stepsError = nullptr, *_stepsCount = nullptr;
    QLabel *_severityError = nullptr;
    QButtonGroup *_severity = nullptr;
    QLabel *_attachmentsCount = nullptr;
    QVBoxLayout *_attachmentRows = nullptr;
    QPushButton *_photos = nullptr, *_files = nullptr;
    QLabel *_attachOffline = nullptr;
    QLabel *_errorBox = nullptr;
    QLabel *_attachmentsErrorBox = nullptr;
    QPushButton *_cancel = nullptr, *_send = nullptr;
};

// A sheet over the bottom of a narrow window ("feedback-bottom-sheet"): a scrim over the whole
// window and the content resting on its bottom edge at its width, sliding up as it opens. A press
// on the scrim or Escape asks `dismiss`; Tab stays inside.
class FeedbackBottomSheet final : public QWidget {
public:
    FeedbackBottomSheet(QWidget *window, std::function<void()> dismiss);
    // The panel the content goes in (its layout holds one widget).
    QWidget *panel() const { return _panel; }
    void setContent(QWidget *content);
    void open();
    // What had the focus before the sheet opened; it gets it back when the sheet closes.
    QWidget *focusBefore() const { return _focusBefore.control(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QRect panelGeometry() const;
    QWidget *_panel;
    QWidget *_content = nullptr;
    std::function<void()> _dismiss;
    FocusReturn _focusBefore;
};

// Shows the sheet as a dialog ("feedback-dialog", at most 560 x 760), or as a bottom sheet over
// a window narrower than 600; the result of the send, none without one.
QCoro::Task<std::optional<FeedbackSendResult>> showFeedbackSheet(ProviderContainer &container, QWidget *context,
                                                                 FeedbackSheetRequest request);

}  // namespace vantery::feedback
