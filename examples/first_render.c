/* A first program against the installed library: a 0.1 m square plate of two
 * triangles whose nodes carry a value from 0 to 1, seen straight on by one
 * camera 0.5 m above it, rendered into memory and written as an 8-bit tiff
 * file into the directory given as the first argument (default "."). */
#include <stdio.h>
#include <stdlib.h>

#include <pexal/pexal.h>

static int fail(const char* what) {
    char name[512];
    pexalGetLastError(name, sizeof name);
    fprintf(stderr, "%s failed: %s\n", what, name);
    return 1;
}

int main(int argc, char** argv) {
    const char* dir = argc > 1 ? argv[1] : ".";
    /* Nodes counter-clockwise as the camera sees them: clockwise elements
     * face away and are not drawn. */
    static const double coords[4 * 3] = {0, 0, 0, 0.1, 0, 0, 0.1, 0.1, 0, 0, 0.1, 0};
    static const uint32_t connectivity[2 * 3] = {0, 1, 2, 0, 2, 3};
    static const double value[4] = {0.0, 0.5, 1.0, 0.5}; /* 1 frame x 4 nodes x 1 component */

    MeshDesc mesh = {0};
    mesh.mesh_type = 0; /* 3-node triangles */
    mesh.coords = (ArrayDesc2D){coords, 4, 3};
    mesh.connectivity = (ArrayDesc2D){connectivity, 2, 3};
    mesh.shader_tag = 2; /* nodal field */
    mesh.nodal_field = (ArrayDesc3D){value, 1, 4, 1};
    mesh.bit_depth = -1; /* values as they are: 0 to 1 */

    CameraDesc camera = {0};
    camera.pixels_x = 640;
    camera.pixels_y = 480;
    camera.pixel_size_x = camera.pixel_size_y = 5e-6; /* metres */
    camera.focal_length = 0.01;
    /* Above the plate's centre; all angles 0: looking along -z. */
    camera.pos_x = camera.pos_y = 0.05;
    camera.pos_z = 0.5;
    camera.roi_cent_x = camera.roi_cent_y = 0.05;
    camera.sub_sample = 2;

    RenderOptionsDesc options = {0}; /* zero selects every default */
    options.save_strategy = 2;       /* image files and memory */
    options.image_format = 4;        /* tiff */
    options.bit_depth = 8;           /* 8-bit samples ... */
    options.scale_strategy = 2;      /* ... mapping the given bounds 0..1 to 0..255 */
    options.range_min = 0.0;
    options.range_max = 1.0;
    options.validate_input_mode = 2; /* every check */
    options.output_name_format = "first_cam{camera}_frame{frame}";

    OutputDims dims;
    if (pexalCalcOutputDimsScene(&mesh, 1, &camera, 1, &options, &dims) != 0)
        return fail("pexalCalcOutputDimsScene");
    const size_t count =
        (size_t)dims.cameras * dims.frames * dims.planes * dims.height * dims.width;
    double* image = malloc(count * sizeof *image);
    if (image == NULL) return 1;
    OutputArrayDesc output = {image,       dims.cameras, dims.frames,
                              dims.planes, dims.height,  dims.width};

    if (pexalRaster(&mesh, 1, &camera, 1, &options, dir, &output) != 0) {
        free(image);
        return fail("pexalRaster");
    }
    /* Pixel (x, y) of camera 0, frame 0, plane 0 is image[y * width + x]. */
    const size_t centre = (size_t)(dims.height / 2) * dims.width + dims.width / 2;
    printf("rendered %u x %u pixels; the centre pixel holds %.3f, the corner %.3f\n", dims.width,
           dims.height, image[centre], image[0]);
    printf("wrote %s/first_cam0_frame0.tiff\n", dir);
    free(image);
    return 0;
}
