// The octet entry of the higher-order filters for 8-bit texels.
#include "texture/filtered_octet.h"

namespace pexal {

PEXAL_TEX_FILTERED_OCTET(std::uint8_t)

}  // namespace pexal
