/*
 * Makes exceptions carrying an Error of the "Updater" domain.
 */
#include "update/UpdaterError.h"

namespace vlx {

VlxException UpdaterError::exception(int code, const std::string& description) {
    return VlxException(Error("Updater", code, description));
}

}  // namespace vlx
