#pragma once

#include <string>

#include <QString>

namespace vlx {

// The shown text of a key in the bundle's default string table; the key itself when the
// table has no entry. Views look their texts up each time they show them.
QString localizedText(const std::string& key);

}  // namespace vlx
