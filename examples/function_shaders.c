/* function_shaders: draws each of the nine builtin function shaders on a
 * square plate and writes one 8-bit bmp picture per builtin:
 *
 *   OUT/constant.bmp  OUT/linear.bmp  OUT/quadratic.bmp  OUT/sin_cos.bmp
 *   OUT/sin_cos_poly.bmp  OUT/checker.bmp  OUT/dots.bmp  OUT/normal_z.bmp
 *   OUT/cos_grid.bmp
 *
 * Usage: function_shaders [OUT]   (default "."; created when missing)
 *
 * docs/function-shaders.md shows the parts between the bracketed marker
 * comments; a test checks that the page and this file say the same. The
 * parameters are chosen so that every value lies in [0, 1], which the
 * options map onto the samples 0 to 255.
 *
 * Plain C99, only the public header. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "pexal/pexal.h"

#define PI 3.14159265358979323846

enum { kCells = 16, kSide = kCells + 1, kNodes = kSide * kSide };

static double coords[kNodes * 3];
static double uvs[kNodes * 2];
static uint32_t connectivity[kCells * kCells * 4];

/* [plate] */
/* A 0.1 m square in the plane z = 0 as 16 x 16 Quad4 elements, facing +z.
 * Node (i, j) sits at x = 0.1 i / 16, y = 0.1 j / 16 with u = i / 16 and
 * v = j / 16. With `bent` the plate is bent into a cylinder about the y
 * axis: its normal turns from 60 degrees left of +z to 60 degrees right. */
static void build_plate(int bent) {
    const double half = 0.05, radius = half / sin(PI / 3.0);
    for (int j = 0; j < kSide; ++j) {
        for (int i = 0; i < kSide; ++i) {
            const int n = j * kSide + i;
            const double x = 0.1 * i / kCells;
            coords[3 * n + 0] = x;
            coords[3 * n + 1] = 0.1 * j / kCells;
            coords[3 * n + 2] = 0.0;
            if (bent) {
                const double angle = asin((x - half) / radius);
                coords[3 * n + 0] = half + radius * sin(angle);
                coords[3 * n + 2] = radius * cos(angle);
            }
            uvs[2 * n + 0] = (double)i / kCells;
            uvs[2 * n + 1] = (double)j / kCells;
        }
    }
    /* Corners counter-clockwise seen from +z, where the camera is. */
    for (int j = 0; j < kCells; ++j) {
        for (int i = 0; i < kCells; ++i) {
            uint32_t* e = connectivity + 4 * (j * kCells + i);
            e[0] = (uint32_t)(j * kSide + i);
            e[1] = e[0] + 1;
            e[2] = e[1] + kSide;
            e[3] = e[0] + kSide;
        }
    }
}
/* [end plate] */

/* [mesh] */
static MeshDesc plate_mesh(void) {
    MeshDesc mesh;
    memset(&mesh, 0, sizeof mesh);
    mesh.mesh_type = 4; /* Quad4 */
    mesh.coords = (ArrayDesc2D){coords, kNodes, 3};
    mesh.connectivity = (ArrayDesc2D){connectivity, kCells * kCells, 4};
    mesh.shader_tag = 3;      /* one-channel function shader */
    mesh.func_coord_mode = 0; /* the inputs are the nodes' u, v */
    mesh.uvs = (ArrayDesc2D){uvs, kNodes, 2};
    mesh.bit_depth = -1;     /* no bit depth ... */
    mesh.scale_strategy = 0; /* ... and the values as the builtin gives them */
    /* a = u * 1 + 0, b = v * 1 + 0; value = f * 1 + 0. A zeroed header
     * would scale both inputs and the value by 0. */
    mesh.func_header[0] = 1.0; /* scale0 */
    mesh.func_header[1] = 1.0; /* scale1 */
    mesh.func_header[2] = 0.0; /* offset0 */
    mesh.func_header[3] = 0.0; /* offset1 */
    mesh.func_header[4] = 1.0; /* gain */
    mesh.func_header[5] = 0.0; /* bias */
    return mesh;
}
/* [end mesh] */

/* [constant] */
static void constant(MeshDesc* mesh) {
    mesh->func_builtin = 0;
    mesh->func_constant[0] = 0.7; /* the value everywhere */
}
/* [end constant] */

/* [linear] */
static void linear(MeshDesc* mesh) {
    mesh->func_builtin = 1;
    mesh->func_linear[0] = 0.0; /* f = 0 + 0.6 a + 0.4 b */
    mesh->func_linear[1] = 0.6;
    mesh->func_linear[2] = 0.4;
}
/* [end linear] */

/* [quadratic] */
static void quadratic(MeshDesc* mesh) {
    mesh->func_builtin = 2;
    /* a = 2 u - 1 and b = 2 v - 1 run from -1 to 1 across the plate. */
    mesh->func_header[0] = 2.0;
    mesh->func_header[1] = 2.0;
    mesh->func_header[2] = -1.0;
    mesh->func_header[3] = -1.0;
    mesh->func_quadratic[0] = 1.0;  /* f = 1 - 0.5 a^2 - 0.5 b^2 */
    mesh->func_quadratic[3] = -0.5; /* a^2 */
    mesh->func_quadratic[5] = -0.5; /* b^2 */
}
/* [end quadratic] */

/* [sin_cos] */
static void sin_cos(MeshDesc* mesh) {
    mesh->func_builtin = 3;
    /* f = 0.5 + 0.25 sin(6 pi a) + 0.25 cos(4 pi b): three periods along u,
     * two along v. */
    mesh->func_sin_cos[0] = 6.0 * PI; /* angular frequency along a */
    mesh->func_sin_cos[1] = 4.0 * PI; /* angular frequency along b */
    mesh->func_sin_cos[5] = 0.5;      /* offset */
    mesh->func_sin_cos[6] = 0.25;     /* sine amplitude */
    mesh->func_sin_cos[7] = 0.25;     /* cosine amplitude */
}
/* [end sin_cos] */

/* [sin_cos_poly] */
static void sin_cos_poly(MeshDesc* mesh) {
    mesh->func_builtin = 4; /* the formula of builtin 3 */
    /* f = 0.5 + 0.5 sin(10 pi a) + 0 cos(b): five periods along u. */
    mesh->func_sin_cos[0] = 10.0 * PI;
    mesh->func_sin_cos[1] = 0.0;
    mesh->func_sin_cos[5] = 0.5;
    mesh->func_sin_cos[6] = 0.5;
    mesh->func_sin_cos[7] = 0.0;
}
/* [end sin_cos_poly] */

/* [checker] */
static void checker(MeshDesc* mesh) {
    mesh->func_builtin = 5;
    /* Cells of side 1 in a, b: a = 8 u, b = 8 v give 8 x 8 cells. */
    mesh->func_header[0] = 8.0;
    mesh->func_header[1] = 8.0;
    mesh->func_checker[0] = 1.0; /* cells whose floor(a) + floor(b) is even */
    mesh->func_checker[1] = 0.0; /* odd cells */
}
/* [end checker] */

/* [dots] */
static void dots(MeshDesc* mesh) {
    mesh->func_builtin = 6;
    mesh->func_dots[0] = 12.0; /* a dot every 2 / 12 along a and b: six per side */
}
/* [end dots] */

/* [normal_z] */
static void normal_z(MeshDesc* mesh) {
    /* On the bent plate (build_plate(1)). w is the z component of the unit
     * normal in the camera's frame with x and y in pixels and z the depth in
     * metres: about -1 on every surface that faces the camera. 1 + w grows
     * from 0 on the crest to about 1.7e-7 at the edges (tilted 60 degrees);
     * the picture magnifies it. */
    mesh->normal_type = 2; /* smoothed node normals; without normals w = 1 */
    mesh->func_builtin = 7;
    mesh->func_normal_z[0] = 5e6; /* f = 5e6 + 5e6 w */
    mesh->func_normal_z[1] = 5e6;
}
/* [end normal_z] */

/* [cos_grid] */
static void cos_grid(MeshDesc* mesh) {
    mesh->func_builtin = 8;
    /* f = (1 + cos(2 pi a / 0.25)) (1 + cos(2 pi b / 0.2)) 0.5 / 2 + 0.5 - 0.5:
     * from 0 to 1, four periods along u, five along v. */
    mesh->func_cos_grid[0] = 0.5;  /* lead: the middle of the value range */
    mesh->func_cos_grid[1] = 0.5;  /* half range: f runs from lead - 0.5 to lead + 0.5 */
    mesh->func_cos_grid[2] = 0.25; /* period along a */
    mesh->func_cos_grid[3] = 0.2;  /* period along b */
    mesh->func_cos_grid[4] = 0.0;  /* phase along a */
    mesh->func_cos_grid[5] = 0.0;  /* phase along b */
}
/* [end cos_grid] */

struct Builtin {
    const char* name;
    void (*set)(MeshDesc*);
    int bent;
};

static const struct Builtin kBuiltins[] = {
    {"constant", constant, 0},
    {"linear", linear, 0},
    {"quadratic", quadratic, 0},
    {"sin_cos", sin_cos, 0},
    {"sin_cos_poly", sin_cos_poly, 0},
    {"checker", checker, 0},
    {"dots", dots, 0},
    {"normal_z", normal_z, 1},
    {"cos_grid", cos_grid, 0},
};

int main(int argc, char** argv) {
    const char* dir = argc > 1 ? argv[1] : ".";

    /* [camera] */
    /* 320 x 320 pixels, 0.75 m above the plate's centre, looking down -z:
     * world x to the right of the image, world y (and v) up. */
    CameraDesc camera;
    memset(&camera, 0, sizeof camera);
    camera.pixels_x = camera.pixels_y = 320;
    camera.pixel_size_x = camera.pixel_size_y = 5e-6;
    camera.focal_length = 0.01;
    camera.pos_x = camera.pos_y = 0.05;
    camera.pos_z = 0.75;
    camera.roi_cent_x = camera.roi_cent_y = 0.05;
    camera.sub_sample = 2;

    RenderOptionsDesc options;
    memset(&options, 0, sizeof options);
    options.save_strategy = 0;  /* image files */
    options.image_format = 3;   /* bmp */
    options.bit_depth = 8;      /* 8-bit samples ... */
    options.scale_strategy = 2; /* ... mapping 0..1 onto 0..255 */
    options.range_min = 0.0;
    options.range_max = 1.0;
    options.validate_input_mode = 2;
    /* [end camera] */

    for (size_t k = 0; k < sizeof kBuiltins / sizeof kBuiltins[0]; ++k) {
        build_plate(kBuiltins[k].bent);
        MeshDesc mesh = plate_mesh();
        kBuiltins[k].set(&mesh);
        options.output_name_format = kBuiltins[k].name; /* one file: no placeholder needed */
        if (pexalRaster(&mesh, 1, &camera, 1, &options, dir, NULL) != 0) {
            char error[512];
            pexalGetLastError(error, sizeof error);
            fprintf(stderr, "%s: pexalRaster failed: %s\n", kBuiltins[k].name, error);
            return 1;
        }
        printf("wrote %s/%s.bmp\n", dir, kBuiltins[k].name);
    }
    return 0;
}
