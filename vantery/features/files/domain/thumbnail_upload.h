#pragma once

// The record lives with the shared models: core services (video facts) use it too.
#include "vantery/core/models/files/thumbnail_upload.h"
