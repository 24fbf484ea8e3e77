#include "search/raw_eccs.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <deque>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_group.h>

#include "state/statevec.h"
#include "utils/error.h"
#include "utils/interrupt.h"
#include "utils/progress.h"

namespace dravik {

// ------------------------------------------------------------ members

std::vector<Instr32> CircTriple::instrs() const {
    std::vector<Instr32> v;
    circ.to_vec_rev(v);
    return v;
}

EccMember CircTriple::simplify() const {
    EccMember m;
    simplify_into(m);
    return m;
}

void CircTriple::simplify_into(EccMember &out) const {
    const Permut32 inv = front_perm.inverse();
    circ.to_vec_rev(out.first);
    for (Instr32 &x : out.first) x = x.apply_permutation(inv);
    out.second = back_perm * front_perm;
}

CircuitECC CircuitECC::root(unsigned nqubits) {
    CircuitECC c;
    Permut32 id = Permut32::identity(nqubits);
    c.circuits.push_back(CircTriple{id, InstrList(), id});
    c.size = 0;
    return c;
}

namespace {

// Member order inside a class: shorter first, then the instructions
// lexicographically, then the packed permutation.
bool member_less(const EccMember &a, const EccMember &b) {
    if (a.first.size() != b.first.size()) return a.first.size() < b.first.size();
    if (a.first != b.first) return a.first < b.first;
    return a.second.raw < b.second.raw;
}

template <typename Scan>
SurfaceList surface(Scan &&scan) {
    SurfaceList out;
    uint32_t touched = 0;
    scan([&](const Instr32 &x) {
        uint32_t m = qubit_bits(x);
        if ((touched & m) == 0) out.push_back(x);
        touched |= m;
    });
    return out;
}

bool contains(const GateSet &set, const Instr32 &x) { return std::find(set.begin(), set.end(), x) != set.end(); }

}  // namespace

SurfaceList front_surface(std::span<const Instr32> instrs) {
    return surface([&](auto &&visit) {
        for (const Instr32 &x : instrs) visit(x);
    });
}

SurfaceList back_surface(std::span<const Instr32> instrs) {
    return surface([&](auto &&visit) {
        for (auto it = instrs.rbegin(); it != instrs.rend(); ++it) visit(*it);
    });
}

ECC CircuitECC::simplify() const {
    ECC out;
    simplify_into(out);
    return out;
}

void CircuitECC::simplify_into(ECC &out) const {
    DRAVIK_ASSERT(!circuits.empty());
    std::vector<EccMember> &result = out.members;
    // resize keeps the buffers of members that stay.
    result.resize(circuits.size());
    for (std::size_t i = 0; i < circuits.size(); ++i) circuits[i].simplify_into(result[i]);
    if (result.size() > 1) std::stable_sort(result.begin(), result.end(), member_less);

    // Renumber so that the smallest member's qubits become 0, 1, ... in order.
    uint32_t used = 0;
    for (const Instr32 &x : result[0].first) used |= qubit_bits(x);
    absl::InlinedVector<unsigned, 8> set;
    for (uint32_t u = used; u; u &= u - 1) set.push_back(unsigned(std::countr_zero(u)));
    unsigned n = result[0].second.len();
    Permut32 uniform_inv = Permut32::from_iter_with_ext(n, set);
    Permut32 uniform = uniform_inv.inverse();
    for (auto &[instrs, p] : result) {
        for (Instr32 &x : instrs) x = x.apply_permutation(uniform);
        p = uniform * p * uniform_inv;
    }
}

// ------------------------------------------------------------------ map

RawECCs::RawECCs(const Evaluator &evaluator) : nqubits(evaluator.nqubits()) {
    uint64_t key = std::get<0>(evaluator.evaluate(std::span<const Instr32>())).hash_value();
    CircuitECC root = CircuitECC::root(unsigned(nqubits));
    *try_emplace(key).first = std::move(root);
}

const CircuitECC *RawECCs::find(uint64_t key) const {
    const Index &index = index_[shard_of(key)];
    auto it = index.find(key);
    return it == index.end() ? nullptr : &store_[it->second].cls;
}

CircuitECC *RawECCs::find(uint64_t key) {
    Index &index = index_[shard_of(key)];
    auto it = index.find(key);
    return it == index.end() ? nullptr : &store_[it->second].cls;
}

std::pair<CircuitECC *, bool> RawECCs::try_emplace(uint64_t key) {
    DRAVIK_ASSERT(store_.size() < UINT32_MAX - 1);
    auto [it, fresh] = index_[shard_of(key)].try_emplace(key, uint32_t(store_.size()));
    if (!fresh) return {&store_[it->second].cls, false};
    return {&store_.push(key), true};
}

std::optional<std::size_t> RawECCs::class_number(uint64_t key) const {
    const Index &index = index_[shard_of(key)];
    auto it = index.find(key);
    if (it == index.end()) return std::nullopt;
    return it->second;
}

void RawECCs::mark_renamed_copies(const Evaluator &evaluator, std::span<const Instr32> instrs) {
    renamed_copies.clear();
    const unsigned k = nparams;
    if (k < 2) return;
    // Every non-identity renaming of the k symbols, as a gate map over the
    // gates of the search (a renamed gate outside the set maps to itself
    // renamed all the same: the key decides).
    std::vector<absl::flat_hash_map<uint16_t, Gate16>> renamings;
    std::array<unsigned, MAX_SYMBOLS> sigma{};
    for (unsigned j = 0; j < k; ++j) sigma[j] = j;
    while (std::next_permutation(sigma.begin(), sigma.begin() + k)) {
        absl::flat_hash_map<uint16_t, Gate16> map;
        for (const Instr32 &x : instrs) {
            const SymbolicForm *f = x.gate.symbolic_form();
            if (!f || map.contains(x.gate.idx)) continue;
            SymbolicForm g{f->kind, {}};
            for (unsigned j = 0; j < k; ++j) g.angle.coeff[sigma[j]] = f->angle.coeff[j];
            map.emplace(x.gate.idx, Gate16::symbolic(g));
        }
        renamings.push_back(std::move(map));
    }
    std::vector<uint8_t> copy(size(), 0);
    tbb::parallel_for(std::size_t(1), size(), [&](std::size_t i) {
        std::vector<Instr32> rep = class_at(i).circuits[0].instrs(), renamed;
        PermPairs perms;
        for (const auto &map : renamings) {
            renamed = rep;
            bool changed = false;
            for (Instr32 &x : renamed) {
                auto it = map.find(x.gate.idx);
                if (it != map.end() && it->second != x.gate) x.gate = it->second, changed = true;
            }
            if (!changed) continue;
            auto j = class_number(evaluator.evaluate_key(renamed, perms));
            if (j && *j < i) {
                copy[i] = 1;
                return;
            }
        }
    });
    for (std::size_t i = 0; i < copy.size(); ++i)
        if (copy[i]) renamed_copies.push_back(uint32_t(i));
}

std::size_t RawECCs::member_count() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < size(); ++i) n += class_at(i).circuits.size();
    return n;
}

std::size_t RawECCs::table_bytes() const {
    std::size_t b = store_.bytes();
    for (const Index &index : index_) b += index.capacity() * (sizeof(std::pair<uint64_t, uint32_t>) + 1);
    for (std::size_t i = 0; i < size(); ++i) {
        // Inlined vectors that outgrew their inline space.
        const CircuitECC &c = class_at(i);
        if (c.circuits.size() > 1) b += c.circuits.capacity() * sizeof(CircTriple);
        if (c.front_gates.size() > 4) b += c.front_gates.capacity() * sizeof(Instr32);
        if (c.back_gates.size() > 4) b += c.back_gates.capacity() * sizeof(Instr32);
    }
    return b;
}

namespace {

// The surface gates of a candidate expressed in its class frame for one
// permutation pair: front gates through the inverse of front_perm, back gates
// through back_perm. Pure, so the workers compute it beside the evaluation.
struct FramedSurface {
    SurfaceList front, back;
};

FramedSurface frame_surface(const SurfaceList &front, const SurfaceList &back, Permut32 front_perm,
                            Permut32 back_perm) {
    FramedSurface out;
    Permut32 front_inv = front_perm.inverse();
    for (const Instr32 &x : front) out.front.push_back(x.apply_permutation(front_inv));
    for (const Instr32 &x : back) out.back.push_back(x.apply_permutation(back_perm));
    return out;
}

// Records a further member of an existing class unless one of its framed
// surface gates is already among the class's; its cell comes from `arena`.
void record_member(CircuitECC &entry, const FramedSurface &framed, Permut32 front_perm, Permut32 back_perm,
                   InstrList circ, Instr32 instr, CellArena &arena) {
    const SurfaceList &f = framed.front, &b = framed.back;
    for (const Instr32 &x : f)
        if (contains(entry.front_gates, x)) return;
    for (const Instr32 &x : b)
        if (contains(entry.back_gates, x)) return;
    for (const Instr32 &x : f)
        if (!contains(entry.front_gates, x)) entry.front_gates.push_back(x);
    for (const Instr32 &x : b)
        if (!contains(entry.back_gates, x)) entry.back_gates.push_back(x);
    entry.circuits.push_back(CircTriple{front_perm, arena.cons(circ, instr), back_perm});
}

// Files the circuit `circ` + `instr` (of length `len`) under `key` with its
// framed surface gates.
std::optional<InstrList> file_entry(RawECCs &map, uint64_t key, Permut32 front_perm, Permut32 back_perm,
                                    InstrList circ, Instr32 instr, std::size_t len, const FramedSurface &framed) {
    auto [slot, fresh] = map.try_emplace(key);
    CircuitECC &entry = *slot;
    if (!fresh) {
        record_member(entry, framed, front_perm, back_perm, circ, instr, *map.cells);
        return std::nullopt;
    }
    for (const Instr32 &x : framed.front)
        if (!contains(entry.front_gates, x)) entry.front_gates.push_back(x);
    for (const Instr32 &x : framed.back)
        if (!contains(entry.back_gates, x)) entry.back_gates.push_back(x);
    InstrList cell = map.cells->cons(circ, instr);
    entry.circuits.push_back(CircTriple{front_perm, cell, back_perm});
    entry.size = len;
    return cell;
}

void print_progress(const SearchCounters &counters, const std::vector<Instr32> &instr_vec, std::size_t queued,
                    std::size_t classes) {
    if (console_quiet()) return;
    std::string text = instrs_text(instr_vec);
    // The process's own stdout, flushed per line so it interleaves in order
    // with other writers when stdout is a pipe.
    std::fprintf(stdout, "#%" PRIu64 " Exploring %s (%zu queued, %zu ECCs, %" PRIu64 " circs, %" PRIu64 " circs perm)\n",
                 counters[0], text.c_str(), queued, classes, counters[1], counters[2]);
    std::fflush(stdout);
}

// The instructions must fit the evaluator: one or two distinct qubits below
// its qubit count, as many as the gate takes.
void check_instructions(std::span<const Instr32> instrs, unsigned nqubits) {
    for (const Instr32 &x : instrs) {
        unsigned k = x.nargs();
        if (k != 1 && k != 2) fail_value("Only 1 and 2 qubit instructions are supported");
        if (k != x.gate.nqargs())
            fail_value("Instruction " + x.text() + " does not match the arity of its gate");
        for (unsigned i = 0; i < k; ++i)
            if (x.qargs.q[i] >= nqubits)
                fail_value("Instruction " + x.text() + " uses a qubit outside the evaluator's " +
                           std::to_string(nqubits) +
                     " qubits");
    }
}

// One evaluated extension of a queued circuit, with the surface gates of the
// extended circuit (shared by all its permutation pairs).
struct Extension {
    bool skipped = false;  // beyond the symbol-use limit: not evaluated
    uint64_t key = 0;
    PermPairs perms;
    absl::InlinedVector<FramedSurface, 1> framed;  // one per permutation pair
};

// At most this many extensions are evaluated ahead of filing: a batch holds
// keys, permutation pairs and surface gates, never whole states.
constexpr std::size_t kBatchEvaluations = 4096;

// Queued circuits whose extensions are evaluated together, one slot per
// (circuit, instruction) in circuit-major order.
struct Batch {
    std::vector<InstrList> circuits;
    std::vector<std::size_t> lengths;  // of the circuits
    std::vector<Extension> exts;
};

using Clock = std::chrono::steady_clock;

uint64_t ns_since(Clock::time_point t) {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count());
}

}  // namespace

// Files the extensions of one batch exactly as one thread filing them one by
// one (circuit by circuit, instruction by instruction, permutation pair by
// pair) would, with the index shards filed side by side:
//
//  1. classify (one task per shard): every extension whose key belongs to
//     the shard is looked up, in batch order (extensions skipped for the
//     symbol-use limit are not). A key missing from the index is
//     entered with a placeholder: its first extension opens a class, the
//     later ones of the batch join that class;
//  2. number (the calling thread): in batch order, each opening extension
//     gets the next class number and the cell of its circuit, which is
//     queued; counters and progress lines advance as they would;
//  3. file (one task per shard): in batch order, the placeholders take their
//     class numbers and every permutation pair of every extension is filed
//     into its class.
//
// The members of a class all come from one shard, in batch order, so every
// class, member and surface set is the one the one-thread order makes;
// classes are numbered, and circuits queued, in that order too.
class ShardedFiling {
   public:
    static constexpr uint32_t PENDING = UINT32_MAX;
    enum : uint8_t { EXISTING, OPENS, JOINS, SKIPPED };

    explicit ShardedFiling(RawECCs &map) : map_(map) {}

    void classify(const Batch &b) {
        const std::size_t n = b.exts.size();
        state_.resize(n);
        cls_.resize(n);
        cell_.resize(n);
        tbb::parallel_for(std::size_t(0), RawECCs::SHARDS, [&](std::size_t s) {
            std::vector<uint32_t> &ids = ids_[s];
            ids.clear();
            for (std::size_t e = 0; e < n; ++e) {
                if (b.exts[e].skipped) {
                    if (s == 0) state_[e] = SKIPPED;
                } else if (RawECCs::shard_of(b.exts[e].key) == s) {
                    ids.push_back(uint32_t(e));
                }
            }
            RawECCs::Index &index = map_.index_[s];
            for (std::size_t t = 0; t < ids.size(); ++t) {
                if (t + 4 < ids.size()) index.prefetch(b.exts[ids[t + 4]].key);
                const uint32_t e = ids[t];
                auto [it, fresh] = index.try_emplace(b.exts[e].key, PENDING);
                if (fresh) {
                    state_[e] = OPENS;
                } else if (it->second == PENDING) {
                    state_[e] = JOINS;
                } else {
                    state_[e] = EXISTING;
                    cls_[e] = it->second;
                }
            }
        });
    }

    // Numbers the class opened by extension e (calling thread, in batch
    // order); the class itself is made by `file`.
    void open(std::size_t e) {
        cls_[e] = uint32_t(map_.store_.size() + opened_.size());
        opened_.push_back(uint32_t(e));
    }
    bool opens(std::size_t e) const { return state_[e] == OPENS; }
    // Classes opened so far in this batch.
    std::size_t opened() const { return opened_.size(); }

    // Makes the classes opened in this batch and files every extension.
    void file(const Batch &b, std::span<const Instr32> instrs) {
        const std::size_t m = instrs.size();
        DRAVIK_ASSERT(map_.store_.size() + opened_.size() < PENDING - 1);
        map_.store_.reserve_unbuilt(opened_.size());
        tbb::parallel_for(std::size_t(0), opened_.size(), [&](std::size_t k) {
            const uint32_t e = opened_[k];
            map_.store_.build(cls_[e], b.exts[e].key);
        });
        tbb::parallel_for(std::size_t(0), RawECCs::SHARDS, [&](std::size_t s) {
            const std::vector<uint32_t> &ids = ids_[s];
            RawECCs::Index &index = map_.index_[s];
            CellArena &arena = arenas_[s];
            for (std::size_t t = 0; t < ids.size(); ++t) {
                if (t + 4 < ids.size() && state_[ids[t + 4]] == EXISTING)
                    __builtin_prefetch(&map_.store_[cls_[ids[t + 4]]]);
                const uint32_t e = ids[t];
                const Extension &ext = b.exts[e];
                const std::size_t k = e / m;
                const InstrList circ = b.circuits[k];
                const Instr32 instr = instrs[e % m];
                std::size_t j = 0;
                if (state_[e] == OPENS) {
                    index.find(ext.key)->second = cls_[e];
                    CircuitECC &entry = map_.store_[cls_[e]].cls;
                    for (const Instr32 &x : ext.framed[0].front)
                        if (!contains(entry.front_gates, x)) entry.front_gates.push_back(x);
                    for (const Instr32 &x : ext.framed[0].back)
                        if (!contains(entry.back_gates, x)) entry.back_gates.push_back(x);
                    cell_[e] = arena.cons(circ, instr);
                    entry.circuits.push_back(CircTriple{ext.perms[0].first, cell_[e], ext.perms[0].second});
                    entry.size = b.lengths[k] + 1;
                    j = 1;
                } else if (state_[e] == JOINS) {
                    cls_[e] = index.find(ext.key)->second;
                }
                CircuitECC &entry = map_.store_[cls_[e]].cls;
                for (; j < ext.perms.size(); ++j)
                    record_member(entry, ext.framed[j], ext.perms[j].first, ext.perms[j].second, circ, instr, arena);
            }
        });
    }

    // The cells of the classes opened in this batch, in the order they were
    // opened; the batch is done with.
    template <typename F>
    void for_each_opened(F &&f) {
        for (uint32_t e : opened_) f(e, cell_[e]);
        opened_.clear();
    }

    // The cells of members filed by the shards become the map's.
    void finish() {
        for (CellArena &a : arenas_) map_.cells->adopt(std::move(a));
    }

   private:
    RawECCs &map_;
    std::vector<uint8_t> state_;    // per extension of the batch
    std::vector<uint32_t> cls_;     // class number (EXISTING, OPENS once numbered)
    std::vector<InstrList> cell_;   // the opening circuit's cell (OPENS)
    std::vector<uint32_t> opened_;  // the extensions that open classes, in order
    std::array<std::vector<uint32_t>, RawECCs::SHARDS> ids_;  // the shard's extensions, in order
    std::array<CellArena, RawECCs::SHARDS> arenas_;
};

namespace {

// Symbol uses of an instruction, one byte per symbol.
uint32_t symbol_uses(const Instr32 &x) {
    const SymbolicForm *f = x.gate.symbolic_form();
    if (!f) return 0;
    uint32_t u = 0;
    for (unsigned j = 0; j < MAX_SYMBOLS; ++j)
        if (f->angle.coeff[j]) u |= 1u << (8 * j);
    return u;
}

// Whether no symbol is used more than `limit` times (limit below 256).
bool within_uses(uint32_t uses, unsigned limit) {
    for (unsigned j = 0; j < MAX_SYMBOLS; ++j)
        if (((uses >> (8 * j)) & 0xff) > limit) return false;
    return true;
}

// Breadth-first search shared by both variants. `evaluate(circuit, ext)`
// fills the key and permutation pairs of one candidate and must be safe to
// call from several threads.
//
// The queue is FIFO, so the circuits to be explored next are exactly the
// ones at its front. They are taken in batches whose extensions are evaluated
// on the worker pool, and filed by ShardedFiling as the one-thread order
// would file them: classes, members, counters and progress lines are the same
// whatever the number of threads. While one batch is filed, the pool already
// evaluates the next one when it is queued.
template <typename Evaluate>
std::pair<RawECCs, SearchCounters> run_search(const Evaluator &evaluator, std::span<const Instr32> instrs,
                                              std::size_t max_size, const ProgressHook &progress,
                                              unsigned max_uses, SearchTiming *timing, Evaluate &&evaluate) {
    const Clock::time_point start = Clock::now();
    uint64_t serial_ns = 0, batches = 0;
    RawECCs map(evaluator);
    check_instructions(instrs, unsigned(map.nqubits));
    std::vector<uint32_t> uses(instrs.size());
    bool limited = false;
    for (std::size_t i = 0; i < instrs.size(); ++i) {
        uses[i] = symbol_uses(instrs[i]);
        if (const SymbolicForm *f = instrs[i].gate.symbolic_form())
            map.nparams = std::max(map.nparams, f->angle.symbol_count());
        limited = limited || (uses[i] != 0 && max_uses != 0);
    }
    // A circuit never uses a symbol more than max_size times: that bound
    // keeps the byte counters from overflowing.
    const unsigned limit = unsigned(std::min<std::size_t>({max_uses ? max_uses : 255, max_size, 255}));
    SearchCounters counters{0, 0, 0};
    std::deque<InstrList> queue{InstrList()};
    std::vector<Instr32> instr_vec;
    const std::size_t m = instrs.size();
    const std::size_t batch_limit = std::max<std::size_t>(1, kBatchEvaluations / std::max<std::size_t>(1, m));

    // The next batch: up to batch_limit queued circuits after the first `skip`.
    auto take = [&](Batch &b, std::size_t skip) {
        std::size_t n = std::min(queue.size() - std::min(skip, queue.size()), batch_limit);
        b.circuits.assign(queue.begin() + std::ptrdiff_t(skip), queue.begin() + std::ptrdiff_t(skip + n));
    };
    auto evaluate_batch = [&](Batch &b) {
        b.exts.resize(b.circuits.size() * m);
        b.lengths.resize(b.circuits.size());
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, b.circuits.size()),
                          [&](const tbb::blocked_range<std::size_t> &r) {
                              std::vector<Instr32> local;
                              for (std::size_t k = r.begin(); k != r.end(); ++k) {
                                  b.circuits[k].to_vec_rev(local);
                                  b.lengths[k] = local.size();
                                  uint32_t used = 0;
                                  if (limited)
                                      for (const Instr32 &x : local) used += symbol_uses(x);
                                  for (std::size_t i = 0; i < m; ++i) {
                                      Extension &ext = b.exts[k * m + i];
                                      ext.skipped = limited && !within_uses(used + uses[i], limit);
                                      if (ext.skipped) continue;
                                      local.push_back(instrs[i]);
                                      evaluate(std::span<const Instr32>(local), ext);
                                      SurfaceList front = front_surface(local), back = back_surface(local);
                                      ext.framed.clear();
                                      for (const auto &[f, bp] : ext.perms)
                                          ext.framed.push_back(frame_surface(front, back, f, bp));
                                      local.pop_back();
                                  }
                              }
                          });
    };
    ShardedFiling filing(map);
    // Ctrl-C is noticed between circuits; unwinding drops the partial map.
    InterruptPoller interrupt(256);
    // The calling thread's part: circuits leave the queue, opened classes
    // are numbered, counters and progress lines advance. The cells of the
    // opened classes join the queue once the batch is filed; until then the
    // progress lines count them as queued (and their classes as filed).
    auto number_batch = [&](const Batch &b) {
        const std::size_t nb = b.circuits.size();
        std::size_t queued = 0;  // cells of this batch to be queued
        for (std::size_t k = 0; k < nb; ++k) {
            interrupt.tick();
            InstrList circ = queue.front();
            DRAVIK_ASSERT(circ.cell() == b.circuits[k].cell());
            queue.pop_front();
            if (counters[0] % 400 == 0) {
                circ.to_vec_rev(instr_vec);
                const std::size_t waiting = queue.size() + queued, classes = map.size() + filing.opened();
                print_progress(counters, instr_vec, waiting, classes);
                if (progress) progress(SearchProgress{counters, instr_vec.size(), waiting, classes});
            }
            const std::size_t len = b.lengths[k] + 1;
            for (std::size_t i = 0; i < m; ++i) {
                const std::size_t e = k * m + i;
                if (b.exts[e].skipped) continue;
                if (filing.opens(e)) {
                    filing.open(e);
                    queued += len < max_size;
                }
                counters[2] += b.exts[e].perms.size();
                ++counters[1];
            }
            ++counters[0];
        }
    };
    auto file_batch = [&](const Batch &b) {
        filing.classify(b);
        Clock::time_point t = Clock::now();
        number_batch(b);
        serial_ns += ns_since(t);
        filing.file(b, instrs);
        t = Clock::now();
        filing.for_each_opened([&](uint32_t e, InstrList cell) {
            if (b.lengths[e / m] + 1 < max_size) queue.push_back(cell);
        });
        serial_ns += ns_since(t);
        ++batches;
    };

    Batch cur, next;
    take(cur, 0);
    evaluate_batch(cur);
    while (!cur.circuits.empty()) {
        // Circuits already queued behind the current batch are evaluated
        // while it is filed; `next` holds its own copies of their lists.
        Clock::time_point t = Clock::now();
        take(next, cur.circuits.size());
        serial_ns += ns_since(t);
        tbb::task_group ahead;
        if (!next.circuits.empty()) ahead.run([&] { evaluate_batch(next); });
        try {
            file_batch(cur);
        } catch (...) {
            ahead.cancel();
            try {
                ahead.wait();
            } catch (...) {
            }
            throw;
        }
        ahead.wait();
        if (next.circuits.empty()) {
            t = Clock::now();
            take(next, 0);
            serial_ns += ns_since(t);
            evaluate_batch(next);
        }
        std::swap(cur, next);
    }
    filing.finish();
    map.drop = true;
    if (timing) *timing = SearchTiming{ns_since(start), serial_ns, batches};
    return {std::move(map), counters};
}

}  // namespace

std::optional<InstrList> RawECCs::add_entry(uint64_t key, Permut32 front_perm, Permut32 back_perm, InstrList circ,
                                            std::span<const Instr32> instr_vec) {
    DRAVIK_ASSERT(!instr_vec.empty());
    return file_entry(*this, key, front_perm, back_perm, circ, instr_vec.back(), instr_vec.size(),
                      frame_surface(front_surface(instr_vec), back_surface(instr_vec), front_perm, back_perm));
}

std::pair<RawECCs, SearchCounters> RawECCs::search(const Evaluator &evaluator, std::span<const Instr32> instrs,
                                                   std::size_t max_size, const ProgressHook &progress,
                                                   unsigned max_uses) {
    auto result = run_search(evaluator, instrs, max_size, progress, max_uses, nullptr,
                             [&](std::span<const Instr32> circuit, Extension &ext) {
                                 ext.key = evaluator.evaluate_key(circuit, ext.perms);
                             });
    result.first.mark_renamed_copies(evaluator, instrs);
    return result;
}

std::pair<RawECCs, SearchCounters> RawECCs::search_naive(const Evaluator &evaluator, std::span<const Instr32> instrs,
                                                         std::size_t max_size, const ProgressHook &progress,
                                                         unsigned max_uses) {
    Permut32 id = Permut32::identity(evaluator.nqubits());
    return run_search(evaluator, instrs, max_size, progress, max_uses, nullptr,
                      [&](std::span<const Instr32> circuit, Extension &ext) {
        StateVec state = evaluator.backtrack_state;
        for (const Instr32 &x : circuit) state.apply_bound(x, evaluator.symbols);
        state.normalize_arg();
        ext.key = state.hash_value();
        ext.perms.assign(1, PermPair{id, id});
    });
}

std::vector<Instr32> RawECCs::placed_instructions(std::vector<Gate16> gates, unsigned nqubits) {
    std::vector<Gate16> adjoints;
    adjoints.reserve(gates.size());
    for (Gate16 g : gates)
        if (!g.is_symbolic()) adjoints.push_back(g.adjoint());
    for (Gate16 a : adjoints)
        if (std::find(gates.begin(), gates.end(), a) == gates.end()) gates.push_back(a);

    std::vector<std::pair<unsigned, Gate16>> keyed;
    for (Gate16 g : gates) keyed.emplace_back(g.nqargs(), g);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first < b.first : a.second.idx < b.second.idx;
    });

    std::vector<Instr32> out;
    for (auto [k, g] : keyed) {
        if (k == 1) {
            for (unsigned i = 0; i < nqubits; ++i) out.emplace_back(g, uint8_t(i));
        } else if (k == 2) {
            for (unsigned i = 0; i < nqubits; ++i)
                for (unsigned j = 0; j < nqubits; ++j)
                    if (j != i) out.emplace_back(g, uint8_t(i), uint8_t(j));
        } else {
            fail_value("Only 1 and 2 qubit instructions are supported");
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Instr32 &a, const Instr32 &b) { return a.largest_qubit() < b.largest_qubit(); });
    return out;
}

std::pair<RawECCs, SearchCounters> RawECCs::generate(const Evaluator &evaluator, std::vector<Gate16> gates,
                                                     std::size_t max_size, const ProgressHook &progress,
                                                     unsigned max_uses) {
    auto instrs = placed_instructions(std::move(gates), evaluator.nqubits());
    return search(evaluator, instrs, max_size, progress, max_uses);
}

std::pair<RawECCs, SearchCounters> RawECCs::generate_timed(const Evaluator &evaluator, std::vector<Gate16> gates,
                                                           std::size_t max_size, SearchTiming &timing) {
    auto instrs = placed_instructions(std::move(gates), evaluator.nqubits());
    auto result = run_search(evaluator, instrs, max_size, {}, 0, &timing,
                             [&](std::span<const Instr32> circuit, Extension &ext) {
                                 ext.key = evaluator.evaluate_key(circuit, ext.perms);
                             });
    result.first.mark_renamed_copies(evaluator, instrs);
    return result;
}

std::pair<RawECCs, SearchCounters> RawECCs::generate_naive(const Evaluator &evaluator, std::vector<Gate16> gates,
                                                           std::size_t max_size, const ProgressHook &progress,
                                                           unsigned max_uses) {
    auto instrs = placed_instructions(std::move(gates), evaluator.nqubits());
    return search_naive(evaluator, instrs, max_size, progress, max_uses);
}

ECCs RawECCs::simplify() const {
    ECCs out;
    out.nqubits = nqubits;
    out.nparams = nparams;
    out.eccs.reserve(size());
    // The classes kept: all but the renamed copies.
    std::vector<uint32_t> kept;
    kept.reserve(size() - renamed_copies.size());
    for (std::size_t i = 0, r = 0; i < size(); ++i) {
        if (r < renamed_copies.size() && renamed_copies[r] == i) {
            ++r;
            continue;
        }
        kept.push_back(uint32_t(i));
    }
    // Classes simplify independently: one slot each, filled on the pool.
    std::vector<ECC> eccs(kept.size());
    tbb::parallel_for(std::size_t(0), kept.size(), [&](std::size_t i) { eccs[i] = class_at(kept[i]).simplify(); });

    // Sort by the class order through compact keys holding the first member
    // (distinct classes practically never share it); only ties look further.
    // Equal classes keep table order, as a stable sort would.
    struct Key {
        std::array<uint32_t, 8> instrs;
        uint32_t len, perm, idx;
    };
    std::vector<Key> keys(eccs.size());
    tbb::parallel_for(uint32_t(0), uint32_t(eccs.size()), [&](uint32_t i) {
        const EccMember &m = eccs[i].members[0];
        Key &k = keys[i];
        k.instrs.fill(0);
        for (std::size_t j = 0; j < m.first.size() && j < k.instrs.size(); ++j) k.instrs[j] = m.first[j].order_key();
        k.len = uint32_t(std::min<std::size_t>(m.first.size(), UINT32_MAX));
        k.perm = m.second.raw;
        k.idx = i;
    });
    // The comparison is a total order (ties end at the table position), so
    // the parallel sort gives the one result a stable sort would.
    tbb::parallel_sort(keys.begin(), keys.end(), [&](const Key &a, const Key &b) {
        std::size_t n = std::min<std::size_t>({a.len, b.len, a.instrs.size()});
        for (std::size_t j = 0; j < n; ++j)
            if (a.instrs[j] != b.instrs[j]) return a.instrs[j] < b.instrs[j];
        if (a.len <= a.instrs.size() && b.len <= b.instrs.size()) {
            if (a.len != b.len) return a.len < b.len;
            if (a.perm != b.perm) return a.perm < b.perm;
        }
        auto c = eccs[a.idx] <=> eccs[b.idx];
        return c != 0 ? c < 0 : a.idx < b.idx;
    });
    for (const Key &k : keys) out.eccs.push_back(std::move(eccs[k.idx]));
    return out;
}


}  // namespace dravik
