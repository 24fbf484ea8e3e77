#pragma once
// The raw ECC map and the breadth-first search that fills it.
//
// Every evaluated circuit is filed under the 64-bit key of its canonical
// state. A member is stored as a CircTriple: the permutation pair relating it
// to the class frame and a shared list whose head is the circuit's last
// instruction and whose tail is its parent's list. All cells of a map live in
// one arena held by shared ownership, so maps derived from this one (sharing
// its cells) stay valid whatever order they are dropped in.
#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "circ/instr.h"
#include "groups/permutation.h"
#include "search/eccs.h"
#include "search/evaluator.h"
#include "utils/alias_list.h"
#include "utils/big_alloc.h"

namespace dravik {

using InstrList = AliasList<Instr32>;
using CellArena = AliasArena<Instr32>;

struct CircTriple {
    Permut32 front_perm;
    InstrList circ;  // newest instruction first
    Permut32 back_perm;

    std::vector<Instr32> instrs() const;  // execution order
    // The member in its class frame: instructions mapped by the inverse of
    // front_perm, with the single trailing permutation back_perm * front_perm.
    EccMember simplify() const;
    void simplify_into(EccMember &out) const;  // reuses out's buffer
};

// Small insertion-ordered instruction set: a vector without repeats.
using GateSet = absl::InlinedVector<Instr32, 4>;

struct CircuitECC {
    GateSet front_gates;  // front-surface gates of recorded members, class frame
    GateSet back_gates;   // back-surface gates, class frame
    absl::InlinedVector<CircTriple, 1> circuits;  // never empty
    std::size_t size = 0;                         // length of the first member

    static CircuitECC root(unsigned nqubits);
    ECC simplify() const;
    void simplify_into(ECC &out) const;  // reuses the buffers of out's members

    // Cross-checks (cross_check.cc). The first member that shares a first or
    // last layer with the candidate `instr_vec` once both are in the class
    // frame, and the candidate, each with the shared layers peeled off:
    // (instrs1, perm1, instrs2, perm2).
    std::tuple<std::vector<Instr32>, Permut32, std::vector<Instr32>, Permut32> export_equivalence(
        Permut32 front_perm, std::span<const Instr32> instr_vec, Permut32 back_perm) const;
    // "CircuitECC { size: .., front_gates: {..}, back_gates: {..}, circuits: [..] }"
    std::string debug_text() const;
    // "CircuitECC {" members in their class frames "}"
    std::string display_text() const;
};

// The key is already a well-mixed hash: use it as is.
struct KeyHash {
    std::size_t operator()(uint64_t k) const { return std::size_t(k); }
};

// Explored circuits, evaluated circuits, insertion attempts.
using SearchCounters = std::array<uint64_t, 3>;

// Where a search spent its time, for benchmarks: the whole call, and the
// part the calling thread spent outside the parallel sections (taking the
// next circuits off the queue, numbering new classes, queueing them,
// counting and progress). The serial part bounds the speed-up on any number
// of threads.
struct SearchTiming {
    uint64_t total_ns = 0;
    uint64_t serial_ns = 0;
    uint64_t batches = 0;
};

// The state of a search where it prints a progress line (every 400 explored
// circuits), for callers that show progress their own way.
struct SearchProgress {
    SearchCounters counters;
    std::size_t length = 0;   // of the circuit being explored
    std::size_t queued = 0;   // circuits still queued behind it
    std::size_t classes = 0;  // classes filed so far
};
// Runs on the calling thread; may throw to stop the search.
using ProgressHook = std::function<void(const SearchProgress &)>;

// Surface gates: an instruction is on the surface when none of its qubits was
// touched by an instruction scanned before it.
inline uint32_t qubit_bits(const Instr32 &x) {
    uint32_t m = 0;
    for (unsigned i = 0, n = x.nargs(); i < n; ++i) m |= 1u << (x.qargs.q[i] & 31);
    return m;
}
using SurfaceList = absl::InlinedVector<Instr32, 8>;
SurfaceList front_surface(std::span<const Instr32> instrs);
SurfaceList back_surface(std::span<const Instr32> instrs);  // last to first

// Classes in the order they were opened, in fixed-size chunks so a class
// never moves once made (the index below holds class numbers).
class ClassStore {
   public:
    struct Entry {
        uint64_t key = 0;
        CircuitECC cls;
    };

    ClassStore() = default;
    ClassStore(ClassStore &&other) noexcept : chunks_(std::move(other.chunks_)), size_(other.size_) {
        other.size_ = 0;
    }
    ClassStore &operator=(ClassStore &&other) noexcept {
        if (this != &other) {
            clear();
            chunks_ = std::move(other.chunks_);
            size_ = other.size_;
            other.size_ = 0;
        }
        return *this;
    }
    ClassStore(const ClassStore &other) { *this = other; }
    ClassStore &operator=(const ClassStore &other) {
        if (this != &other) {
            clear();
            for (std::size_t i = 0; i < other.size_; ++i) push(other[i].key) = other[i].cls;
        }
        return *this;
    }
    ~ClassStore() { clear(); }

    std::size_t size() const { return size_; }
    Entry &operator[](std::size_t i) { return chunks_[i / CHUNK][i % CHUNK]; }
    const Entry &operator[](std::size_t i) const { return chunks_[i / CHUNK][i % CHUNK]; }
    CircuitECC &push(uint64_t key) {
        if (size_ % CHUNK == 0) chunks_.push_back(static_cast<Entry *>(big_alloc(CHUNK * sizeof(Entry))));
        Entry *e = ::new (static_cast<void *>(&(*this)[size_])) Entry();
        ++size_;
        e->key = key;
        return e->cls;
    }
    // Makes room for `n` more entries, left unbuilt: the caller builds each
    // (`build`) before anything else can throw, since they count as built.
    void reserve_unbuilt(std::size_t n) {
        while (chunks_.size() * CHUNK < size_ + n)
            chunks_.push_back(static_cast<Entry *>(big_alloc(CHUNK * sizeof(Entry))));
        size_ += n;
    }
    CircuitECC &build(std::size_t i, uint64_t key) {
        Entry *e = ::new (static_cast<void *>(&(*this)[i])) Entry();
        e->key = key;
        return e->cls;
    }
    std::size_t bytes() const { return chunks_.size() * CHUNK * sizeof(Entry); }

   private:
    // One huge page of entries per chunk; entries are built as they are pushed.
    static constexpr std::size_t CHUNK = BIG_PAGE / sizeof(Entry);

    void clear() {
        for (std::size_t i = 0; i < size_; ++i) (*this)[i].~Entry();
        for (Entry *c : chunks_) big_free(c, CHUNK * sizeof(Entry));
        chunks_.clear();
        size_ = 0;
    }

    std::vector<Entry *> chunks_;
    std::size_t size_ = 0;
};

class RawECCs {
   public:
    std::size_t nqubits = 0;
    // Number of angle symbols of its gates: one more than the largest symbol
    // any instruction of the search uses (0 without symbolic gates).
    unsigned nparams = 0;
    // True once a search has finished filling the map with cells of its own.
    bool drop = false;
    // Where the member cells live; shared with maps derived from this one.
    std::shared_ptr<CellArena> cells = std::make_shared<CellArena>();

    RawECCs() = default;
    explicit RawECCs(const Evaluator &evaluator);

    // Files `instr_vec` (non-empty; `circ` is the list of its parent) under
    // `key`. Returns the new list only when it opened a new class.
    std::optional<InstrList> add_entry(uint64_t key, Permut32 front_perm, Permut32 back_perm, InstrList circ,
                                       std::span<const Instr32> instr_vec);

    // `max_uses` (0: no limit) bounds how many gates of one circuit may use
    // any one symbol; circuits beyond it are neither evaluated nor counted.
    static std::pair<RawECCs, SearchCounters> search(const Evaluator &evaluator, std::span<const Instr32> instrs,
                                                     std::size_t max_size, const ProgressHook &progress = {},
                                                     unsigned max_uses = 0);
    static std::pair<RawECCs, SearchCounters> search_naive(const Evaluator &evaluator,
                                                           std::span<const Instr32> instrs, std::size_t max_size,
                                                           const ProgressHook &progress = {}, unsigned max_uses = 0);
    static std::pair<RawECCs, SearchCounters> generate(const Evaluator &evaluator, std::vector<Gate16> gates,
                                                       std::size_t max_size, const ProgressHook &progress = {},
                                                       unsigned max_uses = 0);
    // generate, reporting where the search spent its time.
    static std::pair<RawECCs, SearchCounters> generate_timed(const Evaluator &evaluator, std::vector<Gate16> gates,
                                                             std::size_t max_size, SearchTiming &timing);
    static std::pair<RawECCs, SearchCounters> generate_naive(const Evaluator &evaluator, std::vector<Gate16> gates,
                                                             std::size_t max_size, const ProgressHook &progress = {},
                                                             unsigned max_uses = 0);
    // Every gate on every qubit (pair) of an n-qubit register, adjoints added
    // (not for symbolic gates: rz(-θ0) is no gate of the set), ordered by the
    // largest qubit used.
    static std::vector<Instr32> placed_instructions(std::vector<Gate16> gates, unsigned nqubits);

    // The classes in sorted, normalised form, without the classes marked as
    // renamed copies.
    ECCs simplify() const;
    // Classes (by number, increasing) whose representative, with its symbols
    // renamed, lands in a class opened before: the same rules up to a
    // renaming of the symbols. Filled by search() when the gates use two or
    // more symbols; simplify() leaves them out.
    std::vector<uint32_t> renamed_copies;
    // Marks them (above) for the classes of this map, evaluating renamed
    // representatives with `evaluator`, the map's own.
    void mark_renamed_copies(const Evaluator &evaluator, std::span<const Instr32> instrs);
    // The number of the class filed under `key`, if any.
    std::optional<std::size_t> class_number(uint64_t key) const;

    // Cross-checks against other evaluators and maps (cross_check.cc).
    //
    // The class of `instrs`, every member expressed in the candidate's frame;
    // nothing when its key is not in the map.
    std::optional<ECC> find_equivalents(const Evaluator &evaluator, std::span<const Instr32> instrs) const;
    // The key reached by appending `instr` to the representative filed under
    // `current_key`, when both are in the map.
    std::optional<uint64_t> compute_next_key(const Evaluator &evaluator, uint64_t current_key, Instr32 instr) const;
    // Every stored circuit re-filed under `new_evaluator`. The result shares
    // this map's cells; this map is left as it is.
    RawECCs switch_evaluator(const Evaluator &new_evaluator) const;
    // Fails unless every member of every class of this map canonicalises
    // consistently through `ecc1`, whose keys are those of `evaluator`.
    void check_identity_subset(const RawECCs &ecc1, const Evaluator &evaluator) const;
    // The smallest form of (instrs, perm) among the members of its class,
    // after checking every prefix of it against the classes of this map.
    EccMember checked_equivalent(std::span<const Instr32> instrs, Permut32 perm, const Evaluator &evaluator) const;

    // Number of classes.
    std::size_t size() const { return store_.size(); }
    // The class filed under `key`, if any.
    const CircuitECC *find(uint64_t key) const;
    CircuitECC *find(uint64_t key);
    // The class under `key`, opened (empty) if missing; true when opened.
    std::pair<CircuitECC *, bool> try_emplace(uint64_t key);
    // Starts loading the index slot of `key` ahead of a lookup.
    void prefetch(uint64_t key) const { index_[shard_of(key)].prefetch(key); }

    // The index is split by the top bits of the key into shards, which the
    // search fills side by side: a key always lives in the same shard.
    static constexpr unsigned SHARD_BITS = 4;
    static constexpr std::size_t SHARDS = std::size_t(1) << SHARD_BITS;
    static unsigned shard_of(uint64_t key) { return unsigned(key >> (64 - SHARD_BITS)); }
    // Classes by number, in the order they were opened.
    uint64_t key_at(std::size_t i) const { return store_[i].key; }
    const CircuitECC &class_at(std::size_t i) const { return store_[i].cls; }

    std::size_t member_count() const;
    // Bytes held by the class table and index (cells not included).
    std::size_t table_bytes() const;

   private:
    friend class ShardedFiling;
    // Key to class number, one table per shard. The key is already a
    // well-mixed hash and is used as its own hash value.
    using Index = absl::flat_hash_map<uint64_t, uint32_t, KeyHash, std::equal_to<uint64_t>,
                                      BigAllocator<std::pair<const uint64_t, uint32_t>>>;
    std::array<Index, SHARDS> index_;
    ClassStore store_;
};

}  // namespace dravik
