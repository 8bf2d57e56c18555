/* A C host compiles against the public header. */
#include "pexal/pexal.h"

/* Filling the records by field name and calling pexalRaster and pexalGetLastError makes a C
   compiler check the declarations, and a failed render returns the result of the error query. */
int pexal_header_c_check(void);
int pexal_header_c_check(void) {
    MeshDesc mesh = {0};
    CameraDesc camera = {0};
    RenderOptionsDesc options = {0};
    OutputArrayDesc output = {0};
    OutputDims dims = {0};
    char text[64];
    mesh.mesh_type = 0;
    camera.pixels_x = 64;
    options.validate_input_mode = 2;
    (void)output;
    (void)dims;
    if (pexalRaster(&mesh, 1, &camera, 1, &options, 0, 0) != 0) {
        return (int)pexalGetLastError(text, (uint32_t)sizeof text);
    }
    return 0;
}
