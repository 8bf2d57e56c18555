// The tile rasteriser's texture shader on 8-node quadrilaterals: every
// texture kind, filter, weight mode and buffer family against the tested
// octet steps.
#include <gtest/gtest.h>

#include "core/enums.h"
#include "texture_shading_check.h"

namespace pexal::rasterize::texture_shading {
namespace {

TEST(TextureShading, Quad8ShadesAsTheTestedOctetSteps) {
    checkElementKind<ElementKind::Quad8>(23);
}

}  // namespace
}  // namespace pexal::rasterize::texture_shading
