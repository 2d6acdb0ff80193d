#pragma once

#include <exception>
#include <optional>

#include "vantery/core/errors/app_exception.h"

namespace vantery {

enum class InviteFailure { invalidInvite, accountExists, weakPassword, rateLimited, notForThisAccount, other };

InviteFailure inviteFailureFromCode(const std::optional<QString> &code);
QString toString(InviteFailure failure);

// An invitation refused or failed, worded for the user; never a server error.
class InviteException : public AppException {
public:
    InviteException(InviteFailure failure, std::optional<QString> code, LocalizedText text, std::exception_ptr cause);
    InviteFailure failure() const { return _failure; }
    // "InviteException(<failure>): <English text>".
    QString toString() const;

    // `error` unchanged when it is an InviteException, else the failure its code names.
    static std::exception_ptr from(const std::exception_ptr &error);
    static LocalizedText textFor(InviteFailure failure, std::optional<QString> serverMessage);
    // The password rule a weak-password refusal names (also used by sign-up).
    static LocalizedText weakPasswordText(std::optional<QString> serverMessage);

private:
    InviteFailure _failure;
};

}  // namespace vantery
