#pragma once

namespace vantery {

class ProviderContainer;

// Keeps the current organisation's cached files (and with them its background prefetch while
// online) and the download service for the app's life; both follow the organisation.
void startFileCache(ProviderContainer &container);

}  // namespace vantery
