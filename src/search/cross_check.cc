#include "search/cross_check.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "search/raw_eccs.h"
#include "utils/error.h"
#include "utils/interrupt.h"

namespace dravik {

// ------------------------------------------------------- position masks

namespace {

void check_masked_len(std::size_t len) {
    if (len > MAX_MASKED_LEN)
        fail_value("Circuit of " + std::to_string(len) + " instructions is too long to compare (at most " +
             std::to_string(MAX_MASKED_LEN) + ")");
}

uint64_t all_positions(std::size_t len) {
    check_masked_len(len);
    return (uint64_t(1) << len) - 1;
}

std::string binary(uint64_t x) {
    std::string s;
    do {
        s += char('0' + (x & 1));
        x >>= 1;
    } while (x);
    return {s.rbegin(), s.rend()};
}

// Instructions each mapped by `p`.
std::vector<Instr32> mapped(std::span<const Instr32> instrs, Permut32 p) {
    std::vector<Instr32> out;
    out.reserve(instrs.size());
    for (const Instr32 &x : instrs) out.push_back(x.apply_permutation(p));
    return out;
}

// The surface map of `circ` under `mask` into `out` (length already checked).
void masked_surface(std::span<const Instr32> circ, uint64_t mask, SurfaceMap &out) {
    out.clear();
    uint32_t touched = 0;
    for (; mask; mask &= mask - 1) {
        const unsigned k = unsigned(__builtin_ctzll(mask));
        const Instr32 &x = circ[k];
        const uint32_t m = qubit_bits(x);
        if ((touched & m) == 0) {
            // Only an instruction without qubits can be on the surface twice;
            // it keeps its place and takes the later position.
            auto it = m ? out.end() : std::find_if(out.begin(), out.end(), [&](const auto &e) { return e.first == x; });
            if (it != out.end()) it->second = k;
            else out.emplace_back(x, k);
        }
        touched |= m;
    }
}

}  // namespace

SurfaceMap circuit_get_surface_gates_hashmap(std::span<const Instr32> circ, uint64_t filtering_mask) {
    check_masked_len(circ.size());
    SurfaceMap out;
    masked_surface(circ, filtering_mask & all_positions(circ.size()), out);
    return out;
}

std::pair<uint64_t, uint64_t> reduce_equivalence_front(std::span<const Instr32> circ1,
                                                       std::span<const Instr32> circ2) {
    uint64_t mask1 = all_positions(circ1.size()), mask2 = all_positions(circ2.size());
    SurfaceMap f1, f2;
    for (;;) {
        masked_surface(circ1, mask1, f1);
        masked_surface(circ2, mask2, f2);
        bool matched = false;
        for (const auto &[x, i] : f1) {
            auto it = std::find_if(f2.begin(), f2.end(), [&](const auto &e) { return e.first == x; });
            if (it == f2.end()) continue;
            mask1 &= ~(uint64_t(1) << i);
            mask2 &= ~(uint64_t(1) << it->second);
            matched = true;
        }
        if (!matched) return {mask1, mask2};
    }
}

std::size_t retain_by_masks(std::vector<Instr32> &circ, uint64_t mask_front, uint64_t mask_back) {
    const std::size_t n = circ.size();
    check_masked_len(n);
    std::size_t kept = 0;
    for (std::size_t k = 0; k < n; ++k)
        if ((mask_front >> k & 1) && (mask_back >> (n - 1 - k) & 1)) circ[kept++] = circ[k];
    circ.resize(kept);
    return n - kept;
}

bool reduce_equivalence(EccMember &circ1, EccMember &circ2) {
    auto [mask1f, mask2f] = reduce_equivalence_front(circ1.first, circ2.first);
    // The last layers, read from the end, in the frame after each trailing
    // permutation; bit k of a back mask is position len-1-k.
    using Reversed = absl::InlinedVector<Instr32, 16>;
    auto reversed = [](const EccMember &c) {
        Reversed r;
        for (auto it = c.first.rbegin(); it != c.first.rend(); ++it) r.push_back(it->apply_permutation(c.second));
        return r;
    };
    const Reversed r1 = reversed(circ1), r2 = reversed(circ2);
    auto [mask1b, mask2b] = reduce_equivalence_front(r1, r2);
    std::size_t changed1 = retain_by_masks(circ1.first, mask1f, mask1b);
    std::size_t changed2 = retain_by_masks(circ2.first, mask2f, mask2b);
    if (changed1 != changed2)
        fail("mask1f: " + binary(mask1f) + ", mask1b: " + binary(mask1b) + ", mask2f: " + binary(mask2f) +
             ", mask2b: " + binary(mask2b));
    return changed1 != 0;
}

// ------------------------------------------------------------ classes

namespace {

// A member in its class frame: "h(0) cx(0, 1) (1 0 2)".
std::string member_text(const EccMember &m) { return instrs_text(m.first) + " " + m.second.text(); }

std::string members_text(const CircuitECC &c) {
    std::string s;
    for (const CircTriple &t : c.circuits) {
        if (!s.empty()) s += ", ";
        s += member_text(t.simplify());
    }
    return s;
}

std::string gates_text(const GateSet &g) { return instrs_text(std::vector<Instr32>(g.begin(), g.end()), ", "); }

// export_equivalence into the caller's buffers: false when no member shares
// a layer with the candidate (`two` then holds the candidate in the class
// frame, unreduced).
bool export_into(const CircuitECC &cls, Permut32 front_perm, std::span<const Instr32> instr_vec, Permut32 back_perm,
                 EccMember &one, EccMember &two) {
    const Permut32 front_inv = front_perm.inverse();
    auto candidate = [&] {
        two.first.clear();
        for (const Instr32 &x : instr_vec) two.first.push_back(x.apply_permutation(front_inv));
        two.second = back_perm * front_perm;
    };
    for (const CircTriple &t : cls.circuits) {
        t.simplify_into(one);
        candidate();
        // Usually the candidate is this very member: every layer is shared.
        if (!one.first.empty() && one == two) {
            one.first.clear();
            two.first.clear();
            return true;
        }
        if (reduce_equivalence(one, two)) return true;
    }
    candidate();
    return false;
}

[[noreturn]] void fail_export(const CircuitECC &cls, const EccMember &candidate) {
    fail("No equivalence found during export_equivalence: " + members_text(cls) + " = " +
         instrs_text(candidate.first, ", ") + " " + candidate.second.text());
}

}  // namespace

std::tuple<std::vector<Instr32>, Permut32, std::vector<Instr32>, Permut32> CircuitECC::export_equivalence(
    Permut32 front_perm, std::span<const Instr32> instr_vec, Permut32 back_perm) const {
    EccMember one, two;
    if (!export_into(*this, front_perm, instr_vec, back_perm, one, two)) fail_export(*this, two);
    return {std::move(one.first), one.second, std::move(two.first), two.second};
}

std::string CircuitECC::debug_text() const {
    std::string s = "CircuitECC { size: " + std::to_string(size) + ", front_gates: {" + gates_text(front_gates) +
                    "}, back_gates: {" + gates_text(back_gates) + "}, circuits: [";
    for (std::size_t i = 0; i < circuits.size(); ++i) {
        const CircTriple &t = circuits[i];
        if (i) s += ", ";
        s += t.front_perm.text() + " " + instrs_text(t.instrs()) + " " + t.back_perm.text();
    }
    return s + "] }";
}

std::string CircuitECC::display_text() const { return "CircuitECC {" + members_text(*this) + "}"; }

// ------------------------------------------------------------- lookups

std::optional<ECC> RawECCs::find_equivalents(const Evaluator &evaluator, std::span<const Instr32> instrs) const {
    PermPairs pairs;
    const CircuitECC *cls = find(evaluator.evaluate_key(instrs, pairs));
    if (!cls) return std::nullopt;
    // Each member re-framed from the class frame into the candidate's.
    const Permut32 front_inv = pairs[0].first.inverse(), back_inv = pairs[0].second.inverse();
    ECC out;
    out.members.reserve(cls->circuits.size());
    for (const CircTriple &t : cls->circuits)
        out.members.push_back(CircTriple{t.front_perm * front_inv, t.circ, back_inv * t.back_perm}.simplify());
    return out;
}

std::optional<uint64_t> RawECCs::compute_next_key(const Evaluator &evaluator, uint64_t current_key,
                                                  Instr32 instr) const {
    const CircuitECC *cls = find(current_key);
    if (!cls) return std::nullopt;
    std::vector<Instr32> candidate = cls->circuits[0].instrs();
    candidate.push_back(instr);
    PermPairs pairs;
    uint64_t key = evaluator.evaluate_key(candidate, pairs);
    if (!find(key)) return std::nullopt;
    return key;
}

// ----------------------------------------------------- checked equivalence

namespace {

using Prefix = absl::InlinedVector<Instr32, 8>;

uint64_t prefix_hash(std::span<const Instr32> p) {
    uint64_t h = p.size();
    for (const Instr32 &x : p) h = (h ^ x.packed()) * 0x9e3779b97f4a7c15u;
    return h ^ (h >> 29);
}

// The states of walks (rewritten prefixes) and the steps between them. A
// step appends one instruction to a state and is a function of the prefix
// it makes alone (given the map and the evaluator), so it is worked out once
// and taken again by every later walk that makes the same prefix. Only
// steps that passed their checks are kept; a failing step fails again, with
// the same message, wherever it is met. One graph per thread: no locks.
//
// The graph is looked up at random for every step of every walk, so it is
// kept small: prefixes one after another in one array, the index holding
// node numbers only, and a step in one word.
class StepGraph {
   public:
    using Node = uint32_t;
    static constexpr Node ROOT = 0;  // the empty prefix

    struct Edge {
        Node to = ROOT;
        Permut32 factor_inv;   // the walk's permutation p becomes p * factor
        bool moved = false;    // false: the prefix has no class and stays as it is
    };

    StepGraph() : index_(0, Hash{this}, Eq{this}) { node({}); }
    StepGraph(const StepGraph &) = delete;  // the index refers to the graph
    StepGraph &operator=(const StepGraph &) = delete;

    // Valid until the next node is made.
    std::span<const Instr32> vec(Node n) const {
        return {instrs_.data() + starts_[n], instrs_.data() + starts_[n + 1]};
    }
    // The node of a prefix, made when new.
    Node node(std::span<const Instr32> vec) {
        auto it = index_.find(vec);
        if (it != index_.end()) return *it;
        DRAVIK_ASSERT(starts_.size() - 1 < UINT32_MAX);
        const Node n = Node(starts_.size() - 1);
        instrs_.insert(instrs_.end(), vec.begin(), vec.end());
        starts_.push_back(instrs_.size());
        index_.insert(n);
        return n;
    }
    std::optional<Edge> find(Node from, Instr32 x) const {
        auto it = edges_.find(edge_key(from, x));
        if (it == edges_.end()) return std::nullopt;
        const Permut32 factor_inv(uint32_t(it->second >> 32));
        return Edge{Node(it->second), factor_inv, factor_inv.raw != 0};
    }
    void insert(Node from, Instr32 x, const Edge &e) {
        // A permutation has a length, so its word is never 0: 0 stands for
        // "not moved".
        DRAVIK_ASSERT(!e.moved || e.factor_inv.raw != 0);
        edges_.try_emplace(edge_key(from, x), uint64_t(e.moved ? e.factor_inv.raw : 0) << 32 | e.to);
    }

   private:
    static uint64_t edge_key(Node from, Instr32 x) { return uint64_t(from) << 32 | x.packed(); }

    // Node numbers hashed and compared by their prefixes; a prefix itself
    // can be looked up.
    struct Hash {
        using is_transparent = void;
        const StepGraph *g;
        std::size_t operator()(Node n) const { return prefix_hash(g->vec(n)); }
        std::size_t operator()(std::span<const Instr32> v) const { return prefix_hash(v); }
    };
    struct Eq {
        using is_transparent = void;
        const StepGraph *g;
        static bool same(std::span<const Instr32> a, std::span<const Instr32> b) {
            return std::equal(a.begin(), a.end(), b.begin(), b.end());
        }
        bool operator()(Node a, Node b) const { return a == b; }
        bool operator()(Node a, std::span<const Instr32> b) const { return same(g->vec(a), b); }
        bool operator()(std::span<const Instr32> a, Node b) const { return same(a, g->vec(b)); }
    };

    std::vector<Instr32> instrs_;             // every prefix, one after another
    std::vector<std::size_t> starts_{0};      // node n is instrs_[starts_[n], starts_[n + 1])
    absl::flat_hash_set<Node, Hash, Eq> index_;
    absl::flat_hash_map<uint64_t, uint64_t> edges_;  // (from, x) -> factor_inv word << 32 | to
};

// checked_equivalent without native recursion: every call is a frame on a
// heap stack, so circuits of any length the masks allow cannot exhaust the
// thread's stack.
//
// The walk of a call (instrs, perm) appends instruction x renamed by the
// inverse of its permutation, which starts as perm and is only ever
// multiplied on the right. So it appends exactly what the walk of
// (instrs renamed by perm^-1, identity) appends, and meets the same prefixes:
// frames walk that renamed circuit, and the calls made one after another on
// one walker (the members of a map, in order) resume from the longest walk
// prefix they share with the previous call instead of walking it again.
class EquivalenceWalker {
   public:
    using Node = StepGraph::Node;

    EquivalenceWalker(const RawECCs &map, const Evaluator &evaluator, StepGraph &steps)
        : map_(map), evaluator_(evaluator), steps_(steps) {}

    // The class of `instrs` in the map (null when none) and its key; the
    // permutation pairs stay at hand for a run on the same circuit.
    std::pair<const CircuitECC *, uint64_t> evaluate(std::span<const Instr32> instrs) {
        if (!have_last_ || !std::equal(instrs.begin(), instrs.end(), last_.begin(), last_.end())) {
            last_.assign(instrs.begin(), instrs.end());
            have_last_ = false;
            last_key_ = evaluator_.evaluate_key(instrs, last_pairs_);
            last_class_ = map_.find(last_key_);
            have_last_ = true;
        }
        return {last_class_, last_key_};
    }

    // checked_equivalent of (instrs, perm).
    EccMember run(std::span<const Instr32> instrs, Permut32 perm) {
        known_.reset();
        return run(instrs, perm, true);
    }

    // Its checks alone, for a circuit whose class `cls` in the map has been
    // looked up already, under `key` and through the permutation pairs
    // `pairs` (the evaluation traced in `trace`): the smallest form, the only
    // other thing the outermost call works out, is not needed.
    // `keep_last`: whether a later walk may make this whole circuit again (as
    // the prefix of a longer one), so that its last step is worth keeping.
    void check(std::span<const Instr32> instrs, Permut32 perm, uint64_t key, const CircuitECC *cls,
               const PermPairs &pairs, const EvalTrace &trace, bool keep_last) {
        known_ = Known{instrs, key, cls, &pairs, &trace};
        keep_last_ = keep_last;
        run(instrs, perm, false);
    }

   private:
    EccMember run(std::span<const Instr32> instrs, Permut32 perm, bool smallest) {
        depth_ = 0;  // after a failure the stack is abandoned
        smallest_ = smallest;
        enter(instrs, perm);
        EccMember ret;
        for (;;) {
            Frame &fr = frames_[depth_ - 1];
            if (fr.stage == Stage::First) {
                // The candidate's own reduction comes second.
                fr.r1 = std::move(ret);
                fr.stage = Stage::Second;
                enter(fr.e2.first, fr.e2.second);
                continue;
            }
            if (fr.stage == Stage::Second) {
                if (fr.r1 != ret) fail(nondeterminism(fr, ret));
                if (!ends_check(fr)) rewrite(fr);
                fr.stage = Stage::Walk;
            }
            if (walk(fr)) continue;
            if (depth_ == 1 && !smallest_) {
                depth_ = 0;
                return {};
            }
            ret = finish(fr);
            if (--depth_ == 0) return ret;
        }
    }

    enum class Stage { Walk, First, Second };
    static constexpr std::size_t kMaxDepth = 4096;

    struct Frame {
        std::vector<Instr32> instrs;  // the circuit of this call
        Permut32 perm;
        std::vector<Instr32> walked;  // instrs renamed by perm^-1
        Node at = StepGraph::ROOT;    // the prefix walked so far, rewritten
        Permut32 permut_inv;          // inverse of the walk's permutation
        std::size_t next = 0;         // next instruction to append
        Stage stage = Stage::Walk;
        // The step being worked out: its prefix (`at` plus `x`), the class
        // found, its first permutation pair, the two reduced circuits and
        // the result for the first.
        Instr32 x;
        Prefix vec;
        const CircuitECC *cls = nullptr;
        Permut32 f, b;
        EccMember e1, e2, r1;
    };

    // The outermost walk after each of its steps, for the next run.
    struct Mark {
        Node at = StepGraph::ROOT;
        Permut32 permut_inv;
    };

    void enter(std::span<const Instr32> instrs, Permut32 perm) {
        // Each level checks a pair of strictly shorter circuits in the maps
        // the search makes; a map that sends the checks round in circles
        // fails instead of taking memory without end.
        if (depth_ == kMaxDepth)
            fail("Checked equivalence nested deeper than " + std::to_string(kMaxDepth) + " levels");
        // A deque keeps the frames below in place while it grows.
        if (depth_ == frames_.size()) frames_.emplace_back();
        Frame &fr = frames_[depth_++];
        fr.instrs.assign(instrs.begin(), instrs.end());
        fr.perm = perm;
        const Permut32 perm_inv = perm.inverse();
        fr.walked.clear();
        for (const Instr32 &x : instrs) fr.walked.push_back(x.apply_permutation(perm_inv));
        fr.stage = Stage::Walk;
        std::size_t resume = 0;
        if (depth_ == 1) {
            const std::size_t shared = std::size_t(
                std::mismatch(fr.walked.begin(), fr.walked.end(), trail_walked_.begin(), trail_walked_.end()).first -
                fr.walked.begin());
            resume = std::min(shared, trail_len_ - 1);
            trail_walked_ = fr.walked;
            trail_len_ = resume + 1;
        }
        if (resume == 0) {
            fr.at = StepGraph::ROOT;
            fr.permut_inv = Permut32::identity(perm.len());
        } else {
            fr.at = trail_[resume].at;
            fr.permut_inv = trail_[resume].permut_inv;
        }
        fr.next = resume;
    }

    // Appends instructions until a prefix needs its two reductions checked
    // (true: the first is entered) or the circuit is done (false).
    bool walk(Frame &fr) {
        while (fr.next < fr.walked.size()) {
            const Instr32 x = fr.walked[fr.next++].apply_permutation(fr.permut_inv);
            if (const std::optional<StepGraph::Edge> e = steps_.find(fr.at, x)) {
                take(fr, *e);
                continue;
            }
            fr.x = x;
            const std::span<const Instr32> from = steps_.vec(fr.at);
            fr.vec.assign(from.begin(), from.end());
            fr.vec.push_back(x);
            const PermPairs *known_pairs = known(fr);
            const CircuitECC *a = known_pairs ? known_->cls : find(evaluator_.evaluate_key(fr.vec, pairs_));
            if (!a) {
                if (ends_check(fr)) break;
                StepGraph::Edge e;
                e.to = steps_.node(fr.vec);
                steps_.insert(fr.at, x, e);
                take(fr, e);
                continue;
            }
            fr.cls = a;
            const PermPair &pair = (known_pairs ? *known_pairs : pairs_)[0];
            fr.f = pair.first;
            fr.b = pair.second;
            if (!export_into(*a, fr.f, fr.vec, fr.b, fr.e1, fr.e2)) fail_export(*a, fr.e2);
            if (!fr.e1.first.empty() || !fr.e2.first.empty()) {
                fr.stage = Stage::First;
                enter(fr.e1.first, fr.e1.second);
                return true;
            }
            if (!ends_check(fr)) rewrite(fr);
        }
        return false;
    }

    // The permutation pairs of the prefix of `fr` (just made) when they are
    // known without evaluating it, else null; its class is then known_->cls.
    // The last prefix of check()'s outermost walk is usually the circuit
    // itself, or the circuit renamed by the inverse of its permutation (the
    // instructions walked, none of them rewritten).
    const PermPairs *known(const Frame &fr) {
        if (!known_) return nullptr;
        const auto same = [&](std::span<const Instr32> c) {
            return std::equal(fr.vec.begin(), fr.vec.end(), c.begin(), c.end());
        };
        if (same(known_->instrs)) return known_->pairs;
        if (depth_ == 1 && same(fr.walked) &&
            Evaluator::relabelled_pairs(*known_->trace, fr.perm.inverse(), *known_->pairs, relabelled_))
            return &relabelled_;
        return nullptr;
    }

    // The class under `key`. The whole circuit of check(), relabelled,
    // usually has the key looked up for it already.
    const CircuitECC *find(uint64_t key) const {
        return known_ && key == known_->key ? known_->cls : map_.find(key);
    }

    // The last step of the outermost walk of check(), when no later walk is
    // likely to make the same whole circuit: where it leads is not needed,
    // so it is neither taken nor kept.
    bool ends_check(const Frame &fr) const {
        return !smallest_ && !keep_last_ && depth_ == 1 && fr.next == fr.walked.size();
    }

    void take(Frame &fr, const StepGraph::Edge &e) {
        fr.at = e.to;
        if (e.moved) fr.permut_inv = e.factor_inv * fr.permut_inv;
        if (&fr != &frames_[0]) return;
        if (trail_len_ == trail_.size()) trail_.emplace_back();
        trail_[trail_len_++] = Mark{fr.at, fr.permut_inv};
    }

    // The prefix becomes the representative t of its class, in the prefix's
    // frame. All members share the class-frame operator R(b) U R(f) (pair
    // (f, b), R(p) the relabelling by p), so the prefix is
    // R(b^-1 b_t) U_t R(f_t f^-1); renaming t's qubits by f f_t^-1 leaves
    // only the relabelling of the output, which joins the walk's permutation.
    void rewrite(Frame &fr) {
        const CircTriple &t = fr.cls->circuits[0];
        const Permut32 fperm = t.front_perm * fr.f.inverse(), rename = fperm.inverse();
        t.circ.to_vec_rev(rewritten_);
        for (Instr32 &x : rewritten_) x = x.apply_permutation(rename);
        StepGraph::Edge e;
        e.to = steps_.node(rewritten_);
        e.factor_inv = (fr.b.inverse() * t.back_perm * fperm).inverse();
        e.moved = true;
        steps_.insert(fr.at, fr.x, e);
        take(fr, e);
    }

    // The smallest member of the circuit's class in the circuit's frame.
    EccMember finish(const Frame &fr) {
        const auto [a, key] = evaluate(fr.instrs);
        if (!a) {
            char hex[24];
            std::snprintf(hex, sizeof hex, "%016" PRIx64, key);
            fail("No ECC under key " + std::string(hex) + " for " + member_text({fr.instrs, fr.perm}) +
                 " during checked equivalence");
        }
        EccMember &best = best_, &cand = cand_;
        bool have = false;
        for (const auto &[f, b] : last_pairs_) {
            const Permut32 f_inv = f.inverse(), out = fr.perm * b.inverse();
            for (const CircTriple &t : a->circuits) {
                // As in rewrite(): t renamed into this circuit's frame.
                const Permut32 fperm = t.front_perm * f_inv, rename = fperm.inverse();
                t.circ.to_vec_rev(cand.first);
                for (Instr32 &x : cand.first) x = x.apply_permutation(rename);
                cand.second = out * t.back_perm * fperm;
                if (!have || cand < best) {
                    std::swap(best, cand);
                    have = true;
                }
            }
        }
        return best;  // a copy: best_ is reused
    }

    std::string nondeterminism(const Frame &fr, const EccMember &r2) const {
        auto listed = [](const EccMember &m) { return instrs_text(m.first, ", ") + " " + m.second.text(); };
        return "Non-deterministic equivalence detected during checked equivalence: \n " + fr.cls->display_text() +
               " vs " + instrs_text(mapped(fr.vec, fr.f.inverse())) + " \n " + listed(fr.e1) + " vs " +
               listed(fr.e2) + " \n " + listed(fr.r1) + " vs " + listed(r2);
    }

    const RawECCs &map_;
    const Evaluator &evaluator_;
    StepGraph &steps_;
    std::deque<Frame> frames_;
    std::size_t depth_ = 0;
    bool smallest_ = true;  // the outermost call works out its result
    bool keep_last_ = true;
    PermPairs pairs_, relabelled_;
    Prefix rewritten_;
    EccMember best_, cand_;
    // The outermost walk of the last run: what it walked, and its marks
    // after 0, 1, ... steps.
    std::vector<Instr32> trail_walked_;
    std::vector<Mark> trail_{Mark{}};
    std::size_t trail_len_ = 1;
    // The circuit of the current check(), and what is known of it.
    struct Known {
        std::span<const Instr32> instrs;
        uint64_t key;
        const CircuitECC *cls;
        const PermPairs *pairs;
        const EvalTrace *trace;
    };
    std::optional<Known> known_;
    // The last circuit evaluated through evaluate().
    std::vector<Instr32> last_;
    bool have_last_ = false;
    uint64_t last_key_ = 0;
    const CircuitECC *last_class_ = nullptr;
    PermPairs last_pairs_;
};

// Classes are handed to the pool this many at a time.
constexpr std::size_t kClassGroup = 4096;

// The failure of the lowest-numbered item among those run concurrently, so
// that the one reported does not depend on scheduling. Items above the
// lowest failure so far need not run at all.
class FirstFailure {
   public:
    bool beyond(std::size_t i) const { return i > index_.load(std::memory_order_relaxed); }
    void record(std::size_t i, std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(mu_);
        if (i < index_.load(std::memory_order_relaxed)) {
            index_.store(i, std::memory_order_relaxed);
            error_ = std::move(e);
        }
    }
    // Rethrows the recorded failure if it is the item `i`.
    void rethrow_at(std::size_t i) const {
        if (i == index_.load(std::memory_order_relaxed)) std::rethrow_exception(error_);
    }
    void rethrow() const {
        if (error_) std::rethrow_exception(error_);
    }

   private:
    std::atomic<std::size_t> index_{std::numeric_limits<std::size_t>::max()};
    std::mutex mu_;
    std::exception_ptr error_;
};

}  // namespace

EccMember RawECCs::checked_equivalent(std::span<const Instr32> instrs, Permut32 perm,
                                      const Evaluator &evaluator) const {
    StepGraph steps;
    return EquivalenceWalker(*this, evaluator, steps).run(instrs, perm);
}

void RawECCs::check_identity_subset(const RawECCs &ecc1, const Evaluator &evaluator) const {
    // Classes are taken this many at a time: their members are simplified
    // and their keys worked out first, so that the key lookups in `ecc1`
    // find their slots already on the way, and then checked in order.
    constexpr std::size_t kAhead = 32;
    // What one thread keeps from class to class and group to group.
    struct Worker {
        StepGraph steps;
        EquivalenceWalker walker;
        std::vector<ECC> classes{kAhead};  // the simplified classes ahead
        std::vector<std::exception_ptr> class_errors{kAhead};
        // Every member ahead, class after class: its key and permutation
        // pairs, or what went wrong while they were worked out.
        struct Member {
            uint64_t key = 0;
            PermPairs pairs;
            EvalTrace trace;
            std::exception_ptr error;
        };
        std::vector<Member> members;
        Worker(const RawECCs &map, const Evaluator &evaluator) : walker(map, evaluator, steps) {}
        Worker(const Worker &) = delete;  // the walker refers to `steps`
    };
    // A walk at least as long as the longest class seldom makes a prefix of
    // a later walk: its last step is not kept.
    std::size_t longest = 0;
    for (std::size_t i = 0; i < size(); ++i) longest = std::max(longest, class_at(i).size);
    tbb::enumerable_thread_specific<Worker> workers(std::cref(ecc1), std::cref(evaluator));
    for (std::size_t start = 0; start < size(); start += kClassGroup) {
        check_interrupt();  // between groups, on the calling thread
        const std::size_t end = std::min(size(), start + kClassGroup);
        FirstFailure failure;
        tbb::parallel_for(tbb::blocked_range<std::size_t>(start, end), [&](const tbb::blocked_range<std::size_t> &r) {
            Worker &w = workers.local();
            for (std::size_t from = r.begin(); from < r.end() && !failure.beyond(from); from += kAhead) {
                const std::size_t to = std::min(r.end(), from + kAhead);
                // Ahead: everything that fails here is kept, and raised
                // when the checks in order come to it.
                std::size_t n = 0;
                for (std::size_t i = from; i < to; ++i) {
                    ECC &c = w.classes[i - from];
                    std::exception_ptr &error = w.class_errors[i - from];
                    error = nullptr;
                    try {
                        class_at(i).simplify_into(c);
                    } catch (...) {
                        error = std::current_exception();
                        c.members.clear();
                    }
                    for (const EccMember &m : c.members) {
                        if (n == w.members.size()) w.members.emplace_back();
                        Worker::Member &k = w.members[n++];
                        k.error = nullptr;
                        try {
                            k.key = evaluator.evaluate_key(m.first, k.pairs, &k.trace);
                            ecc1.prefetch(k.key);
                        } catch (...) {
                            k.error = std::current_exception();
                        }
                    }
                }
                n = 0;
                for (std::size_t i = from; i < to; ++i) {
                    const ECC &c = w.classes[i - from];
                    const std::size_t first = n;
                    n += c.members.size();
                    if (failure.beyond(i)) break;
                    try {
                        if (w.class_errors[i - from]) std::rethrow_exception(w.class_errors[i - from]);
                        for (std::size_t j = 0; j < c.members.size(); ++j) {
                            const auto &[instrs, p] = c.members[j];
                            const Worker::Member &k = w.members[first + j];
                            if (k.error) std::rethrow_exception(k.error);
                            const CircuitECC *cls = ecc1.find(k.key);
                            if (!cls) fail("assertion failed: ecc1 holds the class of " + member_text({instrs, p}));
                            __builtin_prefetch(cls);
                            w.walker.check(instrs, p, k.key, cls, k.pairs, k.trace, instrs.size() < longest);
                        }
                    } catch (...) {
                        failure.record(i, std::current_exception());
                    }
                }
            }
        });
        failure.rethrow();
    }
}

// ---------------------------------------------------------- evaluator switch

RawECCs RawECCs::switch_evaluator(const Evaluator &new_evaluator) const {
    RawECCs out(new_evaluator);
    out.nparams = nparams;
    // The new triples point into this map's cells.
    out.cells = cells;
    // The empty circuit's class made above is only a placeholder for this
    // map's own: it alone may be replaced without a collision.
    const uint64_t placeholder_key = out.key_at(0);
    bool placeholder = true;

    // Members keep their frames relative to the representative. Relabelling
    // a circuit's input or output moves all of its permutation pairs alike,
    // so the change from the old class frame to the new one is one pair of
    // permutations per class: a member's old pair (f, b) becomes
    // (f * alpha, beta * b), with alpha and beta read off the representative
    // (its first pair before and after). Taking each member's own first pair
    // instead would fold the members stored under several pairs of one
    // circuit (its relabelled placements) onto one class-frame form.
    struct Filed {
        uint64_t key = 0;
        PermPair pair;
        bool listed = false;  // the moved pair is one of the member's own pairs
    };
    std::vector<std::size_t> offsets;
    std::vector<Filed> filed;
    for (std::size_t start = 0; start < size(); start += kClassGroup) {
        check_interrupt();  // between groups; the partial map is dropped
        const std::size_t end = std::min(size(), start + kClassGroup);
        offsets.assign(1, 0);
        for (std::size_t i = start; i < end; ++i) offsets.push_back(offsets.back() + class_at(i).circuits.size());
        filed.resize(offsets.back());

        // Evaluations are independent: they run on the pool, class by class;
        // a failure surfaces when filing reaches its member.
        FirstFailure failure;
        tbb::parallel_for(tbb::blocked_range<std::size_t>(start, end), [&](const tbb::blocked_range<std::size_t> &r) {
            std::vector<Instr32> buf;
            PermPairs pairs;
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                const auto &members = class_at(i).circuits;
                Permut32 alpha, beta;
                for (std::size_t j = 0; j < members.size(); ++j) {
                    const std::size_t slot = offsets[i - start] + j;
                    if (failure.beyond(slot)) return;
                    try {
                        const CircTriple &t = members[j];
                        t.circ.to_vec_rev(buf);
                        Filed &e = filed[slot];
                        e.key = new_evaluator.evaluate_key(buf, pairs);
                        // A wider evaluator sees the circuit beside idle qubits.
                        const Permut32 f = t.front_perm.coordinate_permute(pairs[0].first).first;
                        const Permut32 b = t.back_perm.coordinate_permute(pairs[0].second).first;
                        if (j == 0) {
                            alpha = f.inverse() * pairs[0].first;
                            beta = pairs[0].second * b.inverse();
                        }
                        e.pair = {f * alpha, beta * b};
                        e.listed = std::find(pairs.begin(), pairs.end(), e.pair) != pairs.end();
                    } catch (...) {
                        failure.record(slot, std::current_exception());
                    }
                }
            }
        });

        // Filing runs in table order, so the outcome (and the first failure
        // reported) is the one a single thread would give.
        for (std::size_t i = start; i < end; ++i) {
            const CircuitECC &source = class_at(i);
            const std::size_t base = offsets[i - start];
            failure.rethrow_at(base);
            const uint64_t key = filed[base].key;
            CircuitECC result;
            result.size = source.circuits[0].circ.len();
            for (std::size_t j = 0; j < source.circuits.size(); ++j) {
                failure.rethrow_at(base + j);
                const Filed &e = filed[base + j];
                if (e.key != key || !e.listed) fail("Inconsistent ECC detected during evaluator switch");
                result.circuits.push_back(CircTriple{e.pair.first, source.circuits[j].circ, e.pair.second});
            }
            auto [slot, fresh] = out.try_emplace(key);
            if (!fresh) {
                if (!(placeholder && key == placeholder_key))
                    fail("Hash collision detected during evaluator switch: " + slot->debug_text() + " vs " +
                         source.debug_text());
                placeholder = false;
            }
            *slot = std::move(result);
        }
    }
    return out;
}

}  // namespace dravik
