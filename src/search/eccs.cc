/*
 * Implements the operations on finished equivalence classes and on collections of them: turning
 * members into plain circuits, filtering and cutting collections, counting, text output and a
 * randomised re-check. Each member holds its instructions and a trailing permutation. circuits()
 * turns that permutation, taken relative to the first member's, into appended SWAP instructions.
 * text() and check() both go through circuits(), so they share its need for a non-empty class.
 * Operations that build a new collection copy nqubits and copies of the chosen classes, and leave
 * this collection unchanged.
 */
#include "search/eccs.h"

#include <algorithm>

#include "state/statevec.h"
#include "utils/chacha.h"
#include "utils/error.h"

namespace dravik {

std::vector<std::vector<Instr32>> ECC::circuits() const {
    // An empty class fails this assertion, which raises InternalError; text() and ECCs::check()
    // reach it through circuits().
    DRAVIK_ASSERT(!members.empty());
    // Composing every permutation with this inverse makes the representative's relative
    // permutation the identity, so it gets no swaps. A member with the same permutation as the
    // representative gets none either.
    Permut32 unit = members[0].second.inverse();
    std::vector<std::vector<Instr32>> out;
    out.reserve(members.size());
    for (const auto &[instrs, p] : members) {
        std::vector<Instr32> c = instrs;
        // Example from the tests: the representative swaps qubits 0 and 1, and a member with the
        // identity permutation gets the swap itself, so it gains swap(0, 1) after its own
        // instructions.
        auto swaps = (unit * p).generate_swaps();
        while (auto s = swaps.next()) c.emplace_back(gates::SWAP, s->first, s->second);
        out.push_back(std::move(c));
    }
    return out;
}

ECC ECC::simplify_permute() const {
    DRAVIK_ASSERT(!members.empty());
    // This is the same relative permutation that circuits() uses, so the result materialises to
    // exactly the circuits of this class.
    Permut32 unit = members[0].second.inverse();
    ECC out = *this;
    for (auto &m : out.members) m.second = unit * m.second;
    return out;
}

std::string ECC::text() const {
    std::string s = "ECC {\n";
    for (const auto &c : circuits()) {
        s += '\t';
        s += instrs_text(c);
        s += ",\n";
    }
    s += '}';
    return s;
}

std::size_t ECCs::circuit_count() const {
    std::size_t n = 0;
    for (const ECC &e : eccs) n += e.members.size();
    return n;
}

std::vector<Gate16> ECCs::gates() const {
    // Bitmap indexed by gate index and grown on demand. Scanning it in order lists each gate once,
    // sorted by index, however many members use it. SWAPs added by circuits() are not seen,
    // because only the stored instructions are read.
    std::vector<bool> used;
    for (const ECC &e : eccs)
        for (const auto &m : e.members)
            for (const Instr32 &i : m.first) {
                if (i.gate.idx >= used.size()) used.resize(std::size_t(i.gate.idx) + 1);
                used[i.gate.idx] = true;
            }
    std::vector<Gate16> out;
    for (std::size_t g = 0; g < used.size(); ++g)
        if (used[g]) out.push_back(Gate16(uint16_t(g)));
    return out;
}

std::vector<std::size_t> ECCs::where(std::size_t min_size, const std::vector<Gate16> *allowed) const {
    // With a non-null but empty list the bitmap stays empty, so only classes whose members have no
    // instructions pass. A null pointer skips the gate test entirely.
    std::vector<bool> ok;
    if (allowed)
        for (Gate16 g : *allowed) {
            if (g.idx >= ok.size()) ok.resize(std::size_t(g.idx) + 1);
            ok[g.idx] = true;
        }
    auto fits = [&](const ECC &e) {
        for (const auto &m : e.members)
            for (const Instr32 &i : m.first)
                if (i.gate.idx >= ok.size() || !ok[i.gate.idx]) return false;
        return true;
    };
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < eccs.size(); ++k)
        if (eccs[k].members.size() >= min_size && (!allowed || fits(eccs[k]))) out.push_back(k);
    return out;
}

ECCs ECCs::take(const std::vector<std::size_t> &positions) const {
    ECCs out;
    out.nqubits = nqubits;
    out.eccs.reserve(positions.size());
    for (std::size_t k : positions) {
        // Out-of-range positions fail here. A repeated position copies the class again.
        check_index(k, eccs.size());
        out.eccs.push_back(eccs[k]);
    }
    return out;
}

std::vector<std::array<std::size_t, 3>> ECCs::length_counts() const {
    std::vector<std::array<std::size_t, 3>> rows;
    // Returns the row for length n. It first appends zero rows for every missing length up to n,
    // so row i sits at index i and the rows stay in ascending length.
    auto row = [&](std::size_t n) -> std::array<std::size_t, 3> & {
        if (n >= rows.size()) {
            std::size_t old = rows.size();
            rows.resize(n + 1);
            for (std::size_t i = old; i <= n; ++i) rows[i] = {i, 0, 0};
        }
        return rows[n];
    };
    for (const ECC &e : eccs) {
        if (e.members.empty()) continue;
        // Column 1 counts the class once, at its representative's length; column 2 counts every
        // member, the representative included. Example: classes with member lengths [2, 2, 3] and
        // [1] give rows (1, 1, 1), (2, 1, 2) and (3, 0, 1); the zero row for length 0 is erased
        // below.
        ++row(e.members[0].first.size())[1];
        for (const auto &m : e.members) ++row(m.first.size())[2];
    }
    std::erase_if(rows, [](const auto &r) { return r[1] == 0 && r[2] == 0; });
    return rows;
}

ECCs ECCs::filter_single() const {
    ECCs out;
    out.nqubits = nqubits;
    out.nparams = nparams;
    for (const ECC &e : eccs)
        if (e.members.size() > 1) out.eccs.push_back(e);
    return out;
}

ECCs ECCs::select(const std::vector<std::vector<std::size_t>> &keep) const {
    dravik::check(keep.size() == eccs.size(), "select: one list of positions per class");
    ECCs out;
    out.nqubits = nqubits;
    out.nparams = nparams;
    std::vector<bool> chosen;
    for (std::size_t k = 0; k < eccs.size(); ++k) {
        const auto &members = eccs[k].members;
        chosen.assign(members.size(), false);
        for (std::size_t i : keep[k]) {
            check_index(i, members.size());
            chosen[i] = true;
        }
        // Repeated positions set the same flag, so {3, 0, 3} keeps members 0 and 3, in class
        // order. Kept members keep their own permutations, and circuits() then measures them
        // against the new first member.
        if (std::count(chosen.begin(), chosen.end(), true) < 2) continue;
        ECC e;
        for (std::size_t i = 0; i < members.size(); ++i)
            if (chosen[i]) e.members.push_back(members[i]);
        out.eccs.push_back(std::move(e));
    }
    return out;
}

std::vector<ECC> ECCs::check() const {
    // Fresh entropy is drawn on each call, so every call tests against a different state.
    auto rng = ChaCha12Rng::from_entropy();
    // Counts that do not fit an unsigned still get the state vector's own refusal.
    StateVec state = StateVec::from_random(rng, unsigned(std::min<std::size_t>(nqubits, 32)));
    // The symbol values are drawn once and shared by every class and circuit.
    const SymbolValues values = SymbolValues::draw(rng);
    std::vector<ECC> failing;
    for (const ECC &e : eccs) {
        bool first = true, pass = true;
        uint64_t want = 0;
        for (const auto &c : e.circuits()) {
            // Each circuit starts from a copy of the same state. normalize_arg removes the global
            // phase before hashing, and the class passes only when every hash equals the first
            // circuit's.
            StateVec s = state;
            for (const Instr32 &x : c) s.apply_bound(x, values);
            s.normalize_arg();
            uint64_t h = s.hash_value();
            if (first) want = h, first = false;
            else if (h != want) pass = false;
        }
        if (!pass) failing.push_back(e);
    }
    return failing;
}

unsigned ECCs::symbols_used() const {
    unsigned n = 0;
    for (const ECC &e : eccs)
        for (const auto &m : e.members)
            for (const Instr32 &x : m.first)
                if (const SymbolicForm *f = x.gate.symbolic_form()) n = std::max(n, f->angle.symbol_count());
    return n;
}

void ECCs::check_symbols() const {
    unsigned used = symbols_used();
    // Example: nparams 1 with a gate needing three symbols (used 3) throws, naming θ2, the highest
    // symbol in use.
    if (used <= nparams) return;
    if (nparams == 0)
        throw InvalidInput("The classes mix kinds: they are declared without symbols but use symbolic gates (θ" +
                           std::to_string(used - 1) + ")");
    throw InvalidInput("The classes mix kinds: they are declared with " + std::to_string(nparams) +
                       " symbols but use θ" + std::to_string(used - 1));
}

std::string ECCs::text() const {
    std::string s;
    // A flag chooses the separator because skipped single-member classes make the loop index
    // useless for it.
    bool any = false;
    for (const ECC &e : eccs) {
        if (e.members.size() < 2) continue;
        if (any) s += " & ";
        s += e.text();
        any = true;
    }
    return s;
}

}  // namespace dravik
