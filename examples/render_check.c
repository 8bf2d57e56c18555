/* render_check: a C host of libpexal whose output is compared byte for byte
 * between systems (Linux x86-64, Linux i686, Windows i686).
 *
 * It renders a small textured plate, bent over three frames, as each of the
 * six element kinds, seen by a stereo pair: camera 0 behind a distorting lens
 * (not for the optimised 3-node triangles, which take none) with an
 * anisotropic Gaussian point-spread function, camera 1 with a separable
 * Gaussian one. For each kind it writes
 *
 *   OUT/<kind>.f64          the memory output, doubles as the host holds them
 *   OUT/<kind>/cam<c>_frame<f>.fimg and .tiff   the files the library saves
 *
 * Usage: render_check OUT   (OUT must exist)
 *
 * Plain C99, only the public header. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pexal/pexal.h"

/* Grid nodes per side are order * kCells + 1, so linear kinds use a 5 x 5 grid and quadratic ones
   9 x 9. */
enum { kCells = 4, kFrames = 3, kWidth = 96, kHeight = 72, kTexSide = 128 };

struct Kind {
    const char* name;
    uint32_t type;    /* mesh_type */
    uint32_t order;   /* 1 linear, 2 quadratic */
    uint32_t nodes;   /* per element */
    uint32_t perCell; /* elements per grid cell */
};

/* The loop in main takes one pass per row. Type 5 also makes makePlate leave out cell centres, and
   type 1 keeps main from setting lens distortion, so those two numbers are tested in code as well
   as handed to the library. */
static const struct Kind kKinds[] = {
    {"tri3", 0, 1, 3, 2},  {"tri3opt", 1, 1, 3, 2}, {"tri6", 2, 2, 6, 2},
    {"quad4", 4, 1, 4, 1}, {"quad8", 5, 2, 8, 1},   {"quad9", 6, 2, 9, 1},
};

/* The plate: side 0.1 m in the plane x = 0, facing +x. */
struct Plate {
    uint32_t nodeCount, elementCount;
    double* coords;       /* nodes x 3 */
    double* uvs;          /* nodes x 2 */
    double* displacement; /* frames x nodes x 3 */
    /* elementCount rows of Kind.nodes indices, packed without gaps. The allocation is larger than
       any kind fills. */
    uint32_t* connectivity;
};

/* Exits the program on failure, so callers use the result unchecked. The memory comes back zeroed. */
static void* mustAlloc(size_t bytes) {
    void* p = calloc(1, bytes);
    if (p == NULL) {
        fprintf(stderr, "render_check: out of memory\n");
        exit(1);
    }
    return p;
}

/* Numbers the grid points first, then derives displacements from the finished coordinates, then
   builds the elements through the index table. The caller owns the four arrays of the result and
   releases them with freePlate. */
static struct Plate makePlate(const struct Kind* k) {
    const uint32_t grid = k->order * kCells + 1;
    const double side = 0.1;
    uint32_t* index = (uint32_t*)mustAlloc(sizeof(uint32_t) * grid * grid);
    struct Plate p;
    uint32_t i, j, f, n = 0, e = 0;
    p.coords = (double*)mustAlloc(sizeof(double) * 3 * grid * grid);
    p.uvs = (double*)mustAlloc(sizeof(double) * 2 * grid * grid);
    p.displacement = (double*)mustAlloc(sizeof(double) * 3 * grid * grid * kFrames);
    /* Room for two elements of nine nodes per cell, 288 entries. The largest real need is tri6
       with 32 elements of 6 nodes, 192 entries. */
    p.connectivity = (uint32_t*)mustAlloc(sizeof(uint32_t) * kCells * kCells * 2 * 9);
    for (j = 0; j < grid; ++j) {
        for (i = 0; i < grid; ++i) {
            /* i runs along a, which points towards -z, and j along b, which points towards +y. For
               i = 0, j = 0 the node lies at y = -0.05, z = 0.05 with uv (0, 1). */
            const double a = side * i / (grid - 1), b = side * j / (grid - 1);
            /* Marks a grid point without a node until one is assigned. */
            index[j * grid + i] = 0xffffffffu;
            /* With order 2, odd i and odd j meet only at cell centres. Skipping before n advances
               keeps node numbers dense: quad8 gets 81 - 16 = 65 nodes. */
            if (k->type == 5 && i % 2 == 1 && j % 2 == 1) continue; /* quad8: no centre */
            index[j * grid + i] = n;
            p.coords[3 * n + 0] = 0.0;
            p.coords[3 * n + 1] = b - 0.5 * side;
            p.coords[3 * n + 2] = 0.5 * side - a;
            p.uvs[2 * n + 0] = a / side;
            p.uvs[2 * n + 1] = 1.0 - b / side;
            ++n;
        }
    }
    p.nodeCount = n;
    /* Frame f: stretched along a and bowed out of the plane towards +x. */
    for (f = 0; f < kFrames; ++f) {
        /* t is 0, 0.5 and 1 for the three frames, so frame 0 is the undeformed plate. */
        const double t = (double)f / (kFrames - 1);
        for (i = 0; i < n; ++i) {
            const double a = 0.5 * side - p.coords[3 * i + 2];
            /* s runs from -1 to 1 across the plate, so the bow is zero at both edges and 6 mm in
               the middle of the last frame. */
            const double s = (a - 0.5 * side) / (0.5 * side);
            /* The stride is the real node count n, not grid * grid, to agree with dim1 of the
               displacement array in main. For quad8 the end of the allocation stays unused. */
            double* d = p.displacement + 3 * ((size_t)f * n + i);
            d[0] = t * 0.006 * (1.0 - s * s);
            d[1] = 0.0;
            /* Proportional to the distance from the middle: in the last frame the edge at z = 0.05
               moves by 0.0015, a stretch of 3 %. */
            d[2] = -t * 0.03 * (a - 0.5 * side);
        }
    }
#define AT(ii, jj) index[(jj)*grid + (ii)]
    for (j = 0; j < kCells; ++j) {
        for (i = 0; i < kCells; ++i) {
            const uint32_t x = i * k->order, y = j * k->order;
            /* e counts elements, not cells, so the second tri6 cell starts at e = 2, entry 12. */
            uint32_t* c = p.connectivity + (size_t)e * k->nodes;
            if (k->order == 1 && k->perCell == 2) {
                /* Both triangles share the diagonal from (x, y) to (x + 1, y + 1). Their node
                   order gives a normal towards +x; reversing it would turn the plate's front away. */
                const uint32_t t[6] = {AT(x, y), AT(x + 1, y),     AT(x + 1, y + 1),
                                       AT(x, y), AT(x + 1, y + 1), AT(x, y + 1)};
                memcpy(c, t, sizeof t);
            } else if (k->order == 2 && k->perCell == 2) {
                /* Three corners, then the midside nodes of edges 0-1, 1-2 and 2-0. The diagonal's
                   midpoint (x + 1, y + 1) belongs to both triangles. */
                const uint32_t t[12] = {AT(x, y),         AT(x + 2, y),     AT(x + 2, y + 2),
                                        AT(x + 1, y),     AT(x + 2, y + 1), AT(x + 1, y + 1),
                                        AT(x, y),         AT(x + 2, y + 2), AT(x, y + 2),
                                        AT(x + 1, y + 1), AT(x + 1, y + 2), AT(x, y + 1)};
                memcpy(c, t, sizeof t);
            } else if (k->order == 1) {
                const uint32_t q[4] = {AT(x, y), AT(x + 1, y), AT(x + 1, y + 1), AT(x, y + 1)};
                memcpy(c, q, sizeof q);
            } else {
                /* Corners, then midsides, then the centre. The centre must stay last: quad8 copies
                   only the first eight entries, which leaves out the 0xffffffff marker found
                   there. */
                const uint32_t q[9] = {AT(x, y),         AT(x + 2, y), AT(x + 2, y + 2),
                                       AT(x, y + 2),     AT(x + 1, y), AT(x + 2, y + 1),
                                       AT(x + 1, y + 2), AT(x, y + 1), AT(x + 1, y + 1)};
                memcpy(c, q, sizeof(uint32_t) * k->nodes);
            }
            e += k->perCell;
        }
    }
#undef AT
    p.elementCount = e;
    free(index);
    return p;
}

static void freePlate(struct Plate* p) {
    free(p->coords);
    free(p->uvs);
    free(p->displacement);
    free(p->connectivity);
}

/* Returns 1 on failure after printing the library's message, so a caller can test the call and
   leave in one statement. */
static int failed(int32_t rc, const char* what) {
    char text[256];
    if (rc == 0) return 0;
    pexalGetLastError(text, sizeof text);
    fprintf(stderr, "render_check: %s failed: %s\n", what, text);
    return 1;
}

int main(int argc, char** argv) {
    static uint8_t texels[kTexSide * kTexSide];
    uint64_t state = 2024;
    size_t t;
    unsigned kind;
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
        return 2;
    }
    /* A deterministic speckle-like texture (splitmix64). */
    for (t = 0; t < sizeof texels; ++t) {
        /* Unsigned 64-bit arithmetic wraps the same way on 32-bit and 64-bit hosts, and the fixed
           seed makes the texels repeatable. */
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        texels[t] = (uint8_t)((z ^ (z >> 31)) >> 56);
    }
    for (kind = 0; kind < sizeof kKinds / sizeof kKinds[0]; ++kind) {
        const struct Kind* k = &kKinds[kind];
        struct Plate p = makePlate(k);
        MeshDesc mesh;
        CameraDesc cams[2];
        RenderOptionsDesc o;
        OutputArrayDesc out;
        double target[3], p0[3], a0[3], p1[3], a1[3], framed[3], d;
        char path[1024];
        size_t samples;
        FILE* file;
        int c;

        memset(&mesh, 0, sizeof mesh);
        mesh.mesh_type = k->type;
        /* The descriptor holds plain pointers into p, so the plate is freed only after the last
           render of this kind. */
        mesh.coords.data = p.coords;
        mesh.coords.rows = p.nodeCount;
        mesh.coords.cols = 3;
        mesh.connectivity.data = p.connectivity;
        mesh.connectivity.rows = p.elementCount;
        mesh.connectivity.cols = k->nodes;
        mesh.displacements.data = p.displacement;
        mesh.displacements.dim0 = kFrames;
        mesh.displacements.dim1 = p.nodeCount;
        mesh.displacements.dim2 = 3;
        mesh.shader_tag = 0;
        mesh.texture_storage = 0;
        mesh.texture_u8.data = texels;
        mesh.texture_u8.dim0 = 1;
        mesh.texture_u8.dim1 = kTexSide;
        mesh.texture_u8.dim2 = kTexSide;
        mesh.uvs.data = p.uvs;
        mesh.uvs.rows = p.nodeCount;
        mesh.uvs.cols = 2;
        mesh.tex_sample = 1;
        mesh.bit_depth = -1;

        if (failed(pexalRoiCentOverMeshes(&mesh, 1, target), "pexalRoiCentOverMeshes")) return 1;
        /* This first pair, at a provisional distance of 1, only supplies camera 0's angles for the
           framing call. The second call below overwrites all four arrays. */
        pexalPosStereoPair(target[0], target[1], target[2], 1.0, 0.35, 0.0, p0, a0, p1, a1);
        if (failed(
                pexalPosFrameMeshesTarg(&mesh, 1, target[0], target[1], target[2], kWidth, kHeight,
                                        1.3e-4, 1.3e-4, 0.025, a0[0], a0[1], a0[2], 1.2, 0, framed),
                "pexalPosFrameMeshesTarg"))
            return 1;
        /* Holds the squared distance from target to framed position until the Newton loop replaces
           it with the root. */
        d = 0.0;
        for (c = 0; c < 3; ++c) d += (framed[c] - target[c]) * (framed[c] - target[c]);
        /* The distance by Newton steps from 1: the same bits on every system. */
        {
            double r = 1.0;
            int it;
            /* For d = 0.25 the steps give 0.625, 0.5125, 0.50015 and so on. The step count is
               fixed, so no convergence test is involved. */
            for (it = 0; it < 60; ++it) r = 0.5 * (r + d / r);
            d = r;
        }
        pexalPosStereoPair(target[0], target[1], target[2], d, 0.35, 0.0, p0, a0, p1, a1);
        memset(cams, 0, sizeof cams);
        for (c = 0; c < 2; ++c) {
            const double* pos = c == 0 ? p0 : p1;
            const double* ang = c == 0 ? a0 : a1;
            /* Pixel counts, pixel sizes and focal length must match those given to
               pexalPosFrameMeshesTarg, or the distance found there no longer fits the plate to the
               image. */
            cams[c].pixels_x = kWidth;
            cams[c].pixels_y = kHeight;
            cams[c].pixel_size_x = 1.3e-4;
            cams[c].pixel_size_y = 1.3e-4;
            cams[c].pos_x = pos[0];
            cams[c].pos_y = pos[1];
            cams[c].pos_z = pos[2];
            cams[c].rot_alpha_z = ang[0];
            cams[c].rot_beta_y = ang[1];
            cams[c].rot_gamma_x = ang[2];
            cams[c].roi_cent_x = target[0];
            cams[c].roi_cent_y = target[1];
            cams[c].roi_cent_z = target[2];
            cams[c].focal_length = 0.025;
            cams[c].sub_sample = 2;
        }
        if (k->type != 1) {               /* the optimised triangles take no lens distortion */
            cams[0].distortion_model = 2; /* Brown-Conrady, extended */
            cams[0].k1 = -0.08;
            cams[0].k2 = 0.02;
            cams[0].p1 = 0.001;
        }
        cams[0].psf_type = 2; /* anisotropic Gaussian */
        cams[0].psf_sigma_x = 0.9;
        cams[0].psf_sigma_y = 0.5;
        cams[0].psf_angle = 0.4;
        cams[1].psf_type = 1; /* Gaussian, separable */
        cams[1].psf_sigma_x = 0.7;
        cams[1].psf_separable = 1;

        memset(&o, 0, sizeof o);
        o.validate_input_mode = 2;
        o.background_value = 3.0;
        o.save_strategy = 2; /* memory and files */
        o.bit_depth = 8;
        o.total_threads = 4;
        o.geom_workers_per_job = 2;
        o.raster_workers_per_job = 2;
        o.output_name_format = "cam{camera}_frame{frame}";

        /* Must equal cameras * frames * planes * height * width as set in out: 2 * 3 * 1 * 72 * 96
           = 41472 doubles. */
        samples = (size_t)2 * kFrames * kHeight * kWidth;
        memset(&out, 0, sizeof out);
        out.data = (double*)mustAlloc(samples * sizeof(double));
        out.cameras = 2;
        out.frames = kFrames;
        out.planes = 1;
        out.height = kHeight;
        out.width = kWidth;
        /* Both passes render the same scene into the same out.data; only the file format changes.
           The .f64 file therefore holds the array as the tiff pass leaves it. */
        for (c = 0; c < 2; ++c) {
            o.image_format = c == 0 ? 1u : 4u; /* fimg, then tiff */
            snprintf(path, sizeof path, "%s/%s", argv[1], k->name);
            if (failed(pexalRaster(&mesh, 1, cams, 2, &o, path, &out), "pexalRaster")) return 1;
        }
        snprintf(path, sizeof path, "%s/%s.f64", argv[1], k->name);
        /* Binary mode matters on Windows, where text mode would expand each 0x0A byte and spoil
           the comparison. */
        file = fopen(path, "wb");
        /* The order matters: a null file never reaches fwrite, and fclose is checked because
           buffered data may fail only when flushed. */
        if (file == NULL || fwrite(out.data, sizeof(double), samples, file) != samples ||
            fclose(file) != 0) {
            fprintf(stderr, "render_check: cannot write %s\n", path);
            return 1;
        }
        printf("%s: %u elements, %u nodes\n", k->name, p.elementCount, p.nodeCount);
        free(out.data);
        freePlate(&p);
    }
    return 0;
}
