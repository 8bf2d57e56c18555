// The octet entry of the higher-order filters for double texels.
#include "texture/filtered_octet.h"

namespace pexal {

PEXAL_TEX_FILTERED_OCTET(double)

}  // namespace pexal
