#include "identity/prover.h"

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <string>

#include "identity/subcircuit.h"
#include "utils/error.h"
#include "utils/interrupt.h"
#include "utils/par_collect.h"
#include "utils/progress.h"

namespace dravik {

namespace {

std::size_t saturating_add(std::size_t a, std::size_t b) {
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

bool has_swap(const Circ &c) {
    return std::any_of(c.instrs.begin(), c.instrs.end(), [](const Instr32 &i) { return i.gate == gates::SWAP; });
}

inline uint64_t mix64(uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// A fingerprint that relabelling the qubits of a circuit without swaps and
// exchanging neighbouring instructions on disjoint qubits leave unchanged:
// per qubit, the sequence of (gate, argument position) along its wire, summed
// over the qubits. A selection whose gates cannot canonicalise to any rule
// key is recognised by it without computing its canonical form.
uint64_t wire_fingerprint(const Instr32 *instrs, std::size_t n) {
    uint64_t wire[8] = {};
    uint32_t used = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (unsigned j = 0, k = instrs[i].nargs(); j < k; ++j) {
            const unsigned q = instrs[i].qargs.q[j] & 7;
            wire[q] = mix64(wire[q] + (uint64_t(instrs[i].gate.idx) << 1 | j) + 1);
            used |= 1u << q;
        }
    uint64_t sum = 0;
    for (; used; used &= used - 1) sum += mix64(wire[__builtin_ctz(used)] ^ 0x9e3779b97f4a7c15ull);
    return sum;
}

// An instruction list (with a permutation) compared and hashed by value.
struct InstrsRef {
    const std::vector<Instr32> *instrs;
    Permut32 perm;
    friend bool operator==(const InstrsRef &a, const InstrsRef &b) {
        return a.perm == b.perm && *a.instrs == *b.instrs;
    }
    struct Hash {
        std::size_t operator()(const InstrsRef &r) const {
            uint64_t h = mix64(r.instrs->size() ^ uint64_t(r.perm.raw) << 32);
            for (const Instr32 &x : *r.instrs) h = mix64(h ^ x.packed());
            return std::size_t(h);
        }
    };
};

}  // namespace

struct IdentityProver::Counters {
    std::atomic<uint64_t> rounds{0}, discarded{0}, subsets{0}, connected{0}, splits{0}, rule_uses{0},
        canonicalised{0};
};

// The rule keys that have rules, each with its slice of rule slots. A rule
// identity c + inverse(key) depends on the key and the rule only, so it is
// canonicalised once; and once found among the proved identities it stays
// proved (the set only grows). Worker threads fill the slots concurrently.
class IdentityProver::Rules {
   public:
    struct Slot {
        Circ rule;
        std::atomic<uint8_t> state{EMPTY};
        IdentityCirc identity;  // valid once state is READY
        std::atomic<bool> proved{false};
    };
    struct Range {
        uint32_t first, count;
    };
    static constexpr uint8_t EMPTY = 0, BUSY = 1, READY = 2;

    explicit Rules(const RuleMap &map) {
        std::size_t total = 0;
        for (const auto &[key, rules] : map) total += rules.size();
        slots_ = std::make_unique<Slot[]>(total);
        uint32_t pos = 0;
        for (const auto &[key, rules] : map) {
            // Keys without rules (singleton classes, most of them) can never
            // contribute: they are left out.
            if (rules.empty()) continue;
            keys_.emplace(key, Range{pos, uint32_t(rules.size())});
            for (const auto &c : rules) slots_[pos++].rule = c;
            max_key_len_ = std::max(max_key_len_, key.len());
            fingerprints_.insert(wire_fingerprint(key.instrs.data(), key.len()));
        }
    }

    const Range *find(const Circ &key) const {
        auto it = keys_.find(key);
        return it == keys_.end() ? nullptr : &it->second;
    }
    Slot &slot(uint32_t i) const { return slots_[i]; }
    // No selection of more gates than this can match a key when the identity
    // has no swap (swaps are the only gates canonicalisation drops).
    std::size_t max_key_len() const { return max_key_len_; }
    // False when a circuit without swaps cannot canonicalise to a key.
    bool may_match(const Instr32 *instrs, std::size_t n) const {
        return fingerprints_.contains(wire_fingerprint(instrs, n));
    }

    // The canonical rule identity of `s`, computed with `inverse_key()` the
    // first time; `local` holds it when another thread is storing it.
    template <typename Inv>
    static const IdentityCirc &rule_identity(Slot &s, Inv &&inverse_key, IdentityCirc &local, Counters &counters) {
        if (s.state.load(std::memory_order_acquire) == READY) return s.identity;
        local = (s.rule + inverse_key()).rotate_representative();
        counters.canonicalised.fetch_add(1, std::memory_order_relaxed);
        uint8_t expect = EMPTY;
        if (s.state.compare_exchange_strong(expect, BUSY, std::memory_order_acq_rel)) {
            s.identity = local;
            s.state.store(READY, std::memory_order_release);
        }
        return local;
    }

   private:
    absl::flat_hash_map<Circ, Range> keys_;
    absl::flat_hash_set<uint64_t> fingerprints_;
    std::unique_ptr<Slot[]> slots_;
    std::size_t max_key_len_ = 0;
};

IdentityProver::IdentityProver() : counters_(std::make_unique<Counters>()) {}
IdentityProver::IdentityProver(const IdentityProver &o)
    : assume(o.assume), proved(o.proved), circ_map(o.circ_map), counters_(std::make_unique<Counters>()) {}
IdentityProver::IdentityProver(IdentityProver &&o) noexcept = default;
IdentityProver &IdentityProver::operator=(const IdentityProver &o) {
    if (this != &o) *this = IdentityProver(o);
    return *this;
}
IdentityProver &IdentityProver::operator=(IdentityProver &&o) noexcept = default;
IdentityProver::~IdentityProver() = default;

const IdentityProver::Rules &IdentityProver::rules() const {
    // Built on first use by the calling thread; the searches, whose rule
    // applications run side by side, ask for it before they start.
    if (!counters_) counters_ = std::make_unique<Counters>();
    if (!rules_) rules_ = std::make_unique<Rules>(circ_map);
    return *rules_;
}

ProverStats IdentityProver::stats() const {
    if (!counters_) return {};
    const Counters &c = *counters_;
    return ProverStats{c.rounds.load(), c.discarded.load(), c.subsets.load(),      c.connected.load(),
                       c.splits.load(), c.rule_uses.load(), c.canonicalised.load()};
}

bool IdentityProver::is_assumed(const IdentityCirc &identity) const {
    return std::find(assume.begin(), assume.end(), identity) != assume.end();
}

// ------------------------------------------------------------ rule application

// For every split (S, R) of `identity`, in the order of the subset table:
// (S', p) = representative_with_perm(S); for each rule c of key S' with
// len(c) <= len(S') + additional_size, in order, `emit(slot, Q, make_N,
// rest, out)` with Q the canonical rule identity, make_N() building the
// canonical rewrite of the identity and rest() the split's rest R' (the
// rewrite is c + R' before canonicalisation). Splits that cannot match a key are skipped
// without being built.
template <typename Out, typename Emit>
std::vector<Out> IdentityProver::apply_rules(const IdentityCirc &identity, std::size_t additional_size,
                                             Emit &&emit) const {
    const Rules &table = rules();
    Counters &counters = *counters_;
    CheckScope checks;  // the workers check their rewrites from its states
    WireTable wires(identity);
    // Canonical forms drop swaps; without them a selection keeps its size
    // and its wires, so both can rule it out before anything is built.
    const bool swaps = has_swap(identity.circ);
    const std::size_t max_size = swaps ? MAX_SPLIT_LEN : table.max_key_len();
    const std::vector<WireTable::Branch> branches = wires.branches();
    counters.rounds.fetch_add(1, std::memory_order_relaxed);
    counters.subsets.fetch_add(combinations(identity.len()).size(), std::memory_order_relaxed);
    const Permut32 start_perm = Permut32::identity(identity.nqubits()), perm = identity.circ.perm;

    // The branches of the subset enumeration run on the pool; each output is
    // tagged with its subset's rank in the table and the outputs are put in
    // that order at the end (one subset lies in one branch, whose outputs
    // keep their order).
    struct Tagged {
        uint64_t rank;
        Out value;
    };
    auto tagged = par_collect<Tagged>(branches.size(), 1, [&](std::size_t b, std::vector<Tagged> &tagged_out) {
        std::vector<Out> out;
        Cut cut;
        uint64_t connected = 0, splits = 0;
        wires.for_each_connected(branches[b], max_size, [&](uint32_t sel, std::size_t size) {
            ++connected;
            if (!wires.is_convex(sel)) return;
            if (!wires.split_into(sel, cut)) return;
            ++splits;
            if (!swaps && !table.may_match(cut.sub, cut.nsub)) return;
            auto [key, p] = Circ::new_({cut.sub, cut.sub + cut.nsub}, start_perm).representative_with_perm();
            const Rules::Range *range = table.find(key);
            if (!range) return;
            const std::size_t limit = saturating_add(key.len(), additional_size);
            std::optional<Circ> inverse_key;
            std::shared_ptr<const Circ> rest;
            auto get_rest = [&]() -> const std::shared_ptr<const Circ> & {
                if (!rest)
                    rest = std::make_shared<const Circ>(Circ::new_({cut.rest, cut.rest + cut.nrest}, perm).permut(p));
                return rest;
            };
            IdentityCirc local;
            for (uint32_t k = 0; k < range->count; ++k) {
                Rules::Slot &s = table.slot(range->first + k);
                if (s.rule.len() > limit) continue;
                counters.rule_uses.fetch_add(1, std::memory_order_relaxed);
                const IdentityCirc &q = Rules::rule_identity(
                    s,
                    [&]() -> const Circ & {
                        if (!inverse_key) inverse_key = key.inverse();
                        return *inverse_key;
                    },
                    local, counters);
                auto make_n = [&] {
                    counters.canonicalised.fetch_add(1, std::memory_order_relaxed);
                    return (s.rule + *get_rest()).rotate_representative();
                };
                emit(s, q, make_n, get_rest, out);
            }
            if (out.empty()) return;
            const uint64_t rank = WireTable::order_key(sel, size);
            for (auto &v : out) tagged_out.push_back(Tagged{rank, std::move(v)});
            out.clear();
        });
        counters.connected.fetch_add(connected, std::memory_order_relaxed);
        counters.splits.fetch_add(splits, std::memory_order_relaxed);
    });
    std::stable_sort(tagged.begin(), tagged.end(), [](const Tagged &a, const Tagged &b) { return a.rank < b.rank; });
    std::vector<Out> result;
    result.reserve(tagged.size());
    for (auto &t : tagged) result.push_back(std::move(t.value));
    return result;
}

std::vector<IdentityProver::Pending> IdentityProver::par_pending_rules(const IdentityCirc &identity,
                                                                      std::size_t additional_size) const {
    return apply_rules<Pending>(identity, additional_size,
                                [&](Rules::Slot &s, const IdentityCirc &q, auto &, auto &get_rest, auto &out) {
                                    if (!s.proved.load(std::memory_order_relaxed)) {
                                        if (!proved.contains(q)) return;
                                        s.proved.store(true, std::memory_order_relaxed);
                                    }
                                    out.push_back(Pending{&s.rule, get_rest()});
                                });
}

IdentityCirc IdentityProver::canonical(const Pending &p) const {
    counters_->canonicalised.fetch_add(1, std::memory_order_relaxed);
    return (*p.rule + *p.rest).rotate_representative();
}

std::vector<IdentityCirc> IdentityProver::par_apply_rules(const IdentityCirc &identity,
                                                          std::size_t additional_size) const {
    CheckScope checks;
    const std::vector<Pending> pending = par_pending_rules(identity, additional_size);
    std::vector<IdentityCirc> out(pending.size());
    tbb::parallel_for(std::size_t(0), pending.size(), [&](std::size_t i) { out[i] = canonical(pending[i]); });
    return out;
}

std::vector<std::pair<IdentityCirc, IdentityCirc>> IdentityProver::par_transition_pairs(
    const IdentityCirc &identity, std::size_t additional_size) const {
    return apply_rules<std::pair<IdentityCirc, IdentityCirc>>(
        identity, additional_size,
        [](Rules::Slot &, const IdentityCirc &q, auto &make_n, auto &, auto &out) { out.emplace_back(make_n(), q); });
}

// ---------------------------------------------------------------- searches

namespace {

enum class SearchEnd { Exhausted, Limit, Shorter, Known };

}  // namespace

class ProverSearch {
   public:
    // Best-first search by length, first in first out within a length, from
    // `start`; states longer than start + additional_size are never
    // produced. Stops at the first new state that is shorter than the start
    // (left in `shorter`) or already proved, when the queues run dry, or when
    // `over_limit(visited)` holds after a state was queued.
    //
    // With several threads, the next few states of the shortest queue are
    // expanded together and their results taken in turn, as if expanded one
    // by one: a state's rewrites depend only on the state and the prover,
    // which a search does not change. When a shorter state is queued in
    // between, the rest go back to the front of their queue with their
    // rewrites; what the one-by-one order would never reach (after a stop)
    // is dropped, errors included.
    template <typename OverLimit>
    static SearchEnd run(const IdentityProver &prover, const IdentityCirc &start, std::size_t additional_size,
                         IdentitySet &visited, IdentityCirc &shorter, OverLimit &&over_limit) {
        const std::size_t l0 = start.len();
        const std::size_t max_len = saturating_add(l0, additional_size);
        // Most searches stop within a few rounds and expand one state at a
        // time; those that go on take more and more states at once: longer
        // batches better hide how long a sleeping worker takes to join.
        const std::size_t max_batch = threads() > 1 ? 16 : 1;
        std::size_t rounds = 0;
        Queues queues;
        queues[l0].emplace_back(start);
        visited.insert(start);
        std::vector<Queued> ahead;
        std::vector<Queued *> todo;
        prover.rules();  // before rule applications run side by side
        CheckScope checks;
        for (;;) {
            if (queues.empty()) return SearchEnd::Exhausted;
            // Between rounds the caller's thread may take a pending Ctrl-C.
            check_interrupt();
            ++rounds;
            const std::size_t batch = std::min(max_batch, rounds <= 4 ? 1 : rounds - 3);
            const auto lowest = queues.begin();
            const std::size_t len = lowest->first;
            auto &queue = lowest->second;
            ahead.clear();
            todo.clear();
            while (!queue.empty() && ahead.size() < batch) {
                ahead.push_back(std::move(queue.front()));
                queue.pop_front();
            }
            if (queue.empty()) queues.erase(lowest);
            for (auto &q : ahead)
                if (!q.expanded) todo.push_back(&q);
            auto expand = [&](Queued &q) {
                q.expanded = true;
                try {
                    q.rewrites = prover.par_pending_rules(q.state, max_len - q.state.len());
                } catch (...) {
                    q.error = std::current_exception();
                }
            };
            if (todo.size() == 1)
                expand(*todo[0]);
            else if (todo.size() > 1)
                tbb::parallel_for(std::size_t(0), todo.size(), [&](std::size_t i) { expand(*todo[i]); });

            for (std::size_t i = 0; i < ahead.size(); ++i) {
                if (i > 0 && !queues.empty() && queues.begin()->first < len) {
                    // A shorter state came first: the rest wait at the front
                    // of their queue, as they would have.
                    auto &back = queues[len];
                    for (std::size_t j = ahead.size(); j-- > i;) back.push_front(std::move(ahead[j]));
                    break;
                }
                if (ahead[i].error) std::rethrow_exception(ahead[i].error);
                auto end = take(prover, ahead[i].rewrites, l0, max_len, queues, visited, shorter, over_limit);
                if (end) {
                    prover.counters_->discarded.fetch_add(ahead.size() - 1 - i, std::memory_order_relaxed);
                    return *end;
                }
            }
        }
    }

   private:
    // A queued state, with its rewrites once a batch has computed them.
    struct Queued {
        explicit Queued(IdentityCirc s) : state(std::move(s)) {}
        IdentityCirc state;
        bool expanded = false;
        std::vector<IdentityProver::Pending> rewrites;  // canonicalised as they are taken
        std::exception_ptr error;
    };
    using Queues = std::map<std::size_t, std::deque<Queued>>;  // by length

    // Threads the pool may use here (its arena, under any global limit).
    static std::size_t threads() {
        return std::min(std::size_t(tbb::this_task_arena::max_concurrency()),
                        tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
    }

    // The results of one state, in order. They are canonicalised as they
    // are taken, a block at a time (on the pool, blocks growing while the
    // search goes on), so the rewrites after a stop are mostly never made.
    template <typename OverLimit>
    static std::optional<SearchEnd> take(const IdentityProver &prover,
                                         const std::vector<IdentityProver::Pending> &rewrites, std::size_t l0,
                                         std::size_t max_len, Queues &queues, IdentitySet &visited,
                                         IdentityCirc &shorter, OverLimit &over_limit) {
        const std::size_t nthreads = threads();
        std::vector<IdentityCirc> block;
        std::size_t first = 0, size = nthreads > 1 ? 2 * nthreads : 1;
        for (std::size_t i = 0; i < rewrites.size(); ++i) {
            if (i == first + block.size()) {
                first = i;
                if (!block.empty() && nthreads > 1) size = std::min<std::size_t>(2 * size, 256);
                block.resize(std::min(size, rewrites.size() - i));
                if (block.size() == 1)
                    block[0] = prover.canonical(rewrites[i]);
                else
                    tbb::parallel_for(std::size_t(0), block.size(),
                                      [&](std::size_t k) { block[k] = prover.canonical(rewrites[first + k]); });
            }
            IdentityCirc &y = block[i - first];
            if (y.len() > max_len) fail("assertion failed: new_id.len() <= max_size");
            if (!visited.insert(y).second) continue;
            if (y.len() < l0) {
                shorter = std::move(y);
                return SearchEnd::Shorter;
            }
            if (prover.proved.contains(y)) return SearchEnd::Known;
            const std::size_t len = y.len();
            queues[len].emplace_back(std::move(y));
            if (over_limit(visited)) return SearchEnd::Limit;
        }
        return std::nullopt;
    }
};

namespace {

template <typename OverLimit>
SearchEnd bounded_search(const IdentityProver &prover, const IdentityCirc &start, std::size_t additional_size,
                         IdentitySet &visited, IdentityCirc &shorter, OverLimit &&over_limit) {
    return ProverSearch::run(prover, start, additional_size, visited, shorter, over_limit);
}

}  // namespace

bool IdentityProver::add_identity(const IdentityCirc &identity, std::size_t additional_size,
                                  std::size_t count_limit) {
    if (identity.len() == 0 || proved.contains(identity)) return false;
    auto [visited, assumed] = add_identity_search(identity, additional_size, count_limit);
    for (auto &v : visited) proved.insert(v);
    return assumed;
}

std::pair<IdentitySet, bool> IdentityProver::add_identity_search(const IdentityCirc &identity,
                                                                 std::size_t additional_size,
                                                                 std::size_t count_limit) {
    IdentitySet visited;
    IdentityCirc shorter;
    std::size_t queued = 0;
    switch (bounded_search(*this, identity, additional_size, visited, shorter,
                           [&](const IdentitySet &) { return ++queued > count_limit; })) {
        case SearchEnd::Shorter: {
            // The shorter identity is added first; this one follows from it.
            bool assumed = add_identity(shorter, additional_size, count_limit);
            return {std::move(visited), assumed};
        }
        case SearchEnd::Known:
            return {std::move(visited), false};
        case SearchEnd::Exhausted:
        case SearchEnd::Limit:
            break;
    }
    assume.push_back(identity);
    return {std::move(visited), true};
}

std::pair<std::optional<IdentityCirc>, IdentitySet> IdentityProver::prove_identity_with_visited(
    const IdentityCirc &identity, std::size_t additional_size, std::size_t count_limit) const {
    IdentitySet visited;
    IdentityCirc shorter;
    switch (bounded_search(*this, identity, additional_size, visited, shorter,
                           [&](const IdentitySet &v) { return v.size() > count_limit; })) {
        case SearchEnd::Shorter: {
            // A rewrite that removes every instruction has reached the empty
            // identity, which holds trivially: nothing is left to derive.
            if (shorter.len() == 0) return {std::nullopt, std::move(visited)};
            auto [unproved, more] = prove_identity_with_visited(shorter, additional_size, count_limit);
            visited.insert(more.begin(), more.end());
            // Not proved: the answer names the identity that was asked about.
            if (unproved) return {identity, std::move(visited)};
            return {std::nullopt, std::move(visited)};
        }
        case SearchEnd::Known:
            return {std::nullopt, std::move(visited)};
        case SearchEnd::Exhausted:
        case SearchEnd::Limit:
            break;
    }
    return {identity, std::move(visited)};
}

// -------------------------------------------------------------------- build

std::vector<Gate16> IdentityProver::gates() const {
    std::vector<bool> used;
    auto mark = [&](const Circ &c) {
        for (const Instr32 &i : c.instrs) {
            if (i.gate.idx >= used.size()) used.resize(std::size_t(i.gate.idx) + 1);
            used[i.gate.idx] = true;
        }
    };
    for (const auto &id : assume) mark(id.circ);
    for (const auto &id : proved) mark(id.circ);
    for (const auto &[from, to] : circ_map) {
        mark(from);
        for (const Circ &c : to) mark(c);
    }
    std::vector<Gate16> out;
    for (std::size_t g = 0; g < used.size(); ++g)
        if (used[g]) out.push_back(Gate16(uint16_t(g)));
    return out;
}

IdentityProver IdentityProver::build(const ECCs &eccs) {
    // Rules of symbolic gates hold for every value of their symbols; rewriting
    // with them would need matching that binds symbols, which the prover's
    // circuit-equality rules do not do.
    for (const ECC &e : eccs.eccs)
        for (const auto &m : e.members)
            for (const Instr32 &x : m.first)
                if (x.gate.is_symbolic())
                    throw InvalidInput(std::string(PROVER_SYMBOLIC_MESSAGE) + " (the classes use " + x.gate.display() +
                                       ")");
    IdentityProver prover;
    CheckScope checks;
    const bool quiet = console_quiet();
    if (!quiet) {
        std::fprintf(stderr, "Building identity prover from %zu ECCs\n", eccs.eccs.size());
        std::fflush(stderr);
    }
    std::vector<IdentityCirc> identities;
    {
        ProgressBar bar("ECCs", eccs.eccs.size());
        for (const auto &ecc : eccs.eccs) {
            check_interrupt();
            check_index(0, ecc.members.size());
            const ECC e = ecc.simplify_permute();
            const std::vector<EccMember> &members = e.members;
            // Repeated members add nothing: a member stores its rules under
            // the key of its instructions, which its last repeat overwrites,
            // and it yields the identity its first occurrence yielded.
            std::vector<bool> stores(members.size()), yields(members.size());
            {
                absl::flat_hash_set<InstrsRef, InstrsRef::Hash> later;
                for (std::size_t j = members.size(); j-- > 0;)
                    stores[j] = later.insert(InstrsRef{&members[j].first, Permut32()}).second;
                absl::flat_hash_set<InstrsRef, InstrsRef::Hash> earlier;
                for (std::size_t k = 1; k < members.size(); ++k)
                    yields[k] = earlier.insert(InstrsRef{&members[k].first, members[k].second}).second;
            }
            for (std::size_t j = 0; j < members.size(); ++j) {
                if (!stores[j]) continue;
                const auto &[cj, pj] = members[j];
                auto [key, q] = Circ::new_no_perm(cj).representative_with_perm();
                std::vector<Circ> rules;
                const Permut32 pj_inv = pj.inverse();
                for (const auto &[ck, pk] : members)
                    if (ck != cj) rules.push_back(Circ::new_(ck, pj_inv * pk).permut(q));
                prover.circ_map.insert_or_assign(std::move(key), std::move(rules));
            }
            const Circ base_inverse = Circ::new_(members[0].first, members[0].second).inverse();
            for (std::size_t k = 1; k < members.size(); ++k)
                if (yields[k])
                    identities.push_back(
                        (base_inverse + Circ::new_(members[k].first, members[k].second)).rotate_representative());
            bar.inc();
        }
        bar.finish();
    }
    std::sort(identities.begin(), identities.end());
    identities.erase(std::unique(identities.begin(), identities.end()), identities.end());

    if (!quiet) {
        std::fprintf(stderr, "Proving Identities\n");
        std::fflush(stderr);
    }
    ProgressBar bar("Identities", identities.size());
    for (const auto &identity : identities) {
        check_interrupt();
        prover.add_identity(identity, 3, 50000000);
        bar.inc();
    }
    bar.finish();
    return prover;
}

}  // namespace dravik
