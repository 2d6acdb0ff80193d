#pragma once

// A text another person or an app wrote, shown as a widget in the chat's own markdown dialect
// (emphasis, links, mentions, emoji, code; never HTML, never a picture of the viewer's disk):
// the same layout the timeline paints a message body with. Used where a widget tree shows
// such a text (card text elements, option descriptions).

#include <QtWidgets/QWidget>
#include <memory>
#include <optional>

#include "vantery/core/theme/theme.h"
#include "vantery/features/messages/presentation/body/message_body_layout.h"

namespace vantery {

class BodyTextView final : public QWidget {
    Q_OBJECT
public:
    // `muted`: the on-surface-variant colour (context lines) instead of on-surface.
    explicit BodyTextView(QString markdown, bool muted = false, MessageListContext context = {},
                          QWidget *parent = nullptr);
    ~BodyTextView() override;

    const QString &markdown() const { return _markdown; }
    // What is drawn, as plain text (also the accessible name).
    QString shownText() const;
    const MessageBodyLayout &layoutForTests() const { return body(); }
    // What a click in the text can do (its links, the spoilers still hidden), in reading order,
    // and doing one.
    QList<BodyAction> pressableActions() const;
    void run(const BodyAction &action);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    MessageBodyLayout &body() const;
    void rebuild();

    QString _markdown;
    bool _muted = false;
    MessageListContext _context;
    mutable std::unique_ptr<MessageBodyLayout> _body;
    mutable int _laidOutWidth = -1;
};

}  // namespace vantery
