#pragma once

// Serbian Cyrillic text in Latin letters lives with the collation that sorts by it.
#include "vantery/core/search/collation.h"
