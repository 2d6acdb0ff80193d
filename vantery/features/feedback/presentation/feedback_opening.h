#pragma once

// Where a report starts: openFeedbackSheet (the kept draft or a new one, refused with a toast
// where feedback can't be sent), the reopening of a queued report, the settings entry "Send
// feedback" with its chooser between a bug and a feature request, and the strip of the
// feedback conversation with its unsent reports.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QFrame>
#include <optional>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/feedback/application/feedback_state.h"
#include "vantery/features/feedback/presentation/feedback_sheet.h"

class QLabel;
class QVBoxLayout;

namespace vantery::feedback {

// Runs a detached feedback step; a failure is logged rather than lost.
void runFeedbackStep(QCoro::Task<void> step);

QCoro::Task<void> openFeedbackSheet(ProviderContainer &container, QWidget *context, FeedbackKind kind,
                                    FeedbackSource source, std::optional<QString> sourceMessageId = std::nullopt);
// Shows the sheet and toasts its result (sent naming the channel, or queued).
QCoro::Task<void> showFeedbackRequest(ProviderContainer &container, QWidget *context, FeedbackSheetRequest request);
// Edits a report still in the outbox; the send replaces its entry.
QCoro::Task<void> openPendingFeedback(ProviderContainer &container, QWidget *context, PendingFeedback pending);
// "Send feedback": the chooser ("feedback-choose-kind"), then the sheet from settings.
QCoro::Task<void> sendFeedbackFromSettings(ProviderContainer &container, QWidget *context);

// The About page's entry ("settings-about-send-feedback"); hidden for guests and where
// feedback can't be used.
class SendFeedbackTile : public QFrame {
    Q_OBJECT
public:
    explicit SendFeedbackTile(ProviderContainer &container, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void refresh();
    ProviderContainer &_container;
    QLabel *_subtitle;
    std::vector<ProviderSubscription> _subs;
    ProviderSubscription _name;
    QString _channelId;
};

// The band over the feedback conversation ("feedback-strip"): the report buttons, the count of
// reports waiting to be sent and one row per refused report with edit and discard.
class FeedbackStrip : public QFrame {
    Q_OBJECT
public:
    FeedbackStrip(ProviderContainer &container, QString conversationId, QWidget *parent = nullptr);

protected:
    void resizeEvent(QResizeEvent *event) override;
    // The divider along the bottom edge.
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    void elideName();
    void press(FeedbackKind kind);
    ProviderContainer &_container;
    QString _conversationId;
    QVBoxLayout *_column;
    std::vector<ProviderSubscription> _subs;
    bool _compact = false;
    QPointer<QLabel> _name;
};

}  // namespace vantery::feedback
