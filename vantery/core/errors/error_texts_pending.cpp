// Until the text table library builds, an error's text is its key name.
#include "vantery/core/errors/app_exception.h"

namespace vantery {

namespace {
const char noTable = 0;
}

QString errorKeyText(const AppLocalizations &, ErrorTextKey key) { return errorTextKeyName(key); }

const AppLocalizations &englishL10n() { return *reinterpret_cast<const AppLocalizations *>(&noTable); }

}  // namespace vantery
