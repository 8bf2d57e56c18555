// The tile rasteriser's texture shader on 9-node quadrilaterals: every
// texture kind, filter, weight mode and buffer family against the tested
// octet steps.
#include <gtest/gtest.h>

#include "core/enums.h"
#include "texture_shading_check.h"

namespace pexal::rasterize::texture_shading {
namespace {

TEST(TextureShading, Quad9ShadesAsTheTestedOctetSteps) {
    checkElementKind<ElementKind::Quad9>(24);
}

}  // namespace
}  // namespace pexal::rasterize::texture_shading
