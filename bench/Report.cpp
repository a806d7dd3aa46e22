/*
 * Prints the benchmark tables: one column per contender, with rows for wrk request rates, their
 * error counts, latencies and CPU per answer, tunnel throughput and idle-tunnel memory, each
 * compared with the direct column where there is one. Every cell goes through cell(), which turns
 * a missing value into "-", and printMissing then says why a column lacks a figure. printGoals
 * lists the goals with their values and verdicts.
 */
#include "Report.h"

#include <cstdio>
#include <functional>

namespace vlx::bench {

namespace {

void printRow(const Results& r, const char* label, const std::function<std::string(const Figures&)>& text) {
    // The label is padded to 46 columns and each cell is right-aligned in 13, the same widths
    // printTable uses for its header of contender names.
    std::printf("  %-46s", label);
    for (const auto& f : r.contenders()) std::printf("%13s", text(f).c_str());
    std::printf("\n");
}

std::string requests(const RequestStats& s) {
    // A rate shows only for a valid run; a run that printed a summary but failed the checks shows
    // INVALID, and one with no summary shows NOT RUN.
    return s.valid() ? cell(s.perSecond, "%.0f") : std::string(s.ran ? "INVALID" : "NOT RUN");
}

void printRequestRows(const Results& r, const Settings& settings) {
    const Figures* straight = r.find("direct");
    const std::string loadLabel = "requests/s, wrk -t" + std::to_string(settings.loadThreads) + " -c" +
                                  std::to_string(settings.loadConnections) + " keep-alive";
    printRow(r, loadLabel.c_str(), [&](const Figures& f) { return requests(f.load); });
    // The integer counts reach cell as doubles through the optional, and %.0f prints them whole.
    printRow(r, "  answers counted", [](const Figures& f) { return cell(f.load.requests, "%.0f"); });
    printRow(r, "  non-2xx answers", [](const Figures& f) { return cell(f.load.non2xx, "%.0f"); });
    printRow(r, "  2xx answers with another body", [](const Figures& f) { return cell(f.load.wrongBody, "%.0f"); });
    printRow(r, "  socket errors connect/read/write/timeout", [](const Figures& f) {
        return std::to_string(f.load.connectErrors) + "/" + std::to_string(f.load.readErrors) + "/" +
               std::to_string(f.load.writeErrors) + "/" + std::to_string(f.load.timeouts);
    });
    printRow(r, "  x direct", [&](const Figures& f) {
        // Without a direct column, ratio receives an empty value as the denominator.
        return cell(ratio(r.rate(f.name), straight ? r.rate(straight->name) : std::nullopt));
    });
    printRow(r, "  p50 latency (us)",
             [](const Figures& f) { return f.load.valid() ? cell(f.load.p50Micros, "%.0f") : "-"; });
    printRow(r, "  p99 latency (us)",
             [](const Figures& f) { return f.load.valid() ? cell(f.load.p99Micros, "%.0f") : "-"; });
    printRow(r, "  proxy CPU per answer (us)", [&](const Figures& f) { return cell(r.cpuPerAnswer(f.name), "%.1f"); });
    printRow(r, "p50 latency at 1 connection (us), wrk -t1 -c1", [&](const Figures& f) {
        // At one connection, an invalid run shows INVALID or NOT RUN in place of its latency.
        return f.single.valid() ? cell(f.single.p50Micros, "%.0f") : requests(f.single);
    });
    printRow(r, "  added p50 (us, minus direct's)",
             [&](const Figures& f) { return cell(r.addedLatency(f.name), "%.0f"); });
}

void printTunnelRows(const Results& r, const Settings& settings) {
    const Figures* straight = r.find("direct");
    // The member pointer picks tunnel1 or tunnel8 from both the contender and the direct column,
    // so one lambda serves both ratio rows.
    auto against = [straight](const Figures& f, double Figures::*field) {
        return cell(ratio(positive(f.*field), straight ? positive(straight->*field) : std::nullopt));
    };
    printRow(r, "1 tunnel (MB/s)", [](const Figures& f) { return cell(positive(f.tunnel1 / 1e6), "%.0f"); });
    printRow(r, "  x direct", [&](const Figures& f) { return against(f, &Figures::tunnel1); });
    printRow(r, "8 tunnels (MB/s)", [](const Figures& f) { return cell(positive(f.tunnel8 / 1e6), "%.0f"); });
    printRow(r, "  x direct with 8", [&](const Figures& f) { return against(f, &Figures::tunnel8); });
    printRow(r, "RSS per idle tunnel (KiB)",
             [](const Figures& f) { return f.idle ? cell(f.idle->kibPerTunnel, "%.1f") : std::string("-"); });
    const std::string heldLabel = "idle tunnels held (of " + std::to_string(settings.idleTunnels) + ")";
    printRow(r, heldLabel.c_str(),
             [](const Figures& f) { return f.idle ? std::to_string(f.idle->held) : std::string("-"); });
}

// Why a column holds no figure where the others have one.
void printMissing(const Results& r) {
    for (const auto& f : r.contenders()) {
        // Both wrk runs of each contender are checked, and each invalid one gets its own line with
        // the first failing reason from invalidReason.
        for (const auto* run : {&f.load, &f.single}) {
            if (!run->valid()) {
                std::printf("  INVALID: %s, %s: %s\n", f.name.c_str(),
                            run == &f.load ? "many connections" : "1 connection", run->invalidReason().c_str());
            }
        }
        if (f.tunnel1 <= 0 || f.tunnel8 <= 0)
            std::printf("  NOT MEASURED: %s, tunnels: a CONNECT through it was refused, ended early or carried nothing\n",
                        f.name.c_str());
        // Reported only for a contender whose idle test ran but held too few tunnels for a slope.
        if (f.idle && !f.idle->kibPerTunnel)
            std::printf("  NOT MEASURED: %s, RSS per idle tunnel: only %d tunnels held\n", f.name.c_str(),
                        f.idle->held);
    }
}

}  // namespace

std::string cell(std::optional<double> value, const char* format) {
    if (!value) return "-";
    char text[64];
    // The format must take a single double, e.g. "%.1f" turns 10.24 into 10.2.
    std::snprintf(text, sizeof text, format, *value);
    return text;
}

void printTable(const std::string& title, const Results& r, const Settings& settings) {
    std::printf("\n%s\n  %-46s", title.c_str(), "");
    for (const auto& f : r.contenders()) std::printf("%13s", f.name.c_str());
    std::printf("\n");
    printRequestRows(r, settings);
    printTunnelRows(r, settings);
    std::printf(
        "  (read errors: a connection closed after an answer, as tinyproxy does after each one; the\n"
        "  request wrk had sent on it is lost and not counted)\n");
    printMissing(r);
}

void printGoals(const std::string& title, const std::vector<Goal>& goals) {
    std::printf("\n  %s:\n", title.c_str());
    for (const auto& g : goals) {
        std::printf("    %-52s %10s  %s\n", g.text.c_str(), cell(g.value, g.format).c_str(), g.verdict().c_str());
    }
}

}  // namespace vlx::bench
