#pragma once
// Internal errors: a failed consistency check inside the library. They reach
// Python as `dravik.InternalError`, which derives from BaseException so that
// `except Exception` does not swallow a broken invariant.
#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>

namespace dravik {

class InternalError : public std::exception {
   public:
    explicit InternalError(std::string message) : message_(std::move(message)) {}
    const char *what() const noexcept override { return message_.c_str(); }
    const std::string &message() const noexcept { return message_; }

   private:
    std::string message_;
};

// A request beyond a documented limit (an input too long to serve). It
// reaches Python as ValueError.
class LimitError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
};

// A failure that ordinary input can reach (a wrong argument, a malformed
// file). It reaches Python as an exception that is both
// `dravik.InternalError`, as such failures always were, and the ordinary
// class of its kind, so that `except ValueError` and `except Exception` catch
// it too. Failed invariants stay plain InternalError.
class UserError : public InternalError {
   public:
    enum class Kind { Value, Index, Type };
    UserError(Kind kind, std::string message) : InternalError(std::move(message)), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

   private:
    Kind kind_;
};

// Bad input from the caller that is not a broken invariant (a symbolic gate
// where a matrix is needed, classes that mix kinds, ...): a user ValueError.
class InvalidInput : public UserError {
   public:
    explicit InvalidInput(std::string message) : UserError(Kind::Value, std::move(message)) {}
};

// Every internal check funnels through here so messages are exactly the texts
// callers see.
[[noreturn]] void fail(std::string message);
[[noreturn]] void fail_index(std::size_t index, std::size_t len);
// User errors of each kind.
[[noreturn]] void fail_value(std::string message);
[[noreturn]] void fail_index_error(std::string message);
[[noreturn]] void fail_type(std::string message);
// fail_index's message, as a user IndexError.
[[noreturn]] void fail_user_index(std::size_t index, std::size_t len);

// Runs `fn`; an InternalError it raises (one that is not already a user
// error) is raised again as a user error of `kind` with the same message.
// For calls whose every failure comes from the caller's input.
template <typename F>
decltype(auto) as_user_error(UserError::Kind kind, F &&fn) {
    try {
        return fn();
    } catch (const UserError &) {
        throw;
    } catch (const InternalError &e) {
        throw UserError(kind, e.message());
    }
}

inline void check(bool condition, const char *message) {
    if (!condition) fail(message);
}

inline void check_index(std::size_t index, std::size_t len) {
    if (index >= len) fail_index(index, len);
}

}  // namespace dravik

// "assertion failed: <expr>" with the expression text as written.
#define DRAVIK_ASSERT(expr)                                       \
    do {                                                          \
        if (!(expr)) ::dravik::fail("assertion failed: " #expr);  \
    } while (0)
