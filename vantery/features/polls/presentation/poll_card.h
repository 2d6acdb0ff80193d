#pragma once

// A poll card as the timeline paints it inside a message row: a model read from the message, a
// layout cached per width, painting and hit-testing. No widget per message; the host places the
// footer's close button (a pooled real widget) in footerActionRect().

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QRect>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtGui/QFont>
#include <optional>

#include "vantery/core/theme/theme.h"

class QPainter;

namespace vantery {
struct Message;
class AppLocalizations;
class AppFormats;
}

namespace vantery::polls {

// The member's own answer of one poll as the device holds it.
struct MyPollAnswer {
    QSet<QString> options;
    bool pending = false;  // not on the backend yet
};

struct PollCardOption {
    QString id;
    QString label;
    qint64 count = 0;
};

struct PollCardModel {
    QString messageId;
    QString question;
    QList<PollCardOption> options;
    bool multiple = false;
    bool anonymous = false;
    bool closed = false;
    bool resultsShown = false;  // counts and bars are drawn
    bool resultsOnClose = false;
    qint64 respondents = 0;
    std::optional<QDateTime> closesAt;
    std::optional<MyPollAnswer> mine;
    QSet<QString> picked;  // options ticked on a multiple-choice poll, not sent yet

    // None unless the message carries a member's supported poll card.
    static std::optional<PollCardModel> from(const Message &message, std::optional<MyPollAnswer> mine,
                                             const QDateTime &now);
    bool operator==(const PollCardModel &) const = default;
};

// The answer object to send for `optionIds` (a text for one choice, a list for several).
QJsonObject pollAnswer(const PollCardModel &model, const QList<QString> &optionIds);
// The own answer of a stored answer object ({"inputs": {"choice": ...}}).
MyPollAnswer myPollAnswerOf(const QJsonObject &answer, bool pending);

struct PollCardHit {
    enum class Kind { none, option, submit } kind = Kind::none;
    QString optionId;
};

class PollCardLayout {
public:
    static constexpr int kPadding = 12;

    // The layout of `model` at `width`; `font` is the timeline's body font.
    static PollCardLayout build(const PollCardModel &model, int width, const QFont &font, const AppLocalizations &t,
                                const AppFormats &formats);

    QSize size() const { return _size; }
    int width() const { return _size.width(); }
    QRect optionRect(int index) const { return _options.value(index); }
    QRect submitRect() const { return _submit; }
    // Where the host puts the footer's action widgets (right side of the footer line).
    QRect footerActionRect() const { return _footerAction; }

    PollCardHit hitTest(const QPoint &at, const PollCardModel &model) const;
    void paint(QPainter &painter, const QPoint &origin, const PollCardModel &model, const Theme &theme,
               std::optional<int> hoveredOption = std::nullopt) const;

private:
    QSize _size;
    QFont _font;
    QFont _small;
    QFont _title;
    QRect _titleRect;
    QString _titleText;
    QString _kindText;
    QRect _kindRect;
    QList<QRect> _options;
    QStringList _optionTexts;
    QStringList _countTexts;
    QRect _submit;
    QString _submitText;
    QRect _footer;
    QString _footerText;
    QRect _footerAction;
};

}  // namespace vantery::polls
