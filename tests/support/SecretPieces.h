#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace vlx::test {

// Every run of three characters of each secret: a text that holds none of them holds no
// useful part of any secret either (a password cut short is still half a password).
std::vector<std::string> secretPieces(std::initializer_list<std::string> secrets);

// The first of pieces that text holds, "" when it holds none.
std::string firstPieceIn(const std::string& text, const std::vector<std::string>& pieces);

}  // namespace vlx::test
