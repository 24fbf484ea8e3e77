/*
 * Keeps one process-wide gate table: a lazily built Table that starts with the built-in gates and
 * adds maps from matrix fingerprint and from symbolic display name to an index. Gate16 getters
 * reach entries through read(), which holds the shared lock, while create() and symbolic() take
 * the exclusive lock, return an existing match or append, then publish arity and form through
 * atomics so that nqargs() and symbolic_form() can read them without the lock. adjoint() builds
 * the adjoint gate once and caches its index in the entry.
 */
#include "circ/gate.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <complex>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <absl/container/flat_hash_map.h>

#include "qreal.h"
#include "utils/error.h"
#include "utils/fmt_join.h"
#include "utils/spinlock.h"

namespace dravik {

CMatrix CMatrix::from_rows(std::initializer_list<std::initializer_list<std::complex<double>>> rows) {
    // The column count comes from the first row; an empty list gives a 0x0 matrix.
    CMatrix m(uint32_t(rows.size()), rows.size() ? uint32_t(rows.begin()->size()) : 0);
    uint32_t r = 0;
    for (auto &row : rows) {
        uint32_t c = 0;
        // at() is column-major, so in a 2x2 matrix the entry written at row 0, column 1 lands in
        // data[2].
        for (auto &v : row) m.at(r, c++) = v;
        ++r;
    }
    return m;
}

uint64_t CMatrix::fingerprint() const {
    SipHasher13 h;
    // Hashing the dimensions first keeps a 2x2 and a 4x1 matrix with the same entries apart.
    h.write_u32(rows);
    h.write_u32(cols);
    for (auto &z : data) {
        h.write_u64(percision_repr(z.real()));
        h.write_u64(percision_repr(z.imag()));
    }
    return h.finish();
}

CMatrix CMatrix::adjoint() const {
    CMatrix out(cols, rows);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) {
            auto z = at(r, c);
            // Conjugate transpose: entry (r, c) moves to (c, r) with its imaginary part negated,
            // in a matrix with the dimensions swapped.
            out.at(c, r) = {z.real(), -z.imag()};
        }
    return out;
}

std::string GateData::display_name() const {
    std::string s = name;
    // This name plus parameters is what from_name compares against.
    s += fjoin_opt_braces(params, ", ", "(", ")");
    return s;
}

namespace {

GateData make(const char *name, std::vector<std::string> params, CMatrix m) {
    GateData g{name, std::move(params), std::move(m), std::nullopt, 0, std::nullopt};
    // The row count is a power of two for every caller here, so trailing zeros give the qubit
    // count: 4 rows give 2.
    g.nqargs = uint8_t(std::countr_zero(g.matrix.rows));
    return g;
}

std::vector<GateData> builtins() {
    using C = std::complex<double>;
    const double r = 0.7071067811865476;
    const C i(0, 1);
    auto phase = [](double theta) { return CMatrix::from_rows({{1, 0}, {0, C(std::cos(theta), std::sin(theta))}}); };
    auto diag4 = [](C d) { return CMatrix::from_rows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, d}}); };
    const double pi = M_PI;
    std::vector<GateData> t;
    t.push_back(make("i", {}, CMatrix::from_rows({{1, 0}, {0, 1}})));
    t.push_back(make("h", {}, CMatrix::from_rows({{r, r}, {r, -r}})));
    t.push_back(make("x", {}, CMatrix::from_rows({{0, 1}, {1, 0}})));
    t.push_back(make("z", {}, CMatrix::from_rows({{1, 0}, {0, -1}})));
    t.push_back(make("y", {}, CMatrix::from_rows({{0, -i}, {i, 0}})));
    t.push_back(make("s", {}, CMatrix::from_rows({{1, 0}, {0, i}})));
    t.push_back(make("sdg", {}, CMatrix::from_rows({{1, 0}, {0, -i}})));
    t.push_back(make("t", {}, phase(pi / 4)));
    t.push_back(make("tdg", {}, CMatrix::from_rows({{1, 0}, {0, C(std::cos(pi / 4), -std::sin(pi / 4))}})));
    t.push_back(make("cx", {}, CMatrix::from_rows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}})));
    t.push_back(make("cz", {}, diag4(-1)));
    t.push_back(make("cy", {}, CMatrix::from_rows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, -i}, {0, 0, i, 0}})));
    t.push_back(make("cs", {}, diag4(i)));
    t.push_back(make("csdg", {}, diag4(-i)));
    t.push_back(make("swap", {}, CMatrix::from_rows({{1, 0, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}})));
    auto conj_phase = [](double theta) {
        return CMatrix::from_rows({{1, 0}, {0, C(std::cos(theta), -std::sin(theta))}});
    };
    t.push_back(make("t1/2", {}, phase(pi / 8)));
    t.push_back(make("tdg1/2", {}, conj_phase(pi / 8)));
    // These entries share the name rz and differ only in params, so their display names stay
    // distinct.
    t.push_back(make("rz", {"pi/3"}, phase(pi / 3)));
    t.push_back(make("rz", {"-pi/3"}, conj_phase(pi / 3)));
    t.push_back(make("rz", {"pi/5"}, phase(pi / 5)));
    t.push_back(make("rz", {"-pi/5"}, conj_phase(pi / 5)));
    t.push_back(make("rz", {"pi/16"}, phase(pi / 16)));
    t.push_back(make("rz", {"-pi/16"}, conj_phase(pi / 16)));
    return t;
}

struct Table {
    RwSpinLock lock;
    std::vector<GateData> entries = builtins();
    // Arity per index, written once before an entry is published and never
    // changed: the evaluation hot path reads it without taking the lock.
    std::array<std::atomic<uint8_t>, 65536> arity{};
    // Matrix fingerprint -> the first entry with it. Entries and their
    // matrices never change, so a definition looks its matrix up here instead
    // of fingerprinting the whole table again.
    absl::flat_hash_map<uint64_t, uint16_t> by_fingerprint;
    // Symbolic gates: display name -> entry, and the form of each by index,
    // read without the lock (written before the entry is published).
    absl::flat_hash_map<std::string, uint16_t> by_symbolic_name;
    // Raw pointers into owned_forms, whose unique_ptrs keep each form at a fixed address while the
    // vector grows.
    std::array<std::atomic<const SymbolicForm *>, 65536> forms{};
    std::vector<std::unique_ptr<SymbolicForm>> owned_forms;
    Table() {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            arity[i].store(entries[i].nqargs, std::memory_order_relaxed);
            // try_emplace keeps the lower index when two built-ins share a fingerprint, matching
            // "first entry with it".
            by_fingerprint.try_emplace(entries[i].matrix.fingerprint(), uint16_t(i));
        }
    }
};

Table &table() {
    // Function-local static, so the built-ins exist before any Gate16 call reads the table.
    static Table t;  // one-time initialisation; other threads wait for it
    return t;
}

// The first entry with this matrix fingerprint; the caller holds the lock.
std::optional<Gate16> find_locked(const Table &t, uint64_t fp) {
    auto it = t.by_fingerprint.find(fp);
    if (it == t.by_fingerprint.end()) return std::nullopt;
    return Gate16(it->second);
}

template <typename F>
auto read(uint16_t idx, F &&fn) {
    // The result is copied out while the lock is held, because an append after unlocking may
    // reallocate entries.
    auto &t = table();
    std::shared_lock guard(t.lock);
    check_index(idx, t.entries.size());
    return fn(t.entries[idx]);
}

}  // namespace

namespace detail {
// The returned reference is valid only while the caller keeps the shared lock; an append can
// reallocate entries.
const GateData &gate_entry_locked(uint16_t idx) {
    auto &t = table();
    check_index(idx, t.entries.size());  // the caller's guard releases the lock
    return t.entries[idx];
}
void gate_lock_shared() { table().lock.lock_shared(); }
void gate_unlock_shared() { table().lock.unlock_shared(); }
}  // namespace detail

// Takes the inner product of every pair of columns; for H, column 0 with itself gives r*r + r*r,
// about 1, so that diagonal term is about 0.
double CMatrix::unitarity_error() const {
    double worst = 0;
    for (uint32_t i = 0; i < cols; ++i)
        for (uint32_t j = 0; j < cols; ++j) {
            std::complex<double> sum = 0;
            for (uint32_t k = 0; k < rows; ++k) sum += std::conj(at(k, i)) * at(k, j);
            if (i == j) sum -= 1.0;
            const double d = std::abs(sum);
            if (std::isnan(d)) return d;  // NaN entries: as far from unitary as it gets
            worst = std::max(worst, d);
        }
    return worst;
}

Gate16 Gate16::create(std::string name, std::vector<std::string> params, CMatrix matrix) {
    // Rows of 3 are refused here; rows of 4 pass to the squareness check.
    if (matrix.rows == 0 || !std::has_single_bit(matrix.rows))
        fail_value("Matrix must have a number of rows that is a power of two");
    if (matrix.cols != matrix.rows) fail_value("Matrix must be squared");
    // make takes a const char*, so the owned name is moved in afterwards without a copy.
    GateData candidate = make("", std::move(params), std::move(matrix));
    candidate.name = std::move(name);
    // Fingerprinting runs before the exclusive lock, keeping the per-entry hashing out of it.
    uint64_t fp = candidate.matrix.fingerprint();
    auto &t = table();
    std::unique_lock guard(t.lock);
    // A matching matrix returns the existing gate, keeping its name and params; the ones passed in
    // are dropped.
    if (auto g = find_locked(t, fp)) return *g;
    // Indices are uint16_t, so 65536 entries is the ceiling.
    if (t.entries.size() >= 65536) fail("The gate table is full (65536 gates)");
    const auto idx = uint16_t(t.entries.size());
    t.by_fingerprint.emplace(fp, idx);  // first, so that a failure leaves the table as it was
    // Arity is stored before the entry is appended, so a lock-free reader that sees the index also
    // sees its arity.
    t.arity[idx].store(candidate.nqargs, std::memory_order_release);
    try {
        t.entries.push_back(std::move(candidate));
    } catch (...) {
        t.by_fingerprint.erase(fp);
        throw;
    }
    return Gate16(idx);
}

Gate16 Gate16::symbolic(const SymbolicForm &form) {
    for (int8_t c : form.angle.coeff)
        if (c < -1 || c > 1) fail("A symbolic angle is a sum of distinct symbols, each with coefficient 1 or -1");
    // Coefficients must lie in -1..1 and at least one symbol must be used.
    if (form.angle.symbol_mask() == 0) fail("A symbolic angle needs at least one symbol");
    std::string display = form.display_name();
    auto &t = table();
    std::unique_lock guard(t.lock);
    auto it = t.by_symbolic_name.find(display);
    // Symbolic gates are matched by display name, since they have no matrix to fingerprint.
    if (it != t.by_symbolic_name.end()) return Gate16(it->second);
    if (t.entries.size() >= 65536) fail("The gate table is full (65536 gates)");
    const auto idx = uint16_t(t.entries.size());
    GateData g{std::string(form.kind_name()), {form.angle.text()}, CMatrix(), std::nullopt, 1, form};
    t.owned_forms.push_back(std::make_unique<SymbolicForm>(form));
    t.entries.push_back(std::move(g));
    t.by_symbolic_name.emplace(std::move(display), idx);
    t.arity[idx].store(1, std::memory_order_release);
    // The form is published last with release; the acquire load in symbolic_form pairs with it.
    t.forms[idx].store(t.owned_forms.back().get(), std::memory_order_release);
    return Gate16(idx);
}

const SymbolicForm *Gate16::symbolic_form() const {
    return table().forms[idx].load(std::memory_order_acquire);
}

std::optional<Gate16> Gate16::find(const CMatrix &matrix) {
    uint64_t fp = matrix.fingerprint();
    auto &t = table();
    std::shared_lock guard(t.lock);
    return find_locked(t, fp);
}

std::optional<Gate16> Gate16::from_name(const std::string &display_name) {
    auto &t = table();
    std::shared_lock guard(t.lock);
    // Linear scan in index order, so the first of several equal display names wins.
    for (std::size_t i = 0; i < t.entries.size(); ++i)
        if (t.entries[i].display_name() == display_name) return Gate16(uint16_t(i));
    // The shared lock must be dropped before symbolic(), which takes the exclusive lock on the
    // same lock object.
    guard.unlock();
    if (auto form = SymbolicForm::parse(display_name)) return symbolic(*form);
    return std::nullopt;
}

Gate16 Gate16::deserialize(const std::string &display_name) {
    auto g = from_name(display_name);
    if (!g) fail_value("Failed to deserialize Gate16 from " + display_name);
    return *g;
}

std::size_t Gate16::table_size() {
    auto &t = table();
    std::shared_lock guard(t.lock);
    return t.entries.size();
}

std::string Gate16::name() const {
    return read(idx, [](const GateData &g) { return g.name; });
}
std::vector<std::string> Gate16::params() const {
    return read(idx, [](const GateData &g) { return g.params; });
}
unsigned Gate16::nqargs() const {
    auto &t = table();
    // Built-in arities are set in the Table constructor and those indices always exist, so only
    // higher indices pay for a locked bounds check.
    if (idx >= gates::BUILTIN_COUNT) {  // user gates: validate the index under the lock
        std::shared_lock guard(t.lock);
        check_index(idx, t.entries.size());
    }
    return t.arity[idx].load(std::memory_order_acquire);
}
std::string Gate16::display() const {
    return read(idx, [](const GateData &g) { return g.display_name(); });
}
std::string Gate16::debug() const { return "Gate(" + std::to_string(idx) + ") -> " + display(); }
CMatrix Gate16::matrix_copy() const {
    return read(idx, [](const GateData &g) { return g.matrix; });
}

Gate16 Gate16::adjoint() const {
    auto cached = read(idx, [](const GateData &g) { return g.adjoint; });
    // A cached adjoint skips the rebuild; it is set by the first call.
    if (cached) return Gate16(*cached);
    if (const SymbolicForm *f = symbolic_form()) {
        // The adjoint of a symbolic gate is the same kind with the angle negated, looked up or
        // added by display name.
        Gate16 adj = symbolic(SymbolicForm{f->kind, f->angle.negated()});
        auto &t = table();
        std::unique_lock guard(t.lock);
        t.entries[idx].adjoint = adj.idx;
        return adj;
    }
    std::string nm = name() + "\xE2\x80\xA0";  // dagger sign
    auto ps = params();
    CMatrix m = read(idx, [](const GateData &g) { return g.matrix.adjoint(); });
    // create returns an existing gate with an equal fingerprint: S's adjoint matrix diag(1, -i) is
    // SDG's, so S.adjoint() is SDG, index 6, not a new entry.
    Gate16 adj = create(std::move(nm), std::move(ps), std::move(m));
    auto &t = table();
    std::unique_lock guard(t.lock);
    // Writing the cache needs the exclusive lock; entries are only appended, so idx still names
    // the same entry.
    t.entries[idx].adjoint = adj.idx;
    return adj;
}

std::vector<Gate16> symbolic_family(SymKind kind, unsigned nparams) {
    if (nparams > MAX_SYMBOLS) fail("At most " + std::to_string(MAX_SYMBOLS) + " symbols");
    std::vector<Gate16> out;
    // Single symbols come first: with nparams 3 this yields θ0, θ1, θ2, then the pairs θ0+θ1,
    // θ0+θ2, θ1+θ2, six gates in all.
    for (unsigned i = 0; i < nparams; ++i) {
        SymbolicForm f{kind, {}};
        f.angle.coeff[i] = 1;
        out.push_back(Gate16::symbolic(f));
    }
    for (unsigned i = 0; i < nparams; ++i)
        for (unsigned j = i + 1; j < nparams; ++j) {
            SymbolicForm f{kind, {}};
            f.angle.coeff[i] = f.angle.coeff[j] = 1;
            out.push_back(Gate16::symbolic(f));
        }
    return out;
}

}  // namespace dravik
