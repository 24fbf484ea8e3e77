#pragma once
// Pickling of circuit values through their portable encodings: the state is
// (gates, bytes). The gates pickle themselves (a user-defined one by name,
// parameters and matrix), so they are defined again before the bytes that
// refer to them are decoded.
#include <span>
#include <string>

#include "binding.pybind.h"
#include "codec/codec.h"
#include "codec/portable.h"

namespace dravik::bind {

inline constexpr const char *PORTABLE_STATE = "builtins.tuple[builtins.tuple[Gate, ...], builtins.bytes]";

inline py::tuple portable_state(const codec::Portable &p) {
    py::tuple gates(p.gates.size());
    for (std::size_t i = 0; i < p.gates.size(); ++i) gates[i] = py::cast(p.gates[i]);
    return py::make_tuple(gates, py::bytes(reinterpret_cast<const char *>(p.bytes.data()), p.bytes.size()));
}

// `decode(gates, bytes)`; a malformed state raises TypeError (wrong types)
// or ValueError "invalid <cls> state: <reason>".
template <typename F>
auto from_portable_state(py::handle state, const char *cls, F &&decode) {
    auto items = state_items(state, 2, cls);
    auto gates = to_vec<Gate16>(items[0], "state", [](py::handle h) { return to_cls<Gate16>(h, "state", "Gate"); });
    if (!PyBytes_Check(items[1].ptr())) type_error("state", "expected bytes, got '" + type_name(items[1]) + "'");
    char *data = nullptr;
    Py_ssize_t n = 0;
    if (PyBytes_AsStringAndSize(items[1].ptr(), &data, &n) < 0) throw py::error_already_set();
    try {
        auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(data), std::size_t(n));
        return decode(std::span<const Gate16>(gates), bytes);
    } catch (const codec::FormatError &e) {
        throw py::value_error("invalid " + std::string(cls) + " state: " + e.what());
    }
}

template <typename T, typename Enc, typename Dec>
void portable_pickle(Class<T> &c, const char *cls, Enc encode, Dec decode) {
    c.pickle(
        PORTABLE_STATE, [encode](const T &v) { return portable_state(encode(v)); },
        [cls, decode](py::object state) { return from_portable_state(state, cls, decode); });
}

}  // namespace dravik::bind
