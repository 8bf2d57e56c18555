// The octet entry of the higher-order filters for 16-bit texels.
#include "texture/filtered_octet.h"

namespace pexal {

PEXAL_TEX_FILTERED_OCTET(std::uint16_t)

}  // namespace pexal
