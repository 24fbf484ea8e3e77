/*
 * Renders circuits as text or SVG from a shared Layout. Each instruction becomes symbols on wires
 * and goes into the earliest column that is free on every wire from its lowest to its highest.
 * Each column records the widest symbol it holds, and a trailing permutation that moves a qubit is
 * kept as wire images. text_rows turns the layout into alternating wire and gap rows, and
 * svg_block turns it into SVG elements shifted down by y0. The public functions draw one circuit,
 * or stack several joined by "=".
 */
#include "identity/diagram.h"

#include <algorithm>
#include <sstream>

#include "circ/gate.h"

namespace dravik {

namespace {

enum class Mark { Box, Control, Swap };

struct Symbol {
    unsigned wire;
    Mark mark;
    std::string label;  // Box only
};

struct Placed {
    unsigned col;
    unsigned lo, hi;  // the wires the instruction spans
    std::vector<Symbol> symbols;
};

struct Layout {
    unsigned wires = 0;
    std::vector<Placed> gates;
    std::vector<std::size_t> width;  // per column, in characters
    std::vector<unsigned> perm;      // images of the wires; empty when the identity
};

// Characters, not bytes: labels are UTF-8 (a dagger in an adjoint's name).
std::size_t text_width(const std::string &s) {
    std::size_t n = 0;
    // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), so each code point counts
    // once: a letter plus a three-byte dagger is 4 bytes but width 2.
    for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
    return n;
}

std::vector<Symbol> symbols_of(const Instr32 &x) {
    const unsigned n = x.nargs();
    // A one-qubit gate is a single box; an instruction with no qubits yields no symbols, and
    // layout skips it.
    if (n == 1) return {{x.qargs.q[0], Mark::Box, x.gate.display()}};
    if (n == 0) return {};
    const unsigned a = x.qargs.q[0], b = x.qargs.q[1];
    const Gate16 g = x.gate;
    auto controlled = [&](const char *target) {
        return std::vector<Symbol>{{a, Mark::Control, ""}, {b, Mark::Box, target}};
    };
    if (g == gates::CX) return controlled("x");
    if (g == gates::CY) return controlled("y");
    if (g == gates::CS) return controlled("s");
    if (g == gates::CSDG) return controlled("sdg");
    if (g == gates::CZ) return {{a, Mark::Control, ""}, {b, Mark::Control, ""}};
    if (g == gates::SWAP) return {{a, Mark::Swap, ""}, {b, Mark::Swap, ""}};
    // Any other two-qubit gate boxes both wires, each label suffixed with its argument position.
    const std::string name = g.display();
    return {{a, Mark::Box, name + ":0"}, {b, Mark::Box, name + ":1"}};
}

std::size_t symbol_width(const Symbol &s) { return s.mark == Mark::Box ? text_width(s.label) : 1; }

Layout layout(const DiagramCircuit &c) {
    Layout l;
    // The wire count is the larger of the permutation length and one past the highest qubit used,
    // so instructions beyond the permutation still get wires.
    l.wires = c.perm.len();
    for (const Instr32 &x : c.instrs)
        if (x.nargs() > 0) l.wires = std::max<unsigned>(l.wires, unsigned(x.largest_qubit()) + 1);
    std::vector<unsigned> next(l.wires, 0);  // first free column per wire
    for (const Instr32 &x : c.instrs) {
        Placed p;
        p.symbols = symbols_of(x);
        if (p.symbols.empty()) continue;
        p.lo = p.hi = p.symbols[0].wire;
        for (const Symbol &s : p.symbols) {
            p.lo = std::min(p.lo, s.wire);
            p.hi = std::max(p.hi, s.wire);
        }
        p.col = 0;
        // Every wire from lo to hi counts, including untouched wires in between, so the vertical
        // line never runs through another gate. For example, cz(2, 0) takes column 0 and sets
        // next[0..2] to 1, so a later h(1) goes to column 1.
        for (unsigned w = p.lo; w <= p.hi; ++w) p.col = std::max(p.col, next[w]);
        for (unsigned w = p.lo; w <= p.hi; ++w) next[w] = p.col + 1;
        // New columns start at width 1, the width of a control, swap or bare wire character.
        if (l.width.size() <= p.col) l.width.resize(p.col + 1, 1);
        for (const Symbol &s : p.symbols) l.width[p.col] = std::max(l.width[p.col], symbol_width(s));
        l.gates.push_back(std::move(p));
    }
    if (!c.perm.is_identity())
        for (unsigned w = 0; w < l.wires; ++w) l.perm.push_back(w < c.perm.len() ? c.perm.get(w) : w);
    return l;
}

// ------------------------------------------------------------------ text

const char *const WIRE = "\u2500", *const BAR = "\u2502", *const CROSS = "\u253c";

std::string repeat(const char *s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

void rstrip(std::string &s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
}

// Rows 2w are wires, rows 2w + 1 the gaps below them.
std::vector<std::string> text_rows(const Layout &l) {
    // A circuit of w wires has 2w - 1 rows, because no gap row follows the last wire.
    std::vector<std::string> rows(l.wires == 0 ? 0 : 2 * l.wires - 1);
    std::size_t label = 0;
    for (unsigned w = 0; w < l.wires; ++w) label = std::max(label, std::to_string(w).size());
    for (unsigned w = 0; w < l.wires; ++w) {
        std::string name = "q" + std::to_string(w) + ":";
        // Pads the label to label + 3 characters so wire and gap rows line up: with fewer than ten
        // wires, "q0:" plus one space matches the four-space gap rows.
        rows[2 * w] = name + std::string(label + 2 - name.size() + 1, ' ');
        if (w + 1 < l.wires) rows[2 * w + 1] = std::string(label + 3, ' ');
    }
    // Per column: what each row shows.
    for (std::size_t col = 0; col < l.width.size(); ++col) {
        const std::size_t width = l.width[col];
        // The bar sits at the middle character, left of centre for even widths: width 3 gives 1,
        // width 4 gives 1.
        const std::size_t bar_at = (width - 1) / 2;
        std::vector<std::string> cell(rows.size());
        for (std::size_t r = 0; r < rows.size(); ++r)
            cell[r] = r % 2 == 0 ? repeat(WIRE, width) : std::string(width, ' ');
        for (const Placed &p : l.gates) {
            if (p.col != col) continue;
            // Only rows strictly between the outermost wires are touched: gap rows get a bar and
            // crossed wire rows a cross. The symbol rows themselves are overwritten just below.
            for (unsigned r = 2 * p.lo + 1; r < 2 * p.hi; ++r)
                cell[r] = r % 2 == 0 ? repeat(WIRE, bar_at) + CROSS + repeat(WIRE, width - bar_at - 1)
                                     : std::string(bar_at, ' ') + BAR + std::string(width - bar_at - 1, ' ');
            for (const Symbol &s : p.symbols) {
                std::string text = s.mark == Mark::Box ? s.label : (s.mark == Mark::Control ? "@" : "\u00d7");
                // The symbol is centred in the column, and any odd leftover goes to the right: a
                // 1-wide mark in a 4-wide column has 1 wire character before and 2 after.
                const std::size_t n = symbol_width(s), before = (width - n) / 2;
                cell[2 * s.wire] = repeat(WIRE, before) + text + repeat(WIRE, width - n - before);
            }
        }
        for (std::size_t r = 0; r < rows.size(); ++r)
            rows[r] += (r % 2 == 0 ? WIRE + cell[r] + WIRE : " " + cell[r] + " ");
    }
    for (unsigned w = 0; w < l.wires; ++w) {
        rows[2 * w] += WIRE;
        if (!l.perm.empty()) rows[2 * w] += " \u2192 q" + std::to_string(l.perm[w]);
    }
    // Gap rows and gap cells are space-filled, so stripping leaves them empty or ending at their
    // last bar.
    for (auto &r : rows) rstrip(r);
    return rows;
}

std::string text_of(const DiagramCircuit &c) {
    auto rows = text_rows(layout(c));
    // Rows are empty only when the layout has no wires.
    if (rows.empty()) return "(no qubits)\n";
    std::string out;
    for (auto &r : rows) out += r + "\n";
    return out;
}

// ------------------------------------------------------------------- SVG

constexpr double CHAR_W = 8.4, FONT = 14, WIRE_GAP = 40, BOX_H = 24, COL_PAD = 16, TOP = 24, LEFT = 48,
                 PERM_W = 56, STACK_GAP = 36;

// Replaces the four characters that are special in element text and in the double-quoted
// attributes used here.
std::string escape(const std::string &s) {
    std::string out;
    for (char ch : s) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += ch;
        }
    }
    return out;
}

struct SvgBlock {
    std::string body;
    double width = 0, height = 0;
};

// One circuit's drawing with its top left corner at (0, y0).
SvgBlock svg_block(const DiagramCircuit &c, double y0) {
    const Layout l = layout(c);
    std::ostringstream o;
    std::vector<double> centre(l.width.size());
    double x = LEFT;
    for (std::size_t col = 0; col < l.width.size(); ++col) {
        // A column is its character width times CHAR_W plus COL_PAD, and gates are drawn at its
        // centre.
        const double w = double(l.width[col]) * CHAR_W + COL_PAD;
        centre[col] = x + w / 2;
        x += w;
    }
    const double end = x + 8;
    auto wire_y = [&](unsigned w) { return y0 + TOP + w * WIRE_GAP; };
    for (unsigned w = 0; w < l.wires; ++w) {
        o << "<text x=\"4\" y=\"" << wire_y(w) + 5 << "\" class=\"q\">q" << w << "</text>";
        o << "<line x1=\"" << LEFT - 8 << "\" y1=\"" << wire_y(w) << "\" x2=\"" << end << "\" y2=\"" << wire_y(w)
          << "\" class=\"w\"/>";
        if (!l.perm.empty())
            o << "<text x=\"" << end + 6 << "\" y=\"" << wire_y(w) + 5 << "\" class=\"q\">\u2192 q" << l.perm[w]
              << "</text>";
    }
    for (const Placed &p : l.gates) {
        const double cx = centre[p.col];
        if (p.hi > p.lo)
            o << "<line x1=\"" << cx << "\" y1=\"" << wire_y(p.lo) << "\" x2=\"" << cx << "\" y2=\"" << wire_y(p.hi)
              << "\" class=\"w\"/>";
        for (const Symbol &s : p.symbols) {
            const double y = wire_y(s.wire);
            if (s.mark == Mark::Control) {
                o << "<circle cx=\"" << cx << "\" cy=\"" << y << "\" r=\"5\" class=\"c\"/>";
            } else if (s.mark == Mark::Swap) {
                o << "<path d=\"M" << cx - 6 << " " << y - 6 << "l12 12M" << cx - 6 << " " << y + 6
                  << "l12 -12\" class=\"w\"/>";
            } else {
                // A box is sized from its own label, not the column width, so a narrow label in a
                // wide column gets a narrow box.
                const double w = double(text_width(s.label)) * CHAR_W + 10;
                o << "<rect x=\"" << cx - w / 2 << "\" y=\"" << y - BOX_H / 2 << "\" width=\"" << w
                  << "\" height=\"" << BOX_H << "\" class=\"g\"/>";
                o << "<text x=\"" << cx << "\" y=\"" << y + 5 << "\" class=\"l\">" << escape(s.label) << "</text>";
            }
        }
    }
    SvgBlock b;
    b.body = o.str();
    // Extra room on the right holds the "→ qN" labels when a permutation is shown.
    b.width = end + (l.perm.empty() ? 8 : PERM_W);
    // The wires are spaced WIRE_GAP apart, with a TOP margin above the first and below the last.
    b.height = TOP + (l.wires == 0 ? 0 : (l.wires - 1) * WIRE_GAP) + TOP;
    return b;
}

std::string svg_document(const std::string &body, double width, double height) {
    std::ostringstream o;
    o << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << width << " " << height << "\">"
      << "<style>.w{stroke:#000;stroke-width:1.5;fill:none}.c{fill:#000}"
         ".g{fill:#fff;stroke:#000;stroke-width:1.5}"
         "text{font-family:monospace;font-size:"
      << FONT
      << "px}.l{text-anchor:middle}.e{font-size:20px}</style>"
         "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>"
      << body << "</svg>\n";
    return o.str();
}

}  // namespace

std::string diagram_text(const DiagramCircuit &c) { return text_of(c); }

std::string diagram_svg(const DiagramCircuit &c) {
    SvgBlock b = svg_block(c, 0);
    return svg_document(b.body, b.width, std::max(b.height, 2 * TOP));
}

std::string diagram_text(std::span<const DiagramCircuit> circuits) {
    std::string out;
    for (std::size_t i = 0; i < circuits.size(); ++i) {
        if (i > 0) out += "=\n";
        out += text_of(circuits[i]);
    }
    return out;
}

std::string diagram_svg(std::span<const DiagramCircuit> circuits) {
    std::string body;
    double y = 0, width = 0;
    for (std::size_t i = 0; i < circuits.size(); ++i) {
        if (i > 0) {
            std::ostringstream eq;
            // The "=" sits in the middle of the STACK_GAP gap before the next block.
            eq << "<text x=\"4\" y=\"" << y + STACK_GAP / 2 + 6 << "\" class=\"e\">=</text>";
            body += eq.str();
            y += STACK_GAP;
        }
        SvgBlock b = svg_block(circuits[i], y);
        body += b.body;
        y += b.height;
        width = std::max(width, b.width);
    }
    // An empty list still yields a blank document of 2*LEFT by 2*TOP.
    return svg_document(body, std::max(width, 2 * LEFT), std::max(y, 2 * TOP));
}

}  // namespace dravik
