// The tile rasteriser's texture shader on 6-node triangles: every texture
// kind, filter, weight mode and buffer family against the tested octet steps.
#include <gtest/gtest.h>

#include "core/enums.h"
#include "texture_shading_check.h"

namespace pexal::rasterize::texture_shading {
namespace {

TEST(TextureShading, Tri6ShadesAsTheTestedOctetSteps) {
    checkElementKind<ElementKind::Tri6>(21);
}

}  // namespace
}  // namespace pexal::rasterize::texture_shading
