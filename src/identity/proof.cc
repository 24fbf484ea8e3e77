/*
 * Rebuilds a derivation for an identity the prover has already proved, and renders the result as
 * text or Graphviz DOT. ProofTracker::prove runs a shortest-first search over a table mapping each
 * identity to a ProofFuture: a popped identity that can still help the root (check_reach) is
 * expanded once into rule pairs (n, q), each side is registered with wait or marked with set_leaf,
 * and notify pushes resolutions up through waiter lists. ProofTracker::export_proof then walks the
 * resolved entries from the root and renumbers them into a Proof. The free export_proof first runs
 * the prover under a CheckScope and only builds a tracker when the identity was proved, reusing
 * the identities that search visited.
 */
#include "identity/proof.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <queue>

#include "utils/error.h"
#include "utils/progress.h"
#include "utils/interrupt.h"

namespace dravik {

namespace {

// Formats two numbers as a tuple, e.g. pair_text(3, 7) gives "(3, 7)".
std::string pair_text(uint64_t x, uint64_t y) {
    std::string text(1, '(');
    text += std::to_string(x);
    text += ", ";
    text += std::to_string(y);
    text += ')';
    return text;
}

// DOT string literal of a label: quotes and backslashes escaped.
std::string dot_quote(const std::string &s) {
    std::string out = "\"";
    for (char ch : s) {
        if (ch == '"' || ch == '\\') out += '\\';
        // A newline becomes the two characters backslash and n, so a multi-line identity text
        // stays a single DOT string; e.g. a"b becomes "a\"b".
        if (ch == '\n') {
            out += "\\n";
            continue;
        }
        out += ch;
    }
    return out + "\"";
}

}  // namespace

// Shows a resolved future as Result(Some((a, b))) or Result(None) for a leaf, otherwise its waiter
// pairs and expanded flag.
std::string ProofFuture::debug() const {
    if (auto *r = std::get_if<Result>(&state))
        return r->from ? "Result(Some(" + pair_text(r->from->first, r->from->second) + "))" : "Result(None)";
    const auto &w = std::get<Waiting>(state);
    std::string s = "Waiting { notify: [";
    for (std::size_t i = 0; i < w.notify.size(); ++i)
        s += (i ? ", " : "") + pair_text(w.notify[i].first, w.notify[i].second);
    return s + "], expanded: " + (w.expanded ? "true" : "false") + " }";
}

std::string Proof::text() const {
    std::string s;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto &[id, from] = entries[i];
        s += std::to_string(i) + ": " + id.text() + " <- ";
        // Every entry without inputs is written as ASSUME, the empty identity included; e.g. "2:
        // Identity { ... } <- 0, 1".
        s += from ? std::to_string(from->first) + ", " + std::to_string(from->second) : std::string("ASSUME");
        s += '\n';
    }
    return s;
}

std::string Proof::to_dot() const {
    // rankdir=BT draws edges upward, so inputs sit below the entries derived from them and entry 0
    // ends up on top.
    std::string s = "digraph proof {\n  rankdir=BT;\n  node [shape=box, fontname=\"monospace\"];\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto &[id, from] = entries[i];
        s += "  n" + std::to_string(i) + " [label=" + dot_quote(std::to_string(i) + ": " + id.text());
        // Leaves: assumptions shaded, the empty identity (true by itself) dashed.
        if (!from) s += id.len() == 0 ? ", style=dashed" : ", style=filled, fillcolor=lightgrey";
        s += "];\n";
    }
    // Edges are written after all nodes; each derived entry gets one edge per input, two parallel
    // edges when both inputs are the same entry.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (const auto &from = entries[i].second) {
            s += "  n" + std::to_string(from->first) + " -> n" + std::to_string(i) + ";\n";
            s += "  n" + std::to_string(from->second) + " -> n" + std::to_string(i) + ";\n";
        }
    return s + "}\n";
}

// A leaf is a Result with no inputs, which resolved() counts as resolved.
void ProofTracker::set_leaf(const IdentityCirc &identity) { table_.insert(identity, ProofFuture{ProofFuture::Result{}}); }

bool ProofTracker::wait(const IdentityCirc &identity, Waiter waiter) {
    const uint64_t h = identity.hash_value();
    // Lookup is by hash alone, so an entry found under the hash is compared with the identity to
    // catch two identities sharing one hash.
    auto *entry = table_.address_mut(h);
    if (!entry) {
        table_.insert(identity, ProofFuture{});
        entry = table_.address_mut(h);
    } else if (!(entry->first == identity)) {
        fail("Hash collision detected in HashTable64");
    }
    auto *w = std::get_if<ProofFuture::Waiting>(&entry->second.state);
    // An already resolved identity records no waiter and is not queued; its resolution was already
    // available when notify ran.
    if (!w) return false;
    w->notify.push_back(waiter);
    // True tells prove to queue the identity, which is needed only while its transitions have not
    // been generated yet.
    return !w->expanded;
}

bool ProofTracker::notify(uint64_t x, uint64_t y, uint64_t target) {
    // Resolves t from (a, b) when both are resolved and t is waiting; hands
    // back t's waiters.
    auto resolve = [&](uint64_t a, uint64_t b, uint64_t t, std::vector<Waiter> &waiters) {
        const auto *ea = table_.address(a), *eb = table_.address(b);
        auto *et = table_.address_mut(t);
        if (!ea || !eb || !et || !ea->second.resolved() || !eb->second.resolved()) return false;
        auto *w = std::get_if<ProofFuture::Waiting>(&et->second.state);
        if (!w) return false;
        waiters = std::move(w->notify);
        // The inputs are recorded in the order (a, b), which export_proof later follows as first
        // and second input.
        et->second.state = ProofFuture::Result{std::make_pair(a, b)};
        return true;
    };
    struct Frame {
        uint64_t resolved;
        std::vector<Waiter> waiters;
        std::size_t next = 0;
    };
    std::vector<Frame> stack(1);
    // False means target could not be resolved from (x, y) yet; prove then goes on with its next
    // transition.
    if (!resolve(x, y, target, stack[0].waiters)) return false;
    stack[0].resolved = target;
    // Depth first: each waiter resolved in turn passes its resolution on to
    // its own waiters before the next waiter of the same identity is tried.
    while (!stack.empty()) {
        Frame &top = stack.back();
        if (top.next == top.waiters.size()) {
            stack.pop_back();
            continue;
        }
        // The pair is copied out before push_back, which may reallocate the stack and invalidate
        // top.
        const auto [partner, waiter] = top.waiters[top.next++];
        Frame sub{waiter, {}, 0};
        // A waiter resolves only when its partner is resolved too; prove registers n with partner
        // q and q with partner n, so whichever of the two resolves last completes the waiter.
        if (resolve(top.resolved, partner, waiter, sub.waiters)) stack.push_back(std::move(sub));
    }
    DRAVIK_ASSERT(table_.address(target)->second.resolved());
    return true;
}

// Tells whether resolving from could propagate to target along waiter links; prove uses it to skip
// queued identities that can no longer help the root.
bool ProofTracker::check_reach(uint64_t from, uint64_t target) const {
    if (from == target) return true;
    absl::flat_hash_set<uint64_t> seen{from};
    // Depth first along waiter links, each identity entered once.
    std::vector<std::pair<const std::vector<Waiter> *, std::size_t>> stack;
    auto push = [&](uint64_t h) {
        const auto *e = table_.address(h);
        const auto *w = e ? std::get_if<ProofFuture::Waiting>(&e->second.state) : nullptr;
        // Only waiting entries carry waiter lists, so a resolved or missing entry ends a path.
        if (w && !w->notify.empty()) stack.emplace_back(&w->notify, 0);
    };
    push(from);
    while (!stack.empty()) {
        auto &[list, next] = stack.back();
        if (next == list->size()) {
            stack.pop_back();
            continue;
        }
        // next is advanced before push, since push may reallocate the stack and leave list and
        // next dangling.
        const uint64_t waiter = (*list)[next++].second;
        // The seen set keeps cycles in the waiter graph from looping forever.
        if (!seen.insert(waiter).second) continue;
        if (waiter == target) return true;
        push(waiter);
    }
    return false;
}

bool ProofTracker::prove(const IdentityCirc &identity, const IdentityProver &prover, std::size_t additional_size,
                         std::size_t count_limit, const IdentitySet &visited) {
    // Only transitions whose two sides the prover proved or its search visited are followed, which
    // keeps the tracker inside what that search already covered.
    auto known = [&](const IdentityCirc &x) { return prover.proved.contains(x) || visited.contains(x); };
    // Leaves hold without derivation: assumptions, and the empty identity.
    auto leaf = [&](const IdentityCirc &x) { return x.len() == 0 || prover.is_assumed(x); };
    // A leaf root needs no search: it is stored as its own one-entry derivation.
    if (leaf(identity)) {
        set_leaf(identity);
        return true;
    }
    const uint64_t root = identity.hash_value();
    using Item = std::pair<std::size_t, uint64_t>;  // (length, hash), smallest first
    // std::greater turns the queue into a min-heap, popping the shortest identity first and the
    // smaller hash on ties.
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    queue.emplace(identity.len(), root);
    table_.insert(identity, ProofFuture{});
    // Saturates instead of wrapping: with additional_size SIZE_MAX and a root of length 4, max_len
    // is SIZE_MAX.
    const std::size_t max_len =
        additional_size > SIZE_MAX - identity.len() ? SIZE_MAX : identity.len() + additional_size;
    std::size_t expansions = 0;
    for (;;) {
        if (queue.empty()) return false;
        const auto [len, h] = queue.top();
        queue.pop();
        check_interrupt();
        // The limit counts every table entry, leaves included, and is checked before each
        // expansion.
        if (table_.size() > count_limit) {
            if (!console_quiet()) {
                std::printf("Proof search exceeded limit of %zu states.\n", count_limit);
                std::fflush(stdout);
            }
            return false;
        }
        // Identities that can no longer reach the root are dropped without being expanded or
        // counted.
        if (check_reach(h, root)) {
            const auto *entry = table_.address(h);
            DRAVIK_ASSERT(entry != nullptr);
            // expansions counts each reachable pop, expanded or not, so a progress line appears at
            // the 1st, 51st, 101st such pop.
            if (expansions % 50 == 0 && !console_quiet()) {
                std::printf("\nExploring %" PRIx64 " %zu %s (%zu queued)\n", h, len, entry->first.text().c_str(),
                            queue.size());
                std::fflush(stdout);
            }
            auto *w = std::get_if<ProofFuture::Waiting>(&table_.address_mut(h)->second.state);
            // w is null for an identity resolved since it was queued, and expanded is set for one
            // queued more than once, so each identity is expanded at most once.
            if (w && !w->expanded) {
                w->expanded = true;
                const IdentityCirc x = entry->first;
                // A state longer than the bound (a rule identity can be) is
                // rewritten without growing.
                const std::size_t extra = x.len() < max_len ? max_len - x.len() : 0;
                for (const auto &[n, q] : prover.par_transition_pairs(x, extra)) {
                    if (!known(n) || !known(q)) continue;
                    const uint64_t hn = n.hash_value(), hq = q.hash_value();
                    // A rewrite can lead back to the identity itself, or use
                    // it as its own rule (the whole identity selected): such a
                    // step needs the identity to derive the identity and can
                    // never resolve it.
                    if (hn == h || hq == h) continue;
                    // Only an identity that wait reports as unexpanded is queued, keyed by its own
                    // length.
                    if (leaf(n))
                        set_leaf(n);
                    else if (wait(n, {hq, h}))
                        queue.emplace(n.len(), hn);
                    if (leaf(q))
                        set_leaf(q);
                    else if (wait(q, {hn, h}))
                        queue.emplace(q.len(), hq);
                    // Once h is resolved its remaining transitions are not needed.
                    if (notify(hn, hq, h)) break;
                }
            }
            ++expansions;
        }
        // Checked after every pop, since a notify from any expansion may have resolved the root.
        if (table_.address(root)->second.resolved()) return true;
    }
}

// Numbers the derivation in pre-order, so the root is entry 0 and every input gets a larger index
// than the first entry that uses it; an input shared by several entries is numbered once.
Proof ProofTracker::export_proof(uint64_t root) const {
    absl::flat_hash_map<uint64_t, std::size_t> index;
    std::vector<uint64_t> order;
    auto entry = [&](uint64_t h) -> const HashTable64<IdentityCirc, ProofFuture>::Pair & {
        const auto *e = table_.address(h);
        if (!e) fail("proof entry missing for hash " + std::to_string(h));
        return *e;
    };
    auto number = [&](uint64_t h) {
        index.emplace(h, order.size());
        order.push_back(h);
    };
    // Pre-order, first input before second, without recursion: a frame
    // remembers which input it visits next.
    number(root);
    std::vector<std::pair<uint64_t, int>> stack{{root, 0}};
    while (!stack.empty()) {
        auto &[h, stage] = stack.back();
        const auto *r = std::get_if<ProofFuture::Result>(&entry(h).second.state);
        // stage 0 visits the first input, 1 the second, 2 means done; leaves are popped at once.
        if (r && r->from && stage < 2) {
            const uint64_t input = stage == 0 ? r->from->first : r->from->second;
            // stage is bumped before emplace_back, which may reallocate and invalidate the h and
            // stage references.
            ++stage;
            if (!index.contains(input)) {
                number(input);
                stack.emplace_back(input, 0);
            }
            continue;
        }
        stack.pop_back();
    }
    Proof proof;
    proof.entries.reserve(order.size());
    for (uint64_t h : order) {
        const auto &[id, future] = entry(h);
        const auto *r = std::get_if<ProofFuture::Result>(&future.state);
        // Every entry reached must be resolved, since notify resolves an identity only from two
        // resolved inputs.
        if (!r) fail("unresolved proof entry " + id.debug() + ": " + future.debug());
        std::optional<std::pair<std::size_t, std::size_t>> from;
        if (r->from) from = std::make_pair(index.at(r->from->first), index.at(r->from->second));
        proof.entries.emplace_back(id, from);
    }
    return proof;
}

std::optional<Proof> export_proof(const IdentityProver &prover, const IdentityCirc &identity,
                                  std::size_t additional_size, std::size_t count_limit) {
    // Identity checks made while proving and exporting share their start states through this
    // scope.
    CheckScope checks;
    auto [unproved, visited] = prover.prove_identity_with_visited(identity, additional_size, count_limit);
    // No proof exists when the prover itself fails under these limits; the tracker is never built
    // then.
    if (unproved) return std::nullopt;
    ProofTracker tracker;
    if (!tracker.prove(identity, prover, additional_size, count_limit, visited)) {
        // Outgrowing count_limit is the caller's limit being too small; a
        // search that runs dry is a broken invariant.
        if (tracker.table().size() > count_limit) fail_value("Failed to export proof for proved identity");
        fail("Failed to export proof for proved identity");
    }
    // Entries are looked up again by the root's hash, which prove stored in the tracker's table.
    return tracker.export_proof(identity.hash_value());
}

}  // namespace dravik
