#include "vantery/core/errors/backend_exceptions.h"
