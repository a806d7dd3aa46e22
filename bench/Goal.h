#pragma once

#include <optional>
#include <string>

namespace vlx::bench {

// A figure with the bound it should keep: printed with met, missed or not measured.
struct Goal {
    std::string text;
    std::optional<double> value;
    bool atLeast;  // true: value >= bound; false: value <= bound
    double bound;
    std::string unmeasured;  // why there is no value
    const char* format = "%.2f";

    std::string verdict() const {
        if (!value) return "not measured (" + unmeasured + ")";
        return (atLeast ? *value >= bound : *value <= bound) ? "met" : "missed";
    }
};

}  // namespace vlx::bench
