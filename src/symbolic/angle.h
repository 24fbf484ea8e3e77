#pragma once
// Symbolic angles: gates such as rz(θ0) or rx(θ0+θ1) whose angle is a sum of
// symbols θ0, θ1, ... rather than a number. A symbolic gate is a gate-table
// entry without a matrix of its own; its matrix exists only once values are
// bound to the symbols (SymbolValues), which the evaluator draws from its
// random stream and the checks draw afresh.
#include <array>
#include <complex>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/chacha.h"

namespace dravik {

// At most this many symbols θ0 .. θ3: a search with more explodes long
// before it could use them, and the coefficients fit in one word.
inline constexpr unsigned MAX_SYMBOLS = 4;

// The gate families that take one symbolic angle. Their matrices, for angle a:
//   rz, p, u1: diag(1, e^{ia})  (rz as the built-in rz gates: equal to the
//              usual rotation up to global phase)
//   rx: [[cos a/2, -i sin a/2], [-i sin a/2, cos a/2]]
//   ry: [[cos a/2, -sin a/2], [sin a/2, cos a/2]]
enum class SymKind : uint8_t { rz, p, u1, rx, ry };

// The names of the kinds, in SymKind order.
inline constexpr std::array<std::string_view, 5> SYM_KIND_NAMES = {"rz", "p", "u1", "rx", "ry"};
std::optional<SymKind> sym_kind_from_name(std::string_view name);

// One symbolic angle: sum of coeff[j] * θj. Coefficients are -1, 0 or 1 in
// every gate the system makes (a sum of distinct symbols, or its negation for
// an adjoint); at least one is non-zero.
struct SymAngle {
    std::array<int8_t, MAX_SYMBOLS> coeff{};

    // The symbols used, one bit each.
    uint32_t symbol_mask() const;
    // One more than the largest symbol used.
    unsigned symbol_count() const;
    SymAngle negated() const;
    // "θ0", "θ0+θ1", "-θ0-θ1".
    std::string text() const;
    // The inverse of text(); nothing for anything else.
    static std::optional<SymAngle> parse(std::string_view text);

    friend bool operator==(const SymAngle &, const SymAngle &) = default;
};

struct SymbolicForm {
    SymKind kind = SymKind::rz;
    SymAngle angle;

    // "rz(θ0+θ1)": the gate's display name.
    std::string display_name() const;
    // The inverse of display_name(); nothing for anything else.
    static std::optional<SymbolicForm> parse(std::string_view display_name);
    std::string_view kind_name() const { return SYM_KIND_NAMES[unsigned(kind)]; }
    // Diagonal matrices (rz, p, u1) update only the amplitudes with the bit set.
    bool diagonal() const { return kind == SymKind::rz || kind == SymKind::p || kind == SymKind::u1; }

    friend bool operator==(const SymbolicForm &, const SymbolicForm &) = default;
};

// A 2 x 2 matrix, row by row: m[0] m[1] / m[2] m[3].
using Mat2 = std::array<std::complex<double>, 4>;

// Values of the symbols, kept as e^{iθ} and e^{iθ/2} so that binding a
// symbolic gate costs a few complex products and no trigonometry.
struct SymbolValues {
    std::array<double, MAX_SYMBOLS> theta{};
    std::array<std::complex<double>, MAX_SYMBOLS> full{}, half{};

    static SymbolValues from_angles(const std::array<double, MAX_SYMBOLS> &theta);
    // MAX_SYMBOLS angles uniform in [0, 2π), one 64-bit draw each.
    static SymbolValues draw(ChaCha12Rng &rng);

    // The matrix of `form` with these values, and of its adjoint.
    Mat2 bind(const SymbolicForm &form) const;
    Mat2 bind_adjoint(const SymbolicForm &form) const;

    friend bool operator==(const SymbolValues &a, const SymbolValues &b) { return a.theta == b.theta; }
};

}  // namespace dravik
