/*
 * Exercises Gate16 through the shared gate table: lookups by display name and by index, display
 * and debug strings, exact built-in matrix entries, adjoint pairs, shape checks and deduplication
 * in create, the unitarity measure, and a reader running beside a writer. The table is
 * process-wide and grows as tests create gates. Sizes are therefore compared with a count taken
 * beforehand, never with fixed numbers.
 */
#include "circ/gate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "utils/error.h"

using namespace dravik;

TEST(Gate, BuiltinTable) {
    EXPECT_EQ(gates::H.nqargs(), 1u);
    EXPECT_EQ(gates::CX.nqargs(), 2u);
    auto rz = Gate16::from_name("rz(pi/3)");
    ASSERT_TRUE(rz);
    EXPECT_EQ(rz->idx, 17);
    EXPECT_EQ(rz->name(), "rz");
    EXPECT_EQ(rz->params(), std::vector<std::string>{"pi/3"});
    // A parameterised gate's name without its parameter is not found.
    EXPECT_FALSE(Gate16::from_name("rz"));
    EXPECT_EQ(Gate16(22).display(), "rz(-pi/16)");
    EXPECT_EQ(Gate16(0).debug(), "Gate(0) -> i");
    const char *handles[] = {"i", "h", "x", "z", "y", "s", "sdg", "t", "tdg", "cx", "cz", "cy", "cs", "csdg", "swap"};
    // The first fifteen indices are the parameterless built-ins, in this order.
    for (uint16_t i = 0; i < 15; ++i) EXPECT_EQ(Gate16::from_name(handles[i])->idx, i);
    // Exact matrix entries written with the double-precision cos/sin values.
    auto t = gates::T.matrix_copy();
    EXPECT_EQ(t.at(1, 1), std::complex<double>(0.7071067811865476, 0.7071067811865475));
    auto tdg12 = Gate16(16).matrix_copy();
    EXPECT_EQ(tdg12.at(1, 1), std::complex<double>(0.9238795325112867, -0.3826834323650898));
    EXPECT_EQ(Gate16(17).matrix_copy().at(1, 1), std::complex<double>(0.5000000000000001, 0.8660254037844386));
}

TEST(Gate, AdjointsOfBuiltins) {
    // Each pair holds a gate and its adjoint and is checked in both directions. A pair with equal
    // indices, such as {1, 1}, is a self-adjoint gate.
    std::pair<uint16_t, uint16_t> pairs[] = {{0, 0},   {1, 1},   {2, 2},   {3, 3},   {4, 4},   {5, 6},
                                             {7, 8},   {9, 9},   {10, 10}, {11, 11}, {12, 13}, {14, 14},
                                             {15, 16}, {17, 18}, {19, 20}, {21, 22}};
    for (auto [a, b] : pairs) {
        EXPECT_EQ(Gate16(a).adjoint().idx, b);
        EXPECT_EQ(Gate16(b).adjoint().idx, a);
    }
}

TEST(Gate, CreateValidatesAndDeduplicates) {
    // Returns the InternalError message, or "no error" when create accepts the matrix.
    auto err = [](CMatrix m) {
        try {
            Gate16::create("bad", {}, std::move(m));
        } catch (const InternalError &e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(err(CMatrix(3, 3)), "Matrix must have a number of rows that is a power of two");
    // A 0x0 matrix fails the same row check as 3x3, because zero is not a power of two.
    EXPECT_EQ(err(CMatrix(0, 0)), "Matrix must have a number of rows that is a power of two");
    // Rows are checked before squareness: 2 rows pass that check, and only then does the width of
    // 4 fail.
    EXPECT_EQ(err(CMatrix(2, 4)), "Matrix must be squared");

    const double r = 0.7071067811865476;
    // The H matrix defined under another name gives back H itself, not a new gate.
    EXPECT_EQ(Gate16::create("foo", {}, CMatrix::from_rows({{r, r}, {r, -r}})), gates::H);
    // Within the grid: still h.
    EXPECT_EQ(Gate16::create("foo", {}, CMatrix::from_rows({{r + 1e-9, r}, {r, -r}})), gates::H);

    using C = std::complex<double>;
    auto u = CMatrix::from_rows({{1, 0}, {0, C(std::cos(0.3), std::sin(0.3))}});
    auto before = Gate16::table_size();
    // The second identical create finds the first gate, so the table grows by exactly one entry.
    Gate16 g1 = Gate16::create("u", {"a"}, u), g2 = Gate16::create("u", {"a"}, u);
    EXPECT_EQ(g1, g2);
    EXPECT_EQ(Gate16::table_size(), before + 1);
    Gate16 adj = g1.adjoint();
    // The adjoint of a user gate adds a marker after the name and keeps the parameters. Taking the
    // adjoint twice returns the original gate.
    EXPECT_EQ(adj.display(), "u\xE2\x80\xA0(a)");
    EXPECT_EQ(adj.adjoint(), g1);
}

TEST(Gate, UnitarityError) {
    using C = std::complex<double>;
    const double r = 0.7071067811865476;
    EXPECT_LT(CMatrix::from_rows({{r, r}, {r, -r}}).unitarity_error(), 1e-15);
    EXPECT_LT(CMatrix::from_rows({{0, C(0, -1)}, {C(0, 1), 0}}).unitarity_error(), 1e-15);
    // U^H U of diag(1, 1/2) is diag(1, 1/4): off by 3/4.
    EXPECT_DOUBLE_EQ(CMatrix::from_rows({{1, 0}, {0, 0.5}}).unitarity_error(), 0.75);
    // Columns not orthogonal: the off-diagonal entry counts.
    EXPECT_DOUBLE_EQ(CMatrix::from_rows({{1, 1}, {0, 0}}).unitarity_error(), 1.0);
    // NaN passes through the measure unchanged. gate_from_python writes its tolerance test so that
    // NaN fails it, which refuses such a matrix.
    EXPECT_TRUE(std::isnan(CMatrix::from_rows({{1, 0}, {0, std::nan("")}}).unitarity_error()));
}

TEST(Gate, ConcurrentReadersAndWriter) {
    std::atomic<bool> stop{false};
    // A second thread keeps reading a built-in gate while this thread adds fifty new gates. This
    // checks that lookups stay valid as the table grows.
    std::thread reader([&] {
        while (!stop) ASSERT_EQ(gates::CX.nqargs(), 2u);
    });
    using C = std::complex<double>;
    for (int k = 0; k < 50; ++k)
        Gate16::create("w", {}, CMatrix::from_rows({{1, 0}, {0, C(std::cos(1.0 + k), std::sin(1.0 + k))}}));
    stop = true;
    reader.join();
}

TEST(Gate, ManyDefinitionsKeepFirstMatch) {
    using C = std::complex<double>;
    auto phase = [](double theta) { return CMatrix::from_rows({{1, 0}, {0, C(std::cos(theta), std::sin(theta))}}); };
    std::vector<Gate16> made;
    // Two thousand phase gates whose angles differ by 1e-4, each becoming a distinct table entry.
    for (int k = 0; k < 2000; ++k)
        made.push_back(Gate16::create(std::string("m").append(std::to_string(k)), {}, phase(2.5 + k * 1e-4)));
    auto size = Gate16::table_size();
    for (int k = 0; k < 2000; ++k) {
        // Same matrix, another name: the first definition, unchanged.
        Gate16 again = Gate16::create("other", {"p"}, phase(2.5 + k * 1e-4));
        ASSERT_EQ(again, made[k]);
        ASSERT_EQ(again.display(), made[k].display());
    }
    // Requesting all 2000 matrices again added no entries.
    EXPECT_EQ(Gate16::table_size(), size);
    // Copies of built-in matrices map back to the built-ins themselves.
    EXPECT_EQ(Gate16::create("t again", {}, gates::T.matrix_copy()), gates::T);
    EXPECT_EQ(Gate16::create("h again", {}, gates::H.matrix_copy()), gates::H);
}
