#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "proxy/HttpSyntax.h"

namespace vlx {

// Reads the field lines of a message head after its start line, byte by byte, up to the
// empty line that ends the head. Lines end with CR LF only: a bare LF, which one reader
// takes as a line end and another as part of the line, is bad. A line starting
// with white space (it would fold the previous value, which a remote might read
// differently) or without a name before its colon is bad, and so is a control byte in a
// value. What a field means is left to the owner, whose hooks it calls inline:
// startValue() after the colon, valueByte(c) for each value byte, endOfField() at the
// value's line end (either answering false makes the head bad), and endOfHead() at the
// empty line, which gives the next state. It keeps only the field's name: the state
// is the owner's, whose enum names fieldStart, fieldName, fieldValue, fieldCr, finalCr
// (together, in that order, so the owner reaches them with one range check) and bad,
// so a byte costs one dispatch. Names longer than KeptName bytes are read but not kept.
// It never allocates.
template <size_t KeptName>
class FieldLineLexer {
public:
    // The state after byte c, from one of the field states above.
    template <class Owner, class State = typename Owner::State>
    State step(State state, unsigned char c, Owner& owner);

    // The current field's name as received; empty when longer than KeptName.
    std::string_view name() const {
        return nameLength_ <= KeptName ? std::string_view(name_.data(), nameLength_) : std::string_view();
    }

private:
    std::array<char, KeptName> name_{};
    size_t nameLength_ = 0;
};

template <size_t KeptName>
template <class Owner, class State>
inline State FieldLineLexer<KeptName>::step(State state, unsigned char c, Owner& owner) {
    switch (state) {
    case State::fieldStart:
        if (c == '\r') return State::finalCr;
        if (!http::isTokenChar(c)) return State::bad;
        nameLength_ = 0;
        [[fallthrough]];
    case State::fieldName:
        if (http::isTokenChar(c)) {
            if constexpr (KeptName > 0) {
                if (nameLength_ < KeptName) name_[nameLength_] = static_cast<char>(c);
            }
            ++nameLength_;
            return State::fieldName;
        }
        if (c != ':') return State::bad;
        owner.startValue();
        return State::fieldValue;
    case State::fieldValue:
        if (c == '\r') return State::fieldCr;
        if (http::isControl(c)) return State::bad;
        return owner.valueByte(c) ? State::fieldValue : State::bad;
    case State::fieldCr:
        if (c != '\n') return State::bad;
        return owner.endOfField() ? State::fieldStart : State::bad;
    case State::finalCr: return c == '\n' ? owner.endOfHead() : State::bad;
    default: return State::bad;
    }
}

}  // namespace vlx
