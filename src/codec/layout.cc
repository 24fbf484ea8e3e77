/*
 * Turns the circuit values of the search and the prover into codec byte streams and back. Writers
 * send each gate as its display name through one GateNames per run, and readers map names back
 * through one GateLookup per run, so each gate is named, checked or looked up once. ECCs go out as
 * nested member sequences, then nqubits and, for symbolic collections, a marked symbols trailer.
 * Provers go out as three sections in the order read_prover expects. Each layout has a byte-vector
 * form over BytesWriter and SpanReader, and a file form through save_file and load_file.
 */
#include "codec/layout.h"

#include <algorithm>

namespace dravik::codec {

// Names are cached by gate index in names_, with known_ marking filled slots; both grow on demand
// to the highest index seen. Only a name that passed the check is cached, so a refused gate throws
// again on every call. The name-to-gate map is built once from the whole table, and try_emplace
// keeps the earliest gate for a repeated name: if entries 3 and 9 share a name, writing 3 succeeds
// and writing 9 throws.
const std::string &GateNames::operator()(Gate16 g) {
    if (g.idx >= names_.size()) {
        names_.resize(std::size_t(g.idx) + 1);
        known_.resize(std::size_t(g.idx) + 1);
    }
    if (!known_[g.idx]) {
        std::string name = g.display();
        if (first_.empty())
            for (std::size_t i = 0, n = Gate16::table_size(); i < n; ++i)
                first_.try_emplace(Gate16(uint16_t(i)).display(), Gate16(uint16_t(i)));
        // A reader resolves a name to the first gate that has it; gates are
        // unique by matrix, so any other gate of that name has another matrix.
        auto it = first_.find(name);
        if (it != first_.end() && it->second != g)
            throw FormatError("the gate '" + name + "' has the display name of another gate with a different matrix" +
                              " and would be read back as that gate");
        names_[g.idx] = std::move(name);
        known_[g.idx] = true;
    }
    return names_[g.idx];
}

// A cached name skips Gate16::deserialize. A name that fails to deserialize, or a symbolic gate
// refused under fixed_only, is never cached, so a repeat of that name throws again.
Gate16 GateLookup::operator()(const std::string &name) {
    auto it = cache_.find(name);
    if (it != cache_.end()) return it->second;
    Gate16 g = Gate16::deserialize(name);
    if (fixed_only && g.is_symbolic())
        throw FormatError(std::string(MSG_MIXED_KINDS) + "the prover works with fixed gates only, and the file names " +
                          "the symbolic gate " + name);
    cache_.emplace(name, g);
    return g;
}

// For example, a stored 8 is returned, while a stored 9 fails before any caller sizes anything by
// it.
std::size_t read_nqubits(Reader &r) {
    std::size_t n = read_usize(r);
    if (n > MAX_FILE_QUBITS) throw FormatError(MSG_TOO_MANY_QUBITS);
    return n;
}

void write_permut(Writer &w, Permut32 p) { write_u32(w, p.raw); }
Permut32 read_permut(Reader &r) {
    // Only what the validating constructors make: a bijection of 0..n-1 with
    // n at most 8 and the unused entries clear. Everything that relabels
    // states or instructions through a permutation relies on that.
    Permut32 p(read_u32(r));
    if (!p.is_valid()) throw FormatError(MSG_BAD_VALUE);
    return p;
}

// The name first, then both qubit bytes unconditionally, in the same order that read_instr reads
// them.
void write_instr(Writer &w, Instr32 instr, GateNames &names) {
    write_str(w, names(instr.gate));
    write_byte(w, instr.qargs.q[0]);
    write_byte(w, instr.qargs.q[1]);
}

Instr32 read_instr(Reader &r, GateLookup &gates) {
    // Three separate statements fix the order of reads; written as constructor arguments, the
    // reads would run in an unspecified order and could take the wrong bytes.
    Gate16 g = gates(read_str(r));
    uint8_t a = read_byte(r);
    uint8_t b = read_byte(r);
    return Instr32(g, QArgs16(a, b));
}

void write_instrs(Writer &w, const std::vector<Instr32> &instrs, GateNames &names) {
    write_seq(w, instrs, [&](Writer &w, Instr32 i) { write_instr(w, i, names); });
}

std::vector<Instr32> read_instrs(Reader &r, GateLookup &gates) {
    return read_seq<Instr32>(r, [&](Reader &r) { return read_instr(r, gates); });
}

// One GateNames serves the whole collection, so each gate's name is formatted and checked once.
void write_eccs(Writer &w, const ECCs &eccs) {
    GateNames names;
    write_seq(w, eccs.eccs, [&](Writer &w, const ECC &ecc) {
        write_seq(w, ecc.members, [&](Writer &w, const EccMember &m) {
            write_instrs(w, m.first, names);
            write_permut(w, m.second);
        });
    });
    // nqubits goes out after all the classes, and read_eccs reads it back through read_nqubits.
    write_u64(w, eccs.nqubits);
    // Classes built by hand may use symbols without declaring them: the
    // trailer declares what the gates need at least.
    if (const unsigned n = std::max(eccs.nparams, eccs.symbols_used()); n > 0) {
        // The marker's bytes go out raw, with no length prefix, so read_eccs can match them one by
        // one against the stream.
        for (char c : SYMBOLS_MARKER) write_byte(w, uint8_t(c));
        // n is at least the number of symbols the gates use, so the symbols check in read_eccs
        // passes when the file is read back.
        write_u32(w, n);
    }
}

ECCs read_eccs(Reader &r) {
    GateLookup gates;
    ECCs out;
    out.eccs = read_seq<ECC>(r, [&](Reader &r) {
        ECC ecc;
        ecc.members = read_seq<EccMember>(r, [&](Reader &r) {
            // The instructions are read into a local first so that they are consumed before the
            // permutation; as two constructor arguments, their order would be unspecified.
            auto instrs = read_instrs(r, gates);
            return EccMember(std::move(instrs), read_permut(r));
        });
        return ecc;
    });
    out.nqubits = read_nqubits(r);
    // The symbols trailer, when the bytes that follow are one.
    bool marked = !r.at_end();
    for (std::size_t i = 0; marked && i < SYMBOLS_MARKER.size(); ++i)
        marked = (i == 0 || !r.at_end()) && r.get() == uint8_t(SYMBOLS_MARKER[i]);
    if (marked) {
        uint32_t n = read_u32(r);
        // Writers emit the trailer only for n > 0, so zero is refused along with any count above
        // MAX_SYMBOLS.
        if (n == 0 || n > MAX_SYMBOLS)
            throw FormatError("The number of symbols must be 1 to " + std::to_string(MAX_SYMBOLS) + ", got " +
                              std::to_string(n));
        out.nparams = n;
    }
    // used runs up to the highest symbol the gates name. For example, a fixed file (nparams 0)
    // whose gates reach θ2 has used 3 and fails with "(up to θ2)".
    if (unsigned used = out.symbols_used(); used > out.nparams)
        throw FormatError(std::string(MSG_MIXED_KINDS) +
                          (out.nparams == 0 ? std::string("it is a file of fixed gates but uses symbolic gates")
                                            : "it declares " + std::to_string(out.nparams) + " symbols") +
                          " (up to θ" + std::to_string(used - 1) + ")");
    return out;
}

std::vector<uint8_t> encode_eccs(const ECCs &eccs) {
    BytesWriter w;
    write_eccs(w, eccs);
    return w.bytes();
}

ECCs decode_eccs(std::span<const uint8_t> bytes) {
    SpanReader r(bytes);
    return read_eccs(r);
}

void dump_postcard(const ECCs &eccs, const std::string &path) {
    // write_eccs writes straight into save_file's writer, with no whole byte vector built first.
    save_file(path, [&](Writer &w) { write_eccs(w, eccs); });
}

ECCs eccs_from_postcard(const std::string &path) {
    return load_file(path, [](Reader &r) { return read_eccs(r); });
}

void write_circ(Writer &w, const Circ &c, GateNames &names) {
    write_instrs(w, c.instrs, names);
    write_permut(w, c.perm);
}

Circ read_circ(Reader &r, GateLookup &gates) {
    // The instructions are read before the permutation, for the same ordering reason as in
    // read_instr.
    auto instrs = read_instrs(r, gates);
    return Circ(std::move(instrs), read_permut(r));
}

void write_prover(Writer &w, const IdentityProver &prover) {
    // The set and the map iterate in an order that depends on per-process
    // hash keys; written sorted, equal provers give equal files.
    std::vector<const IdentityCirc *> proved;
    // Pointers are sorted rather than copies of the circuits, so sorting copies no circuit.
    proved.reserve(prover.proved.size());
    for (const auto &id : prover.proved) proved.push_back(&id);
    std::sort(proved.begin(), proved.end(), [](auto *a, auto *b) { return *a < *b; });
    using Rules = std::pair<const Circ, std::vector<Circ>>;
    std::vector<const Rules *> rules;
    rules.reserve(prover.circ_map.size());
    for (const auto &kv : prover.circ_map) rules.push_back(&kv);
    std::sort(rules.begin(), rules.end(), [](auto *a, auto *b) { return a->first < b->first; });

    // Shared by all three sections, so a gate that appears in several of them is named and checked
    // once.
    GateNames names;
    auto circ = [&](Writer &w, const Circ &c) { write_circ(w, c, names); };
    // assume is a sequence with its own order and is written as it stands.
    write_seq(w, prover.assume, [&](Writer &w, const IdentityCirc &id) { circ(w, id.circ); });
    write_seq(w, proved, [&](Writer &w, const IdentityCirc *id) { circ(w, id->circ); });
    write_seq(w, rules, [&](Writer &w, const Rules *kv) {
        circ(w, kv->first);
        write_seq(w, kv->second, circ);
    });
}

IdentityProver read_prover(Reader &r) {
    GateLookup gates;
    // Any symbolic gate name in a prover file fails while reading.
    gates.fixed_only = true;
    IdentityProver p;
    p.assume = read_seq<IdentityCirc>(r, [&](Reader &r) { return IdentityCirc(read_circ(r, gates)); });
    // proved goes out through write_seq and comes back through read_map, which the header gives as
    // the same count-then-items form; inserting into the set folds duplicates together.
    read_map(r, [&](Reader &r) { p.proved.insert(IdentityCirc(read_circ(r, gates))); });
    read_map(r, [&](Reader &r) {
        Circ key = read_circ(r, gates);
        // Each rule list is read right after its key, in the order write_prover emits them.
        auto rules = read_seq<Circ>(r, [&](Reader &r) { return read_circ(r, gates); });
        p.circ_map.insert_or_assign(std::move(key), std::move(rules));
    });
    return p;
}

std::vector<uint8_t> encode_prover(const IdentityProver &prover) {
    BytesWriter w;
    write_prover(w, prover);
    return w.bytes();
}

IdentityProver decode_prover(std::span<const uint8_t> bytes) {
    SpanReader r(bytes);
    return read_prover(r);
}

void dump_postcard(const IdentityProver &prover, const std::string &path) {
    save_file(path, [&](Writer &w) { write_prover(w, prover); });
}

IdentityProver prover_from_postcard(const std::string &path) {
    return load_file(path, [](Reader &r) { return read_prover(r); });
}

}  // namespace dravik::codec
