#include "app/shell/StartupProofWriter.h"

#include <unistd.h>

#include "app/shell/AppDelegate.h"
#include "platform/session/AppDirectoryBundle.h"
#include "platform/session/InstanceLock.h"
#include "platform/session/StartupProof.h"

namespace vlx {

StartupProofWriter::StartupProofWriter(AppDelegate& delegate) {
    // Only the first instance finishes starting; the lock is found as the delegate found it.
    connect(&delegate, &AppDelegate::startupFinished, this, [] {
        const platform::StartupProof proof(platform::StartupProof::pathBesideLock(
            platform::InstanceLock::pathFor(*platform::AppDirectoryBundle::main())));
        (void)proof.record(::getpid());
    });
}

}  // namespace vlx
