#pragma once

#include <optional>
#include <string>
#include <vector>

#include "BenchSettings.h"
#include "Goal.h"
#include "Results.h"

namespace vlx::bench {

// value printed with format, or "-" when there is none.
std::string cell(std::optional<double> value, const char* format = "%.2f");

// One column per contender: rates with their checks, latency, CPU per answer, tunnels,
// idle tunnels; then why each run that gave no figure gave none.
void printTable(const std::string& title, const Results& results, const Settings& settings);

// Each goal with its value and met, missed or not measured.
void printGoals(const std::string& title, const std::vector<Goal>& goals);

}  // namespace vlx::bench
