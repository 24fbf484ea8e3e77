/*
 * Drives the optimiser. optimize maps the input to a Work circuit over the qubits in use, turning
 * gates outside the rules into blockers with a fixed, separately summed cost. It runs a greedy
 * pass, then rounds of annealing walks until time, the round limit or an interrupt ends them.
 * Finally it rebuilds a WideCirc with a qubit order, then checks the cost and, if asked,
 * equivalence. Circuits longer than the window size go through over_windows, which optimises
 * slices in parallel and splices them back, composing wire relabellings in order.
 */
#include "optimize/optimizer.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "optimize/check.h"
#include "optimize/engine.h"
#include "utils/error.h"
#include "utils/interrupt.h"

namespace dravik::optimize {

std::optional<CostModel::Kind> CostModel::kind_from_name(const std::string &name) {
    if (name == "gates") return Kind::Gates;
    if (name == "cx") return Kind::TwoQubit;
    if (name == "t") return Kind::TCount;
    return std::nullopt;
}

// Drops the parameter list, so weights are looked up by bare gate name.
std::string op_name(const WideCirc &c, const WideOp &op) {
    std::string t = c.gate_text(op);
    auto p = t.find('(');
    return p == std::string::npos ? t : t.substr(0, p);
}

// The two-qubit and T-count models charge LEX+1 for the gates they count and 1 for any other.
// Under Weights, names not listed weigh 1.
double CostModel::op_cost(const WideCirc &c, const WideOp &op) const {
    switch (kind) {
        case Kind::Gates: return 1;
        case Kind::TwoQubit: return op.nq == 2 ? LEX + 1 : 1;
        case Kind::TCount: return op.gate == gates::T.idx || op.gate == gates::TDG.idx ? LEX + 1 : 1;
        case Kind::Weights: {
            auto it = weights.find(op_name(c, op));
            return it == weights.end() ? 1.0 : it->second;
        }
    }
    return 1;
}

double CostModel::total(const WideCirc &c) const {
    double s = 0;
    for (const auto &op : c.ops) s += op_cost(c, op);
    return s;
}

namespace {

using Clock = std::chrono::steady_clock;

// Seeds the generator from the three values and discards its first draw.
uint64_t mix(uint64_t a, uint64_t b, uint64_t c) {
    Rng r(a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull) * 0xD1B54A32D192ED03ull ^ c);
    r.next();
    return r.next();
}

// A window of consecutive nodes as a circuit of its own, its qubits numbered
// in order of first use.
struct Window {
    uint32_t begin = 0, end = 0;
    std::vector<uint32_t> qubits;  // local -> global
    Work work;
};

// local_of must be all NONE on entry, and it is reset for the window's qubits before returning, so
// one buffer serves every window a thread cuts. Example: a window touching global qubits 7 then 2
// numbers them 0 and 1.
Window cut(const Work &c, uint32_t begin, uint32_t end, std::vector<uint32_t> &local_of) {
    Window w;
    w.begin = begin;
    w.end = end;
    for (uint32_t i = begin; i < end; ++i) {
        Node v = c.nodes[i];
        for (unsigned a = 0; a < v.nq; ++a) {
            uint32_t &l = local_of[v.q[a]];
            if (l == NONE) {
                l = uint32_t(w.qubits.size());
                w.qubits.push_back(v.q[a]);
            }
            v.q[a] = l;
        }
        w.work.nodes.push_back(v);
    }
    for (uint32_t g : w.qubits) local_of[g] = NONE;
    w.work.nqubits = uint32_t(w.qubits.size());
    return w;
}

double rule_cost(const Work &c, const Weights &w) {
    double s = 0;
    for (const auto &v : c.nodes)
        if (v.gate != BLOCKER) s += w.of(v.gate);
    return s;
}

// Optimises windows side by side and splices them back into `c`.
template <typename F>
uint64_t over_windows(Work &c, uint32_t size, uint32_t offset, const Weights &weights, F &&optimise_window) {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    uint32_t n = uint32_t(c.size());
    uint32_t b = 0;
    // A nonzero offset puts a short window first, shifting the cut points. Example: 100 nodes,
    // size 32 and offset 16 give [0,16), [16,48), [48,80) and [80,100).
    if (offset % size) {
        ranges.push_back({0, std::min(n, offset % size)});
        b = offset % size;
    }
    for (; b < n; b += size) ranges.push_back({b, std::min(n, b + size)});
    std::vector<Window> windows(ranges.size());
    std::vector<uint64_t> applied(ranges.size(), 0);
    // Windows are cut from the unchanged c, and each task writes only its own slots of windows and
    // applied.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ranges.size(), 1), [&](const auto &r) {
        std::vector<uint32_t> local_of(c.nqubits, NONE);
        for (std::size_t k = r.begin(); k != r.end(); ++k) {
            windows[k] = cut(c, ranges[k].first, ranges[k].second, local_of);
            windows[k].work.cost = rule_cost(windows[k].work, weights);
            windows[k].work.link();
            applied[k] = optimise_window(windows[k].work, k);
        }
    });
    // Splice in order; a window's relabelling renames the wires of all that
    // follows it.
    std::vector<Node> out;
    out.reserve(c.size());
    std::vector<uint32_t> rename;  // global wire -> wire, once some window relabels
    uint64_t total = 0;
    for (std::size_t k = 0; k < windows.size(); ++k) {
        auto &w = windows[k];
        total += applied[k];
        // Local qubits map back to global ones, then through the renaming built from all earlier
        // windows.
        for (Node v : w.work.nodes) {
            for (unsigned a = 0; a < v.nq; ++a) {
                v.q[a] = w.qubits[v.q[a]];
                if (!rename.empty()) v.q[a] = rename[v.q[a]];
            }
            out.push_back(v);
        }
        // s sends each global wire of this window to the global wire that now carries its content.
        // It is then composed with rename, so rename accumulates every relabelling so far.
        if (!w.work.wire_of.empty()) {
            std::vector<uint32_t> s(c.nqubits);
            for (uint32_t g = 0; g < c.nqubits; ++g) s[g] = g;
            for (uint32_t x = 0; x < w.qubits.size(); ++x) s[w.qubits[x]] = w.qubits[w.work.wire_of[x]];
            if (rename.empty()) {
                rename = std::move(s);
            } else {
                for (uint32_t g = 0; g < c.nqubits; ++g) s[g] = rename[s[g]];
                rename = std::move(s);
            }
        }
    }
    c.nodes = std::move(out);
    if (!rename.empty()) {
        if (c.wire_of.empty()) {
            c.wire_of.resize(c.nqubits);
            for (uint32_t x = 0; x < c.nqubits; ++x) c.wire_of[x] = x;
        }
        for (auto &w : c.wire_of) w = rename[w];
    }
    // Cost is recomputed from the spliced nodes, not summed from window deltas.
    c.cost = rule_cost(c, weights);
    c.link();
    return total;
}

}  // namespace

OptimizeOutcome Optimizer::optimize(const WideCirc &input, const CostModel &cost_, const OptimizeOptions &opt,
                                    const std::function<void(const OptimizeProgress &)> &progress) const {
    const auto start = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    OptimizeOutcome out;

    Weights weights;
    weights.w.assign(rules_.in_gate_set.size(), 0);
    double blockers_cost = 0;
    Work work;
    // The search sees only the qubits in use, numbered in order of first
    // use, so that its per-qubit tables follow the circuit, not the registers.
    std::vector<uint32_t> qubits, local_of(input.nqubits(), NONE);
    // Numbers qubits in first-use order. local_of keeps the reverse map, NONE for qubits not in
    // use.
    auto local = [&](uint32_t q) {
        if (local_of[q] == NONE) {
            local_of[q] = uint32_t(qubits.size());
            qubits.push_back(q);
        }
        return local_of[q];
    };
    work.nodes.reserve(input.ops.size());
    for (uint32_t i = 0; i < input.ops.size(); ++i) {
        const auto &op = input.ops[i];
        Node v;
        v.nq = op.nq;
        v.q[0] = local(op.q[0]);
        v.q[1] = op.nq == 2 ? local(op.q[1]) : 0;
        v.orig = i;
        // Other ops become blockers; orig keeps their input index so they can be restored verbatim
        // at the end.
        if (op.is_table_gate() && rules_.uses_gate(op.gate)) {
            v.gate = op.gate;
            weights.w[op.gate] = cost_.op_cost(input, op);
        } else {
            ++out.blocked;
            blockers_cost += cost_.op_cost(input, op);
        }
        work.nodes.push_back(v);
    }
    work.nqubits = uint32_t(qubits.size());
    // Rule gates absent from the circuit still weigh in replacements.
    for (uint16_t g : rules_.gate_set) {
        WideOp op;
        op.gate = g;
        op.nq = uint8_t(Gate16(g).nqargs());
        if (op.nq > 2) op.nq = 2;
        WideCirc probe;
        weights.w[g] = cost_.op_cost(probe, op);
    }
    work.cost = rule_cost(work, weights);
    work.link();

    Engine engine(rules_, weights, opt.allow_relabel);
    engine.temperature = opt.temperature;
    engine.greedy_bias = opt.greedy_bias;

    out.initial_cost = blockers_cost + work.cost;
    out.history.push_back({0.0, out.initial_cost});
    Work best = work;
    auto record = [&](const Work &w) {
        if (w.cost < best.cost) {
            best = w;
            out.time_to_best = elapsed();
            out.history.push_back({out.time_to_best, blockers_cost + best.cost});
        }
    };

    std::exception_ptr stopped;
    double last_report = -1;
    // Errors from check_interrupt or the progress callback are captured in stopped and set
    // interrupted, which ends the loops below. Progress is reported at most every 0.1 s unless
    // forced.
    auto poll = [&](bool force) {
        if (stopped) return;
        try {
            check_interrupt();
            double t = elapsed();
            if (progress && (force || t - last_report >= 0.1)) {
                last_report = t;
                OptimizeProgress p{blockers_cost + best.cost, t, out.candidates, out.applied, out.rounds};
                progress(p);
            }
        } catch (...) {
            stopped = std::current_exception();
            out.interrupted = true;
        }
    };

    // Circuits longer than opt.window are optimised in windows of at least 16 nodes.
    const bool windowed = work.size() > opt.window;
    const uint32_t wsize = std::max<uint32_t>(opt.window, 16);
    // Greedy pass.
    if (!windowed) {
        Scratch s;
        out.applied += engine.greedy(work, s);
    } else {
        // Up to eight passes alternate the cut offsets 0 and wsize/2, so a rewrite split by a cut
        // in one pass can fall inside a window in the next. Stops when a pass applies nothing, on
        // interrupt or at the time limit.
        for (uint32_t pass = 0; pass < 8; ++pass) {
            uint64_t n = over_windows(work, wsize, pass % 2 ? wsize / 2 : 0, weights, [&](Work &w, std::size_t) {
                Scratch s;
                return engine.greedy(w, s);
            });
            out.applied += n;
            poll(false);
            if (n == 0 || stopped || elapsed() >= opt.time_limit) break;
        }
    }
    record(work);
    poll(true);

    // The walk.
    const unsigned nchains = std::max(1u, opt.chains);
    // Windowed mode keeps no chains; each chain gets its own seed.
    std::vector<Work> chains(windowed ? 0 : nchains, best);
    std::vector<Rng> rngs;
    for (unsigned k = 0; k < chains.size(); ++k) rngs.emplace_back(mix(opt.seed, 0, k));
    while (!stopped && elapsed() < opt.time_limit && (opt.max_rounds == 0 || out.rounds < opt.max_rounds) &&
           best.size() > 0) {
        const uint64_t round = out.rounds++;
        if (!windowed) {
            std::vector<Work> bests(chains.size());
            std::vector<Engine::WalkStats> stats(chains.size());
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chains.size(), 1), [&](const auto &r) {
                Scratch s;
                for (std::size_t k = r.begin(); k != r.end(); ++k) {
                    bests[k] = chains[k];
                    engine.walk(chains[k], rngs[k], opt.steps_per_round, bests[k], s, stats[k]);
                }
            });
            // The cheapest per-chain best is offered to record.
            std::size_t win = 0;
            for (std::size_t k = 0; k < chains.size(); ++k) {
                out.candidates += stats[k].proposals;
                out.applied += stats[k].applied;
                if (bests[k].cost < bests[win].cost) win = k;
            }
            record(bests[win]);
            // Chains that wandered well above the best start again from it.
            for (auto &c : chains)
                if (c.cost > best.cost + 4 * engine.temperature + 1e-9) c = best;
        } else {
            // Each round cuts windows at a fresh random offset, walks each with a quarter of the
            // steps, keeps that window's best and finishes it greedily. record takes next only if
            // it is cheaper.
            Work next = best;
            uint32_t offset = uint32_t(mix(opt.seed, round, 0xFFFF) % wsize);
            std::vector<Engine::WalkStats> stats(next.size() / wsize + 2);
            out.applied += over_windows(next, wsize, offset, weights, [&](Work &w, std::size_t k) -> uint64_t {
                Scratch s;
                Rng rng(mix(opt.seed, round + 1, k));
                Work wb = w;
                Engine::WalkStats st;
                engine.walk(w, rng, opt.steps_per_round / 4, wb, s, st);
                w = std::move(wb);
                engine.greedy(w, s);
                if (k < stats.size()) stats[k] = st;
                return st.applied;
            });
            for (auto &st : stats) out.candidates += st.proposals;
            record(next);
        }
        poll(false);
    }
    poll(true);
    out.rounds = out.rounds;

    // The result.
    out.circuit.regs = input.regs;
    out.circuit.ops.reserve(best.size());
    for (const auto &v : best.nodes) {
        WideOp op;
        if (v.gate == BLOCKER) {
            // Blockers copy their input op, rule nodes take their table gate, and local qubits map
            // back through qubits.
            op = input.ops[v.orig];
        } else {
            op.gate = v.gate;
        }
        op.nq = v.nq;
        op.q[0] = qubits[v.q[0]];
        op.q[1] = v.nq == 2 ? qubits[v.q[1]] : 0;
        out.circuit.ops.push_back(op);
    }
    // qubit_order is filled only if some wire moved; register qubits not in use map to themselves.
    bool relabelled = false;
    for (uint32_t x = 0; x < best.wire_of.size(); ++x) relabelled |= best.wire_of[x] != x;
    if (relabelled) {
        out.qubit_order.resize(input.nqubits());
        for (uint32_t x = 0; x < input.nqubits(); ++x)
            out.qubit_order[x] = local_of[x] == NONE ? x : qubits[best.wire_of[local_of[x]]];
    }
    out.final_cost = blockers_cost + best.cost;
    // The sum of weights, recomputed from the result itself.
    double recomputed = cost_.total(out.circuit);
    // The tolerance is relative: 1e-6 of the recomputed total, with a floor of 1e-6 below a total
    // of 1.
    if (std::abs(recomputed - out.final_cost) > 1e-6 * std::max(1.0, std::abs(recomputed)))
        fail("optimiser: cost bookkeeping drifted (" + std::to_string(out.final_cost) + " against " +
             std::to_string(recomputed) + ")");
    out.final_cost = recomputed;
    out.elapsed = elapsed();

    if (opt.check) {
        // The check is skipped above CHECK_MAX_QUBITS; otherwise a mismatch raises an error.
        if (input.nqubits() > CHECK_MAX_QUBITS) {
            out.check = "skipped";
        } else {
            auto r = check_equivalent(input, out.circuit, out.qubit_order, mix(opt.seed, 0xC4EC, 0));
            out.check_fidelity = r.fidelity;
            if (!r.equal)
                fail("optimiser: the result differs from the input on a random state (overlap " +
                     std::to_string(r.fidelity) + ")");
            out.check = "passed";
        }
    }
    return out;
}

}  // namespace dravik::optimize
