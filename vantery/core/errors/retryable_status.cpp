/*
 * Answers by range checks on the number alone.
 */
#include "vantery/core/errors/retryable_status.h"

namespace vantery {

bool isRetryableStatus(int status) { return (status >= 500 && status <= 504) || (status >= 520 && status <= 530); }

// There is no upper bound: 505 and 599 both pass.
bool isRetryableWriteStatus(int status) {
    return isRetryableStatus(status) || status >= 500 || status == 401 || status == 408 || status == 425 ||
           status == 429;
}

}  // namespace vantery
