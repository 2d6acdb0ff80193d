#pragma once

// A text box that sends on Enter (Shift+Enter starts a new line), edits a message when asked
// to, and for a thread can send the reply to the channel too. Key "composer".

#include <QtWidgets/QWidget>
#include <functional>
#include <optional>

#include "vantery/core/models/chat/message.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QToolButton;

namespace vantery {

class PlainComposer final : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(QString text, std::optional<QString> replyToId)> send;
        std::function<void(QString messageId, QString text)> edit;
        std::function<void(QString text)> textChanged;
        std::function<void()> stopped;
        std::function<void()> focused;
        std::function<void(std::function<void(QString)>)> pickEmoji;
    };
    PlainComposer(Callbacks callbacks, QString hint, std::optional<QString> alsoToChannelName, QWidget *parent = nullptr);

    void focus();
    bool acceptsFiles() const { return false; }
    void startReply(const Message &message);
    void startEdit(const Message &message);
    void typeFromTimeline(const QString &text);
    bool alsoToChannel() const;
    QString text() const;
    void setText(const QString &text);
    // Sends as Enter does.
    void submit();
    QPlainTextEdit *editor() const { return _editor; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void clearMode();
    Callbacks _c;
    QPlainTextEdit *_editor;
    QLabel *_mode;
    QCheckBox *_also = nullptr;
    QToolButton *_emoji;
    std::optional<QString> _replyTo;
    std::optional<QString> _editing;
};

}  // namespace vantery
