#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Error.h"
#include "update/UpdateArchive.h"

namespace vlx {
namespace {

// An unzip that was stopped, or died, after printing part of its answer: the runner's
// result as it comes back, since a hung /usr/bin/unzip cannot be had here.
class StoppedUnzip : public platform::IProcessRunner {
public:
    explicit StoppedUnzip(std::string error) : error_(std::move(error)) {}

    Result run(const std::string& program, const std::vector<std::string>& arguments, Limit limit) override {
        return runCapturingOutput(program, arguments, limit);
    }
    Result runCapturingOutput(const std::string&, const std::vector<std::string>&, Limit) override {
        Result result;
        result.started = true;
        result.error = error_;
        result.standardOutput = "vantrel.app/\n";
        return result;
    }
    int launchDetached(const std::string&, const std::vector<std::string>&, std::string*) override { return -1; }
    int launchWatched(const std::string&, const std::vector<std::string>&, ExitReport, std::string*) override {
        return -1;
    }

private:
    std::string error_;
};

// Listing and unpacking each fail with the runner's words, never with what a stopped
// unzip printed before it was stopped.
TEST(UnzipStoppedTest, AStoppedOrKilledUnzipFailsTheUpdateInItsOwnWords) {
    for (const std::string error : {"/usr/bin/unzip did not end within 1 min; stopped",
                                    "/usr/bin/unzip ended by signal 9"}) {
        SCOPED_TRACE(error);
        StoppedUnzip runner(error);
        const UpdateArchive archive(runner, "/nowhere/update.zip");
        for (bool listing : {true, false}) {
            try {
                listing ? archive.checkEntries() : archive.unzipTo("/nowhere/unpacked");
                ADD_FAILURE() << "no failure";
            } catch (const VlxException& e) {
                EXPECT_EQ(e.error().domain(), "Updater");
                EXPECT_EQ(e.error().localizedDescription(), error);
            }
        }
    }
}

}  // namespace
}  // namespace vlx
