#pragma once

#include <functional>
#include <string>

namespace vlx::platform {

// Where a stand-in's failure lines go: the owner's function (its log), else standard output,
// so that no failure goes unsaid.
class LineReporter {
public:
    using Function = std::function<void(const std::string&)>;

    LineReporter(Function function = {}) : function_(std::move(function)) {}  // NOLINT: converts
    void operator()(const std::string& line) const;

private:
    Function function_;
};

}  // namespace vlx::platform
