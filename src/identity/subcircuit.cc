#include "identity/subcircuit.h"

#include <absl/container/inlined_vector.h>

#include <algorithm>

#include "utils/error.h"
#include "utils/par_collect.h"

namespace dravik {

namespace {

std::vector<std::vector<uint32_t>> build_combinations() {
    std::vector<std::vector<uint32_t>> table(MAX_SPLIT_LEN);
    for (std::size_t n = 0; n < MAX_SPLIT_LEN; ++n) {
        auto &entry = table[n];
        for (std::size_t k = 0; k <= std::min(n, n / 2 + 1); ++k) {
            // Index lists in lexicographic order: advance the rightmost index
            // that can still move, then reset the ones after it.
            std::vector<std::size_t> idx(k);
            for (std::size_t i = 0; i < k; ++i) idx[i] = i;
            for (;;) {
                uint32_t mask = 0;
                for (auto i : idx) mask |= 1u << i;
                entry.push_back(mask);
                std::size_t i = k;
                while (i > 0 && idx[i - 1] == n - k + i - 1) --i;
                if (i == 0) break;
                ++idx[i - 1];
                for (std::size_t j = i; j < k; ++j) idx[j] = idx[j - 1] + 1;
            }
        }
    }
    return table;
}

inline uint32_t bit(std::size_t i) { return uint32_t(1) << i; }

// Instructions of a cut in progress; at most 19, so they live inline.
using Run = absl::InlinedVector<Instr32, MAX_SPLIT_LEN>;

}  // namespace

const std::vector<uint32_t> &combinations(std::size_t n) {
    static const std::vector<std::vector<uint32_t>> table = build_combinations();
    check_index(n, table.size());
    return table[n];
}

WireTable::WireTable(const IdentityCirc &identity) : id_(&identity), len_(identity.len()) {
    check_index(len_, MAX_SPLIT_LEN);
    // Asked in the order the subset tests of the table would first ask them
    // (gate 0 forward, gate 0 backward, gate 1 ...), so a broken wire is
    // reported for the same gate.
    for (std::size_t g = 0; g < len_; ++g) {
        const Instr32 &ins = identity.circ.instrs[g];
        auto next = identity.qargs_forward(g);
        auto prev = identity.qargs_backward(g);
        nargs_[g] = uint8_t(ins.nargs());
        step_[g] = 0;
        for (unsigned j = 0; j < nargs_[g]; ++j) {
            // The scans relabel every instruction through the permutation,
            // which refuses qubits from 8 on.
            DRAVIK_ASSERT(ins.qargs.q[j] < 8);
            qubit_[g][j] = ins.qargs.q[j];
            next_[g][j] = uint8_t(next[j]);
            prev_[g][j] = uint8_t(prev[j]);
            step_[g] |= bit(next[j]) | bit(prev[j]);
            next_bit_[g][j] = next[j] == g ? 0 : bit(next[j]);
            prev_bit_[g][j] = prev[j] == g ? 0 : bit(prev[j]);
            qubit_bit_[g][j] = bit(ins.qargs.q[j]);
        }
    }
    for (std::size_t g = 0; g < len_; ++g) adj_[g] = step_[g] & ~bit(g);
    for (std::size_t g = 0; g < len_; ++g)
        for (uint32_t m = adj_[g]; m; m &= m - 1) adj_[__builtin_ctz(m)] |= bit(g);
    symmetric_ = true;
    for (std::size_t g = 0; g < len_; ++g) symmetric_ = symmetric_ && adj_[g] == (step_[g] & ~bit(g));
}

namespace {

// The selected arguments whose neighbour along the wire (`near`: previous or
// next gate per argument) is the gate itself or is not selected.
std::vector<Port> ports(uint32_t sel, const uint8_t (*near)[2], const uint8_t *nargs, const uint8_t (*qubit)[2]) {
    std::vector<Port> out;
    for (uint32_t m = sel; m; m &= m - 1) {
        std::size_t g = __builtin_ctz(m);
        for (unsigned j = 0; j < nargs[g]; ++j)
            if (near[g][j] == g || !(sel & bit(near[g][j]))) out.push_back(Port{g, j, qubit[g][j]});
    }
    return out;
}

}  // namespace

std::vector<Port> WireTable::inputs(uint32_t sel) const { return ports(sel, prev_, nargs_, qubit_); }
std::vector<Port> WireTable::outputs(uint32_t sel) const { return ports(sel, next_, nargs_, qubit_); }

bool WireTable::is_convex(uint32_t sel) const {
    uint32_t in = 0, out = 0;
    for (uint32_t m = sel; m; m &= m - 1) {
        const std::size_t g = __builtin_ctz(m);
        for (unsigned j = 0; j < nargs_[g]; ++j) {
            const uint32_t q = qubit_bit_[g][j];
            if (!(sel & prev_bit_[g][j])) {
                if (in & q) return false;
                in |= q;
            }
            if (!(sel & next_bit_[g][j])) {
                if (out & q) return false;
                out |= q;
            }
        }
    }
    return true;
}

bool WireTable::is_connected(uint32_t sel) const {
    if (!sel) return true;
    uint32_t seen = sel & -sel, todo = seen;
    while (todo) {
        std::size_t g = __builtin_ctz(todo);
        todo &= todo - 1;
        uint32_t reached = step_[g] & sel & ~seen;
        seen |= reached;
        todo |= reached;
    }
    return seen == sel;
}

std::vector<WireTable::Branch> WireTable::branches() const {
    std::vector<Branch> out;
    for (std::size_t v = 0; v < len_; ++v) {
        out.push_back(Branch{uint8_t(v), -1});
        const uint32_t above = ~((bit(v) << 1) - 1);
        const int n = __builtin_popcount(adj_[v] & above);
        for (int i = 0; i < n; ++i) out.push_back(Branch{uint8_t(v), int8_t(i)});
    }
    return out;
}

std::vector<uint32_t> WireTable::connected_subsets(std::size_t max_size) const {
    std::vector<uint64_t> keys;
    for (Branch b : branches())
        for_each_connected(b, max_size, [&](uint32_t sel, std::size_t k) { keys.push_back(order_key(sel, k)); });
    std::sort(keys.begin(), keys.end());
    std::vector<uint32_t> out(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        uint32_t rev = ~uint32_t(keys[i]), sel = 0;
        for (uint32_t m = rev; m; m &= m - 1) sel |= uint32_t(1) << (31 - __builtin_ctz(m));
        out[i] = sel;
    }
    return out;
}

std::optional<std::pair<Circ, Circ>> WireTable::split(uint32_t sel) const {
    Cut cut;
    if (!split_into(sel, cut)) return std::nullopt;
    Circ sub = Circ::new_(std::vector<Instr32>(cut.sub, cut.sub + cut.nsub), Permut32::identity(id_->nqubits()));
    Circ rest = Circ::new_(std::vector<Instr32>(cut.rest, cut.rest + cut.nrest), id_->circ.perm);
    return std::make_pair(std::move(sub), std::move(rest));
}

bool WireTable::split_into(uint32_t sel, Cut &cut) const {
    if (!sel) return false;
    const Circ &c = id_->circ;
    const Permut32 perm = c.perm, inv = perm.inverse();
    const std::size_t s = __builtin_ctz(sel);

    // R = the identity rotated to start at the first selected gate; `sel`
    // stays aligned with R (bit i marks R[i]).
    Run R;
    for (std::size_t i = s; i < len_; ++i) R.push_back(c.instrs[i]);
    for (std::size_t i = 0; i < s; ++i) R.push_back(c.instrs[i].apply_permutation(inv));
    sel >>= s;

    // S = sbuf[sb, se): it grows at the back in the forward phase and at the
    // front in the backward phase, so it starts in the middle.
    Instr32 sbuf[2 * MAX_SPLIT_LEN];
    std::size_t sb = MAX_SPLIT_LEN, se = MAX_SPLIT_LEN;
    uint8_t smask = 0;

    // Forward: take selected gates off R's front, moving unselected ones out
    // of the way.
    bool blocked = false;
    while (sel && !blocked) {
        const std::size_t u = __builtin_ctz(sel);
        if (u == 0) {
            sbuf[se++] = R.front();
            smask |= R.front().arg_mask();
            R.erase(R.begin());
            sel >>= 1;
        } else if ((R[u - 1].arg_mask() & R[u].arg_mask()) == 0) {
            std::swap(R[u - 1], R[u]);
            sel ^= bit(u) | bit(u - 1);
        } else {
            uint8_t prefix = 0;
            for (std::size_t i = 0; i < u; ++i) prefix |= R[i].arg_mask();
            if (prefix & smask) {
                blocked = true;
            } else {
                // The prefix goes around the cycle past S.
                Run moved(R.begin() + u, R.end());
                for (std::size_t i = 0; i < u; ++i) moved.push_back(R[i].apply_permutation(inv));
                R = std::move(moved);
                sel >>= u;
            }
        }
    }
    // Backward: take selected gates off R's back.
    while (sel) {
        const std::size_t n = R.size(), u = 31 - __builtin_clz(sel);
        if (u == n - 1) {
            Instr32 x = R.back().apply_permutation(perm);
            sbuf[--sb] = x;
            smask |= x.arg_mask();
            R.pop_back();
            sel &= ~bit(u);
        } else if ((R[u].arg_mask() & R[u + 1].arg_mask()) == 0) {
            std::swap(R[u], R[u + 1]);
            sel ^= bit(u) | bit(u + 1);
        } else {
            const std::size_t m = n - 1 - u;
            Run moved;
            uint8_t suffix = 0;
            for (std::size_t i = u + 1; i < n; ++i) {
                moved.push_back(R[i].apply_permutation(perm));
                suffix |= moved.back().arg_mask();
            }
            if (suffix & smask) return false;
            moved.insert(moved.end(), R.begin(), R.begin() + (u + 1));
            R = std::move(moved);
            sel <<= m;
        }
    }
    cut.nsub = uint8_t(se - sb);
    std::copy(sbuf + sb, sbuf + se, cut.sub);
    cut.nrest = uint8_t(R.size());
    std::copy(R.begin(), R.end(), cut.rest);
    return true;
}

std::vector<std::pair<Circ, Circ>> par_subcircuit_splits(const IdentityCirc &identity) {
    const auto &subsets = combinations(identity.len());
    WireTable wires(identity);
    return par_collect<std::pair<Circ, Circ>>(subsets.size(), 256, [&](std::size_t i, auto &out) {
        const uint32_t sel = subsets[i];
        if (!wires.is_connected(sel) || !wires.is_convex(sel)) return;
        if (auto cut = wires.split(sel)) out.push_back(std::move(*cut));
    });
}

}  // namespace dravik
