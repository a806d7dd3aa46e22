/*
 * Each read sets the next size: a full read makes it sixteen times larger, up to 65536; two reads
 * in a row of at most half halve it, down to 64.
 */
#include "proxy/AdaptiveReadSize.h"

#include <algorithm>

namespace vlx {

void AdaptiveReadSize::record(size_t bytesRead) {
    if (bytesRead >= next()) {
        shift_ = std::min(shift_ + 4, maxShift);
        shrinkNext_ = false;
    } else if (shift_ > minShift && bytesRead <= (next() >> 1)) {
        if (shrinkNext_) {
            --shift_;
            shrinkNext_ = false;
        } else {
            shrinkNext_ = true;
        }
    } else {
        shrinkNext_ = false;
    }
}

}  // namespace vlx
