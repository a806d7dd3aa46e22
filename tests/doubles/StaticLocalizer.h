#pragma once

#include <map>
#include <string>

#include "core/ILocalizer.h"

namespace vlx::test {

// Answers every key with the key itself unless a text was given for it.
class StaticLocalizer : public ILocalizer {
public:
    StaticLocalizer() = default;
    explicit StaticLocalizer(std::map<std::string, std::string> texts) : texts_(std::move(texts)) {}
    std::string getLocalizedString(const std::string& key) override {
        auto it = texts_.find(key);
        return it == texts_.end() ? key : it->second;
    }

private:
    std::map<std::string, std::string> texts_;
};

}  // namespace vlx::test
