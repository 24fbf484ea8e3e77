#pragma once
// The tokenizer shared by the OpenQASM 2.0 readers: whitespace and //
// comments, identifiers, integers, parenthesised angles, and errors that name
// the line ("line N: ...", thrown as QasmError).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "identity/qasm.h"

namespace dravik {

class Scanner {
   public:
    explicit Scanner(std::string_view text) : s_(text) {}

    [[noreturn]] void error(const std::string &message) const {
        throw QasmError("line " + std::to_string(line_) + ": " + message);
    }

    // Whitespace and // comments.
    void skip() {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == '\n') {
                ++line_;
                ++pos_;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
                while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
            } else {
                break;
            }
        }
    }

    bool at_end() {
        skip();
        return pos_ == s_.size();
    }

    // What comes next, for messages.
    std::string next_text() {
        skip();
        if (pos_ == s_.size()) return "the end of the text";
        std::size_t n = 1;
        if (is_word(s_[pos_]))
            while (pos_ + n < s_.size() && n < 24 && is_word(s_[pos_ + n])) ++n;
        // A whole UTF-8 character, so that the message stays valid text.
        while (pos_ + n < s_.size() && (uint8_t(s_[pos_ + n]) & 0xC0) == 0x80) ++n;
        std::string text(1, '\'');
        text.append(s_.substr(pos_, n));
        text += '\'';
        return text;
    }

    bool take(char c) {
        skip();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    void expect(char c) {
        if (!take(c)) error(std::string("expected '") + c + "', found " + next_text());
    }

    // An identifier, or empty.
    std::string_view ident() {
        skip();
        std::size_t b = pos_;
        if (pos_ < s_.size() && (std::isalpha(uint8_t(s_[pos_])) || s_[pos_] == '_'))
            while (pos_ < s_.size() && is_word(s_[pos_])) ++pos_;
        return s_.substr(b, pos_ - b);
    }

    std::string_view expect_ident(const char *what) {
        auto id = ident();
        if (id.empty()) error(std::string("expected ") + what + ", found " + next_text());
        return id;
    }

    // A non-negative decimal integer; anything above `max` is refused.
    unsigned integer(unsigned max, const char *what) {
        skip();
        std::size_t b = pos_;
        uint64_t v = 0;
        while (pos_ < s_.size() && std::isdigit(uint8_t(s_[pos_]))) {
            v = std::min<uint64_t>(v * 10 + unsigned(s_[pos_] - '0'), uint64_t(max) + 1);
            ++pos_;
        }
        if (pos_ == b) error(std::string("expected ") + what + ", found " + next_text());
        if (v > max)
            error(std::string(what) + " " + std::string(s_.substr(b, pos_ - b)) + " is above " + std::to_string(max));
        return unsigned(v);
    }

    // The characters up to the next `stop`, not consuming it (version
    // numbers, file names).
    std::string_view until(char stop) {
        skip();
        std::size_t b = pos_;
        while (pos_ < s_.size() && s_[pos_] != stop && s_[pos_] != '\n' && s_[pos_] != ';') ++pos_;
        return s_.substr(b, pos_ - b);
    }

    // After '(': the text up to the matching ')', which is consumed.
    std::string_view parenthesised() {
        std::size_t b = pos_;
        unsigned depth = 1;
        for (; pos_ < s_.size(); ++pos_) {
            char c = s_[pos_];
            if (c == '\n') ++line_;
            if (c == ';') break;
            if (c == '(') ++depth;
            if (c == ')' && --depth == 0) return trim(s_.substr(b, pos_++ - b));
        }
        error("unbalanced parenthesis");
    }

    // The header "OPENQASM 2.0;", from its first word on.
    void header() {
        if (ident() != "OPENQASM") error("expected the header 'OPENQASM 2.0;'");
        auto version = until(';');
        if (version != "2.0" && version != "2")
            error("expected OpenQASM version 2.0, found '" + std::string(version) + "'");
        expect(';');
    }

    // The rest of `include "qelib1.inc";` after the word include.
    void include() {
        expect('"');
        auto file = until('"');
        expect('"');
        if (file != "qelib1.inc") error("only \"qelib1.inc\" can be included, not \"" + std::string(file) + "\"");
        expect(';');
    }

   private:
    static bool is_word(char c) { return std::isalnum(uint8_t(c)) || c == '_'; }
    static std::string_view trim(std::string_view t) {
        auto b = t.find_first_not_of(" \t\r\n");
        if (b == std::string_view::npos) return {};
        return t.substr(b, t.find_last_not_of(" \t\r\n") - b + 1);
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    unsigned line_ = 1;
};

}  // namespace dravik
