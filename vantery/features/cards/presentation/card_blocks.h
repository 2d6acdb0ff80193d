#pragma once

// The small pieces every card view is built of: the frame, the header, body elements, card
// buttons and their group, footer items and buttons, the note under an answer, and the text
// helpers (isolating app texts, escaping headings, the closing time).

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>

#include "vantery/core/models/cards/interactive_card.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/features/messages/presentation/body/message_body_layout.h"

class QLabel;
class QVBoxLayout;

namespace vantery {

class AppFormats;

// Heading markers at line starts escaped, so card texts never render as headings.
QString cardMarkdown(const QString &text);
// "Closes {time}", "Closes tomorrow {time}", or "Closes {date time}".
QString cardClosesText(const AppFormats &formats, const QDateTime &closesAt, const QDateTime &now);
// Clamped to 0..420, less 28, below 320.
bool cardNarrow(qreal width);

inline constexpr int kCardMaxWidth = 420;

enum class CardButtonLook { standard, primary, danger, selected };
QString toString(CardButtonLook look);

// An outlined card button; without an action it is disabled and shows its hint as a tooltip.
class CardButton final : public QPushButton {
    Q_OBJECT
public:
    CardButton(const QString &label, CardButtonLook look, std::function<void()> onPressed, QWidget *parent = nullptr);
    CardButtonLook look() const { return _look; }
    void setHint(const std::optional<QString> &hint);
    // The label's width in one line, +40, and 26 more for danger.
    static qreal measure(const QFont &font, const QString &label, bool danger);

private:
    CardButtonLook _look;
};

// Buttons in a wrapping row, or stacked (primary, standard, danger) in a narrow card with 3 or
// more buttons or when they do not fit one row.
QWidget *cardButtonGroup(const QList<CardButtonAction> &buttons, bool narrow, qreal width, const QFont &font,
                         const std::function<QWidget *(const CardButtonAction &, bool expand)> &build,
                         QWidget *parent);

QWidget *cardHeaderView(const CardHeader &header, const std::optional<QString> &hint, QWidget *parent);
// `context` names the members a text mentions (shown as "@" and the member's own name, never
// what the card's author wrote in the link; a mention is no link in a card).
QWidget *cardBodyElementView(const CardBodyElement &element, bool plain, bool narrow, QWidget *parent,
                             const MessageListContext &context = {});

struct CardFooterItemSpec {
    QString key;
    QString text;
    std::optional<KitGlyph> icon;
    bool strong = false;
    bool busy = false;
    bool error = false;
    std::optional<QString> tooltip;
};
QWidget *cardFooterItem(const CardFooterItemSpec &item, QWidget *parent);
QPushButton *cardFooterButton(const QString &key, const QString &label, std::optional<KitGlyph> icon,
                              std::function<void()> onPressed, QWidget *parent);
QWidget *cardNote(const QString &title, const std::optional<QString> &detail, bool rejected, const QString &onlyYou,
                  QWidget *parent);
// A wrapping row of widgets (items, then buttons).
QWidget *cardFlowRow(const QList<QWidget *> &children, QWidget *parent, int spacing = 8);

}  // namespace vantery
