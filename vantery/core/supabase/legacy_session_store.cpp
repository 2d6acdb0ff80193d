/*
 * Passes reads and removals of the old session copy straight to the preferences store under the
 * caller's key.
 */
#include "vantery/core/supabase/legacy_session_store.h"

#include "vantery/core/prefs/prefs_store.h"

namespace vantery {

QCoro::Task<std::optional<QString>> SharedPreferencesSessionStore::read(QString key) { co_return _prefs->getString(key); }

QCoro::Task<void> SharedPreferencesSessionStore::remove(QString key) { co_await _prefs->remove(key); }

}  // namespace vantery
