/*
 * Tests the two static checks on an update archive's size. listedTotal reads the uncompressed
 * total from the summary line of an unzip listing, and gives none unless the whole line is
 * present, including the compressed part, and every number in it parses. refusal returns an empty
 * string to allow an unpack, or a message when the total exceeds maxUnpackedBytes or the
 * destination's free space cannot be read.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/TempEnv.h"
#include "update/UnpackedSizeLimit.h"

namespace vlx {
namespace {

TEST(UnpackedSizeLimit, ReadsTheUncompressedTotalOfTheListing) {
    const struct {
        std::string listing;
        std::optional<std::uint64_t> total;
    } cases[] = {
        {"Archive:  t.zip\n-rw-r--r--  3.0 unx   100000 bx defN 26-Dec-12 18:39 a/z\n"
         "3 files, 100003 bytes uncompressed, 117 bytes compressed:  99.9%\n",
         100003},
        {"1 file, 3221225472 bytes uncompressed, 8 bytes compressed: -99.9%\n", 3221225472u},
        {"1 file, 3221225472 bytes uncompressed", std::nullopt},
        {"Empty zipfile.\n", std::nullopt},
        {"1 file, 12x bytes uncompressed, 8 bytes compressed:  0.0%\n", std::nullopt},
        {"", std::nullopt},
    };
    // The second case's total, 3221225472, needs more than 32 bits, so the total has to be held in
    // a 64-bit value.
    for (const auto& c : cases) EXPECT_EQ(UnpackedSizeLimit::listedTotal(c.listing), c.total) << c.listing;
}

TEST(UnpackedSizeLimit, RefusesMoreThanTheBoundOrAFolderItCannotMeasure) {
    test::TempEnv env;
    // The temporary root can hold 1 MiB (1 << 20 bytes), so the answer is an empty refusal.
    EXPECT_EQ(UnpackedSizeLimit::refusal(1 << 20, env.root()), "");
    EXPECT_EQ(UnpackedSizeLimit::refusal(UnpackedSizeLimit::maxUnpackedBytes + 1, env.root()),
              "The archive unpacks to 2147483649 bytes, more than the 2147483648 bytes an update may take");
    EXPECT_TRUE(UnpackedSizeLimit::refusal(1, env.path("missing")).starts_with("Cannot read the free space of "));
}

}  // namespace
}  // namespace vlx
