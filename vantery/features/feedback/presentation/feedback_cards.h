#pragma once

// The cards the feedback app posts, painted in their message rows: the form card with the
// report buttons, the confirm card after a mention, each report with its +1, the one-line
// status notices and questions. Buttons are hit parts of the row ("feedback-button-bug-<id>").

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <map>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/features/cards/application/card_interaction.h"
#include "vantery/features/feedback/application/feedback_templates.h"
#include "vantery/features/messages/presentation/timeline/row_content.h"

class QLabel;
class QTimer;

namespace vantery {
class AppLocalizations;
struct CardState;
}

namespace vantery::feedback {

enum class FeedbackCardAction { none, bug, feature, dismiss, plusOne, goTo };

struct FeedbackCardButton {
    QString key;
    QString label;
    bool primary = false;
    bool selected = false;
    bool enabled = true;
    QString hint;
    FeedbackCardAction action = FeedbackCardAction::none;
    std::optional<QString> target;  // the message a link goes to, the source of a mention
    bool link = false;
};

struct FeedbackCardLine {
    QString key;
    QString text;
    bool heading = false;
    bool muted = false;
    // Drawn before the text in the primary colour (a notice's megaphone, a sent check).
    std::optional<KitGlyph> icon;
};

// What one card shows, worked out from its template and who looks at it.
struct FeedbackCardModel {
    QString label;
    QList<FeedbackCardLine> lines;
    QList<FeedbackCardButton> buttons;
    std::optional<QString> footer;
    std::optional<KitGlyph> footerIcon;  // the report's status
};

// The icon beside a report's status in its card's footer.
KitGlyph feedbackStatusGlyph(FeedbackPublicStatus status);

struct FeedbackCardViewer {
    std::optional<QString> userId;
    bool guest = false;
    bool offline = false;
    bool busy = false;
    bool plusOneSent = false;
    bool feedbackAvailable = true;  // no configuration, or a usable one
    std::optional<QString> helpUrl;
    QDateTime now;
};

FeedbackCardModel feedbackCardModel(const AppLocalizations &l, const FeedbackTemplate &templ, const QString &messageId,
                                    const std::optional<CardState> &state, const std::optional<QDateTime> &closesAt,
                                    const std::optional<QString> &headerTitle, const FeedbackCardViewer &viewer);
// Narrow when the clamped width less 28 is below 320.
inline bool feedbackCardNarrow(qreal width) { return std::min<qreal>(width, 420) - 28 < 320; }

class FeedbackCardRows final : public timeline::RowContentSource {
    Q_OBJECT
public:
    explicit FeedbackCardRows(ProviderContainer &container);
    ~FeedbackCardRows() override;
    std::vector<std::shared_ptr<timeline::RowContent>> contentsFor(const Message &message, qreal width,
                                                                   const timeline::RowContentEnv &env) override;
    void run(const QString &messageId, const FeedbackCardButton &button, QWidget *host);

private:
    void armClose(const QString &messageId, const QDateTime &closesAt);
    bool storedPlusOne(const QString &messageId);
    ProviderContainer &_container;
    std::vector<ProviderSubscription> _subs;
    QSet<QString> _busy;
    QSet<QString> _plusOneSent;  // a +1 this view sent, until the stored answer shows it
    // The member's stored answer of each report shown, read back through the card interaction.
    std::map<QString, std::unique_ptr<MyCardAnswerWatch>> _answers;
    QHash<QString, QTimer *> _closeTimers;
    QHash<QString, QString> _conversations;
};

// The line at the top of a report's thread ("feedback-thread-note"): whose replies reach the
// product team, or that they no longer do.
class FeedbackThreadNote : public QWidget {
    Q_OBJECT
public:
    explicit FeedbackThreadNote(ProviderContainer &container, QWidget *parent = nullptr);
    void setMessage(const std::optional<Message> &root);
    static std::optional<FeedbackSubmissionTemplate> reportOf(const Message &message);

private:
    void refresh();
    ProviderContainer &_container;
    std::optional<Message> _root;
    QWidget *_forwarded;
    QWidget *_ended;
    QLabel *_text;
    std::vector<ProviderSubscription> _subs;
};

}  // namespace vantery::feedback
