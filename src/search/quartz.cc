#include "search/quartz.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <nlohmann/json.hpp>
#include <map>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string_view>

#include "codec/codec.h"

namespace dravik {

std::vector<uint32_t> permutation_groups(const ECC &ecc) {
    const auto &members = ecc.members;
    constexpr uint32_t NONE = UINT32_MAX;
    std::vector<uint32_t> group(members.size(), NONE);
    uint32_t next = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (group[i] != NONE) continue;
        // Compared through the relative permutation, as the swaps that spell
        // it out are: only the entries count, not the unused bits of the word.
        // A member opens its own group even when its stored permutation is
        // no bijection (files are not validated), so that every member has one.
        group[i] = next;
        Permut32 inv = members[i].second.inverse();
        for (std::size_t j = i + 1; j < members.size(); ++j)
            if (group[j] == NONE && (inv * members[j].second).is_identity()) group[j] = next;
        ++next;
    }
    return group;
}

namespace {

constexpr std::size_t CHUNK = 1 << 16;  // bytes handed to the stream at a time

// Thrown by the writer once the stream has failed; nothing more is written.
struct StreamFailed {};

// The SWAP pairs that realise a relative permutation, in the order yielded
// (a sorting network: at most 19 pairs on 8 qubits).
struct SwapList {
    std::array<std::pair<uint8_t, uint8_t>, 32> pairs;
    unsigned size = 0;
    unsigned largest = 0;  // largest qubit touched, 0 when none
};

SwapList swaps_of(Permut32 relative) {
    SwapList out;
    auto gen = relative.generate_swaps();
    while (auto ab = gen.next()) {
        out.pairs[out.size++] = *ab;
        out.largest = std::max({out.largest, unsigned(ab->first), unsigned(ab->second)});
    }
    return out;
}

unsigned largest_qubit(const std::vector<Instr32> &circ) {
    unsigned largest = 0;
    for (const Instr32 &instr : circ)
        for (unsigned k = 0, n = instr.nargs(); k < n; ++k) largest = std::max(largest, unsigned(instr.qargs.q[k]));
    return largest;
}

// Visits 0 .. n-1 in the byte order of their decimal spellings ("0", "1",
// "10", "100", ..., "11", ..., "2", ...): a prefix comes before its extensions.
template <typename F>
void in_decimal_order(std::size_t n, F &&visit) {
    auto walk = [&](auto &&self, std::size_t x) -> void {
        if (x >= n) return;
        visit(x);
        for (std::size_t d = 0; d < 10; ++d) self(self, 10 * x + d);
    };
    if (n > 0) visit(0);
    for (std::size_t d = 1; d < 10; ++d) walk(walk, d);
}

// Visits 0 .. n-1 in the byte order of their keys "<hex>_...": an underscore
// sorts after the digits and before the letters, so a position comes after
// its extensions by 0-9 and before those by a-f ("10_", "1_", "1a_").
template <typename F>
void in_key_order(std::size_t n, F &&visit) {
    auto walk = [&](auto &&self, std::size_t x) -> void {
        if (x >= n) return;
        for (std::size_t d = 0; d < 10; ++d) self(self, 16 * x + d);
        visit(x);
        for (std::size_t d = 10; d < 16; ++d) self(self, 16 * x + d);
    };
    if (n > 0) visit(0);
    for (std::size_t d = 1; d < 16; ++d) walk(walk, d);
}

// Writes straight to a file descriptor in blocks, remembering the first
// error so that a failed write is never mistaken for success.
class FdStreamBuf final : public std::streambuf {
   public:
    explicit FdStreamBuf(int fd) : fd_(fd) { setp(buf_, buf_ + sizeof buf_); }
    int error() const { return err_; }

   protected:
    int_type overflow(int_type ch) override {
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }
    int sync() override { return drain() ? 0 : -1; }

   private:
    bool drain() {
        if (err_) return false;
        const char *p = pbase();
        std::size_t n = std::size_t(pptr() - pbase());
        while (n > 0) {
            ssize_t k = ::write(fd_, p, n);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) {
                err_ = k < 0 ? errno : ENOSPC;
                return false;
            }
            p += k;
            n -= std::size_t(k);
        }
        setp(buf_, buf_ + sizeof buf_);
        return true;
    }

    int fd_;
    int err_ = 0;
    char buf_[codec::BLOCK_SIZE];
};

}  // namespace

// Appends to a chunk buffer and hands it to the stream whenever it fills.
class QuartzDocument::Writer {
   public:
    Writer(std::ostream &out, const std::vector<std::string> &names, const std::vector<std::string> &wires)
        : out_(out), names_(names), wires_(wires) {
        buf_.reserve(CHUNK + 1024);
    }

    void put(std::string_view s) {
        buf_.append(s);
        if (buf_.size() >= CHUNK) flush();
    }
    void put(char c) { buf_.push_back(c); }
    void put_number(std::size_t v, int base = 10) {
        char tmp[24];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, v, base);
        buf_.append(tmp, r.ptr);
    }
    void flush() {
        out_.write(buf_.data(), std::streamsize(buf_.size()));
        buf_.clear();
        if (!out_) throw StreamFailed{};
    }

    void key(std::size_t position, std::size_t index) {
        put('"');
        put_number(position, 16);
        put('_');
        put_number(index);
        put("\":");
    }

    // [[width, count], [gate records]] for the instructions followed by the swaps.
    void circuit(unsigned width, const std::vector<Instr32> &instrs, const SwapList &swaps) {
        put("[[");
        put_number(width);
        put(',');
        put_number(instrs.size() + swaps.size);
        put("],[");
        bool first = true;
        for (const Instr32 &instr : instrs) {
            if (!first) put(',');
            first = false;
            gate(instr.gate, instr.qargs.q, instr.nargs());
        }
        for (unsigned s = 0; s < swaps.size; ++s) {
            if (!first) put(',');
            first = false;
            const uint8_t q[2] = {swaps.pairs[s].first, swaps.pairs[s].second};
            gate(gates::SWAP, q, 2);
        }
        put("]]");
    }

   private:
    // [name, ["Qa","Qb"], ["Qa","Qb"]]: output and input qubits are the same.
    void gate(Gate16 g, const uint8_t *q, unsigned n) {
        put('[');
        put(names_[g.idx]);
        for (int side = 0; side < 2; ++side) {
            put(",[");
            for (unsigned k = 0; k < n; ++k) {
                if (k) put(',');
                put("\"Q");
                put_number(q[k]);
                put('"');
            }
            // Inputs: the qubits, then a symbolic gate's parameter wire.
            if (side == 1 && g.idx < wires_.size()) put(wires_[g.idx]);
            put(']');
        }
        put(']');
    }

    std::ostream &out_;
    const std::vector<std::string> &names_;
    const std::vector<std::string> &wires_;
    std::string buf_;
};

namespace {

// The parameter table of the symbolic gates among `gates`: the header text and
// each gate's wire suffix.
class ParamTable {
   public:
    explicit ParamTable(unsigned nparams) : nparams_(nparams) {}

    // The wire of `angle` ("Pk"), adding the entries it needs.
    std::string wire(const SymAngle &angle) {
        std::string acc;
        for (unsigned j = 0; j < MAX_SYMBOLS; ++j) {
            if (!angle.coeff[j]) continue;
            std::string term = input(j);
            if (angle.coeff[j] < 0) term = entry("neg", {term});
            acc = acc.empty() ? term : entry("add", {acc, term});
        }
        return acc;
    }

    std::string header() const {
        std::string s = "[[";
        s += std::to_string(nparams_ + entries_.size());
        for (unsigned j = 0; j < nparams_; ++j) s += ",\"\"";
        for (const std::string &e : entries_) s += ',' + e;
        s += "],[";
        s += std::to_string(nparams_);
        // Fixed values for Quartz's fingerprints, in its own notation: the
        // golden-ratio sequence in units of π / 2^62.
        for (unsigned j = 0; j < nparams_; ++j)
            s += ",\"" + std::to_string((0x9E3779B97F4A7C15ull * (j + 1)) >> 2) + "/4611686018427387904\"";
        s += "]]";
        return s;
    }

   private:
    // "P3", "E0": a wire name (appended, not "P" + ..., which GCC 12 warns about).
    static std::string wire_name(char kind, std::size_t n) {
        std::string w(1, kind);
        w += std::to_string(n);
        return w;
    }

    std::string input(unsigned j) {
        nparams_ = std::max(nparams_, j + 1);
        return wire_name('P', j);
    }
    // Quartz numbers every entry after the inputs; entries are made once.
    std::string entry(const std::string &op, const std::vector<std::string> &args) {
        std::string key = op;
        for (const auto &a : args) key += ' ' + a;
        auto it = made_.find(key);
        if (it != made_.end()) return it->second;
        pending_.push_back({op, args});
        std::string w = wire_name('E', pending_.size() - 1);  // renumbered in finish()
        made_.emplace(key, w);
        return w;
    }

   public:
    // Entries are numbered after the inputs, whose count is known only once
    // every gate has been seen: wires are resolved here.
    void finish(std::vector<std::string> &wire_of_gate) {
        auto resolve = [&](const std::string &w) {
            if (w[0] == 'P') return w;
            return wire_name('P', nparams_ + std::stoul(w.substr(1)));
        };
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            std::string e = "[\"";
            e += pending_[i].first;
            e += "\",[\"";
            e += resolve(wire_name('E', i));
            e += "\"],[";
            for (std::size_t a = 0; a < pending_[i].second.size(); ++a) {
                e += a ? ",\"" : "\"";
                e += resolve(pending_[i].second[a]);
                e += '"';
            }
            e += "]]";
            entries_.push_back(std::move(e));
        }
        for (std::string &w : wire_of_gate)
            if (!w.empty()) w = ",\"" + resolve(w) + '"';
    }

   private:
    unsigned nparams_;
    std::vector<std::pair<std::string, std::vector<std::string>>> pending_;
    std::map<std::string, std::string> made_;
    std::vector<std::string> entries_;
};

}  // namespace

QuartzDocument::QuartzDocument(const ECCs &eccs, bool swaps) : eccs_(eccs), swaps_(swaps) {
    ParamTable params(eccs.nparams);
    bool symbolic = eccs.nparams > 0;
    auto name = [&](Gate16 g) {
        if (g.idx >= names_.size()) names_.resize(std::size_t(g.idx) + 1);
        if (!names_[g.idx].empty()) return;
        if (const SymbolicForm *f = g.symbolic_form()) {
            names_[g.idx] = nlohmann::json(std::string(f->kind_name())).dump();
            if (g.idx >= wires_.size()) wires_.resize(std::size_t(g.idx) + 1);
            wires_[g.idx] = params.wire(f->angle);
            symbolic = true;
            return;
        }
        // Spelt by the JSON library, so escaping and UTF-8 checks are its own.
        if (names_[g.idx].empty()) names_[g.idx] = nlohmann::json(g.display()).dump();
    };
    if (swaps) name(gates::SWAP);
    for (const ECC &ecc : eccs.eccs) {
        if (ecc.members.size() < 2) continue;
        // Every relative permutation of the class is defined (fails on mixed lengths).
        Permut32 inv = ecc.members[0].second.inverse();
        for (const auto &[instrs, perm] : ecc.members) {
            (void)(inv * perm);
            for (const Instr32 &instr : instrs) name(instr.gate);
        }
    }
    in_key_order(eccs.eccs.size(), [&](std::size_t k) {
        if (eccs.eccs[k].members.size() >= 2) classes_.push_back(k);
    });
    params.finish(wires_);
    header_ = symbolic ? params.header() : "[[0],[0]]";
}

void QuartzDocument::write(std::ostream &out) const {
    Writer w(out, names_, wires_);
    try {
        w.put('[');
        w.put(header_);
        w.put(",{");
        bool first = true;
        std::vector<unsigned> largest;  // per member, reused from class to class
        std::vector<SwapList> appended;  // per member, for the variant being written
        for (std::size_t k : classes_) {
            const auto &members = eccs_.eccs[k].members;
            const std::size_t m = members.size();
            auto group = permutation_groups(eccs_.eccs[k]);
            largest.resize(m);
            for (std::size_t j = 0; j < m; ++j) largest[j] = largest_qubit(members[j].first);
            auto begin_entry = [&](std::size_t index) {
                if (!first) w.put(',');
                first = false;
                w.key(k, index);
                w.put('[');
            };

            if (swaps_) {
                // Variant g: every member, its permutation relative to the
                // first member of group g spelt out as swaps.
                std::vector<std::size_t> reference;
                for (std::size_t j = 0; j < m; ++j)
                    if (group[j] == reference.size()) reference.push_back(j);
                appended.resize(m);
                in_decimal_order(reference.size(), [&](std::size_t g) {
                    Permut32 inv = members[reference[g]].second.inverse();
                    unsigned width = 0;
                    for (std::size_t j = 0; j < m; ++j) {
                        appended[j] = swaps_of(inv * members[j].second);
                        width = std::max({width, largest[j], appended[j].largest});
                    }
                    begin_entry(g);
                    for (std::size_t j = 0; j < m; ++j) {
                        if (j) w.put(',');
                        w.circuit(width + 1, members[j].first, appended[j]);
                    }
                    w.put(']');
                });
            } else {
                // Group g as it stands; groups of one member are left out and
                // the index counts the groups written.
                std::vector<std::vector<std::size_t>> of_group;
                for (std::size_t j = 0; j < m; ++j) {
                    if (group[j] == of_group.size()) of_group.emplace_back();
                    of_group[group[j]].push_back(j);
                }
                std::erase_if(of_group, [](const auto &g) { return g.size() < 2; });
                const SwapList none{};
                in_decimal_order(of_group.size(), [&](std::size_t i) {
                    unsigned width = 0;
                    for (std::size_t j : of_group[i]) width = std::max(width, largest[j]);
                    begin_entry(i);
                    bool first_circuit = true;
                    for (std::size_t j : of_group[i]) {
                        if (!first_circuit) w.put(',');
                        first_circuit = false;
                        w.circuit(width + 1, members[j].first, none);
                    }
                    w.put(']');
                });
            }
        }
        w.put("}]");
        w.flush();
    } catch (const StreamFailed &) {
        // The stream holds the failure; the caller reports it.
    }
}

QuartzDocument::Counts QuartzDocument::counts() const {
    Counts c;
    for (std::size_t k : classes_) {
        const auto &members = eccs_.eccs[k].members;
        auto group = permutation_groups(eccs_.eccs[k]);
        const std::size_t groups = group.empty() ? 0 : 1 + *std::max_element(group.begin(), group.end());
        if (swaps_) {
            c.classes += groups;
            c.circuits += groups * members.size();
            continue;
        }
        std::vector<std::size_t> size(groups, 0);
        for (uint32_t g : group) ++size[g];
        for (std::size_t n : size)
            if (n >= 2) ++c.classes, c.circuits += n;
    }
    return c;
}

QuartzDocument::Counts quartz_counts(const ECCs &eccs, bool swaps) {
    try {
        return QuartzDocument(eccs, swaps).counts();
    } catch (const nlohmann::json::exception &e) {
        throw codec::FormatError(std::string("Failed to write JSON: ") + e.what());
    }
}

bool quartz_swaps_outside_gate_set(const ECCs &eccs) {
    bool permutes = false;
    for (const ECC &ecc : eccs.eccs) {
        for (const EccMember &m : ecc.members)
            for (const Instr32 &x : m.first)
                if (x.gate == gates::SWAP) return false;
        // A class of two or more members whose permutations differ gets swap
        // gates in some variant.
        if (ecc.members.size() >= 2)
            for (const EccMember &m : ecc.members) permutes = permutes || m.second != ecc.members[0].second;
    }
    return permutes;
}

std::string quartz_text(const ECCs &eccs, bool swaps) {
    std::ostringstream out;
    QuartzDocument(eccs, swaps).write(out);
    return std::move(out).str();
}

void dump_quartz(const ECCs &eccs, const std::string &path, bool swaps) {
    std::optional<QuartzDocument> doc;
    try {
        doc.emplace(eccs, swaps);  // before touching the file system
    } catch (const nlohmann::json::exception &e) {
        throw codec::FormatError(std::string("Failed to write JSON: ") + e.what());
    }
    codec::AtomicFile file(path);  // the target changes only at commit(); discarded on any failure
    FdStreamBuf buf(file.fd());
    std::ostream os(&buf);
    doc->write(os);
    os.flush();
    int err = buf.error();
    if (err == 0 && os) err = file.commit();
    if (err != 0 || !os) throw codec::FormatError("Failed to write JSON: " + codec::os_error_text(err ? err : EIO));
}

}  // namespace dravik
