#pragma once

#include <gtest/gtest.h>

#include "support/OriginHttpServer.h"
#include "support/TempEnv.h"
#include "support/TestCertificateAuthority.h"
#include "support/TinyproxyProcess.h"
#include "support/TlsTestServer.h"

namespace vlx::test {

// A real tinyproxy with BasicAuth ("user", "pass") as the remote proxy, with an origin and
// an HTTPS site (its certificate from a test CA) behind it.
class TinyproxyRemote : public ::testing::Test {
protected:
    TempEnv env;
    TinyproxyProcess tinyproxy{"user", "pass"};
    OriginHttpServer origin;
    TestCertificateAuthority ca;
    TlsTestServer site{ca.issue("localhost")};
};

}  // namespace vlx::test
