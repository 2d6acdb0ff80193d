/*
 * Refuses a null or too short host struct with 2; otherwise runs startApp and returns 0 once that
 * returns.
 */
#include "vantery/core/local_db/cipher/cipher_vfs.h"
#include "vantery/main/app_main.h"
#include "vantery/main/host_info.h"

extern "C" __attribute__((visibility("default"))) int vantery_app_main(const VanteryHostInfo *host) {
    if (!host || host->structSize < int(sizeof(VanteryHostInfo))) {
        return 2;
    }
    vantery::local_db::keepCryptoThroughExit();
    vantery::startApp(*host);
    return 0;
}
