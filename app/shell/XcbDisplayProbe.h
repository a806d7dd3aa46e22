#pragma once

#include <chrono>

#include "app/shell/IXDisplayProbe.h"

namespace vlx {

// Opens the display with libxcb, as the toolkit's X platform would, but waits at most
// limit for it: a display forwarded over SSH may accept and then never answer. The
// attempt that outlives the limit is left to end on its own.
class XcbDisplayProbe : public IXDisplayProbe {
public:
    static constexpr std::chrono::milliseconds defaultLimit{5000};

    explicit XcbDisplayProbe(std::chrono::milliseconds limit = defaultLimit) : limit_(limit) {}
    std::optional<std::string> whyNotOpened(const std::string& display) const override;

private:
    const std::chrono::milliseconds limit_;
};

}  // namespace vlx
