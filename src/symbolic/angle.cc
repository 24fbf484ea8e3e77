/*
 * Turns symbolic angles to and from text and binds them to concrete 2x2 matrices. A SymAngle keeps
 * one small signed coefficient per symbol; text writes it as a signed sum of THETA-and-digit
 * terms, and parse accepts only that exact spelling. A SymbolicForm pairs a kind name with an
 * angle, written "kind(angle)". SymbolValues holds concrete angles with their full- and half-angle
 * unit phases cached once, and bind multiplies those phases according to the coefficients.
 */
#include "symbolic/angle.h"

#include <cmath>

namespace dravik {

namespace {
// "θ" in UTF-8.
constexpr std::string_view THETA = "\xCE\xB8";
}  // namespace

std::optional<SymKind> sym_kind_from_name(std::string_view name) {
    // Linear search; the position of the matching name becomes the SymKind value.
    for (unsigned k = 0; k < SYM_KIND_NAMES.size(); ++k)
        if (SYM_KIND_NAMES[k] == name) return SymKind(k);
    return std::nullopt;
}

uint32_t SymAngle::symbol_mask() const {
    uint32_t m = 0;
    for (unsigned j = 0; j < MAX_SYMBOLS; ++j)
        if (coeff[j]) m |= 1u << j;
    return m;
}

unsigned SymAngle::symbol_count() const {
    unsigned n = 0;
    // One past the highest symbol with a non-zero coefficient, not the count of non-zero ones:
    // with only coeff[2] set the result is 3.
    for (unsigned j = 0; j < MAX_SYMBOLS; ++j)
        if (coeff[j]) n = j + 1;
    return n;
}

SymAngle SymAngle::negated() const {
    SymAngle out;
    for (unsigned j = 0; j < MAX_SYMBOLS; ++j) out.coeff[j] = int8_t(-coeff[j]);
    return out;
}

std::string SymAngle::text() const {
    std::string s;
    for (unsigned j = 0; j < MAX_SYMBOLS; ++j) {
        if (!coeff[j]) continue;
        // '+' appears only between terms, so a leading positive term has no sign.
        if (coeff[j] < 0) s += '-';
        else if (!s.empty()) s += '+';
        s += THETA;
        s += char('0' + j);
    }
    return s;
}

std::optional<SymAngle> SymAngle::parse(std::string_view text) {
    SymAngle a;
    bool any = false;
    std::size_t i = 0;
    while (i < text.size()) {
        int sign = 1;
        // '-' may open any term; '+' is rejected before the first term, and any later term needs a
        // sign.
        if (text[i] == '-') sign = -1, ++i;
        else if (text[i] == '+') {
            if (!any) return std::nullopt;
            ++i;
        } else if (any) {
            return std::nullopt;
        }
        if (text.substr(i, THETA.size()) != THETA) return std::nullopt;
        i += THETA.size();
        // The digit must name a symbol below MAX_SYMBOLS.
        if (i >= text.size() || text[i] < '0' || text[i] >= char('0' + MAX_SYMBOLS)) return std::nullopt;
        unsigned j = unsigned(text[i] - '0');
        ++i;
        if (a.coeff[j]) return std::nullopt;  // each symbol once, as text() writes it
        a.coeff[j] = int8_t(sign);
        any = true;
    }
    if (!any) return std::nullopt;
    // Only the canonical spelling: symbols in increasing order.
    if (a.text() != text) return std::nullopt;
    return a;
}

std::string SymbolicForm::display_name() const {
    std::string s(kind_name());
    s += '(';
    s += angle.text();
    s += ')';
    return s;
}

std::optional<SymbolicForm> SymbolicForm::parse(std::string_view name) {
    auto open = name.find('(');
    // The name needs a '(' and a closing ')'; an empty angle between them fails in
    // SymAngle::parse.
    if (open == std::string_view::npos || name.size() < open + 2 || name.back() != ')') return std::nullopt;
    auto kind = sym_kind_from_name(name.substr(0, open));
    if (!kind) return std::nullopt;
    auto angle = SymAngle::parse(name.substr(open + 1, name.size() - open - 2));
    if (!angle) return std::nullopt;
    return SymbolicForm{*kind, *angle};
}

SymbolValues SymbolValues::from_angles(const std::array<double, MAX_SYMBOLS> &theta) {
    SymbolValues v;
    v.theta = theta;
    for (unsigned j = 0; j < MAX_SYMBOLS; ++j) {
        v.full[j] = {std::cos(theta[j]), std::sin(theta[j])};
        v.half[j] = {std::cos(theta[j] / 2), std::sin(theta[j] / 2)};
    }
    return v;
}

SymbolValues SymbolValues::draw(ChaCha12Rng &rng) {
    std::array<double, MAX_SYMBOLS> theta{};
    // Each angle is uniform in [0, 2π).
    for (double &t : theta) t = 2 * M_PI * rng.next_f64();
    return from_angles(theta);
}

namespace {
// prod base[j]^coeff[j], in symbol order.
std::complex<double> power_product(const std::array<std::complex<double>, MAX_SYMBOLS> &base, const SymAngle &a) {
    std::complex<double> z = 1.0;
    bool first = true;
    for (unsigned j = 0; j < MAX_SYMBOLS; ++j) {
        for (int k = 0; k < std::abs(int(a.coeff[j])); ++k) {
            const std::complex<double> f = a.coeff[j] > 0 ? base[j] : std::conj(base[j]);
            // A single factor passes through unmultiplied. Negative coefficients use the
            // conjugate, which for the cached unit phases is the inverse. All-zero coefficients
            // give 1.
            z = first ? f : z * f;
            first = false;
        }
    }
    return z;
}
}  // namespace

Mat2 SymbolValues::bind(const SymbolicForm &form) const {
    using C = std::complex<double>;
    if (form.diagonal()) return {C(1), C(0), C(0), power_product(full, form.angle)};
    const C h = power_product(half, form.angle);
    // The half-angle product is e^{iφ/2}, so c and s are cos(φ/2) and sin(φ/2).
    const double c = h.real(), s = h.imag();
    if (form.kind == SymKind::rx) return {C(c), C(0, -s), C(0, -s), C(c)};
    return {C(c), C(-s), C(s), C(c)};  // ry
}

Mat2 SymbolValues::bind_adjoint(const SymbolicForm &form) const {
    Mat2 m = bind(form);
    // Conjugating every entry and exchanging the off-diagonal entries 1 and 2 gives the conjugate
    // transpose.
    return {std::conj(m[0]), std::conj(m[2]), std::conj(m[1]), std::conj(m[3])};
}

}  // namespace dravik
