/*
 * Raises the program's error types: fail throws InternalError, and the fail_* helpers throw
 * UserError of a given kind.
 */
#include "utils/error.h"

namespace dravik {

void fail(std::string message) { throw InternalError(std::move(message)); }

namespace {
std::string index_message(std::size_t index, std::size_t len) {
    return "index out of bounds: the len is " + std::to_string(len) + " but the index is " + std::to_string(index);
}
}  // namespace

void fail_value(std::string message) { throw UserError(UserError::Kind::Value, std::move(message)); }
void fail_index_error(std::string message) { throw UserError(UserError::Kind::Index, std::move(message)); }
void fail_type(std::string message) { throw UserError(UserError::Kind::Type, std::move(message)); }
// Same message as fail_index, but thrown as a UserError of kind Index rather than an
// InternalError.
void fail_user_index(std::size_t index, std::size_t len) { fail_index_error(index_message(index, len)); }

void fail_index(std::size_t index, std::size_t len) {
    fail(index_message(index, len));
}

}  // namespace dravik
