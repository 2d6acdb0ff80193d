/*
 * Turns failures of work operations into one error type and that into text for the user.
 * WorkError::parse reads a code and an optional detail from a message, WorkError::from finds such
 * an error in a thrown exception, and WorkException::map wraps it with the original as cause.
 * workErrorText then words it in the language of the given localizations. All of them rest on one
 * table whose rows are found by the integer value of the code.
 */
#include "vantery/core/models/work/work_error.h"

#include <array>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

namespace {

using Text = QString (AppLocalizations::*)() const;

// One row of the code table. `text` points to a member function, so a row holds no wording; the
// AppLocalizations object it is called on decides the language.
struct CodeInfo {
    const char *name;
    const char *wire;
    Text text;  // null for the codes worded from their detail
};

// Rows must follow the order of WorkErrorCode, because codes are cast to indexes and indexes back
// to codes. A new code needs its row at the same position and a higher kWorkErrorCodeCount. A row
// with a null text also needs its own case in workErrorText, whose default branch calls the
// pointer.
const std::array<CodeInfo, kWorkErrorCodeCount> &codes() {
    static const std::array<CodeInfo, kWorkErrorCodeCount> table{{
        {"featureOff", "work_feature_off", &AppLocalizations::workErrorFeatureOff},
        {"notChannel", "work_not_channel", &AppLocalizations::workErrorNotChannel},
        {"projectExists", "work_project_exists", &AppLocalizations::workErrorProjectExists},
        {"keyInvalid", "work_key_invalid", &AppLocalizations::workErrorKeyInvalid},
        {"keyTaken", "work_key_taken", &AppLocalizations::workErrorKeyTaken},
        {"archived", "work_archived", &AppLocalizations::workErrorArchived},
        {"transitionNotAllowed", "work_transition_not_allowed", &AppLocalizations::workErrorTransitionNotAllowed},
        {"transitionRequires", "work_transition_requires", nullptr},
        {"adminsOnly", "work_admins_only", &AppLocalizations::workErrorAdminsOnly},
        {"guestField", "work_guest_field", &AppLocalizations::workErrorGuestField},
        {"memberNotInChannel", "work_member_not_in_channel", &AppLocalizations::workErrorMemberNotInChannel},
        {"levelInvalid", "work_level_invalid", &AppLocalizations::workErrorLevelInvalid},
        {"parentOtherProject", "work_parent_other_project", &AppLocalizations::workErrorParentOtherProject},
        {"typeNotInProject", "work_type_not_in_project", &AppLocalizations::workErrorTypeNotInProject},
        {"customInvalid", "work_custom_invalid", &AppLocalizations::workErrorCustomInvalid},
        {"estimateInvalid", "work_estimate_invalid", &AppLocalizations::workErrorEstimateInvalid},
        {"sprintCompleted", "work_sprint_completed", &AppLocalizations::workErrorSprintCompleted},
        {"sprintActiveExists", "work_sprint_active_exists", &AppLocalizations::workErrorSprintActiveExists},
        {"releaseNameTaken", "work_release_name_taken", &AppLocalizations::workErrorReleaseNameTaken},
        {"releaseArchived", "work_release_archived", &AppLocalizations::workErrorReleaseArchived},
        {"releaseDatesOrder", "work_release_dates_order", &AppLocalizations::workErrorReleaseDatesOrder},
        {"limitReached", "work_limit_reached", nullptr},
        {"descriptionConflict", "work_description_conflict", &AppLocalizations::workErrorDescriptionConflict},
        {"importInvalid", "work_import_invalid", &AppLocalizations::workErrorImportInvalid},
        {"workflowInvalid", "work_workflow_invalid", nullptr},
        {"itemNotFound", "work_item_not_found", &AppLocalizations::workErrorItemNotFound},
        {"rankInvalid", "work_rank_invalid", &AppLocalizations::workErrorRankInvalid},
        {"bulkInvalid", "work_bulk_invalid", &AppLocalizations::workErrorBulkInvalid},
        {"needsConnection", "work_needs_connection", &AppLocalizations::workErrorNeedsConnection},
        {"agentAssignee", "work_agent_assignee", &AppLocalizations::workAgentAssignNotAllowed},
        {"needsInvalid", "work_needs_invalid", &AppLocalizations::workErrorNeedsInvalid},
    }};
    return table;
}

// Older names the backend may still send; never written.
std::optional<WorkErrorCode> legacyCode(const QString &text) {
    // The result is the current code, so "release_archived" is written back as
    // "work_release_archived".
    if (text == QLatin1String("release_name_taken")) {
        return WorkErrorCode::releaseNameTaken;
    }
    if (text == QLatin1String("release_archived")) {
        return WorkErrorCode::releaseArchived;
    }
    if (text == QLatin1String("release_dates_order")) {
        return WorkErrorCode::releaseDatesOrder;
    }
    if (text == QLatin1String("invalid_capabilities")) {
        return WorkErrorCode::needsInvalid;
    }
    return std::nullopt;
}

// A hint that is not a string becomes empty, which matches neither of the hints compared below.
QString hintText(const QJsonValue &hint) { return hint.isString() ? hint.toString() : QString(); }

// The refusal of an agent assignee: message "not_allowed" with one of two hints.
bool isAgentAssigneeRefusal(const PostgrestException &e) {
    // The message alone does not decide: "not_allowed" with some other hint is no work error.
    const QString hint = hintText(e.hint);
    return e.message.trimmed() == QLatin1String("not_allowed") &&
           (hint == QLatin1String("agent_assignee") || hint == QLatin1String("agent_self_assign"));
}

}  // namespace

QString wireName(WorkErrorCode code) { return QString::fromLatin1(codes()[static_cast<int>(code)].wire); }

std::optional<WorkErrorCode> workErrorCodeByWire(const QString &text) {
    for (int i = 0; i < kWorkErrorCodeCount; ++i) {
        if (text == QLatin1String(codes()[i].wire)) {
            return static_cast<WorkErrorCode>(i);
        }
    }
    return std::nullopt;
}

QString toString(WorkErrorCode code) {
    return QStringLiteral("WorkErrorCode.") + QString::fromLatin1(codes()[static_cast<int>(code)].name);
}

// An empty detail is stored as absent. "work_limit_reached:" thus equals the bare code, and wire()
// adds no colon without a detail behind it.
WorkError::WorkError(WorkErrorCode code, std::optional<QString> detail) : _code(code) {
    if (detail && !detail->isEmpty()) {
        _detail = std::move(detail);
    }
}

QString WorkError::wire() const { return _detail ? wireName(_code) + QLatin1Char(':') + *_detail : wireName(_code); }

QStringList WorkError::requiredFields() const {
    QStringList out;
    // Only this code's detail is a list of fields; for others a comma would be plain text.
    if (_code != WorkErrorCode::transitionRequires || !_detail) {
        return out;
    }
    // " assignee, ,cf:X" gives "assignee" and "cf:X": pieces are trimmed and blank ones dropped.
    for (const QString &piece : _detail->split(QLatin1Char(','))) {
        const QString name = piece.trimmed();
        if (!name.isEmpty()) {
            out.push_back(name);
        }
    }
    return out;
}

std::optional<WorkError> WorkError::parse(const std::optional<QString> &text) {
    if (!text) {
        return std::nullopt;
    }
    const QString trimmed = text->trimmed();
    // Only the first colon separates, so "work_archived:extra:colons" has the detail
    // "extra:colons". The code part is not trimmed again, so "work_archived :x" matches nothing.
    const qsizetype colon = trimmed.indexOf(QLatin1Char(':'));
    const QString codePart = colon < 0 ? trimmed : trimmed.left(colon);
    auto code = workErrorCodeByWire(codePart);
    if (!code) {
        code = legacyCode(codePart);
    }
    if (!code) {
        return std::nullopt;
    }
    std::optional<QString> detail;
    if (colon >= 0) {
        detail = trimmed.mid(colon + 1).trimmed();
    }
    return WorkError(*code, detail);
}

std::optional<WorkError> WorkError::from(const std::exception_ptr &error) {
    // Rethrowing a null exception_ptr is undefined, so the empty case must return first.
    if (!error) {
        return std::nullopt;
    }
    try {
        // Rethrowing is the way to learn the type behind the pointer. Handlers are tried in order,
        // so WorkException has to come before its base AppException.
        std::rethrow_exception(error);
    } catch (const WorkException &e) {
        return e.error();
    } catch (const PostgrestException &e) {
        // Checked before parsing, because "not_allowed" is not a wire name and parse would find
        // nothing.
        if (isAgentAssigneeRefusal(e)) {
            return WorkError(WorkErrorCode::agentAssignee);
        }
        return parse(e.message);
    } catch (const AppException &e) {
        // The agent refusal is told by its hint, which is read from the PostgrestException kept as
        // the cause. A cause of another type is swallowed, and the search goes on with the outer
        // exception.
        if (e.cause()) {
            try {
                std::rethrow_exception(e.cause());
            } catch (const PostgrestException &cause) {
                if (isAgentAssigneeRefusal(cause)) {
                    return WorkError(WorkErrorCode::agentAssignee);
                }
            } catch (...) {
            }
        }
        // A server message is tried first. If it holds no work error, the code is read, which may
        // itself be wire text, as a WorkException passes error.wire() to its base as the code.
        if (e.isServer()) {
            if (auto found = parse(e.serverMessage())) {
                return found;
            }
        }
        return parse(e.code());
    } catch (...) {
        return std::nullopt;
    }
}

// The base is built before _error, so `error` may be moved only in the last initializer; the
// lambda and wire() still need it. The lambda keeps its own copy because the text is worded later,
// when the localizations are known. It passes no customFieldName, so custom fields are left out of
// that default text.
WorkException::WorkException(WorkError error, std::exception_ptr cause, LocalizedText text)
    : AppException(std::nullopt,
                   text ? std::move(text)
                        : LocalizedText([error](const AppLocalizations &l10n) { return workErrorText(l10n, error); }),
                   false, error.wire(), std::move(cause)),
      _error(std::move(error)) {}

// `error` must hold an exception, as it is rethrown without a null check.
std::exception_ptr WorkException::map(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const WorkException &) {
        // Handing back the same pointer keeps the dynamic type. A WorkNeedsConnection copied into
        // a new WorkException would lose it, and isNeedsConnection would then answer false.
        return error;
    } catch (const AppException &) {
        if (auto found = WorkError::from(error)) {
            return std::make_exception_ptr(WorkException(*found, error));
        }
        // An AppException without a work error is already in the form callers expect and keeps its
        // identity.
        return error;
    } catch (...) {
        // Reached by exceptions outside the AppException family, such as a raw PostgrestException.
        // Those without a work error go through the app-wide conversion below.
        if (auto found = WorkError::from(error)) {
            return std::make_exception_ptr(WorkException(*found, error));
        }
        const auto app = AppException::from(error);
        return std::make_exception_ptr(*app);
    }
}

void WorkException::rethrowMapped(const std::exception_ptr &error) { std::rethrow_exception(map(error)); }

// Carries the needsConnection code but replaces the table's text with a shorter one, and has no
// cause.
WorkNeedsConnection::WorkNeedsConnection()
    : WorkException(WorkError(WorkErrorCode::needsConnection), nullptr,
                    [](const AppLocalizations &l10n) { return l10n.localDataNeedsConnection(); }) {}

// The type decides, not the work code: a plain WorkException with needsConnection gives false. Of
// the other app errors, only the code "needs_connection" counts. The handlers must run from the
// most derived type to the base.
bool isNeedsConnection(const std::exception_ptr &error) {
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const WorkNeedsConnection &) {
        return true;
    } catch (const WorkException &) {
        return false;
    } catch (const AppException &e) {
        return e.code() == QStringLiteral("needs_connection");
    } catch (...) {
        return false;
    }
}

QString workErrorText(const AppLocalizations &l10n, const WorkError &error,
                      const std::function<std::optional<QString>(const QString &)> &customFieldName) {
    // An absent detail becomes empty text, for which the limit message has a general wording.
    const QString detail = error.detail().value_or(QString());
    switch (error.code()) {
        case WorkErrorCode::limitReached:
            return l10n.workErrorLimitReached(detail);
        case WorkErrorCode::workflowInvalid:
            return l10n.workErrorWorkflowInvalid(detail);
        case WorkErrorCode::transitionRequires: {
            QStringList names;
            for (const QString &field : error.requiredFields()) {
                std::optional<QString> name;
                if (field == QLatin1String("assignee")) {
                    name = l10n.workCommonFieldAssignee();
                } else if (field == QLatin1String("estimate")) {
                    name = l10n.workCommonFieldEstimate();
                } else if (field == QLatin1String("due_date")) {
                    name = l10n.workCommonFieldDueDate();
                } else if (field == QLatin1String("fix_release")) {
                    name = l10n.workCommonFieldFixVersion();
                } else if (field == QLatin1String("sprint")) {
                    name = l10n.workCommonFieldSprint();
                } else if (field.startsWith(QLatin1String("cf:")) && customFieldName) {
                    // mid(3) cuts off "cf:", so "cf:f1" asks for the name of "f1". The function
                    // may return none.
                    name = customFieldName(field.mid(3));
                }
                // A field without a known name is left out, so its raw identifier is not shown to
                // the user.
                if (name) {
                    names.push_back(*name);
                }
            }
            // With no field to name, the sentence would end in an empty list, so the general
            // refusal is used.
            if (names.isEmpty()) {
                return l10n.workErrorTransitionNotAllowed();
            }
            QString joined;
            const qsizetype n = names.size();
            if (n == 1) {
                joined = names.first();
            } else if (n == 2) {
                joined = l10n.formatListTwo(names[0], names[1]);
            } else {
                // Three or more names are joined from the end. For A, B, C the last two give "B
                // and C" in English, then A is put in front for "A, B and C".
                joined = l10n.formatListEnd(names[n - 2], names[n - 1]);
                for (qsizetype i = n - 3; i >= 0; --i) {
                    joined = l10n.formatListMiddle(names[i], joined);
                }
            }
            return l10n.workErrorTransitionRequires(joined);
        }
        default:
            // The codes with a null text have cases above, so the pointer called here is set.
            return (l10n.*codes()[static_cast<int>(error.code())].text)();
    }
}

}  // namespace vantery::work
