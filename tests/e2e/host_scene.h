// A small valid render request built the way a host builds one, through the
// public header only: a unit square of two 3-node triangles with a one-field
// nodal field over two frames, seen by one camera from 1 m, with options that
// ask for every check. Tests mutate one record field at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "pexal/pexal.h"

namespace pexal_test {

struct HostScene {
    std::vector<double> coords{0, 0, 0, 0.1, 0, 0, 0.1, 0.1, 0, 0, 0.1, 0};
    std::vector<std::uint32_t> connectivity{0, 1, 2, 0, 2, 3};
    std::vector<double> displacements = std::vector<double>(3 * 4 * 3, 0.0);  // 3 frames
    std::vector<double> field{0.0, 1.0, 2.0, 3.0, 1.0, 2.0, 3.0, 4.0};        // 2 frames x 4 nodes
    std::vector<double> uvs{0, 0, 1, 0, 1, 1, 0, 1};
    std::vector<double> textureF64 = std::vector<double>(3 * 4 * 4, 0.5);
    std::vector<std::uint8_t> textureU8 = std::vector<std::uint8_t>(3 * 4 * 4, 128);
    std::vector<std::uint16_t> textureU16 = std::vector<std::uint16_t>(3 * 4 * 4, 1000);
    std::vector<double> output;
    std::vector<CameraDesc> cameraArray;

    MeshDesc mesh{};
    CameraDesc camera{};
    RenderOptionsDesc options{};
    OutputArrayDesc outputDesc{};

    // The arguments of the call; tests may point them elsewhere.
    const MeshDesc* meshArg = &mesh;
    std::uint32_t meshCount = 1;
    const CameraDesc* cameraArg = &camera;
    std::uint32_t cameraCount = 1;
    const RenderOptionsDesc* optionsArg = &options;
    const char* outputDir = nullptr;
    const OutputArrayDesc* outputArg = nullptr;

    HostScene() {
        mesh.mesh_type = 0;
        mesh.coords = {coords.data(), 4, 3};
        mesh.connectivity = {connectivity.data(), 2, 3};
        mesh.shader_tag = 2;
        mesh.bit_depth = -1;
        mesh.nodal_field = {field.data(), 2, 4, 1};

        camera.pixels_x = 64;
        camera.pixels_y = 48;
        camera.pixel_size_x = 5e-6;
        camera.pixel_size_y = 5e-6;
        camera.pos_x = 0.05;
        camera.pos_y = 0.05;
        camera.pos_z = 1.0;
        camera.roi_cent_x = 0.05;
        camera.roi_cent_y = 0.05;
        camera.focal_length = 0.025;
        camera.sub_sample = 2;

        options.validate_input_mode = 2;
    }
    HostScene(const HostScene&) = delete;
    HostScene& operator=(const HostScene&) = delete;

    void useTexture(std::uint32_t tag, std::uint32_t storage) {
        mesh.shader_tag = tag;
        mesh.texture_storage = storage;
        const std::uint32_t channels = tag == 1 ? 3 : 1;
        mesh.uvs = {uvs.data(), 4, 2};
        mesh.texture_f64 = {textureF64.data(), channels, 4, 4};
        mesh.texture_u8 = {textureU8.data(), channels, 4, 4};
        mesh.texture_u16 = {textureU16.data(), channels, 4, 4};
    }

    // A function shader in world coordinates (needs no UVs).
    void useFunction(std::uint32_t tag, std::uint32_t builtin) {
        mesh.shader_tag = tag;
        mesh.func_builtin = builtin;
        mesh.func_coord_mode = 2;
        mesh.func_header[0] = 1.0;  // scale0
        mesh.func_header[1] = 1.0;  // scale1
        mesh.func_header[4] = 1.0;  // gain
        mesh.func_dots[0] = 0.1;    // dots need a positive lead value
        mesh.func_cos_grid[2] = 1.0;
        mesh.func_cos_grid[3] = 1.0;
    }

    // Calls f with the seven arguments of pexalRaster.
    template <class F>
    auto call(F&& f) const {
        return f(meshArg, meshCount, cameraArg, cameraCount, optionsArg, outputDir, outputArg);
    }

    // n copies of the camera as it is now.
    void useCameras(std::uint32_t n) {
        cameraArray.assign(n, camera);
        cameraArg = cameraArray.data();
        cameraCount = n;
    }

    void useDisplacements() { mesh.displacements = {displacements.data(), 3, 4, 3}; }

    // frames frames of the square, each 1 mm farther from the camera than
    // the one before.
    void useReceding(std::uint32_t frames) {
        displacements.assign(std::size_t{frames} * 4 * 3, 0.0);
        for (std::uint32_t f = 0; f < frames; ++f) displacements[f * 12 + 8] = 1e-3 * f;
        mesh.displacements = {displacements.data(), frames, 4, 3};
    }

    // Memory output with the shape this scene demands.
    void useMemoryOutput(std::uint32_t planes = 1) {
        options.save_strategy = 1;
        const std::uint32_t frames =
            mesh.displacements.dim0 != 0 ? mesh.displacements.dim0 : mesh.nodal_field.dim0;
        output.assign(std::size_t{frames} * planes * camera.pixels_y * camera.pixels_x, 0.0);
        outputDesc = {output.data(), 1, frames, planes, camera.pixels_y, camera.pixels_x};
        outputArg = &outputDesc;
    }
};

}  // namespace pexal_test
