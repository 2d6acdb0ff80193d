/*
 * Declares the constants that pair each work-related server row with its local table, for the code
 * that maps incoming rows. Their contents are in work_mappers.cpp, so changing a field there does
 * not require a change here, while a new mapping needs both.
 */
#pragma once

// Server rows of projects, their configuration and work onto their local tables.

#include "vantery/core/local_db/mappers/server_row_mapping.h"

namespace vantery::local_db {

// A const at namespace scope is private to its source file unless declared extern first, so
// work_mappers.cpp has to include this header for its definitions to be visible to others.
extern const ServerRowMapping projectFromServer;
extern const ServerRowMapping projectKeyFromServer;
extern const ServerRowMapping projectAdminFromServer;
extern const ServerRowMapping workItemTypeFromServer;
extern const ServerRowMapping projectTypeFromServer;
extern const ServerRowMapping workflowFromServer;
extern const ServerRowMapping workflowStatusFromServer;
extern const ServerRowMapping workflowTransitionFromServer;
extern const ServerRowMapping boardColumnFromServer;
extern const ServerRowMapping customFieldDefFromServer;
extern const ServerRowMapping labelFromServer;
extern const ServerRowMapping workItemFromServer;
extern const ServerRowMapping workItemLinkFromServer;
extern const ServerRowMapping workItemWatcherFromServer;
extern const ServerRowMapping workItemPageFromServer;
extern const ServerRowMapping workItemAliasFromServer;
extern const ServerRowMapping feedbackItemFromServer;
extern const ServerRowMapping sprintFromServer;
extern const ServerRowMapping releaseFromServer;
extern const ServerRowMapping initiativeFromServer;
extern const ServerRowMapping savedFilterFromServer;
extern const ServerRowMapping workInboxFromServer;
extern const ServerRowMapping projectUserSettingFromServer;
extern const ServerRowMapping orgFeatureFromServer;

}  // namespace vantery::local_db
