/*
 * Cuts secrets into overlapping three-character pieces and reports the first piece that a text
 * contains.
 */
#include "support/SecretPieces.h"

namespace vlx::test {

std::vector<std::string> secretPieces(std::initializer_list<std::string> secrets) {
    constexpr size_t pieceLength = 3;
    std::vector<std::string> pieces;
    for (const auto& secret : secrets) {
        // A secret shorter than three characters adds no pieces; "abcd" gives "abc" and "bcd".
        for (size_t at = 0; at + pieceLength <= secret.size(); ++at) pieces.push_back(secret.substr(at, pieceLength));
    }
    return pieces;
}

std::string firstPieceIn(const std::string& text, const std::vector<std::string>& pieces) {
    for (const auto& piece : pieces) {
        if (text.find(piece) != std::string::npos) return piece;
    }
    return {};
}

}  // namespace vlx::test
