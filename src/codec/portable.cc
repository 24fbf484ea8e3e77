/*
 * Converts circuits, equivalence classes, class collections and provers to and from a byte form in
 * which each instruction names its gate by a position in a separate gate list. Every encoder runs
 * its body through encode, which shares one GateList across the whole value, so a gate gets its
 * position on first use and keeps it; the collected gates come back beside the bytes in a
 * Portable. Every decoder takes that gate list back with the bytes, resolves each position against
 * it, validates every circuit it reads and refuses any bytes left over after the value.
 */
#include "codec/portable.h"

#include <algorithm>
#include <unordered_map>

#include "codec/codec.h"
#include "codec/layout.h"

namespace dravik::codec {

namespace {

// Gate -> position in the list being collected.
class GateList {
   public:
    // try_emplace keys on the gate index and appends only on a first sighting, so positions are
    // dense and follow first use: gates met as H, CX, H get 0, 1, 0.
    uint32_t operator()(Gate16 g) {
        auto [it, fresh] = pos_.try_emplace(g.idx, uint32_t(gates_.size()));
        if (fresh) gates_.push_back(g);
        return it->second;
    }
    // Moves the list out, so it belongs after the last write; later calls would see an emptied
    // list.
    std::vector<Gate16> take() { return std::move(gates_); }

   private:
    std::unordered_map<uint16_t, uint32_t> pos_;
    std::vector<Gate16> gates_;
};

// An instruction is its gate position as a u32 followed by both qubit bytes written unchecked; the
// permutation word closes the member.
void write_member(Writer &w, const std::vector<Instr32> &instrs, Permut32 perm, GateList &gates) {
    write_seq(w, instrs, [&](Writer &w, Instr32 i) {
        write_u32(w, gates(i.gate));
        write_byte(w, i.qargs.q[0]);
        write_byte(w, i.qargs.q[1]);
    });
    write_permut(w, perm);
}

Circ read_member(Reader &r, std::span<const Gate16> gates) {
    Circ c;
    c.instrs = read_seq<Instr32>(r, [&](Reader &r) {
        uint32_t k = read_u32(r);
        // A position past the supplied list is refused before it is used as an index.
        if (k >= gates.size()) throw FormatError("gate position " + std::to_string(k) + " is out of range");
        uint8_t a = read_byte(r);
        uint8_t b = read_byte(r);
        return Instr32(gates[k], QArgs16(a, b));
    });
    c.perm = Permut32(read_u32(r));  // validated with the circuit, for the clearer message
    // The length is checked before is_valid so an oversized word gets the generic bad-value
    // message.
    if (c.perm.len() > 8) throw FormatError(MSG_BAD_VALUE);  // more entries than the word holds
    if (!c.is_valid()) throw FormatError("not a circuit: " + c.text());
    return c;
}

void write_ecc(Writer &w, const ECC &ecc, GateList &gates) {
    write_seq(w, ecc.members, [&](Writer &w, const EccMember &m) { write_member(w, m.first, m.second, gates); });
}

ECC read_ecc(Reader &r, std::span<const Gate16> gates) {
    ECC ecc;
    ecc.members = read_seq<EccMember>(r, [&](Reader &r) {
        Circ c = read_member(r, gates);
        return EccMember(std::move(c.instrs), c.perm);
    });
    // Unlike a plain collection file, this form refuses an empty class.
    if (ecc.members.empty()) throw FormatError("a class without members");
    return ecc;
}

template <typename F>
Portable encode(F &&body) {
    BytesWriter w;
    GateList gates;
    body(w, gates);
    return Portable{gates.take(), w.bytes()};
}

template <typename F>
auto decode(std::span<const uint8_t> bytes, F &&body) {
    // Every decode must consume the whole span; a value followed by anything else fails.
    SpanReader r(bytes);
    auto out = body(r);
    if (r.remaining()) throw FormatError("trailing bytes after the value");
    return out;
}

}  // namespace

Portable portable_circ(const Circ &c) {
    return encode([&](Writer &w, GateList &g) { write_member(w, c.instrs, c.perm, g); });
}

Circ circ_from_portable(std::span<const Gate16> gates, std::span<const uint8_t> bytes) {
    return decode(bytes, [&](Reader &r) { return read_member(r, gates); });
}

Portable portable_ecc(const ECC &ecc) {
    return encode([&](Writer &w, GateList &g) { write_ecc(w, ecc, g); });
}

ECC ecc_from_portable(std::span<const Gate16> gates, std::span<const uint8_t> bytes) {
    return decode(bytes, [&](Reader &r) { return read_ecc(r, gates); });
}

Portable portable_eccs(const ECCs &eccs) {
    return encode([&](Writer &w, GateList &g) {
        write_seq(w, eccs.eccs, [&](Writer &w, const ECC &ecc) { write_ecc(w, ecc, g); });
        write_u64(w, eccs.nqubits);
        // Absent for fixed gates, as before; at least what the gates use.
        if (const unsigned n = std::max(eccs.nparams, eccs.symbols_used()); n > 0) write_u32(w, n);
    });
}

ECCs eccs_from_portable(std::span<const Gate16> gates, std::span<const uint8_t> bytes) {
    return decode(bytes, [&](Reader &r) {
        ECCs out;
        out.eccs = read_seq<ECC>(r, [&](Reader &r) { return read_ecc(r, gates); });
        out.nqubits = read_nqubits(r);  // the save file's limit
        // The symbol count is optional and read only if bytes remain; a stored 0 or one above
        // MAX_SYMBOLS is refused.
        if (!r.at_end()) {
            out.nparams = read_u32(r);
            if (out.nparams == 0 || out.nparams > MAX_SYMBOLS) throw FormatError("bad number of symbols");
        }
        // Checked whether or not a count was stored.
        if (out.symbols_used() > out.nparams) throw FormatError("the classes use more symbols than they declare");
        return out;
    });
}

Portable portable_prover(const IdentityProver &prover) {
    std::vector<const IdentityCirc *> proved;
    proved.reserve(prover.proved.size());
    for (const auto &id : prover.proved) proved.push_back(&id);
    // Sorting pointers to the set and map entries makes the bytes independent of hash iteration
    // order, so equal provers encode to equal bytes.
    std::sort(proved.begin(), proved.end(), [](auto *a, auto *b) { return *a < *b; });
    std::vector<const std::pair<const Circ, std::vector<Circ>> *> rules;
    rules.reserve(prover.circ_map.size());
    for (const auto &kv : prover.circ_map) rules.push_back(&kv);
    std::sort(rules.begin(), rules.end(), [](auto *a, auto *b) { return a->first < b->first; });
    return encode([&](Writer &w, GateList &g) {
        auto circ = [&](Writer &w, const Circ &c) { write_member(w, c.instrs, c.perm, g); };
        write_seq(w, prover.assume, [&](Writer &w, const IdentityCirc &id) { circ(w, id.circ); });
        write_seq(w, proved, [&](Writer &w, const IdentityCirc *id) { circ(w, id->circ); });
        write_seq(w, rules, [&](Writer &w, const std::pair<const Circ, std::vector<Circ>> *kv) {
            circ(w, kv->first);
            write_seq(w, kv->second, circ);
        });
    });
}

IdentityProver prover_from_portable(std::span<const Gate16> gates, std::span<const uint8_t> bytes) {
    return decode(bytes, [&](Reader &r) {
        IdentityProver p;
        p.assume = read_seq<IdentityCirc>(r, [&](Reader &r) { return IdentityCirc(read_member(r, gates)); });
        // Repeated identities collapse in the set rather than failing.
        read_map(r, [&](Reader &r) { p.proved.insert(IdentityCirc(read_member(r, gates))); });
        read_map(r, [&](Reader &r) {
            Circ key = read_member(r, gates);
            // insert_or_assign lets a later entry with the same key replace the earlier rules.
            p.circ_map.insert_or_assign(std::move(key),
                                        read_seq<Circ>(r, [&](Reader &r) { return read_member(r, gates); }));
        });
        return p;
    });
}

}  // namespace dravik::codec
