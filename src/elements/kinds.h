// Every element kind's shape header, and the check that the kind list of
// core/enums.h and the headers agree: one ElementShape per kind, with the
// list's node count.
#pragma once

#include "elements/quad4.h"
#include "elements/quad8.h"
#include "elements/quad9.h"
#include "elements/shape.h"
#include "elements/tri3.h"
#include "elements/tri6.h"

namespace pexal {

namespace shape_detail {
template <ElementKind... K>
constexpr bool shapesMatchList(ElementKindList<K...>) noexcept {
    return ((ElementShape<K>::kNodes == static_cast<int>(nodesPerElement(K))) && ...);
}
}  // namespace shape_detail
static_assert(shape_detail::shapesMatchList(AllElementKinds{}),
              "every kind of the list has a shape header with its node count");

// The parametric domain of a kind named at run time (the square for a value
// that is not a kind).
constexpr ParamDomain paramDomainOf(ElementKind k) noexcept {
    return visitElementKind(
        k, [](auto kind) { return ElementShape<decltype(kind)::value>::kDomain; },
        ParamDomain::Square);
}

}  // namespace pexal
