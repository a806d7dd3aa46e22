/*
 * Checks ForwardingRecord, which keeps, per desktop, the values forwarding wrote into that
 * desktop's proxy settings. From those, toPutBack works out which of the user's own values should
 * be restored. The first test traces that choice key by key against a current snapshot. The second
 * round-trips the record and its written values through JSON and then drops one desktop. The
 * desktop id string ("gnome", "kde") keys everything, so one desktop's record never answers for
 * another.
 */
#include <gtest/gtest.h>

#include "implementations/ForwardingRecord.h"

namespace vlx {
namespace {

using json = nlohmann::json;

// GNOME's settings as a snapshot holds them: the user's manual proxy, then GLOBAL and PAC
// as forwarding writes them.
const json usersOwn{{"org.gnome.system.proxy", {{"mode", "'manual'"}, {"autoconfig-url", nullptr}}},
                    {"org.gnome.system.proxy.http", {{"host", "'10.9.9.9'"}, {"port", "3128"}}}};
const json globalWritten{{"org.gnome.system.proxy", {{"mode", "'manual'"}, {"autoconfig-url", "''"}}},
                         {"org.gnome.system.proxy.http", {{"host", "'127.0.0.1'"}, {"port", "40440"}}}};
const json pacWritten{
    {"org.gnome.system.proxy", {{"mode", "'auto'"}, {"autoconfig-url", "'http://127.0.0.1:40440/vlx.pac'"}}},
    {"org.gnome.system.proxy.http", {{"host", "''"}, {"port", "0"}}}};

// A key goes back only when its current value equals one that was written and differs from the
// user's own. In the first case mode is 'manual' in both, so it is left out, while autoconfig-url
// ('' written, '' now) goes back to null. A key missing from current, or changed since, stays
// untouched.
TEST(ForwardingRecordTest, OnlyKeysStillHoldingWhatWasWrittenGoBack) {
    struct Case {
        const char* name;
        std::vector<json> written;
        json current;
        json putBack;
    } cases[] = {
        {"everything still ours",
         {globalWritten},
         globalWritten,
         // The mode was the user's already: nothing to put back there.
         json{{"org.gnome.system.proxy", {{"autoconfig-url", nullptr}}},
              {"org.gnome.system.proxy.http", {{"host", "'10.9.9.9'"}, {"port", "3128"}}}}},
        {"the host changed by the user since",
         {globalWritten},
         json{{"org.gnome.system.proxy", {{"mode", "'manual'"}, {"autoconfig-url", "''"}}},
              {"org.gnome.system.proxy.http", {{"host", "'proxy.example.test'"}, {"port", "40440"}}}},
         json{{"org.gnome.system.proxy", {{"autoconfig-url", nullptr}}},
              {"org.gnome.system.proxy.http", {{"port", "3128"}}}}},
        {"the later of two changes",
         {globalWritten, pacWritten},
         pacWritten,
         json{{"org.gnome.system.proxy", {{"mode", "'manual'"}, {"autoconfig-url", nullptr}}},
              {"org.gnome.system.proxy.http", {{"host", "'10.9.9.9'"}, {"port", "3128"}}}}},
        {"nothing written ever arrived", {globalWritten, pacWritten}, usersOwn, json::object()},
        {"a key gone from the settings",
         {globalWritten},
         json{{"org.gnome.system.proxy", {{"mode", "'manual'"}}}},
         json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ForwardingRecord record;
        for (const auto& values : c.written) record.addWritten("gnome", values);
        // toPutBack gets the desktop, the user's snapshot and the current settings, and yields an
        // object holding only the keys to restore; an empty object means nothing to do.
        EXPECT_EQ(record.toPutBack("gnome", usersOwn, c.current), c.putBack);
        // Another desktop's record says nothing of this one.
        EXPECT_EQ(record.toPutBack("kde", usersOwn, c.current), std::nullopt);
    }
}

TEST(ForwardingRecordTest, WrittenValuesSurviveTheFileAndGoWithTheirDesktop) {
    ForwardingRecord record;
    record.add("gnome", ForwardingRecord::entryFor(SystemTrafficForwarding::GLOBAL, 40440));
    record.addWritten("gnome", globalWritten);
    // The same values are written twice; the expectation below lists them once under gnome.
    record.addWritten("gnome", globalWritten);
    record.addWritten("kde", json{{"ProxyType", "1"}});

    // The entries and the written values are serialised apart, so a reader has to take both:
    // fromJson first, then addWrittenFromJson.
    auto read = ForwardingRecord::fromJson(record.toJson());
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->addWrittenFromJson(record.writtenToJson()));
    EXPECT_EQ(read->writtenToJson(), (json{{"gnome", {globalWritten}}, {"kde", {{{"ProxyType", "1"}}}}}));
    // Written values must be a list of objects per desktop: a bare object, or a list of strings,
    // is refused.
    EXPECT_FALSE(ForwardingRecord().addWrittenFromJson(json{{"gnome", json{{"mode", "'manual'"}}}}));
    EXPECT_FALSE(ForwardingRecord().addWrittenFromJson(json{{"gnome", {"'manual'"}}}));

    // forget drops a single desktop; kde's written values still keep the record non-empty.
    read->forget("gnome");
    EXPECT_FALSE(read->knows("gnome"));
    EXPECT_TRUE(read->knows("kde"));
    EXPECT_FALSE(read->empty());
}

}  // namespace
}  // namespace vlx
