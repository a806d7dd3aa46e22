#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Measurements.h"

namespace vlx::bench {

// What one contender achieved against one remote proxy.
struct Figures {
    std::string name;
    RequestStats load;                // many kept-alive connections
    RequestStats single;              // one connection: the latency a hop adds
    double tunnel1 = 0, tunnel8 = 0;  // bytes per second; 0: no tunnel carried anything
    std::optional<IdleStats> idle;
};

// Which run of a contender a figure comes from.
enum class Run { load, single };

// Every contender's figures against one remote proxy, and the figures derived from them.
// Derived figures exist only where the runs behind them were valid.
class Results {
public:
    void add(Figures figures) { contenders_.push_back(std::move(figures)); }
    const std::vector<Figures>& contenders() const { return contenders_; }
    const Figures* find(const std::string& name) const;

    // The kept-alive request rate of contender name.
    std::optional<double> rate(const std::string& name) const;
    // The proxy's CPU time per answer in the kept-alive run (microseconds).
    std::optional<double> cpuPerAnswer(const std::string& name) const;
    // The p50 at one connection minus the remote's own (direct's).
    std::optional<double> addedLatency(const std::string& name) const;
    // Why a figure from run of the named contenders is missing: each one not run or
    // INVALID, joined with "; "; "" when all are valid.
    std::string whyMissing(const std::vector<std::string>& names, Run run) const;

private:
    std::vector<Figures> contenders_;
};

// value, or nothing when it is not above zero (a measurement that carried nothing).
std::optional<double> positive(double value);
// a / b where both exist and b is not zero.
std::optional<double> ratio(std::optional<double> a, std::optional<double> b);

}  // namespace vlx::bench
