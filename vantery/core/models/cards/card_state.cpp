/*
 * Checks a card's state JSON and turns it into a CardState. validateCardState and
 * CardState::fromJson both rely on firstStateError, so a state is parsed exactly when it validates
 * without an error. The conversions in fromJson lean on that check having run first. The original
 * object is kept beside the parsed fields and decides equality, while isCardClosed combines the
 * parsed state with the card's answer settings.
 */
#include "vantery/core/models/cards/card_state.h"

#include <QtCore/QRegularExpression>
#include <cmath>

#include "vantery/core/models/cards/card_json.h"
#include "vantery/core/models/cards/card_responses.h"
#include "vantery/core/models/json/json_bounds.h"

namespace vantery {

namespace {

// Below 2^53 (about 9e15), so a double holds whole numbers up to this bound exactly and wholePart
// loses nothing.
constexpr double maxTally = 1e15;
constexpr qsizetype maxStateBytes = 4096;
constexpr qsizetype maxCountKeys = 25;
constexpr qsizetype maxOptionCounts = 10;

// A user id as the server writes it: a lower-case UUID.
bool isUserId(const QString &text) {
    // Built once, on the first call. The anchored pattern must match the whole text, so a UUID
    // with anything before or after it is refused, as are upper-case digits.
    static const QRegularExpression expression = [] {
        QRegularExpression uuid(QRegularExpression::anchoredPattern(
            QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
        uuid.optimize();
        return uuid;
    }();
    return expression.match(text).hasMatch();
}

// An explicit null counts as absent.
bool hasValue(const QJsonObject &object, QLatin1String key) {
    const QJsonValue value = object.value(key);
    return !value.isUndefined() && !value.isNull();
}

// Converting a double outside the range of qint64 is undefined in C++, so call this only on
// numbers that firstStateError has already checked against maxTally.
qint64 wholePart(const QJsonValue &value) { return qint64(std::trunc(value.toDouble())); }

CardError invalid(const QString &path, const QString &message) {
    return CardError{path, CardErrorKind::invalid, message};
}

// Returns at the first problem, so the order of the checks decides which error is reported; an
// unknown field wins over a bad value in a known one.
std::optional<CardError> firstStateError(const QJsonValue &json) {
    if (!json.isObject()) {
        return invalid(QString(), QStringLiteral("a card state is an object"));
    }
    const QJsonObject state = json.toObject();
    static const QStringList keys{QStringLiteral("closed_at"), QStringLiteral("closed_by"), QStringLiteral("counts"),
                                  QStringLiteral("respondents")};
    for (auto it = state.constBegin(); it != state.constEnd(); ++it) {
        if (!keys.contains(it.key())) {
            return CardError{it.key(), CardErrorKind::unknownField, QStringLiteral("unknown field")};
        }
    }
    const bool closedAt = hasValue(state, QLatin1String("closed_at"));
    const bool closedBy = hasValue(state, QLatin1String("closed_by"));
    if (closedAt && !isCardTime(state.value(QLatin1String("closed_at")))) {
        return invalid(QStringLiteral("closed_at"), QStringLiteral("must be a UTC time"));
    }
    if (closedBy) {
        const QJsonValue by = state.value(QLatin1String("closed_by"));
        const QString text = by.toString();
        if (!by.isString() || !(text == QLatin1String("app") || text == QLatin1String("time") || isUserId(text))) {
            return invalid(QStringLiteral("closed_by"), QStringLiteral("must be a user id, app or time"));
        }
    }
    // Both nulls or both missing pass, as an open card. If just one is set, the error is placed on
    // closed_by, whichever of the two is absent.
    if (closedAt != closedBy) {
        return invalid(QStringLiteral("closed_by"), QStringLiteral("closed_at and closed_by come together"));
    }
    const QString wholeNumber = QStringLiteral("must be a whole number from 0");
    // contains() is used rather than hasValue, so "counts": null is an error and not the same as
    // leaving it out.
    if (state.contains(QLatin1String("counts"))) {
        const QJsonValue countsValue = state.value(QLatin1String("counts"));
        if (!countsValue.isObject()) {
            return invalid(QStringLiteral("counts"), QStringLiteral("must be an object"));
        }
        const QJsonObject counts = countsValue.toObject();
        for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
            const QString path = QStringLiteral("counts.") + it.key();
            if (!card_rules::idOk(it.key())) {
                return invalid(path, QStringLiteral("must be an id"));
            }
            // A key holds either one tally or an object of tallies per option. An error in option
            // "a" of "q1" gets the path counts.q1.a.
            if (it.value().isObject()) {
                const QJsonObject options = it.value().toObject();
                for (auto option = options.constBegin(); option != options.constEnd(); ++option) {
                    if (!card_rules::idOk(option.key()) || !card_rules::intOk(option.value(), 0, maxTally)) {
                        return invalid(path + QLatin1Char('.') + option.key(), wholeNumber);
                    }
                }
                // Checked after the loop, so a bad entry is reported ahead of there being too
                // many. The limit on keys below works the same way.
                if (options.size() > maxOptionCounts) {
                    return invalid(path, QStringLiteral("at most 10 options"));
                }
            } else if (!card_rules::intOk(it.value(), 0, maxTally)) {
                return invalid(path, wholeNumber);
            }
        }
        if (counts.size() > maxCountKeys) {
            return invalid(QStringLiteral("counts"), QStringLiteral("at most 25 keys"));
        }
    }
    if (state.contains(QLatin1String("respondents")) &&
        !card_rules::intOk(state.value(QLatin1String("respondents")), 0, maxTally)) {
        return invalid(QStringLiteral("respondents"), wholeNumber);
    }
    // The depth test comes first and short-circuits, because compactJsonBytes recurses once per
    // nesting level.
    if (!jsonWithin(json, kMaxJsonDepth) || compactJsonBytes(state) > maxStateBytes) {
        return invalid(QString(), QStringLiteral("the state is over 4096 bytes"));
    }
    return std::nullopt;
}

}  // namespace

QList<CardError> validateCardState(const QJsonValue &json) {
    // The list holds one error at most.
    const std::optional<CardError> error = firstStateError(json);
    return error ? QList<CardError>{*error} : QList<CardError>{};
}

std::optional<CardState> CardState::fromJson(const QJsonValue &value) {
    if (!value.isObject() || firstStateError(value)) {
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    CardState state;
    state.json = object;
    const QJsonValue closedAt = object.value(QLatin1String("closed_at"));
    // A null passes validation, so it can arrive here and leaves closedAt empty; closed_by below
    // is handled alike.
    if (closedAt.isString()) {
        state.closedAt = parseCardTime(closedAt.toString());
    }
    const QJsonValue closedBy = object.value(QLatin1String("closed_by"));
    if (closedBy.isString()) {
        state.closedBy = closedBy.toString();
    }
    // Missing counts give an empty object, and the loop does nothing.
    const QJsonObject counts = object.value(QLatin1String("counts")).toObject();
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        // A key goes into one of the two maps by its value: {"q1": 3, "q2": {"a": 2, "b": 1}} puts
        // q1 = 3 into counts and q2 with a = 2 and b = 1 into optionCounts.
        if (it.value().isDouble()) {
            state.counts.insert(it.key(), wholePart(it.value()));
        } else if (it.value().isObject()) {
            QMap<QString, qint64> options;
            const QJsonObject inner = it.value().toObject();
            for (auto option = inner.constBegin(); option != inner.constEnd(); ++option) {
                options.insert(option.key(), wholePart(option.value()));
            }
            state.optionCounts.insert(it.key(), options);
        }
    }
    const QJsonValue respondents = object.value(QLatin1String("respondents"));
    // Missing respondents read as 0, although the two forms stay unequal in operator==, which sees
    // the JSON.
    state.respondents = respondents.isDouble() ? wholePart(respondents) : 0;
    return state;
}

// The other fields are not compared, since fromJson derives them from json. Changing one of them
// alone goes unnoticed here.
bool CardState::operator==(const CardState &other) const { return jsonEquals(json, other.json); }

bool isCardClosed(const CardResponses &responses, const std::optional<CardState> &state, const QDateTime &now) {
    // The closing time itself already counts as closed: with closesAt at 12:00:00, now at 12:00:00
    // gives true and a moment earlier false. A closedAt in the state closes the card whatever the
    // time, and without a state the time alone decides.
    return (state && state->closedAt) || (responses.closesAt && !(now < *responses.closesAt));
}

}  // namespace vantery
