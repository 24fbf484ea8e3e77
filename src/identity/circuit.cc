#include "identity/circuit.h"

#include <absl/container/inlined_vector.h>

#include <algorithm>
#include <cstring>

#include "identity/idcircuit.h"
#include "state/statevec.h"
#include "utils/error.h"
#include "utils/interrupt.h"

namespace dravik {

namespace {

constexpr const char *PERM_TOO_SHORT = "Permutation length must be greater than the max qubit index.";

// Largest present qubit argument over all instructions, or -1 without any.
int max_qubit(const std::vector<Instr32> &instrs) {
    int m = -1;
    for (const auto &i : instrs)
        for (unsigned k = 0, n = i.nargs(); k < n; ++k) m = std::max(m, int(i.qargs.q[k]));
    return m;
}

// Relabels the present arguments through a lookup table of 8 entries; the
// caller guarantees every argument is below 8.
inline Instr32 relabel(Instr32 x, const uint8_t *map) {
    if (x.qargs.q[0] != NO_QUBIT) {
        x.qargs.q[0] = map[x.qargs.q[0]];
        if (x.qargs.q[1] != NO_QUBIT) x.qargs.q[1] = map[x.qargs.q[1]];
    }
    return x;
}

void perm_table(Permut32 p, uint8_t *map) {
    for (unsigned i = 0; i < 8; ++i) map[i] = p.get(i);
}

// Lexicographic three-way compare of equally long instruction runs, stopping
// at the first difference.
inline int compare_instrs(const Instr32 *a, const Instr32 *b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        uint32_t x = a[i].order_key(), y = b[i].order_key();
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Bit set of the qubits the circuit affects: instruction arguments and the
// points the permutation moves.
uint32_t affected_mask(const Circ &c) {
    uint32_t m = 0;
    for (const auto &i : c.instrs)
        for (unsigned k = 0, n = i.nargs(); k < n; ++k) m |= 1u << (i.qargs.q[k] & 7);
    for (unsigned i = 0, n = c.perm.len(); i < n; ++i)
        if (c.perm.get(i) != i) m |= 1u << i;
    return m;
}

// The compaction of a permutation of length n whose circuit affects `mask`.
Permut32 compact_perm(Permut32 p, uint32_t mask) {
    if (mask == 0) return p;
    unsigned m = 32 - unsigned(__builtin_clz(mask));
    return p.len() > m ? p.shrink(m) : p;
}

using Buf = absl::InlinedVector<Instr32, 32>;

[[noreturn]] void refuse_canonical(std::size_t len, unsigned nqubits) {
    throw LimitError("Circuit too long to canonicalise: " + std::to_string(len) + " instructions on " +
                     std::to_string(nqubits) + " qubits would take more than " +
                     std::to_string(MAX_CANONICAL_WORK) + " steps");
}

// Prepares a circuit for the canonical-form searches: compacted, swaps folded
// into the permutation, and small enough for the 8-entry lookup tables.
Circ canonical_input(const Circ &self) {
    Circ c = self.compact_qubits().remove_swaps();
    DRAVIK_ASSERT(c.perm.len() <= 8);
    return c;
}

}  // namespace

Circ Circ::new_(std::vector<Instr32> instrs, Permut32 perm) {
    int m = max_qubit(instrs);
    if (m >= 0 && unsigned(m) >= perm.len()) fail(PERM_TOO_SHORT);
    return Circ(std::move(instrs), perm);
}

bool Circ::is_valid() const {
    int m = max_qubit(instrs);
    return perm.is_valid() && (m < 0 || unsigned(m) < perm.len());
}

Circ Circ::new_no_perm(std::vector<Instr32> instrs) {
    int m = max_qubit(instrs);
    Permut32 p = m >= 0 ? Permut32::identity(unsigned(m) + 1) : Permut32();
    return Circ(std::move(instrs), p);
}

const Instr32 &Circ::at(int64_t i) const {
    if (instrs.empty()) fail("attempt to calculate the remainder with a divisor of zero");
    auto n = int64_t(instrs.size());
    int64_t r = i % n;
    if (r < 0) r += n;
    return instrs[std::size_t(r)];
}

std::vector<uint8_t> Circ::affected_qubits() const {
    std::vector<uint8_t> out;
    for (const auto &i : instrs)
        for (unsigned k = 0, n = i.nargs(); k < n; ++k) out.push_back(i.qargs.q[k]);
    for (unsigned i = 0, n = perm.len(); i < n; ++i)
        if (perm.at(uint8_t(i)) != i) out.push_back(uint8_t(i));
    return out;
}

Circ Circ::compact_qubits() const {
    auto qs = affected_qubits();
    if (qs.empty()) return *this;
    unsigned m = 1u + *std::max_element(qs.begin(), qs.end());
    // Every argument is below m, so the invariant still holds.
    return Circ(instrs, perm.len() > m ? perm.shrink(m) : perm);
}

Circ Circ::remove_swaps() const {
    const unsigned n = perm.len();
    DRAVIK_ASSERT(n <= 8);
    uint8_t w[8];
    for (unsigned i = 0; i < 8; ++i) w[i] = uint8_t(i);
    std::vector<Instr32> out;
    out.reserve(instrs.size());
    for (const auto &ins : instrs) {
        if (ins.gate == gates::SWAP && ins.nargs() == 2) {
            uint8_t a = ins.qargs.q[0], b = ins.qargs.q[1];
            if (a >= n || b >= n) fail(PERM_TOO_SHORT);
            std::swap(w[a], w[b]);
            continue;
        }
        Instr32 r = ins;
        // A qubit beyond the permutation stays as it is; new_ reports it.
        for (unsigned k = 0, na = r.nargs(); k < na; ++k)
            if (r.qargs.q[k] < n) r.qargs.q[k] = w[r.qargs.q[k]];
        out.push_back(r);
    }
    Permut32 p;
    for (unsigned i = 0; i < n; ++i) p.set(i, w[i]);
    p.set_len(uint8_t(n));
    return new_(std::move(out), perm * p.inverse());
}

Circ Circ::permut(Permut32 o) const {
    auto [pp, oo] = perm.coordinate_permute(o);
    std::vector<Instr32> out;
    out.reserve(instrs.size());
    for (const auto &i : instrs) out.push_back(i.apply_permutation(oo));
    return new_(std::move(out), oo * pp * oo.inverse());
}

Circ Circ::rotate(int64_t k) const {
    const auto L = int64_t(instrs.size());
    std::vector<Instr32> out;
    out.reserve(instrs.size());
    auto out_of_range = [&] {
        fail("slice index out of range: cannot rotate " + std::to_string(L) + " instructions by " +
             std::to_string(k));
    };
    if (k == 0) {
        out = instrs;
    } else if (k > 0) {
        if (k > L) out_of_range();
        Permut32 inv = perm.inverse();
        out.insert(out.end(), instrs.begin() + k, instrs.end());
        for (int64_t i = 0; i < k; ++i) out.push_back(instrs[std::size_t(i)].apply_permutation(inv));
    } else {
        int64_t m = L + k;
        if (m < 0) out_of_range();
        for (int64_t i = m; i < L; ++i) out.push_back(instrs[std::size_t(i)].apply_permutation(perm));
        out.insert(out.end(), instrs.begin(), instrs.begin() + m);
    }
    return new_(std::move(out), perm);
}

Circ Circ::inverse() const {
    std::vector<Instr32> out;
    out.reserve(instrs.size());
    for (auto it = instrs.rbegin(); it != instrs.rend(); ++it) out.push_back(it->adjoint().apply_permutation(perm));
    return new_(std::move(out), perm.inverse());
}

Circ operator+(const Circ &a, const Circ &b) {
    auto [pa, pb] = a.perm.coordinate_permute(b.perm);
    Permut32 pa_inv = pa.inverse();
    std::vector<Instr32> out;
    out.reserve(a.instrs.size() + b.instrs.size());
    out.insert(out.end(), a.instrs.begin(), a.instrs.end());
    for (const auto &i : b.instrs) out.push_back(i.apply_permutation(pa_inv));
    return Circ::new_(std::move(out), pb * pa);
}

void reorder_instrs_in_place(Instr32 *ins, std::size_t n) {
    // Sort keys and qubit masks side by side, so the inner loop reads no
    // instruction fields; long circuits (rare) take a heap buffer.
    constexpr std::size_t SMALL = 64;
    uint32_t key_buf[SMALL];
    uint8_t mask_buf[SMALL];
    std::vector<uint32_t> key_vec;
    std::vector<uint8_t> mask_vec;
    uint32_t *key = key_buf;
    uint8_t *mask = mask_buf;
    if (n > SMALL) {
        key_vec.resize(n);
        mask_vec.resize(n);
        key = key_vec.data();
        mask = mask_vec.data();
    }
    for (std::size_t i = 0; i < n; ++i) {
        key[i] = ins[i].order_key();
        mask[i] = ins[i].arg_mask();
    }
    for (std::size_t j = 1; j < n; ++j) {
        const Instr32 cur = ins[j];
        const uint32_t ck = key[j];
        const uint8_t cm = mask[j];
        // An instruction moves left only past instructions on other qubits
        // (or without qubits) that sort after it.
        std::size_t k = j;
        for (; k >= 1 && (mask[k - 1] & cm) == 0 && ck < key[k - 1]; --k) {
            ins[k] = ins[k - 1];
            key[k] = key[k - 1];
            mask[k] = mask[k - 1];
        }
        ins[k] = cur;
        key[k] = ck;
        mask[k] = cm;
    }
}

Circ Circ::reorder_instrs() const {
    Circ r = *this;
    reorder_instrs_in_place(r.instrs.data(), r.instrs.size());
    return r;
}

std::pair<Circ, Permut32> Circ::representative_with_perm() const {
    Circ c = canonical_input(*this);
    const std::size_t L = c.instrs.size();
    if (L == 0) return {std::move(c), Permut32()};
    const unsigned n = c.perm.len();
    const uint32_t amask = affected_mask(c);

    Buf cand(L), best(L);
    Permut32 best_perm, best_p;
    bool have = false;
    uint8_t map[8];
    for (Permut32 p : Permut32::all(n)) {
        perm_table(p, map);
        for (std::size_t k = 0; k < L; ++k) cand[k] = relabel(c.instrs[k], map);
        reorder_instrs_in_place(cand.data(), L);
        int cmp = have ? compare_instrs(cand.data(), best.data(), L) : -1;
        if (cmp > 0) continue;
        Permut32 cp = compact_perm(p * c.perm * p.inverse(), p.permut_bv(amask));
        if (cmp == 0 && std::pair(cp.raw, p.raw) >= std::pair(best_perm.raw, best_p.raw)) continue;
        std::copy(cand.begin(), cand.end(), best.begin());
        best_perm = cp;
        best_p = p;
        have = true;
    }
    return {Circ(std::vector<Instr32>(best.begin(), best.end()), best_perm), best_p};
}

Circ Circ::representative() const { return representative_with_perm().first; }

std::optional<Circ> Circ::_rotate_representative() const {
    std::optional<Circ> best;
    for (std::size_t i = 0; i < instrs.size(); ++i) {
        if (!instrs[i].qargs.contains(0)) continue;
        Circ cand = rotate(int64_t(i)).reorder_instrs().compact_qubits();
        if (!best || cand < *best) best = std::move(cand);
    }
    return best;
}

// The minimum over every relabelling p and every rotation that starts at an
// instruction on qubit 0 (after relabelling).
//
// Reordering never moves anything in front of an instruction whose first
// qubit is 0: only a smaller instruction on other qubits could pass it, and
// every instruction smaller than it has first qubit 0 as well. Such
// candidates therefore keep their first instruction, while a candidate
// starting with an instruction whose second qubit is 0 starts, once
// reordered, with an instruction whose first qubit is not 0, which is larger.
// As every instruction with a qubit starts some candidate of the first kind
// (under the relabellings that send its first qubit to 0), the minimum is
// among the candidates whose first instruction has first qubit 0 and is the
// smallest such instruction. Only those are assembled (in one reused
// buffer, from two pre-relabelled copies of the circuit), reordered and
// compared with the best so far, stopping at the first differing
// instruction; the permutation is only consulted on a tie. The work grows
// with their number times the length: circuits that would need more than
// MAX_CANONICAL_WORK are refused.
Circ Circ::rotate_representative_circ() const {
    Circ c = canonical_input(*this);
    const std::size_t L = c.instrs.size();
    if (L == 0) return c;
    const unsigned n = c.perm.len();
    const uint32_t amask = affected_mask(c);
    const Permut32 perm_inv = c.perm.inverse();
    uint64_t args = 0;
    for (const Instr32 &x : c.instrs) args += x.nargs();
    uint64_t perms = 1;
    for (unsigned k = 2; k < n; ++k) perms *= k;  // relabellings that send a given qubit to 0
    // Long circuits are interruptible; short ones (the prover's, on the
    // worker threads) never poll.
    const bool poll = perms * args * L > (uint64_t(1) << 22);
    InterruptPoller interrupt(4096);

    // The smallest first instruction, and how many candidates start with it.
    uint32_t best_lead = UINT32_MAX;
    uint64_t at_best = 0;
    uint8_t map[8], wmap[8];
    for (Permut32 p : Permut32::all(n)) {
        const uint8_t zero = p.inverse().get(0);  // the qubit p sends to 0
        perm_table(p, map);
        for (std::size_t i = 0; i < L; ++i) {
            if (c.instrs[i].nargs() == 0 || c.instrs[i].qargs.q[0] != zero) continue;
            if (poll) interrupt.tick();
            const uint32_t lead = relabel(c.instrs[i], map).order_key();
            if (lead < best_lead) {
                best_lead = lead;
                at_best = 0;
            }
            at_best += lead == best_lead;
        }
    }
    if (at_best * L > MAX_CANONICAL_WORK) refuse_canonical(L, n);

    // front[k]: instruction k relabelled by p (it stays in place);
    // wrapped[k]: relabelled by p after the inverse permutation (it moved past
    // the end of the cycle).
    Buf front(L), wrapped(L), cand(L), best(L);
    Permut32 best_perm;
    bool have = false;
    for (Permut32 p : Permut32::all(n)) {
        const uint8_t zero = p.inverse().get(0);
        perm_table(p, map);
        bool relabelled = false;
        Permut32 cp;
        bool cp_ready = false;
        for (std::size_t i = 0; i < L; ++i) {
            if (c.instrs[i].nargs() == 0 || c.instrs[i].qargs.q[0] != zero) continue;
            if (relabel(c.instrs[i], map).order_key() != best_lead) continue;
            if (poll) interrupt.tick();
            if (!relabelled) {
                for (unsigned q = 0; q < 8; ++q) wmap[q] = q < n ? p.get(perm_inv.get(q)) : uint8_t(q);
                for (std::size_t k = 0; k < L; ++k) {
                    front[k] = relabel(c.instrs[k], map);
                    wrapped[k] = relabel(c.instrs[k], wmap);
                }
                relabelled = true;
            }
            std::copy(front.begin() + i, front.end(), cand.begin());
            std::copy(wrapped.begin(), wrapped.begin() + i, cand.begin() + (L - i));
            reorder_instrs_in_place(cand.data(), L);
            int cmp = have ? compare_instrs(cand.data(), best.data(), L) : -1;
            if (cmp > 0) continue;
            if (!cp_ready) {
                cp = compact_perm(p * c.perm * p.inverse(), p.permut_bv(amask));
                cp_ready = true;
            }
            if (cmp == 0 && cp.raw >= best_perm.raw) continue;
            std::copy(cand.begin(), cand.end(), best.begin());
            best_perm = cp;
            have = true;
        }
    }
    // Every qubit in use can be sent to 0, so some rotation always exists
    // unless no instruction has a qubit at all.
    DRAVIK_ASSERT(have);
    return Circ(std::vector<Instr32>(best.begin(), best.end()), best_perm);
}

IdentityCirc Circ::rotate_representative() const { return IdentityCirc::verified(rotate_representative_circ()); }

CMatrix Circ::unitary() const {
    const unsigned n = nqubits();
    StateVec column = StateVec::zeros(n);
    const auto dim = uint32_t(column.len());
    CMatrix u(dim, dim);
    for (uint32_t j = 0; j < dim; ++j) {
        std::fill(column.re.begin(), column.re.end(), 0.0);
        std::fill(column.im.begin(), column.im.end(), 0.0);
        column.re[j] = 1.0;
        for (const auto &i : instrs) column.apply(i);
        column.apply_permutation(perm);
        for (uint32_t r = 0; r < dim; ++r) u.at(r, j) = {column.re[r], column.im[r]};
    }
    return u;
}

std::vector<Instr32> Circ::instrs_with_swaps() const {
    std::vector<Instr32> out = instrs;
    auto swaps = perm.generate_swaps();
    while (auto ab = swaps.next()) out.emplace_back(gates::SWAP, ab->first, ab->second);
    return out;
}

std::string Circ::text() const {
    std::string s = "Circuit { ";
    for (const auto &i : instrs) s += i.text() + " ";
    return s + perm.text() + " }";
}

std::string Circ::debug() const { return "Circ { instrs: [" + instrs_text(instrs, ", ") + "], perm: " + perm.text() + " }"; }

void Circ::hash_feed(SipHasher13 &h) const {
    h.write_len(instrs.size());
    for (const auto &i : instrs) i.hash_feed(h);
    perm.hash_feed(h);
}

std::strong_ordering operator<=>(const Circ &a, const Circ &b) {
    if (auto c = a.instrs.size() <=> b.instrs.size(); c != 0) return c;
    int r = compare_instrs(a.instrs.data(), b.instrs.data(), a.instrs.size());
    if (r != 0) return r < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.perm.raw <=> b.perm.raw;
}

}  // namespace dravik
