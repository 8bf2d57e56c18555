// The tile rasteriser's texture shader on 3-node triangles on the fixed
// lattice: every texture kind, filter, weight mode and buffer family against
// the tested octet steps.
#include <gtest/gtest.h>

#include "core/enums.h"
#include "texture_shading_check.h"

namespace pexal::rasterize::texture_shading {
namespace {

TEST(TextureShading, Tri3OptShadesAsTheTestedOctetSteps) {
    checkElementKind<ElementKind::Tri3Opt>(20);
}

}  // namespace
}  // namespace pexal::rasterize::texture_shading
