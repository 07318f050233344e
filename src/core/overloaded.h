// Overloaded{...}: one visitor from several lambdas, for std::visit.
#pragma once

namespace velmo {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace velmo
