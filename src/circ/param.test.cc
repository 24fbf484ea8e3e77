#include "circ/param.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>

#include "utils/test_support.h"

using namespace dravik;

namespace {
double ok(std::string_view text) {
    NumResult r = evaluate_with_pi(text);
    EXPECT_TRUE(r.ok()) << "'" << text << "': " << (r.ok() ? "" : r.error().text());
    return r.ok() ? r.value() : std::nan("");
}
NumericError err(std::string_view text) {
    NumResult r = evaluate_with_pi(text);
    EXPECT_FALSE(r.ok()) << "'" << text << "' evaluated to " << (r.ok() ? r.value() : 0.0);
    return r.ok() ? NumericError{} : r.error();
}
using K = NumericError::Kind;
}  // namespace

TEST(Param, Values) {
    struct Case {
        const char *text;
        double want;
    } cases[] = {
        {"pi/3", 1.0471975511965976},
        {"-pi/16", -0.19634954084936207},
        {"2*pi", 6.283185307179586},
        {" \t pi \n/\r 2  ", M_PI / 2},
        {"1-2-3", -4},
        {"8/2/2", 2},
        {"2^3^2", 64},
        {"-2^2", 4},
        {"2^-1", 0.5},
        {"--2", 2},
        {"- 2", -2},
        {"2.", 2},
        {"0.5", 0.5},
        {"1+2*3", 7},
        {"(1+2)*3", 9},
        {"2*-3", -6},
        {"sqrt(4)", 2},
        {"exp(0)", 1},
        {"ln(1)", 0},
        {"cos(0)", 1},
        {"tan(0)", 0},
        {"sin (pi/2)", 1},
        {"sqrt( ( 9 ) )", 3},
        {"3 ^ 2", 9},
    };
    for (auto &c : cases) EXPECT_EQ(ok(c.text), c.want) << c.text;
    EXPECT_EQ(ok("sin(pi)"), 1.2246467991473532e-16);
    EXPECT_EQ(std::bit_cast<uint64_t>(ok("pi")), 0x400921fb54442d18u);
    EXPECT_TRUE(std::isnan(ok("sqrt(-1)")));
    EXPECT_TRUE(std::isnan(ok("ln(-1)")));
    EXPECT_EQ(ok("ln(0)"), -INFINITY);
    EXPECT_EQ(ok(std::string(400, '9')), INFINITY);
    EXPECT_EQ(ok("0." + std::string(400, '0') + "1"), 0.0);
    // Negation flips the sign bit, even of zero.
    EXPECT_TRUE(std::signbit(ok("-0")));
}

TEST(Param, Errors) {
    EXPECT_EQ(err("1/0"), NumericError::division_by_zero());
    EXPECT_EQ(err("1/(1-1)"), NumericError::division_by_zero());
    EXPECT_EQ(err("0/0"), NumericError::division_by_zero());
    EXPECT_EQ(err("1/-0"), NumericError::division_by_zero());
    EXPECT_EQ(err("1/0").text(), "DivisionByZero");
    EXPECT_EQ(err("x"), NumericError::undefined_variable("x"));
    EXPECT_EQ(err("sin"), NumericError::undefined_variable("sin"));
    EXPECT_EQ(err("exp"), NumericError::undefined_variable("exp"));
    EXPECT_EQ(err("2*expo"), NumericError::undefined_variable("expo"));
    EXPECT_EQ(err("2*theta_1"), NumericError::undefined_variable("theta_1"));
    // The first error in evaluation order wins.
    EXPECT_EQ(err("a/0+b"), NumericError::undefined_variable("a"));
    EXPECT_EQ(err("1/0+b"), NumericError::division_by_zero());
    for (const char *bad : {"PI", ".5", "", ")", "(", "(1", "   ", "+1", "*", "sin(1"})
        EXPECT_EQ(err(bad).kind, K::ParseError) << bad;
    EXPECT_EQ(evaluate("y", {{"y", 2.5}}).value(), 2.5);
    EXPECT_EQ(evaluate("pi", {}).error(), NumericError::undefined_variable("pi"));
}

TEST(Param, Caculate) {
    EXPECT_EQ(caculate("^", 2, 10).value(), 1024);
    EXPECT_EQ(caculate("-", 1, 3).value(), -2);
    EXPECT_EQ(caculate("asin", 1, 0).error(), NumericError::invalid_argument("asin"));
    EXPECT_EQ(caculate("/", 1, -0.0).error().kind, K::DivisionByZero);
}

TEST(Param, ErrorReport) {
    // Location line, the input line, a caret under the furthest position and
    // what the grammar expected there.
    EXPECT_EQ(err("PI").text(),
              " --> 1:1\n"
              "  |\n"
              "1 | PI\n"
              "  | ^\n"
              "  |\n"
              "  = expected real, nninteger, \"(\", unary_op, \"-\", or id");
    std::string two = err("(pi\n  * (2").text();
    EXPECT_NE(two.find("--> 2:7\n"), std::string::npos) << two;
    EXPECT_NE(two.find("2 |   * (2\n"), std::string::npos) << two;
    EXPECT_NE(two.find("  |       ^\n"), std::string::npos) << two;
    EXPECT_NE(two.find("= expected "), std::string::npos) << two;
    EXPECT_NE(two.find("mul"), std::string::npos) << two;
    EXPECT_NE(two.find("\")\""), std::string::npos) << two;
    // Columns count characters, not bytes.
    std::string wide = err("\xCF\x80").text();
    EXPECT_NE(wide.find("--> 1:1\n"), std::string::npos) << wide;
    EXPECT_NE(err("(\xCF\x80").text().find("--> 1:2\n"), std::string::npos);
}

TEST(Param, TrailingTextIsAParseError) {
    // Each text starts with a complete expression; the report points at the
    // first character no rule could take and lists what could follow there.
    struct Case {
        const char *text;
        unsigned col;
    } cases[] = {{"2pi", 2},   {"1e-3", 2},  {"pi/3)", 5}, {"1.5.5", 4}, {"007", 2},
                 {"1 2", 3},   {"1+", 3},    {"2 pi ", 3}, {"x y", 3},   {"sin(1", 6},
                 {"sin pi", 5}, {"expo(1)", 5}};  // a function name without "(" is a variable
    for (auto &c : cases) {
        NumericError e = err(c.text);
        ASSERT_EQ(e.kind, K::ParseError) << c.text;
        std::string want = " --> 1:" + std::to_string(c.col) + "\n";
        EXPECT_EQ(e.text().rfind(want, 0), 0u) << c.text << "\n" << e.text();
    }
    EXPECT_EQ(err("2pi").text(),
              " --> 1:2\n"
              "  |\n"
              "1 | 2pi\n"
              "  |  ^\n"
              "  |\n"
              "  = expected \"^\", mul, plus, or end of input");
    // Whitespace after the expression is not left-over text.
    EXPECT_EQ(ok(" pi \t\r\n"), PI);
}

TEST(Param, NestingLimitFailsCleanly) {
    std::string depth_ok = std::string(MAX_PARAM_NESTING, '(') + "1" + std::string(MAX_PARAM_NESTING, ')');
    EXPECT_EQ(ok(depth_ok), 1);
    EXPECT_EQ(ok(std::string(MAX_PARAM_NESTING, '-') + "1"), 1);
    for (std::string deep : {std::string(100000, '('), std::string(100000, '-') + "1",
                             std::string(100000, '(') + "1" + std::string(100000, ')'),
                             [] {
                                 std::string s;
                                 for (int i = 0; i < 50000; ++i) s += "sin(";
                                 return s;
                             }()}) {
        NumericError e = err(deep);
        EXPECT_EQ(e.kind, K::ParseError);
        EXPECT_NE(e.text().find("nested too deeply"), std::string::npos);
        EXPECT_LT(e.text().size(), 400u);  // long lines are shown as a window
    }
    // Long flat chains are not nested.
    std::string flat = "1";
    for (int i = 0; i < 100000; ++i) flat += "+1";
    EXPECT_EQ(ok(flat), 100001);
}

// Parsing does work in proportion to the text however deeply it nests: each
// level of parentheses, "-" or a function adds a bounded number of heap
// allocations, rather than a copy of everything inside it (which made a
// long expression at depth 250 cost 35 times as much as a flat one).
TEST(Param, ParsingCostDoesNotGrowWithDepth) {
    std::string body = "pi";
    for (int i = 0; i < 400; ++i) body += " + 1/2";
    auto cost = [](const std::string &text) {
        return test_support::heap_allocations([&] { EXPECT_TRUE(evaluate_with_pi(text).ok()) << text.substr(0, 60); });
    };
    // Each "(", "-" and function application is one level of the limit.
    auto nested = [&](const std::string &open, const std::string &close, std::size_t levels) {
        std::string s;
        for (std::size_t i = 0; i < levels; ++i) s += open;
        s += body;
        for (std::size_t i = 0; i < levels; ++i) s += close;
        return s;
    };
    const std::size_t flat = cost(body), per_level = 16, levels = MAX_PARAM_NESTING - 6;
    EXPECT_LE(cost(nested("(", ")", levels)), flat + per_level * levels);
    EXPECT_LE(cost(nested("-(", ")", levels / 2)), flat + per_level * levels);
    EXPECT_LE(cost(nested("sqrt(", ")^2", levels)), flat + per_level * levels);
    // The failed alternatives tried at every token allocate nothing.
    EXPECT_LE(flat, 10 * 401u);
}

TEST(Param, RandomInputNeverEscapes) {
    // Arbitrary bytes from the grammar's alphabet: a value or an error, never
    // an exception.
    std::mt19937 rng(7);
    const std::string alphabet = "0123456789.+-*/^() \t\nsincotaexplqrPIxyz_\xCF\x80";
    for (int n = 0; n < 20000; ++n) {
        std::string s(rng() % 24, ' ');
        for (auto &c : s) c = alphabet[rng() % alphabet.size()];
        NumResult r = evaluate_with_pi(s);
        if (!r.ok() && r.error().kind == K::ParseError) {
            EXPECT_NE(r.error().text().find("-->"), std::string::npos);
        }
    }
}

namespace {

// A random expression of the grammar with random whitespace between tokens.
std::string random_expression(std::mt19937_64 &rng, int depth) {
    static const char *ws[] = {"", "", "", " ", "\t", "\n", "\r\n"};
    auto space = [&] { return std::string(ws[rng() % std::size(ws)]); };
    static const char *leaves[] = {"0", "1", "7", "10", "0.5", "2.", "pi", "007.25", "123456789012345678901234567890"};
    if (depth <= 0 || rng() % 3 == 0) return leaves[rng() % std::size(leaves)];
    switch (rng() % 5) {
        case 0: return std::string("-").append(space()).append(random_expression(rng, depth - 1));
        case 1: {
            static const char *fns[] = {"sin", "cos", "tan", "exp", "ln", "sqrt"};
            return std::string(fns[rng() % 6]) + space() + "(" + space() + random_expression(rng, depth - 1) +
                   space() + ")";
        }
        case 2: return std::string("(").append(space()).append(random_expression(rng, depth - 1)).append(space()) + ")";
        default: {
            static const char ops[] = "+-*/^";
            return random_expression(rng, depth - 1) + space() + ops[rng() % 5] + space() +
                   random_expression(rng, depth - 1);
        }
    }
}

// The report's location "--> line:col" must name a place inside the text.
void expect_sane_report(const std::string &text, const std::string &report) {
    ASSERT_NE(report.find("--> "), std::string::npos) << report;
    ASSERT_NE(report.substr(report.rfind('\n') + 1).find(" = "), std::string::npos) << report;
    if (report.find("nested too deeply") != std::string::npos) return;
    std::size_t at = report.find("--> ") + 4, colon = report.find(':', at);
    std::size_t line = std::stoul(report.substr(at, colon - at));
    std::size_t lines = 1 + std::size_t(std::count(text.begin(), text.end(), '\n'));
    ASSERT_LE(line, lines) << report;
    ASSERT_GE(std::stoul(report.substr(colon + 1)), 1u) << report;
}

}  // namespace

// Seeded fuzzing of the parser and evaluator, bounded to a few seconds under
// the sanitizers: grammatical expressions must evaluate (or divide by zero),
// the same with a stray ")" appended must be a parse error, and mutated texts
// (control and non-ASCII bytes, nesting around the limit) must give a value or
// a well-formed error.
TEST(Param, FuzzExpressions) {
    std::mt19937_64 rng(0x9a7a5eed);
    static const char alphabet[] = "0123456789.+-*/^() \t\n\rsincotaexplqrPIxyz_\0\x7f\xCF\x80\xff\xe2\x80";
    const std::string extra(alphabet, sizeof alphabet - 1);  // the NUL byte included
    std::size_t values = 0;
    for (int iter = 0; iter < 3000; ++iter) {
        std::string text = random_expression(rng, 1 + int(rng() % 7));
        NumResult r = evaluate_with_pi(text);
        ASSERT_TRUE(r.ok() || r.error().kind == K::DivisionByZero) << text << "\n" << r.error().text();
        values += r.ok();
        NumResult trailing = evaluate_with_pi(text + (rng() % 2 ? " )" : ")"));
        ASSERT_FALSE(trailing.ok()) << text;
        ASSERT_EQ(trailing.error().kind, K::ParseError) << text;
        expect_sane_report(text, trailing.error().text());

        // Mutations: replaced, inserted and deleted bytes, deep prefixes.
        for (int k = 0, n = 1 + int(rng() % 4); k < n; ++k) {
            std::size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
            switch (rng() % 4) {
                case 0: if (at < text.size()) text[at] = extra[rng() % extra.size()]; break;
                case 1: text.insert(at, 1, extra[rng() % extra.size()]); break;
                case 2: if (at < text.size()) text.erase(at, 1 + rng() % 3); break;
                case 3: text.insert(at, std::string(MAX_PARAM_NESTING - 2 + rng() % 5, "(-"[rng() % 2])); break;
            }
        }
        NumResult m = evaluate_with_pi(text);
        if (!m.ok() && m.error().kind == K::ParseError) expect_sane_report(text, m.error().text());
    }
    EXPECT_GT(values, 1500u);
}
