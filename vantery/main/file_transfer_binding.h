#pragma once

namespace vantery {

class ProviderContainer;

// Creates the file transfers' services for the app's life: the signed-link client every upload
// and download goes through, the file repository, the downloads, the upload progress, and the
// current organisation's file facts loader and memory (rebuilt with the organisation).
void startFileTransfers(ProviderContainer &container);

}  // namespace vantery
