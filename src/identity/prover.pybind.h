#pragma once
// Shared by the Python methods of IdentityProver (and its proof export).
#include "binding.pybind.h"
#include "identity/prover.h"

namespace dravik::bind {

// Shared or exclusive use of one prover object for the length of a call.
// Calls let Python code run while they poll for Ctrl-C (signal handlers),
// and such code could call into the same object: a clash raises
// RuntimeError "Already borrowed" (exclusive use wanted) or "Already
// mutably borrowed" (the object is being changed).
class ProverBorrow {
   public:
    ProverBorrow(const IdentityProver &prover, bool exclusive);
    ~ProverBorrow();
    ProverBorrow(const ProverBorrow &) = delete;
    ProverBorrow &operator=(const ProverBorrow &) = delete;

   private:
    const IdentityProver *prover_;
};

// The (identity, additional_size, count_limit) arguments of the search
// methods, converted in order with their parameter names.
struct ProverArgs {
    IdentityCirc identity;
    std::size_t additional_size;
    std::size_t count_limit;
};
ProverArgs prover_args(py::handle identity, py::handle additional_size, py::handle count_limit);

}  // namespace dravik::bind
