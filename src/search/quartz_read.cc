// Reading Quartz ECC-set documents into ECCs: a streaming (SAX) reader that
// builds the classes as the document goes by, so memory stays in proportion
// to the classes, never to a tree of the whole document.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>

#include "codec/codec.h"
#include "search/quartz.h"

namespace dravik {

namespace {

using json = nlohmann::json;

// Widths from 0 up to and including 8 pass the check in number(), so every qubit index the reader
// stores is below 8, which the eight-entry wire table in fold_trailing_swaps relies on.
constexpr unsigned MAX_WIDTH = 8;  // qubit indices 0..7, permutations of at most 8 qubits

// Where a value sits in the document; every container gets a frame.
enum class At : uint8_t { Top, Doc, Header, Classes, Class, Circuit, Head, Gates, Gate, Inputs, Skip };

// One frame per open container. `at` says what role that container plays, and `n` lets value()
// know the index of each child and lets close() check the minimum counts.
struct Frame {
    At at;
    std::size_t n = 0;  // elements seen so far
};

// The kind of each SAX event as value() checks it. Other stands for null, booleans and binary
// values.
enum class Kind : uint8_t { Number, String, Other, Array, Object };

const char *kind_name(Kind k) {
    switch (k) {
        case Kind::Number: return "a number";
        case Kind::String: return "a string";
        case Kind::Array: return "an array";
        case Kind::Object: return "an object";
        default: return "a literal";
    }
}

// Strict non-negative decimal below `limit`; nullopt otherwise.
std::optional<unsigned> small_decimal(std::string_view s, unsigned limit) {
    // This rejects empty input, more than three digits and leading zeros: "0" and "12" pass, "012"
    // does not. The three-digit cap keeps `v` below 1000, so the loop cannot overflow.
    if (s.empty() || s.size() > 3 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = 10 * v + unsigned(c - '0');
    }
    // The limit is exclusive, so with a limit of 1000 the largest value accepted is 999.
    if (v >= limit) return std::nullopt;
    return v;
}

// A class key as Quartz's loader reads it: an optional minus, hexadecimal
// digits, an underscore, decimal digits. Ordered by value, as strings so
// that no length overflows: sign, then magnitude, then the second number.
struct KeyOrder {
    // A minus sign only orders the key. It does not change the stripped digits, so "-00_0" has
    // empty digit strings and still sorts before "000_0".
    bool negative = false;
    std::string first, second;  // without leading zeros, lower case

    // This accepts an optional '-', one or more hex digits, '_', then one or more decimal digits,
    // and nothing after. For example, "-0A_010" gives negative, first "a" and second "10".
    static std::optional<KeyOrder> parse(std::string_view key) {
        KeyOrder k;
        std::size_t i = 0;
        if (i < key.size() && key[i] == '-') k.negative = true, ++i;
        std::size_t start = i;
        while (i < key.size() && std::isxdigit(uint8_t(key[i]))) ++i;
        // The hex run must be non-empty and must be followed right away by the underscore.
        if (i == start || i >= key.size() || key[i] != '_') return std::nullopt;
        k.first = strip(key.substr(start, i - start));
        start = ++i;
        while (i < key.size() && key[i] >= '0' && key[i] <= '9') ++i;
        // The decimal run must be non-empty and must reach the end of the key.
        if (i == start || i != key.size()) return std::nullopt;
        k.second = strip(key.substr(start));
        return k;
    }
    // Leading zeros are dropped and the rest is lowered. An all-zero run becomes "", and min()
    // turns npos into an empty tail.
    static std::string strip(std::string_view digits) {
        std::string s;
        for (char c : digits.substr(std::min(digits.find_first_not_of('0'), digits.size())))
            s.push_back(char(std::tolower(uint8_t(c))));
        return s;
    }
    // Both strings have no leading zeros and use lower-case hex, so a longer string is larger.
    // Strings of equal length compare bytewise in value order, because '0'-'9' sort before
    // 'a'-'f'. The result is -1, 0 or 1.
    static int magnitude(const std::string &a, const std::string &b) {
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : a.compare(b) > 0;
    }
    // Negative keys come first, and among them the larger magnitude sorts first. The second number
    // always compares in ascending order. For example, "f_0" < "10_0" because "f" is shorter, and
    // "1_2" < "1_10".
    friend bool operator<(const KeyOrder &a, const KeyOrder &b) {
        if (a.negative != b.negative) return a.negative;
        int m = magnitude(a.first, b.first);
        if (m != 0) return a.negative ? m > 0 : m < 0;
        return magnitude(a.second, b.second) < 0;
    }
};

// A class and the parsed order of its key. Classes are sorted by the key after parsing ends.
struct ReadClass {
    KeyOrder order;
    ECC ecc;
};

// Every problem is thrown as a FormatError, not signalled by returning false, so parsing stops at
// the first fault. stack_ mirrors the open containers, value() checks each element against its
// position, and close() validates the counts and assembles the gates.
class Reader final : public json::json_sax_t {
   public:
    // One entry per key of the classes object, in the order the keys appear.
    std::vector<ReadClass> classes;
    // The largest circuit width seen; it becomes nqubits.
    unsigned widest = 0;

    // --- the SAX interface: every value goes through `value`
    bool null() override { return value(Kind::Other); }
    bool boolean(bool) override { return value(Kind::Other); }
    // A negative integer becomes UINT64_MAX, so a width of -1 fails as "not a count", not as a
    // number.
    bool number_integer(number_integer_t v) override { return number(v < 0 ? UINT64_MAX : uint64_t(v), true); }
    bool number_unsigned(number_unsigned_t v) override { return number(v, true); }
    // A float width, such as 2.5, is also reported as "not a count".
    bool number_float(number_float_t, const string_t &) override { return number(0, false); }
    bool string(string_t &s) override {
        value(Kind::String);
        // Strings push no frame, so the top frame is still the one holding the string. n == 1
        // after value() means the string was element 0, the gate name.
        if (stack_.back().at == At::Gate && stack_.back().n == 1) gate_name_ = s;
        if (stack_.back().at == At::Inputs) input(s);
        return true;
    }
    bool binary(binary_t &) override { return value(Kind::Other); }
    bool start_object(std::size_t) override { return value(Kind::Object); }
    // Only keys directly inside the classes object matter. key_ is set before validation, so a bad
    // key is named in its own error. The class entry is created here, and value() then requires it
    // to be an array.
    bool key(string_t &k) override {
        if (stack_.back().at == At::Classes) {
            key_ = k;
            auto order = KeyOrder::parse(k);
            if (!order) fail("its key is not <hex>_<number>, which Quartz's loader needs");
            classes.push_back({std::move(*order), {}});
        }
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return value(Kind::Array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string &, const json::exception &e) override {
        std::string why = e.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without the tag
        if (auto p = why.find("] "); p != std::string::npos) why = why.substr(p + 2);
        // If the classes object has not started, the text is reported as not JSON. Otherwise the
        // error names the class, circuit and gate being read, as in the test's "column 60" case.
        if (!in_classes_) throw codec::FormatError(std::string(NOT_QUARTZ) + "not JSON (" + why + ")");
        (void)position;
        fail("the JSON ends or breaks off here (" + why + ")");
    }

   private:
    static constexpr const char *NOT_QUARTZ = "Not a Quartz ECC set: ";

    [[noreturn]] void not_quartz(const std::string &why) const { throw codec::FormatError(NOT_QUARTZ + why); }

    // The place in the document, for messages: class, circuit, gate.
    [[noreturn]] void fail(const std::string &why) const {
        // Dumping the key as JSON quotes it and escapes any special characters.
        std::string where = "Quartz class " + json(key_).dump();
        if (circuit_ >= 0) where += ", circuit " + std::to_string(circuit_);
        if (gate_ >= 0) {
            where += ", gate " + std::to_string(gate_);
            // The gate name is shown only if it has already been read.
            if (!gate_name_.empty()) where += " " + json(gate_name_).dump();
        }
        throw codec::FormatError(where + ": " + why);
    }

    void push(At at) { stack_.push_back({at}); }

    bool number(uint64_t v, bool integer) {
        Frame &f = stack_.back();
        // Only element 0 of a circuit header is the width. The gate count at element 1 must be a
        // number but is not used, so a wrong count still reads.
        if (f.at == At::Head && f.n == 0) {
            if (!integer || v > MAX_WIDTH)
                fail("its width is " + (integer && v != UINT64_MAX ? std::to_string(v) : std::string("not a count")) +
                     "; dravik's circuits have at most " + std::to_string(MAX_WIDTH) + " qubits");
            // The Circuit frame forces the header before the gate list, so width_ is set before
            // any input is checked against it. Circuits without gates still count toward `widest`.
            width_ = unsigned(v);
            widest = std::max(widest, width_);
        }
        return value(Kind::Number);
    }

    // One value (or the start of a container) in the current frame.
    bool value(Kind k) {
        Frame &f = stack_.back();
        // `i` is this element's index. n is incremented before the switch, so string() and close()
        // see the updated count.
        const std::size_t i = f.n++;
        auto want = [&](Kind expected, const char *what) {
            if (k == expected) return;
            std::string why = std::string(what) + " is " + kind_name(k) + ", not " + kind_name(expected);
            // Before the classes object, type errors describe the document; inside it, they name
            // the class, circuit and gate.
            if (in_classes_) fail(why);
            not_quartz(why);
        };
        switch (f.at) {
            case At::Top: want(Kind::Array, "the document"); push(At::Doc); return true;
            case At::Doc:
                if (i == 0) {
                    want(Kind::Array, "element 0 (the parameter header)");
                    push(At::Header);
                } else if (i == 1) {
                    want(Kind::Object, "element 1 (the classes)");
                    push(At::Classes);
                    // From here on, errors and parse errors name their place in the classes.
                    in_classes_ = true;
                } else {
                    not_quartz("the document has more than two elements");
                }
                return true;
            case At::Header:
                // Each of the two header arrays is skipped whole; none of its contents is read.
                if (i >= 2) not_quartz("the parameter header has more than two elements");
                want(Kind::Array, i == 0 ? "the parameter table" : "the parameter values");
                push(At::Skip);
                return true;
            case At::Classes:
                want(Kind::Array, "the class");
                // This resets the circuit so errors at class level do not name a circuit from an
                // earlier class.
                circuit_ = -1;
                push(At::Class);
                return true;
            case At::Class:
                circuit_ = int(i);
                gate_ = -1;
                want(Kind::Array, "the circuit");
                push(At::Circuit);
                // Each circuit opens a member. Its permutation stays default until
                // fold_trailing_swaps replaces it.
                members_.emplace_back();
                return true;
            case At::Circuit:
                if (i >= 2) fail("the circuit record has more than two elements");
                want(Kind::Array, i == 0 ? "the circuit's header" : "the circuit's gate list");
                push(i == 0 ? At::Head : At::Gates);
                return true;
            case At::Head:
                // Elements after the two counts are accepted. Containers among them get Skip
                // frames, and scalars are ignored.
                if (i < 2) want(Kind::Number, i == 0 ? "the width" : "the gate count");
                else if (k == Kind::Array || k == Kind::Object) push(At::Skip);  // hashes, fingerprint
                return true;
            case At::Gates:
                gate_ = int(i);
                // This clears the previous gate's name so an error before the name arrives does
                // not show it.
                gate_name_.clear();
                want(Kind::Array, "the gate record");
                qubits_.clear();
                push(At::Gate);
                return true;
            case At::Gate:
                if (i == 0) want(Kind::String, "the gate name");
                else if (i == 1) want(Kind::Array, "the output list"), push(At::Skip);  // Quartz ignores it
                else if (i == 2) want(Kind::Array, "the input list"), push(At::Inputs);
                else fail("the gate record has more than three elements");
                return true;
            case At::Inputs: want(Kind::String, "an input wire"); return true;
            // A nested container gets its own Skip frame, so each end event pops the frame it
            // opened.
            case At::Skip:
                if (k == Kind::Array || k == Kind::Object) push(At::Skip);
                return true;
        }
        return true;
    }

    // An input wire: "Q<k>" a qubit, "P<k>" a parameter.
    void input(const std::string &wire) {
        // Any wire that starts with 'P' is refused at once; parameter() does not return.
        if (!wire.empty() && wire[0] == 'P') parameter(wire);
        std::optional<unsigned> q;
        // Q must be followed by one to three digits without a leading zero: "Q0" passes, "Q07" and
        // "Q" do not.
        if (wire.size() > 1 && wire[0] == 'Q') q = small_decimal(std::string_view(wire).substr(1), 1000);
        if (!q) fail("input " + json(wire).dump() + " is neither a qubit Q<k> nor a parameter P<k>");
        // The check is against the current circuit's width, for example Q2 in a circuit of width 2
        // fails.
        if (*q >= width_)
            fail("qubit Q" + std::to_string(*q) + " is outside the circuit's width " + std::to_string(width_));
        qubits_.push_back(uint8_t(*q));
    }

    // Gates with parameters: dravik's gates hold no symbolic angles, so a gate
    // that takes a parameter wire is refused here, the one place that meets them.
    [[noreturn]] void parameter(const std::string &wire) {
        fail("takes parameter " + json(wire).dump() + "; dravik reads gates without parameters only");
    }

    // Names are looked up in a linear cache, so each distinct name goes to from_name only once.
    Gate16 gate(const std::string &name) {
        for (const auto &[n, g] : gate_cache_)
            if (n == name) return g;
        auto g = Gate16::from_name(name);
        if (!g) fail("no gate of dravik's gate table has this name");
        gate_cache_.emplace_back(name, *g);
        return *g;
    }

    bool close() {
        // The frame is copied before the pop, because pop_back destroys the element.
        const Frame f = stack_.back();
        stack_.pop_back();
        switch (f.at) {
            case At::Doc:
                if (f.n < 2) not_quartz("the document has fewer than two elements");
                break;
            case At::Header:
                if (f.n < 2) not_quartz("the parameter header has fewer than two elements");
                break;
            case At::Class:
                // Members go to the class entry created by key(). The clear() leaves the
                // moved-from vector empty for the next class.
                if (members_.empty()) fail("the class holds no circuits");
                classes.back().ecc.members = std::move(members_);
                members_.clear();
                circuit_ = -1;
                break;
            case At::Circuit:
                if (f.n < 2) fail("the circuit record has fewer than two elements");
                gate_ = -1;
                break;
            case At::Head:
                if (f.n < 2) fail("the circuit's header has fewer than two elements");
                break;
            case At::Gate: {
                if (f.n < 3) fail("the gate record has fewer than three elements");
                // The name is resolved only when the record closes, after the inputs. As a result,
                // a bad input is reported before an unknown gate name.
                Gate16 g = gate(gate_name_);
                const unsigned n = g.nqargs();
                if (n > 2)
                    fail("the gate acts on " + std::to_string(n) + " qubits; dravik's circuits hold gates of one or two");
                if (qubits_.size() != n)
                    fail("the gate acts on " + std::to_string(n) + " qubit" + (n == 1 ? "" : "s") +
                         ", the record names " + std::to_string(qubits_.size()));
                // A two-qubit gate needs two distinct qubits; ["Q1","Q1"] fails.
                if (n == 2 && qubits_[0] == qubits_[1])
                    fail("the gate names qubit Q" + std::to_string(qubits_[0]) + " twice");
                // The gate goes to the member that value() opened for this circuit.
                members_.back().first.push_back(n == 1 ? Instr32(g, qubits_[0]) : Instr32(g, qubits_[0], qubits_[1]));
                break;
            }
            default: break;
        }
        return true;
    }

    // Parsing starts with one Top frame, which requires the document to be an array.
    std::vector<Frame> stack_{{At::Top}};
    bool in_classes_ = false;
    std::string key_, gate_name_;
    // -1 means no circuit or gate is current, and fail() then leaves it out of the message.
    int circuit_ = -1, gate_ = -1;
    unsigned width_ = 0;
    std::vector<uint8_t> qubits_;
    std::vector<EccMember> members_;
    std::vector<std::pair<std::string, Gate16>> gate_cache_;
};

// The permutation that trailing swap gates realise, as Circ::remove_swaps
// folds them; the swaps are taken off the instructions.
Permut32 fold_trailing_swaps(std::vector<Instr32> &instrs, unsigned n) {
    std::size_t end = instrs.size();
    while (end > 0 && instrs[end - 1].gate == gates::SWAP && instrs[end - 1].nargs() == 2) --end;
    uint8_t w[8];
    for (unsigned i = 0; i < 8; ++i) w[i] = uint8_t(i);
    // The trailing swaps are applied in order to the wire table, which starts as the identity. For
    // example, with n = 2 and one swap(0,1), w becomes {1,0}.
    for (std::size_t k = end; k < instrs.size(); ++k) std::swap(w[instrs[k].qargs.q[0]], w[instrs[k].qargs.q[1]]);
    instrs.resize(end);
    Permut32 p;
    // Only the first n entries form the permutation. In the example p = [1,0], which is its own
    // inverse.
    for (unsigned i = 0; i < n; ++i) p.set(i, w[i]);
    p.set_len(uint8_t(n));
    return p.inverse();
}

}  // namespace

ECCs eccs_from_quartz_text(std::string_view text) {
    Reader reader;
    // Errors thrown by the reader propagate out of sax_parse, so a completed parse means a
    // document the reader accepted.
    json::sax_parse(text.begin(), text.end(), &reader);
    ECCs out;
    // nqubits is at least 1, even when there are no classes or every width is 0.
    out.nqubits = std::max(1u, reader.widest);
    // The stable sort keeps classes with equal key values in document order.
    std::stable_sort(reader.classes.begin(), reader.classes.end(),
                     [](const ReadClass &a, const ReadClass &b) { return a.order < b.order; });
    // Trailing swaps become the member's permutation; each class is then taken
    // relative to its first member, which makes the variants of one class
    // that dravik's export with swaps writes one class again: the first of
    // equal classes is kept.
    std::vector<ECC> eccs;
    eccs.reserve(reader.classes.size());
    for (auto &rc : reader.classes) {
        // Folding uses the widest width, so every permutation in the set has the same length.
        for (auto &[instrs, perm] : rc.ecc.members) perm = fold_trailing_swaps(instrs, unsigned(out.nqubits));
        eccs.push_back(rc.ecc.simplify_permute());
    }
    std::vector<std::size_t> order(eccs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Indices are sorted by class value. Equal classes end up adjacent, with the lowest index
    // first because the sort is stable.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return eccs[a] < eccs[b]; });
    std::vector<bool> repeated(eccs.size(), false);
    // Each class equal to its sorted predecessor is marked. Only the earliest of a run of equal
    // classes stays unmarked.
    for (std::size_t i = 1; i < order.size(); ++i) repeated[order[i]] = eccs[order[i]] == eccs[order[i - 1]];
    // Output keeps key order, dropping the marked repeats.
    for (std::size_t i = 0; i < eccs.size(); ++i)
        if (!repeated[i]) out.eccs.push_back(std::move(eccs[i]));
    return out;
}

ECCs eccs_from_quartz(const std::string &path) {
    // The whole file is read into memory, then parsed from the string.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw codec::FileError("Failed to open file: " + codec::os_error_text(errno));
    std::string text;
    char block[codec::BLOCK_SIZE];
    int err = 0;
    for (;;) {
        ssize_t k = ::read(fd, block, sizeof block);
        // A read interrupted by a signal is retried. k == 0 is end of file, and any other failure
        // records errno and stops.
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) err = errno;
        if (k <= 0) break;
        text.append(block, std::size_t(k));
    }
    ::close(fd);
    // The descriptor is already closed here, so this throw leaks nothing.
    if (err) throw codec::FileError("Failed to read file: " + codec::os_error_text(err));
    return eccs_from_quartz_text(text);
}

}  // namespace dravik
