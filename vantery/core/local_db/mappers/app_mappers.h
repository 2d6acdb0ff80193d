#pragma once

// Server rows of apps, feedback set-ups, card answers and custom emoji onto their local tables.

#include "vantery/core/local_db/mappers/server_row_mapping.h"

namespace vantery::local_db {

extern const ServerRowMapping appFromServer;
extern const ServerRowMapping appInstallationFromServer;
extern const ServerRowMapping appChannelMemberFromServer;
extern const ServerRowMapping appReactionFromServer;
extern const ServerRowMapping feedbackOrgFromServer;
extern const ServerRowMapping cardResponseFromServer;
extern const ServerRowMapping customEmojiFromServer;

}  // namespace vantery::local_db
