/* A host program for the CPU check, run under an emulated CPU
 * (tests/api/cpu_gate_check.cmake). It is built for the baseline x86-64 and
 * linked with the library, so the library loads before main.
 *
 *   cpu_gate unsupported DIR   every export that returns a status answers 1
 *                              with "Unsupported", the 1/x pair computes, and
 *                              nothing is written into DIR;
 *   cpu_gate supported DIR     the same calls succeed: a small plate renders
 *                              with its known pixel values, and the camera
 *                              and stereo files written into DIR load again.
 *
 * Prints every departure and exits with 1 when there was one. */
#include <dirent.h>
#include <stdio.h>
#include <string.h>

#include <pexal/pexal.h>

static int failures = 0;

static void lastError(char* name, size_t size) {
    name[0] = '\0';
    pexalGetLastError(name, (uint32_t)size);
}

/* A call's result against the mode: 0 when supported, 1 and "Unsupported"
 * otherwise. */
static void expect(int supported, const char* what, int32_t rc) {
    char name[512];
    lastError(name, sizeof name);
    if (supported) {
        if (rc != 0) {
            printf("%s: returned %d (%s), expected success\n", what, (int)rc, name);
            ++failures;
        }
    } else if (rc != 1 || strcmp(name, "Unsupported") != 0) {
        printf("%s: returned %d (\"%s\"), expected 1 with \"Unsupported\"\n", what, (int)rc, name);
        ++failures;
    }
}

static void check(int ok, const char* what) {
    if (!ok) {
        printf("%s\n", what);
        ++failures;
    }
}

static int entriesIn(const char* dir) {
    DIR* d = opendir(dir);
    if (d == NULL) return -1;
    int n = 0;
    const struct dirent* e;
    while ((e = readdir(d)) != NULL) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ++n;
    }
    closedir(d);
    return n;
}

int main(int argc, char** argv) {
    if (argc != 3 || (strcmp(argv[1], "supported") != 0 && strcmp(argv[1], "unsupported") != 0)) {
        fprintf(stderr, "usage: %s supported|unsupported DIR\n", argv[0]);
        return 2;
    }
    const int supported = strcmp(argv[1], "supported") == 0;
    const char* dir = argv[2];
    char name[512];

    /* A 2 mm square of two triangles with the value 0.75 at every node, seen
     * straight on from 0.5 m: 8 x 8 of the camera's 16 x 12 pixels. */
    static const double coords[4 * 3] = {-0.001, -0.001, 0, 0.001,  -0.001, 0,
                                         0.001,  0.001,  0, -0.001, 0.001,  0};
    static const uint32_t connectivity[2 * 3] = {0, 1, 2, 0, 2, 3};
    static const double value[4] = {0.75, 0.75, 0.75, 0.75};
    MeshDesc mesh;
    memset(&mesh, 0, sizeof mesh);
    mesh.mesh_type = 0;
    mesh.coords.data = coords;
    mesh.coords.rows = 4;
    mesh.coords.cols = 3;
    mesh.connectivity.data = connectivity;
    mesh.connectivity.rows = 2;
    mesh.connectivity.cols = 3;
    mesh.shader_tag = 2;
    mesh.nodal_field.data = value;
    mesh.nodal_field.dim0 = 1;
    mesh.nodal_field.dim1 = 4;
    mesh.nodal_field.dim2 = 1;
    mesh.bit_depth = -1;

    CameraDesc camera;
    memset(&camera, 0, sizeof camera);
    camera.pixels_x = 16;
    camera.pixels_y = 12;
    camera.pixel_size_x = camera.pixel_size_y = 5e-6;
    camera.focal_length = 0.01;
    camera.pos_z = 0.5;
    camera.sub_sample = 2;

    RenderOptionsDesc options;
    memset(&options, 0, sizeof options);
    options.total_threads = 2;
    options.save_strategy = 1;
    options.validate_input_mode = 2;
    options.background_value = -1.0;

    /* The record exports first: under an unsupported CPU each of them would
     * otherwise run code the CPU cannot execute. */
    lastError(name, sizeof name);
    check(name[0] == '\0', "the last-error text is not empty before the first call");

    OutputDims dims;
    memset(&dims, 0, sizeof dims);
    expect(supported, "pexalCalcOutputDimsScene",
           pexalCalcOutputDimsScene(&mesh, 1, &camera, 1, &options, &dims));
    double image[12 * 16];
    OutputArrayDesc output = {image, 1, 1, 1, 12, 16};
    for (int i = 0; i < 12 * 16; ++i) image[i] = 99.0;
    expect(supported, "pexalRaster", pexalRaster(&mesh, 1, &camera, 1, &options, NULL, &output));
    if (supported) {
        check(dims.cameras == 1 && dims.frames == 1 && dims.planes == 1 && dims.height == 12 &&
                  dims.width == 16,
              "pexalCalcOutputDimsScene: wrong shape");
        int plate = 0, background = 0;
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < 16; ++x) {
                const double v = image[y * 16 + x];
                const int inside = x >= 4 && x < 12 && y >= 2 && y < 10;
                if (inside && v > 0.75 - 1e-12 && v < 0.75 + 1e-12) ++plate;
                if (!inside && v == -1.0) ++background;
            }
        }
        check(plate == 64, "pexalRaster: the plate's 8 x 8 pixels do not hold 0.75");
        check(background == 128, "pexalRaster: the pixels around the plate are not background");
    } else {
        check(image[6 * 16 + 8] == 99.0, "pexalRaster wrote the output array");
    }

    expect(supported, "pexalSaveCamera", pexalSaveCamera(dir, "cam.csv", 7, &camera));
    CameraDesc loaded;
    memset(&loaded, 0, sizeof loaded);
    expect(supported, "pexalLoadCamera", pexalLoadCamera(dir, "cam.csv", &loaded));
    CameraDesc cam0, cam1;
    expect(supported, "pexalSaveStereoPair",
           pexalSaveStereoPair(dir, "stereo_data_g.csv", &camera, &camera));
    expect(supported, "pexalLoadStereoPair",
           pexalLoadStereoPair(dir, "stereo_data_g.csv", &cam0, &cam1));
    if (supported) {
        check(loaded.pixels_x == 16 && loaded.pixels_y == 12 && loaded.sub_sample == 2,
              "pexalLoadCamera: not the saved camera");
        check(cam1.pixels_x == 16 && cam1.focal_length == 0.01,
              "pexalLoadStereoPair: not the saved camera");
    } else {
        check(entriesIn(dir) == 0, "a file was written on an unsupported CPU");
    }

    double p0[3], a0[3], p1[3], a1[3], r = 0.0;
    expect(supported, "pexalPosOrbitCam", pexalPosOrbitCam(0, 0, 0, 0.5, 0.2, 1.0, p0, a0));
    expect(supported, "pexalPosStereoPair",
           pexalPosStereoPair(0, 0, 0, 1.0, 0.1, 0.0, p0, a0, p1, a1));
    expect(supported, "pexalCalcPixelResolution", pexalCalcPixelResolution(&camera, 0, 0, 0, &r));
    if (supported) check(r > 2.4e-4 && r < 2.6e-4, "pexalCalcPixelResolution: not 0.25 mm");

    const ArrayDesc2D nodes = {coords, 4, 3};
    expect(supported, "pexalPosFrameMeshes",
           pexalPosFrameMeshes(&mesh, 1, 16, 12, 5e-6, 5e-6, 0.01, 0, 0, 0, 1.1, 0, p0));
    expect(
        supported, "pexalPosFrameMeshesTarg",
        pexalPosFrameMeshesTarg(&mesh, 1, 0, 0, 0, 16, 12, 5e-6, 5e-6, 0.01, 0, 0, 0, 1.1, 0, p0));
    expect(
        supported, "pexalPosFillFrameFromRotOverMeshes",
        pexalPosFillFrameFromRotOverMeshes(&mesh, 1, 16, 12, 5e-6, 5e-6, 0.01, 0, 0, 0, 1.1, p0));
    expect(supported, "pexalPosFrameCoords",
           pexalPosFrameCoords(&nodes, 16, 12, 5e-6, 5e-6, 0.01, 0, 0, 0, 1.1, 0, p0));
    expect(supported, "pexalPosFrameCoordsTarg",
           pexalPosFrameCoordsTarg(&nodes, 0, 0, 0, 16, 12, 5e-6, 5e-6, 0.01, 0, 0, 0, 1.1, 0, p0));
    expect(supported, "pexalPosFillFrameFromRot",
           pexalPosFillFrameFromRot(&nodes, 16, 12, 5e-6, 5e-6, 0.01, 0, 0, 0, 1.1, p0));
    expect(supported, "pexalRoiCentOverMeshes", pexalRoiCentOverMeshes(&mesh, 1, p0));
    expect(supported, "pexalRoiCentFromCoords", pexalRoiCentFromCoords(&nodes, p0));

    /* No status to fail with: these two run on any CPU. */
    check(pexalCoverageToFovScale(4.0) == 0.25, "pexalCoverageToFovScale(4) is not 0.25");
    check(pexalFovScaleToCoverage(0.5) == 2.0, "pexalFovScaleToCoverage(0.5) is not 2");

    printf("%s: %d departure(s)\n", argv[1], failures);
    return failures == 0 ? 0 : 1;
}
