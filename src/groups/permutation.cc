/*
 * Out-of-line Permut32 operations: construction of the identity, validity and identity checks,
 * padding and truncation, sorting-network swap generation, and enumeration of all permutations in
 * Heap order with a table per length that is built once. Swaps walks a fixed comparator list on
 * its own copy of the permutation, and swap_list and circuit code draw swaps from it one at a
 * time.
 */
#include "groups/permutation.h"

#include <algorithm>
#include <array>

namespace dravik {

// Limited to 8 because the low 24 bits hold eight 3-bit entries.
Permut32 Permut32::identity(unsigned n) {
    if (n > 8) fail("Permutation length must be less than or equal to 8");
    Permut32 p;
    for (unsigned i = 0; i < n; ++i) p.set(i, i);
    p.set_len(uint8_t(n));
    return p;
}

bool Permut32::is_valid() const {
    unsigned n = len();
    if (n > 8) return false;
    // Entry bits beyond the length must be zero, so two words for the same permutation are equal
    // by raw value.
    if (n < 8 && (raw & 0x00ffffffu) >> (3 * n)) return false;
    unsigned seen = 0;
    // Each entry sets one bit; the entries form a bijection of 0..n-1 exactly when the low n bits
    // are all set. For example, (1 0 2) gives 0b111, while (0 0) leaves bit 1 clear.
    for (unsigned i = 0; i < n; ++i) seen |= 1u << get(i);
    return seen == (1u << n) - 1;
}

bool Permut32::is_identity() const {
    for (unsigned i = 0, n = len(); i < n; ++i)
        if (get(i) != i) return false;
    return true;
}

std::pair<Permut32, Permut32> Permut32::coordinate_permute(Permut32 other) const {
    unsigned a = len(), b = other.len();
    // Fixed points i -> i from the shorter length up; for example, (1 0) padded to length 3
    // becomes (1 0 2).
    auto extend = [](Permut32 p, unsigned from, unsigned to) {
        for (unsigned i = from; i < to; ++i) p.set(i, i);
        p.set_len(uint8_t(to));
        return p;
    };
    if (a == b) return {*this, other};
    if (a < b) return {extend(*this, a, b), other};
    return {*this, extend(other, b, a)};
}

Permut32 Permut32::shrink(unsigned n) const {
    Permut32 r;
    // Keeps the first n entries, capped at 8 slots while the length is still set to n; the result
    // is a permutation only if those entries are all below n.
    for (unsigned i = 0; i < n && i < 8; ++i) r.set(i, get(i));
    r.set_len(uint8_t(n));
    return r;
}

namespace {
const uint8_t NET2[][2] = {{0, 1}};
const uint8_t NET3[][2] = {{0, 2}, {0, 1}, {1, 2}};
const uint8_t NET4[][2] = {{0, 2}, {1, 3}, {0, 1}, {2, 3}, {1, 2}};
const uint8_t NET5[][2] = {{0, 3}, {1, 4}, {0, 2}, {1, 3}, {0, 1}, {2, 4}, {1, 2}, {3, 4}, {2, 3}};
const uint8_t NET6[][2] = {{0, 5}, {1, 3}, {2, 4}, {1, 2}, {3, 4}, {0, 3}, {2, 5}, {0, 1}, {2, 3}, {4, 5}, {1, 2}, {3, 4}};
const uint8_t NET7[][2] = {{0, 6}, {2, 3}, {4, 5}, {0, 2}, {1, 4}, {3, 6}, {0, 1}, {2, 5},
                           {3, 4}, {1, 2}, {4, 6}, {2, 3}, {4, 5}, {1, 2}, {3, 4}, {5, 6}};
const uint8_t NET8[][2] = {{0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}, {0, 1}, {2, 3},
                           {4, 5}, {6, 7}, {2, 4}, {3, 5}, {1, 4}, {3, 6}, {1, 2}, {3, 4}, {5, 6}};
struct Net {
    const uint8_t (*c)[2];
    unsigned n;
};
// The comparator counts must match the table sizes; lengths 0 and 1 get no comparators, so their
// Swaps yield nothing.
Net network(unsigned len) {
    switch (len) {
        case 2: return {NET2, 1};
        case 3: return {NET3, 3};
        case 4: return {NET4, 5};
        case 5: return {NET5, 9};
        case 6: return {NET6, 12};
        case 7: return {NET7, 16};
        case 8: return {NET8, 19};
        default: return {nullptr, 0};
    }
}
}  // namespace

Permut32::Swaps::Swaps(Permut32 p) : w_(p) {
    auto net = network(p.len());
    net_ = net.c;
    n_ = net.n;
}

// A comparator fires only when its entries are out of order, and the swap is applied to the
// private copy. The emitted swaps therefore sort the copy ascending. For example, (1 0) meets
// comparator (0, 1) with 1 > 0 and yields (0, 1).
std::optional<std::pair<uint8_t, uint8_t>> Permut32::Swaps::next() {
    while (pos_ < n_) {
        uint8_t a = net_[pos_][0], b = net_[pos_][1];
        ++pos_;
        if (w_.get(a) > w_.get(b)) {
            w_.swap_inputs(a, b);
            return std::make_pair(a, b);
        }
    }
    return std::nullopt;
}

std::vector<std::pair<uint8_t, uint8_t>> Permut32::swap_list() const {
    std::vector<std::pair<uint8_t, uint8_t>> out;
    auto s = generate_swaps();
    while (auto ab = s.next()) out.push_back(*ab);
    return out;
}

// Iterative Heap's algorithm: c[k] counts the swaps made at depth k, and each swap emits one
// permutation, starting from the identity. n = 0 or 1 yields a single permutation.
std::vector<Permut32> Permut32::all_permutation(unsigned n) {
    std::vector<Permut32> out;
    uint8_t d[8];
    for (unsigned i = 0; i < n; ++i) d[i] = uint8_t(i);
    auto emit = [&] {
        Permut32 p;
        for (unsigned i = 0; i < n; ++i) p.set(i, d[i]);
        p.set_len(uint8_t(n));
        out.push_back(p);
    };
    emit();
    unsigned c[15] = {};
    unsigned k = 0;
    while (k + 1 < n) {
        if (c[k] <= k) {
            // Position k+1 is fixed at depth k; an even depth swaps it with c[k], an odd one with
            // 0. For n = 2 this gives (0 1), then (1 0), and then k reaches 1 and the loop stops.
            unsigned j = (k % 2 == 0) ? c[k] : 0;
            std::swap(d[j], d[k + 1]);
            c[k] += 1;
            k = 0;
            emit();
        } else {
            c[k] = 0;
            k += 1;
        }
    }
    return out;
}

const std::vector<Permut32> &Permut32::all(unsigned n) {
    // A function-local static, so every length 0..8 is enumerated once on first use and later
    // calls share the vectors.
    static const std::array<std::vector<Permut32>, 9> table = [] {
        std::array<std::vector<Permut32>, 9> t;
        for (unsigned i = 0; i <= 8; ++i) t[i] = all_permutation(i);
        return t;
    }();
    if (n > 8) fail("Permutation length must be less than or equal to 8");
    return table[n];
}

std::vector<uint8_t> Permut32::entries() const {
    std::vector<uint8_t> out;
    for (unsigned i = 0, n = len(); i < n; ++i) out.push_back(get(i));
    return out;
}

std::string Permut32::text() const {
    std::string s = "(";
    // Also the text of a raw word that is no permutation (in messages about
    // it): never more entries than the word holds.
    for (unsigned i = 0, n = std::min<unsigned>(len(), 8); i < n; ++i) {
        if (i) s += ' ';
        // One digit per entry, since every entry is at most 7.
        s += char('0' + get(i));
    }
    return s + ")";
}

}  // namespace dravik
