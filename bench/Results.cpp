/*
 * Derives figures from the contenders' measurements. Each lookup finds a contender by name with a
 * linear scan and yields nothing unless the run it draws on is valid, so a missing or failed run
 * shows as an absent figure rather than as a zero.
 */
#include "Results.h"

namespace vlx::bench {

const Figures* Results::find(const std::string& name) const {
    for (const auto& f : contenders_) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

std::optional<double> Results::rate(const std::string& name) const {
    const Figures* f = find(name);
    if (!f || !f->load.valid()) return std::nullopt;
    return f->load.perSecond;
}

std::optional<double> Results::cpuPerAnswer(const std::string& name) const {
    const Figures* f = find(name);
    if (!f || !f->load.valid()) return std::nullopt;
    return positive(f->load.proxyCpuMicrosPerRequest);
}

std::optional<double> Results::addedLatency(const std::string& name) const {
    const Figures* f = find(name);
    const Figures* straight = find("direct");
    // Both runs must be valid, and direct measured against itself yields nothing. For example, a
    // p50 of 850 µs against direct's 600 µs gives 250.
    if (!f || !straight || f == straight || !f->single.valid() || !straight->single.valid()) return std::nullopt;
    return f->single.p50Micros - straight->single.p50Micros;
}

std::string Results::whyMissing(const std::vector<std::string>& names, Run run) const {
    std::string why;
    for (const auto& name : names) {
        const Figures* f = find(name);
        const char* problem = !f                                                  ? " not run"
                              : !(run == Run::load ? f->load : f->single).valid() ? " INVALID"
                                                                                  : nullptr;
        // Problems are joined in the order of names, for example "a not run; b INVALID".
        if (problem) why += (why.empty() ? "" : "; ") + name + problem;
    }
    return why;
}

std::optional<double> positive(double value) {
    if (value <= 0) return std::nullopt;
    return value;
}

std::optional<double> ratio(std::optional<double> a, std::optional<double> b) {
    // A zero divisor gives nothing rather than infinity.
    if (!a || !b || *b == 0) return std::nullopt;
    return *a / *b;
}

}  // namespace vlx::bench
