// Writes the seed corpora of the fuzz targets: small valid requests of every
// element kind and shader family, and a few invalid ones, encoded with the
// targets' own codec.
//
//   fuzz_make_seeds <fuzz/corpus directory>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "placement_case.h"
#include "request_case.h"

namespace {

using namespace pexal_fuzz;

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

ArrayCase reals(std::initializer_list<std::uint32_t> dims, std::vector<double> values) {
    ArrayCase a;
    int i = 0;
    for (std::uint32_t d : dims) a.dims[i++] = d;
    a.reals = std::move(values);
    return a;
}

ArrayCase ints(std::initializer_list<std::uint32_t> dims, std::vector<std::uint32_t> values) {
    ArrayCase a;
    int i = 0;
    for (std::uint32_t d : dims) a.dims[i++] = d;
    a.ints = std::move(values);
    return a;
}

// A 5 x 5 camera 1 m above the point (0.02, 0.02, 0), looking down: one
// pixel covers 12.8 mm there.
CameraDesc camera(std::uint32_t pixels = 5) {
    CameraDesc c{};
    c.pixels_x = pixels;
    c.pixels_y = pixels;
    c.pixel_size_x = 3.2e-4;
    c.pixel_size_y = 3.2e-4;
    c.pos_x = 0.02;
    c.pos_y = 0.02;
    c.pos_z = 1.0;
    c.roi_cent_x = 0.02;
    c.roi_cent_y = 0.02;
    c.focal_length = 0.025;
    c.sub_sample = 2;
    return c;
}

// An n x n grid of nodes over the square [0, 0.04]^2 at z = 0.
std::vector<double> gridCoords(std::uint32_t n) {
    std::vector<double> c;
    for (std::uint32_t y = 0; y < n; ++y) {
        for (std::uint32_t x = 0; x < n; ++x) {
            c.push_back(0.04 * x / (n - 1));
            c.push_back(0.04 * y / (n - 1));
            c.push_back(0.0);
        }
    }
    return c;
}

std::vector<double> uvsOf(const std::vector<double>& coords) {
    std::vector<double> uv;
    for (std::size_t i = 0; i + 2 < coords.size(); i += 3) {
        uv.push_back(coords[i] / 0.04);
        uv.push_back(coords[i + 1] / 0.04);
    }
    return uv;
}

// The 4 x 4 camera through a barrel lens with a Gaussian point-spread
// function of two pixels' support.
CameraDesc lensPsfCamera() {
    CameraDesc c = camera(4);
    c.distortion_model = 1;
    c.k1 = 0.01;
    c.psf_type = 1;
    c.psf_sigma_x = 0.75;
    c.psf_support_px = 2.0;
    return c;
}

RequestCase baseRequest() {
    RequestCase r;
    r.cameras.push_back(camera());
    r.options.desc.save_strategy = 1;
    r.output.mode = 1;
    return r;
}

// Quad4: 2 x 2 elements over a 3 x 3 grid, checker function in world coordinates.
MeshCase quad4Checker() {
    MeshCase m;
    m.meshType = 4;
    m.coords = reals({9, 3}, gridCoords(3));
    m.conn = ints({4, 4}, {0, 1, 4, 3, 1, 2, 5, 4, 3, 4, 7, 6, 4, 5, 8, 7});
    m.shaderTag = 3;
    m.funcBuiltin = 5;
    m.funcCoordMode = 2;
    m.funcHeader[0] = 100.0;
    m.funcHeader[1] = 100.0;
    m.funcHeader[4] = 1.0;
    m.funcBlock = {0.0, 1.0};
    return m;
}

// Tri3: the square as two triangles, 8-bit 8 x 8 texture, bilinear.
MeshCase tri3Texture(std::uint32_t storage) {
    MeshCase m;
    m.meshType = 0;
    const std::vector<double> c = gridCoords(2);
    m.coords = reals({4, 3}, c);
    m.conn = ints({2, 3}, {0, 1, 3, 0, 3, 2});
    m.shaderTag = 0;
    m.uvs = reals({4, 2}, uvsOf(c));
    m.texStorage = storage;
    m.texSample = 1;
    if (storage == 2) {
        std::vector<double> t;
        for (int i = 0; i < 64; ++i) t.push_back((i * 37 % 64) / 64.0);
        m.texture = reals({1, 8, 8}, t);
    } else {
        std::vector<std::uint32_t> t;
        for (std::uint32_t i = 0; i < 64; ++i) t.push_back(i * 37 % 256);
        m.texture = ints({1, 8, 8}, t);
    }
    return m;
}

// The seeds take turns at the call plans: each validate-input mode alone and
// all of them compared, every other one also with another thread count.
void write(const std::string& dir, const std::string& name, RequestCase r) {
    static unsigned turn = 0;
    r.callFlags =
        static_cast<std::uint8_t>((r.callFlags & 7u) | (turn % 4u) << 3 | (turn % 2u) << 5);
    ++turn;
    ByteWriter w;
    requestCodec(w, r);
    writeFile(dir + "/" + name, w.out);
}

void requestSeeds(const std::string& dir) {
    {
        RequestCase r = baseRequest();
        r.meshes.push_back(quad4Checker());
        write(dir, "quad4_checker", r);
        // The same with a coordinate that is not a number: refused at mode 2.
        r.meshes[0].coords.reals[4] = std::nan("");
        write(dir, "quad4_checker_nan_coordinate", r);
        // A node index past the nodes: refused at every mode.
        r = baseRequest();
        r.meshes.push_back(quad4Checker());
        r.meshes[0].conn.ints[5] = 9;
        write(dir, "quad4_bad_index", r);
    }
    {
        RequestCase r = baseRequest();
        MeshCase m = tri3Texture(0);
        // Two frames of displacements: the second moves the square by 4 mm.
        std::vector<double> d(2 * 4 * 3, 0.0);
        for (int n = 0; n < 4; ++n) d[12 + n * 3] = 0.004;
        m.disp = reals({2, 4, 3}, d);
        r.meshes.push_back(m);
        write(dir, "tri3_texture_u8_displaced", r);
        // The same at full statistics with every map, one raster worker.
        r.options.desc.report_mode = 2;
        r.options.desc.raster_workers_per_job = 1;
        r.options.desc.diag_solver_table = 1;
        r.options.desc.diag_iters = 1;
        r.options.desc.diag_xi = 1;
        r.options.desc.diag_eta = 1;
        r.options.desc.diag_conv = 1;
        r.options.desc.diag_jdet = 1;
        r.options.desc.diag_tile_timing = 1;
        r.options.desc.diag_tile_density = 1;
        r.options.desc.diag_tile_occupancy = 1;
        r.options.desc.diag_normals = 1;
        write(dir, "tri3_texture_full_statistics", r);
    }
    {
        // Tri6 with an RGB nodal field, two cameras with lens distortion and a
        // Gaussian point-spread function, RGB images.
        RequestCase r = baseRequest();
        r.cameras = {lensPsfCamera(), camera(5)};
        r.options.desc.image_mode = 1;
        MeshCase m;
        m.meshType = 2;
        m.coords = reals(
            {6, 3}, {0, 0, 0, 0.04, 0, 0, 0, 0.04, 0, 0.02, 0, 0, 0.02, 0.02, 0.001, 0, 0.02, 0});
        m.conn = ints({1, 6}, {0, 1, 2, 3, 4, 5});
        m.shaderTag = 5;
        std::vector<double> f;
        for (int i = 0; i < 18; ++i) f.push_back(i / 18.0);
        m.field = reals({1, 6, 3}, f);
        r.meshes.push_back(m);
        write(dir, "tri6_rgb_field_lens_psf", r);
    }
    {
        // Quad8 with an RGB 16-bit texture, Catmull-Rom from table interpolation,
        // no output at all.
        RequestCase r = baseRequest();
        r.options.desc.save_strategy = 3;
        r.output.mode = 0;
        MeshCase m;
        m.meshType = 5;
        const std::vector<double> c = {0,    0, 0, 0.04, 0,    0, 0.04, 0.04, 0, 0, 0.04, 0,
                                       0.02, 0, 0, 0.04, 0.02, 0, 0.02, 0.04, 0, 0, 0.02, 0};
        m.coords = reals({8, 3}, c);
        m.conn = ints({1, 8}, {0, 1, 2, 3, 4, 5, 6, 7});
        m.shaderTag = 1;
        m.uvs = reals({8, 2}, uvsOf(c));
        m.texStorage = 1;
        m.texSample = 2;
        m.texSampleMode = 2;
        std::vector<std::uint32_t> t;
        for (std::uint32_t i = 0; i < 48; ++i) t.push_back(i * 1361 % 65536);
        m.texture = ints({3, 4, 4}, t);
        r.meshes.push_back(m);
        write(dir, "quad8_rgb_texture_u16", r);
    }
    {
        // Quad9 with a two-frame, three-component nodal field written as
        // fields, global sub-pixel buffer.
        RequestCase r = baseRequest();
        r.options.desc.image_mode = 2;
        r.options.desc.buffer_mode = 1;
        MeshCase m;
        m.meshType = 6;
        m.coords = reals({9, 3}, gridCoords(3));
        m.conn = ints({1, 9}, {0, 2, 8, 6, 1, 5, 7, 3, 4});
        m.shaderTag = 2;
        std::vector<double> f;
        for (int i = 0; i < 2 * 9 * 3; ++i) f.push_back(std::sin(i * 0.3));
        m.field = reals({2, 9, 3}, f);
        r.meshes.push_back(m);
        write(dir, "quad9_fields_global_buffer", r);
        // The same with per-frame reports and with full statistics.
        r.options.desc.report_mode = 1;
        write(dir, "quad9_fields_reports", r);
        r.options.desc.report_mode = 2;
        r.options.desc.buffer_mode = 0;
        r.options.desc.diag_iters = 1;
        r.options.desc.diag_depth = 1;
        write(dir, "quad9_fields_full_statistics", r);
    }
    {
        // Tri3Opt with the checker, stripe buffer, two threads.
        RequestCase r = baseRequest();
        r.options.desc.buffer_mode = 2;
        r.options.desc.total_threads = 2;
        MeshCase m = quad4Checker();
        m.meshType = 1;
        m.conn =
            ints({8, 3}, {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4, 3, 4, 7, 3, 7, 6, 4, 5, 8, 4, 8, 7});
        r.meshes.push_back(m);
        write(dir, "tri3opt_checker_stripes", r);
        // A sin-cos function over the Quad4 plate.
        r = baseRequest();
        m = quad4Checker();
        m.funcBuiltin = 3;
        m.funcBlock.assign(14, 0.0);
        m.funcBlock[0] = 50.0;  // sin(a * 50) * 0.5 + 0.5 + cos(b * 80) * 0.25
        m.funcBlock[1] = 80.0;
        m.funcBlock[5] = 0.5;
        m.funcBlock[6] = 0.5;
        m.funcBlock[7] = 0.25;
        r.meshes.push_back(m);
        write(dir, "quad4_sincos", r);
    }
    {
        // Two meshes: a double-texel Lanczos-3 triangle pair and a Quad4
        // checker, through a polynomial lens, smoothed normals.
        RequestCase r = baseRequest();
        CameraDesc c = camera();
        c.distortion_model = 3;
        c.poly_order = 1;
        c.poly_has_forward = 1;
        c.poly_forward_u[1] = 1.0;
        c.poly_forward_v[2] = 1.0;
        r.cameras = {c};
        MeshCase a = tri3Texture(2);
        a.texSample = 4;
        a.normalType = 2;
        MeshCase b = quad4Checker();
        for (std::size_t i = 2; i < b.coords.reals.size(); i += 3) b.coords.reals[i] = 0.01;
        r.meshes = {a, b};
        write(dir, "two_meshes_poly_lens", r);
    }
    {
        // Extents whose product does not fit 32 bits.
        RequestCase r = baseRequest();
        MeshCase m = tri3Texture(0);
        m.texture.dims[1] = 0x10000;
        m.texture.dims[2] = 0x10001;
        m.texture.ints.clear();
        r.meshes.push_back(m);
        write(dir, "huge_texture_extents", r);
    }
    {
        // Full and summary statistics of the Newton kinds under a Gaussian
        // point-spread function (tiles and stripes with halos) with elements
        // past every edge of the image: a Quad8 plate half again as large as
        // the 4-pixel view, in each buffer mode, then with hull tests, hull
        // seeds and seed reuse.
        RequestCase r = baseRequest();
        CameraDesc c = camera(4);
        c.psf_type = 1;
        c.psf_sigma_x = 0.8;
        c.psf_separable = 1;
        r.cameras = {c};
        MeshCase m;
        m.meshType = 5;
        std::vector<double> coords = gridCoords(3);
        for (std::size_t i = 0; i < coords.size(); ++i)
            if (i % 3 != 2) coords[i] = coords[i] * 1.5 - 0.01;
        m.coords = reals({9, 3}, coords);
        m.conn = ints({1, 8}, {0, 2, 8, 6, 1, 5, 7, 3});
        m.shaderTag = 2;
        std::vector<double> f;
        for (int i = 0; i < 9; ++i) f.push_back(0.1 * i);
        m.field = reals({1, 9, 1}, f);
        r.meshes.push_back(m);
        r.options.desc.raster_workers_per_job = 1;
        r.options.desc.report_mode = 2;
        r.options.desc.diag_solver_table = 1;
        r.options.desc.diag_iters = 1;
        r.options.desc.diag_xi = 1;
        r.options.desc.diag_conv = 1;
        r.options.desc.diag_jdet = 1;
        r.options.desc.diag_depth = 1;
        r.options.desc.diag_earlyout = 1;
        r.options.desc.diag_occupancy = 1;
        r.options.desc.diag_normals = 1;
        r.options.desc.diag_tile_occupancy = 1;
        write(dir, "quad8_full_statistics_halo_past_edges", r);
        r.options.desc.buffer_mode = 1;
        write(dir, "quad8_full_statistics_halo_global", r);
        r.options.desc.buffer_mode = 2;
        r.options.desc.hull_mode = 1;
        r.options.desc.newton_seed_mode = 1;
        r.options.desc.newton_seed_reuse = 1;
        write(dir, "quad8_full_statistics_hull_stripes", r);
        r.options.desc.report_mode = 1;
        write(dir, "quad8_summary_statistics_hull_stripes", r);
        // The Quad4 and Quad9 plates past the edges at full statistics.
        r.options.desc.report_mode = 2;
        r.options.desc.buffer_mode = 0;
        r.meshes[0].meshType = 4;
        r.meshes[0].conn = ints({4, 4}, {0, 1, 4, 3, 1, 2, 5, 4, 3, 4, 7, 6, 4, 5, 8, 7});
        write(dir, "quad4_full_statistics_hull_past_edges", r);
        r.meshes[0].meshType = 6;
        r.meshes[0].conn = ints({1, 9}, {0, 2, 8, 6, 1, 5, 7, 3, 4});
        r.options.desc.hull_mode = 0;
        write(dir, "quad9_full_statistics_past_edges", r);
    }
    {
        // Six-node triangles through a distorting lens with a Gaussian
        // point-spread function, at both statistics levels.
        RequestCase r = baseRequest();
        r.cameras = {lensPsfCamera()};
        MeshCase m;
        m.meshType = 2;
        m.coords = reals({6, 3}, {-0.01, -0.01, 0, 0.06, -0.01, 0, -0.01, 0.06, 0, 0.025, -0.01, 0,
                                  0.025, 0.025, 0.002, -0.01, 0.025, 0});
        m.conn = ints({1, 6}, {0, 1, 2, 3, 4, 5});
        m.shaderTag = 3;
        m.funcBuiltin = 8;
        m.funcCoordMode = 1;
        m.funcHeader[0] = 3.0;
        m.funcHeader[1] = 2.0;
        m.funcHeader[4] = 1.0;
        m.funcBlock = {0.5, 0.25, 3.0, 2.0, 0.1, 0.0};
        r.meshes.push_back(m);
        r.options.desc.raster_workers_per_job = 1;
        r.options.desc.report_mode = 1;
        write(dir, "tri6_summary_statistics_lens_psf", r);
        r.options.desc.report_mode = 2;
        r.options.desc.diag_iters = 1;
        r.options.desc.diag_eta = 1;
        r.options.desc.diag_normals = 1;
        write(dir, "tri6_full_statistics_lens_psf", r);
    }
}

// Camera files: the same bytes serve as camera file and stereo file (unknown
// keys are ignored), so a seed that names camera files is both.
const char kCameraLines[] =
    "key,value\n"
    "camera_idx,0\n"
    "coord_sys,opengl\n"
    "pixels_x,64\n"
    "pixels_y,48\n"
    "pixel_size_x_m,0.000010000000\n"
    "pixel_size_y_m,0.000010000000\n"
    "focal_length_m,0.050000000000\n"
    "sub_sample,2\n"
    "pos_x_m,-0.100000000000\n"
    "pos_y_m,0.000000000000\n"
    "pos_z_m,1.000000000000\n"
    "rot_alpha_z_deg,0.000000000000\n"
    "rot_beta_y_deg,5.000000000000\n"
    "rot_gamma_x_deg,0.000000000000\n"
    "roi_cent_x_m,0.000000000000\n"
    "roi_cent_y_m,0.000000000000\n"
    "roi_cent_z_m,0.000000000000\n"
    "distortion_model,brown_conrady\n"
    "k1,-0.100000000000\n"
    "k2,0.010000000000\n"
    "k3,0.000000000000\n"
    "p1,0.001000000000\n"
    "p2,-0.002000000000\n"
    "poly_order,2\n"
    "poly_has_forward,0\n"
    "poly_has_inv,0\n";

void writeText(const std::string& path, const std::string& text) {
    writeFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void cameraFileSeeds(const std::string& dir) {
    const std::string camera = kCameraLines;
    writeText(dir + "/camera_brown_conrady", camera);
    writeText(dir + "/stereo_pair",
              camera + "cam0_file,camera.csv\ncam1_file,sub/camera.csv\nbaseline_x_m,0.1\n");

    // OpenCV axes, the extended model with both polynomial maps of order 3.
    std::string poly = camera;
    poly.replace(poly.find("opengl"), 6, "opencv");
    poly.replace(poly.find("brown_conrady\n"), 14, "brown_conrady_ext_polynomial\n");
    poly += "k4,0.0001\nk5,-1e-5\nk6,2.5E-7\npoly_order,3\npoly_has_forward,1\npoly_has_inv,1\n";
    for (const char* map : {"poly_forward", "poly_inv"}) {
        for (int i = 0; i < 10; ++i) {
            for (const char* axis : {"_u_", "_v_"}) {
                const double v =
                    (i == 1 && axis[1] == 'u') || (i == 2 && axis[1] == 'v') ? 1.0 : 0.0;
                poly +=
                    std::string(map) + axis + std::to_string(i) + "," + std::to_string(v) + "\n";
            }
        }
    }
    poly += "cam0_file,stereo.csv\ncam1_file,camera.csv\n";
    writeText(dir + "/opencv_polynomial_pair", poly);

    // Carriage returns, tabs, blank lines, underscores in integers, a key given twice.
    std::string loose;
    for (char c : camera) {
        if (c == '\n')
            loose += " \r\n\t\n";
        else
            loose += c;
    }
    loose.replace(loose.find("pixels_x,64"), 11, "pixels_x , 6_4");
    loose += "sub_sample,+3\ndistortion_model , none \n";
    writeText(dir + "/loose_syntax", loose);

    // Names that leave the directory, and a file with a field missing.
    writeText(dir + "/names_outside", camera + "cam0_file,../camera.csv\ncam1_file,/etc/passwd\n");
    std::string missing = camera;
    missing.erase(missing.find("focal_length_m"),
                  missing.find("sub_sample") - missing.find("focal_length_m"));
    writeText(dir + "/missing_focal_length",
              missing + "cam0_file,camera.csv\ncam1_file,camera.csv\n");
}

PlacementCase basePlacement() {
    PlacementCase p;
    p.target[0] = 0.02;
    p.target[1] = 0.02;
    p.azimuth = 0.5;
    p.elevation = 0.8;
    p.distance = 1.0;
    p.separation = 0.3;
    p.point[0] = 0.02;
    p.point[1] = 0.02;
    p.pixels[0] = 64;
    p.pixels[1] = 48;
    p.pixelSize[0] = 5e-5;
    p.pixelSize[1] = 5e-5;
    p.focal = 0.025;
    p.angles[1] = 0.2;
    p.border = 1.1;
    p.fovValue = 0.5;
    p.coords = reals({4, 3}, gridCoords(2));
    return p;
}

void writePlacement(const std::string& dir, const std::string& name, RequestCase r,
                    PlacementCase p) {
    ByteWriter w;
    requestCodec(w, r);
    placementCodec(w, p);
    writeFile(dir + "/" + name, w.out);
}

void placementSeeds(const std::string& dir) {
    RequestCase r = baseRequest();
    r.meshes.push_back(quad4Checker());
    writePlacement(dir, "quad4_fit_both", r, basePlacement());
    PlacementCase p = basePlacement();
    p.fitMode = 1;
    p.angles[0] = 1.0;
    p.angles[2] = -0.4;
    r.meshes.push_back(tri3Texture(1));
    r.cameras.push_back(camera(4));
    writePlacement(dir, "two_meshes_fill_one_direction", r, p);
    p = basePlacement();
    p.fitMode = 3;
    p.coords.reals[2] = std::nan("");
    p.border = 0.5;
    writePlacement(dir, "nan_coordinate_fit_height", r, p);
    p = basePlacement();
    p.coords = reals({0, 3}, {});
    p.nullFlags = 1;
    writePlacement(dir, "no_nodes_null_meshes", r, p);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <fuzz/corpus directory>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    requestSeeds(root + "/fuzz_request");
    cameraFileSeeds(root + "/fuzz_camera_file");
    placementSeeds(root + "/fuzz_placement");
    return 0;
}
