// render_accuracy: how far the renderer itself moves a pattern.
//
// A flat plate faces the camera squarely, so its image is the plate pattern
// scaled and shifted. The plate is moved by known sub-pixel steps (and, in a
// second series, stretched by a uniform strain), every frame is rendered
// into doubles through the C interface, and the pattern's position in each
// image is fitted by Gauss-Newton least squares against the analytic
// pattern the scene was made from: the model image is the pattern sampled
// where the renderer samples (the same sub-pixel positions and point-spread
// weights), so the fit needs no interpolation of its own and carries no
// bias of its own (the program shows it on its own model images, and on the
// analytic sin/cos shaders, which the renderer evaluates exactly).
//
// The bias of a frame is its fitted shift minus the fitted shift of the
// unmoved frame minus the true shift: what an image-correlation method with
// a perfect interpolant would measure as error.
//
// The patterns:
//   speckle: dark Gaussian spots (sigma 1 px, 3.2 px across at half depth) on a
//     light ground, 25 + 200 exp(-2 sum of spots), stored as an 8-bit
//     texture with one or two texels per pixel side (1 or 4 texels per
//     pixel), texel centres on pixel centres in the unmoved frame;
//   sinCos, sinCosPoly: the analytic function shaders 3 and 4,
//     125 + 60 sin(2 pi x / 5.3 px) + 40 cos(2 pi y / 7.1 px).
//
// Usage:
//   render_accuracy [--svg DIR] [--threads N]   the full run: tables on
//                                               standard output, plots
//   render_accuracy --quick [--check PAGE]      the short run; with --check,
//                                               its results against the
//                                               bounds table of PAGE
//
// Everything goes through the C interface in pexal/pexal.h.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pexal/pexal.h"
#include "plate_scene.h"

namespace {

// ---- The scene ----------------------------------------------------------

// Pattern coordinates are image pixels of the unmoved frame: plate point
// (x, y) appears at pixel position (x, y), y down.
struct Geometry {
    std::uint32_t pixels = 128;  // image side
    std::uint32_t margin = 8;    // plate beyond the image on each side, pixels
    std::uint32_t border = 4;    // pixels left out of the fit on each side

    double first() const { return 0.5 - static_cast<double>(margin); }  // first texel centre
    double span() const { return static_cast<double>(pixels + 2 * margin - 1); }
    // Camera: 10 um pixels, 50 mm lens, 1 m away: 5000 pixels per metre.
    static constexpr double kPixelSize = 1e-5;
    static constexpr double kFocalLength = 0.05;
    static constexpr double kDistance = 1.0;
    double perMetre() const { return kFocalLength / (kDistance * kPixelSize); }
    double worldX(double x) const { return (x - 0.5 * pixels) / perMetre(); }
    double worldY(double y) const { return (0.5 * pixels - y) / perMetre(); }
};

// The analytic pattern and its derivatives.
class Pattern {
  public:
    enum class Kind { Speckle, SinCos };

    static constexpr double kSpotSigma = 1.0;     // pixels
    static constexpr double kSpotDensity = 0.08;  // spots per square pixel
    static constexpr double kPeriodX = 5.3;       // sinCos, pixels
    static constexpr double kPeriodY = 7.1;

    Pattern(Kind kind, const Geometry& g) : kind_(kind), geometry_(g) {
        if (kind != Kind::Speckle) return;
        // Spots over the plate and a cut-off radius beyond it, binned in
        // cells of the cut-off radius: a point sees the spots of 3 x 3 cells.
        lo_ = g.first() - kCut - 1.0;
        const double side = g.span() + 2.0 * (kCut + 1.0);
        cells_ = static_cast<std::uint32_t>(std::ceil(side / kCut));
        const auto count = static_cast<std::uint32_t>(kSpotDensity * side * side + 0.5);
        std::vector<std::array<double, 2>> spots(count);
        plate::Random rng{20240611};  // the same plate on every run
        for (auto& s : spots) s = {lo_ + rng.uniform() * side, lo_ + rng.uniform() * side};
        cellStart_.assign(std::size_t{cells_} * cells_ + 1, 0);
        for (const auto& s : spots) ++cellStart_[cellOf(s[0], s[1]) + 1];
        for (std::size_t i = 1; i < cellStart_.size(); ++i) cellStart_[i] += cellStart_[i - 1];
        std::vector<std::uint32_t> fill(cellStart_.begin(), cellStart_.end() - 1);
        spots_.resize(spots.size());
        for (const auto& s : spots) spots_[fill[cellOf(s[0], s[1])]++] = s;
    }

    Kind kind() const { return kind_; }

    // The value and the derivatives the fit uses: d/dx, d2/dx2, d2/dy2,
    // d3/dx3 and d3/dxdy2.
    struct Jet {
        double f, fx, fxx, fyy, fxxx, fxyy;
    };

    double value(double x, double y) const { return jet(x, y).f; }

    Jet jet(double x, double y) const {
        if (kind_ == Kind::SinCos) {
            const double wx = 2.0 * std::numbers::pi / kPeriodX;
            const double wy = 2.0 * std::numbers::pi / kPeriodY;
            const double sx = 60.0 * std::sin(wx * (x - geometry_.first()));
            const double cx = 60.0 * std::cos(wx * (x - geometry_.first()));
            const double cy = 40.0 * std::cos(wy * (y - geometry_.first()));
            return {125.0 + sx + cy,    wx * cx, -wx * wx * sx, -wy * wy * cy,
                    -wx * wx * wx * cx, 0.0};
        }
        // G = sum of the spots g = exp(-(u^2 + v^2) / (2 sigma^2)) and its
        // derivatives; the pattern is 25 + 200 exp(-2 G).
        const double inv = 1.0 / (kSpotSigma * kSpotSigma);
        const auto cx = static_cast<std::int64_t>(std::floor((x - lo_) / kCut));
        const auto cy = static_cast<std::int64_t>(std::floor((y - lo_) / kCut));
        double G = 0, Gx = 0, Gy = 0, Gxx = 0, Gyy = 0, Gxy = 0, Gxxx = 0, Gxyy = 0;
        for (std::int64_t j = std::max<std::int64_t>(cy - 1, 0);
             j <= std::min<std::int64_t>(cy + 1, cells_ - 1); ++j) {
            for (std::int64_t i = std::max<std::int64_t>(cx - 1, 0);
                 i <= std::min<std::int64_t>(cx + 1, cells_ - 1); ++i) {
                const std::size_t c =
                    static_cast<std::size_t>(j) * cells_ + static_cast<std::size_t>(i);
                for (std::uint32_t k = cellStart_[c]; k < cellStart_[c + 1]; ++k) {
                    const double u = (x - spots_[k][0]) * inv;  // -d(exponent)/dx
                    const double v = (y - spots_[k][1]) * inv;
                    const double r2 = (u * u + v * v) / inv;
                    if (r2 > kCut * kCut) continue;
                    const double g = std::exp(-0.5 * r2);
                    G += g;
                    Gx -= g * u;
                    Gy -= g * v;
                    Gxx += g * (u * u - inv);
                    Gyy += g * (v * v - inv);
                    Gxy += g * u * v;
                    Gxxx += g * u * (3.0 * inv - u * u);
                    Gxyy += g * u * (inv - v * v);
                }
            }
        }
        // E = exp(-2 G) and its derivatives by the chain rule.
        const double E = std::exp(-2.0 * G);
        const double Ex = -2.0 * Gx * E;
        const double Exx = (4.0 * Gx * Gx - 2.0 * Gxx) * E;
        const double Eyy = (4.0 * Gy * Gy - 2.0 * Gyy) * E;
        const double Exxx = (-8.0 * Gx * Gx * Gx + 12.0 * Gx * Gxx - 2.0 * Gxxx) * E;
        const double Exyy = (8.0 * Gy * Gxy - 2.0 * Gxyy) * E - 2.0 * Gx * Eyy;
        return {25.0 + 200.0 * E, 200.0 * Ex, 200.0 * Exx, 200.0 * Eyy, 200.0 * Exxx, 200.0 * Exyy};
    }

  private:
    // Spots farther than this contribute below 1e-12 of their depth.
    static constexpr double kCut = 7.5 * kSpotSigma;

    std::size_t cellOf(double x, double y) const {
        const auto i = std::min(static_cast<std::uint32_t>((x - lo_) / kCut), cells_ - 1);
        const auto j = std::min(static_cast<std::uint32_t>((y - lo_) / kCut), cells_ - 1);
        return std::size_t{j} * cells_ + i;
    }

    Kind kind_;
    Geometry geometry_;
    double lo_ = 0.0;
    std::uint32_t cells_ = 0;
    std::vector<std::uint32_t> cellStart_;
    std::vector<std::array<double, 2>> spots_;
};

// The 8-bit texture of the speckle pattern, `perSide` texels per pixel side:
// texel (i, j) holds the pattern at the plate point of its centre, which the
// renderer puts at u = i / (width - 1), v = j / (height - 1).
std::vector<std::uint8_t> makeTexture(const Pattern& p, const Geometry& g, std::uint32_t perSide,
                                      std::uint32_t& side) {
    side = static_cast<std::uint32_t>(g.span()) * perSide + 1;
    std::vector<std::uint8_t> t(std::size_t{side} * side);
    for (std::uint32_t j = 0; j < side; ++j) {
        for (std::uint32_t i = 0; i < side; ++i) {
            const double v = p.value(g.first() + i / static_cast<double>(perSide),
                                     g.first() + j / static_cast<double>(perSide));
            t[std::size_t{j} * side + i] =
                static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
        }
    }
    return t;
}

// ---- What is measured -----------------------------------------------------

enum class Shader { Texture, SinCos, SinCosPoly };

struct Case {
    Shader shader = Shader::Texture;
    std::uint32_t filter = 0;   // tex_sample
    std::uint32_t sub = 1;      // sub-sampling S
    std::uint32_t perSide = 1;  // texels per pixel side (1: one texel per pixel, 2: four)
    bool psf = false;           // gaussian sigma 0.5 px instead of the pixel box
    bool strain = false;        // the strain series instead of the shifts
};

constexpr const char* kFilterNames[] = {"nearest",          "bilinear",  "Catmull-Rom",
                                        "Mitchell",         "Lanczos-3", "cubic B-spline",
                                        "quintic B-spline", "Lanczos-2"};
constexpr double kPsfSigma = 0.5;    // pixels
constexpr double kPsfSupport = 1.5;  // pixels: three sigmas
constexpr double kStrain = 1e-3;

std::string shaderName(const Case& c) {
    switch (c.shader) {
        case Shader::SinCos:
            return "sinCos";
        case Shader::SinCosPoly:
            return "sinCosPoly";
        case Shader::Texture:
            break;
    }
    return kFilterNames[c.filter];
}

// A short key: "bilinear/S2/t1", "strain/quintic B-spline/S2/t1", ...
std::string keyOf(const Case& c) {
    std::string k = c.strain ? "strain/" : "";
    k += shaderName(c) + "/S" + std::to_string(c.sub);
    if (c.shader == Shader::Texture) k += "/t" + std::to_string(c.perSide * c.perSide);
    if (c.psf) k += "/psf";
    return k;
}

struct Result {
    Case c;
    std::vector<double> bias;   // per shift (strain: one entry, the strain error / strain)
    std::vector<double> bias8;  // the same from 8-bit images
};

double largest(const std::vector<double>& v) {
    double m = 0.0;
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
}

double largestDifference(const std::vector<double>& a, const std::vector<double>& b) {
    double m = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

// ---- Rendering ------------------------------------------------------------

std::mutex gRenderLock;  // one render at a time; the fits run in parallel

bool failed(std::int32_t rc, const char* what) {
    if (rc == 0) return false;
    char text[256];
    pexalGetLastError(text, sizeof text);
    std::fprintf(stderr, "render_accuracy: %s failed: %s\n", what, text);
    return true;
}

// The frames of a case: displacements of the plate's nodes in metres along x
// (translation by shift pixels, or the strain about centre).
std::vector<double> render(const Case& c, const Geometry& g, const std::vector<std::uint8_t>& tex,
                           std::uint32_t texSide, const std::vector<double>& shifts, double strain,
                           double centre) {
    const double x0 = g.worldX(g.first()), x1 = g.worldX(g.first() + g.span());
    const double yTop = g.worldY(g.first()), yBottom = g.worldY(g.first() + g.span());
    // Two triangles, counter-clockwise as the camera (on +z, looking down -z)
    // sees them; UV (0, 0) at the top left, v down the texture's rows.
    const double coords[] = {x0, yBottom, 0, x1, yBottom, 0, x1, yTop, 0, x0, yTop, 0};
    const double uvs[] = {0, 1, 1, 1, 1, 0, 0, 0};
    const std::uint32_t connectivity[] = {0, 1, 2, 0, 2, 3};
    const auto frames = static_cast<std::uint32_t>(shifts.size());
    std::vector<double> disp(std::size_t{frames} * 4 * 3, 0.0);
    for (std::uint32_t f = 0; f < frames; ++f) {
        for (std::uint32_t n = 0; n < 4; ++n) {
            const double x = coords[3 * n];
            disp[(std::size_t{f} * 4 + n) * 3] =
                shifts[f] / g.perMetre() + (f == 0 ? 0.0 : strain) * (x - g.worldX(centre));
        }
    }

    MeshDesc m{};
    m.mesh_type = 0;  // Tri3
    m.coords = {coords, 4, 3};
    m.connectivity = {connectivity, 2, 3};
    m.displacements = {disp.data(), frames, 4, 3};
    m.uvs = {uvs, 4, 2};
    m.bit_depth = -1;
    m.scale_strategy = 0;
    if (c.shader == Shader::Texture) {
        m.shader_tag = 0;
        m.texture_storage = 0;
        m.texture_u8 = {tex.data(), 1, texSide, texSide};
        m.tex_sample = c.filter;
        m.tex_sample_mode = 0;  // exact weights
    } else {
        m.shader_tag = 3;
        m.func_builtin = c.shader == Shader::SinCos ? 3 : 4;
        m.func_coord_mode = 0;  // uv: the pattern moves with the plate
        // a = u * span and b = v * span are the plate coordinates in pixels
        // from the first texel centre.
        const double header[6] = {g.span(), g.span(), 0.0, 0.0, 1.0, 0.0};
        std::copy(std::begin(header), std::end(header), m.func_header);
        m.func_sin_cos[0] = 2.0 * std::numbers::pi / Pattern::kPeriodX;  // along a (sin)
        m.func_sin_cos[1] = 2.0 * std::numbers::pi / Pattern::kPeriodY;  // along b (cos)
        m.func_sin_cos[5] = 125.0;                                       // offset
        m.func_sin_cos[6] = 60.0;                                        // sin amplitude
        m.func_sin_cos[7] = 40.0;                                        // cos amplitude
    }

    CameraDesc cam{};
    cam.pixels_x = cam.pixels_y = g.pixels;
    cam.pixel_size_x = cam.pixel_size_y = Geometry::kPixelSize;
    cam.pos_z = Geometry::kDistance;
    cam.focal_length = Geometry::kFocalLength;
    cam.sub_sample = c.sub;
    if (c.psf) {
        cam.psf_type = 1;  // gaussian
        cam.psf_sigma_x = cam.psf_sigma_y = kPsfSigma;
        cam.psf_support_px = kPsfSupport;
        cam.psf_separable = 1;
    }

    RenderOptionsDesc o{};
    o.save_strategy = 1;  // memory
    o.validate_input_mode = 2;
    o.total_threads = 1;
    std::vector<double> images(std::size_t{frames} * g.pixels * g.pixels);
    OutputArrayDesc out{images.data(), 1, frames, 1, g.pixels, g.pixels};
    const std::lock_guard<std::mutex> lock(gRenderLock);
    if (failed(pexalRaster(&m, 1, &cam, 1, &o, nullptr, &out), "pexalRaster")) std::exit(1);
    return images;
}

// 8-bit samples as the file writers make them from values taken as they
// are: clamped to [0, 255] and rounded.
std::vector<double> quantise(std::vector<double> v) {
    for (double& x : v) x = std::round(std::clamp(x, 0.0, 255.0));
    return v;
}

// ---- The estimator ----------------------------------------------------------

// Weights of the sub-samples that make a pixel, per axis: sub-sample q of
// the S + 2h starting h before the pixel's first. The pixel box is the mean
// of the pixel's own S; the gaussian is sampled at sub-pixel offsets within
// its support and normalised, then box-averaged, as the renderer does.
std::vector<double> pixelWeights(std::uint32_t S, bool psf, std::uint32_t& h) {
    std::vector<double> kernel{1.0};
    h = 0;
    if (psf) {
        h = static_cast<std::uint32_t>(std::ceil(kPsfSupport * S));
        kernel.assign(2 * h + 1, 0.0);
        double sum = 0.0;
        for (std::uint32_t j = 0; j <= 2 * h; ++j) {
            const double x = (static_cast<double>(j) - h) / S;
            kernel[j] = std::exp(-0.5 * x * x / (kPsfSigma * kPsfSigma));
            sum += kernel[j];
        }
        for (double& k : kernel) k /= sum;
    }
    std::vector<double> w(S + 2 * h, 0.0);
    for (std::uint32_t q = 0; q < w.size(); ++q)
        for (std::uint32_t k = 0; k < S; ++k)
            if (q >= k && q - k <= 2 * h) w[q] += kernel[q - k] / S;
    return w;
}

// Fits image = a * model(shift, strain) + b over the fit region by
// Gauss-Newton; the model maps pixel x to plate point
// centre + (x - centre - shift) / (1 + strain).
class Estimator {
  public:
    Estimator(const Pattern& p, const Geometry& g, std::uint32_t S, bool psf)
        : pattern_(p), g_(g), S_(S) {
        weights_ = pixelWeights(S, psf, h_);
        n_ = g.pixels - 2 * g.border;
        grid_ = n_ * S + 2 * h_;
        // Residuals are weighted by a Hann window in x and y: pattern that
        // enters or leaves the fit region as it moves then does so gradually.
        window_.resize(n_);
        for (std::uint32_t i = 0; i < n_; ++i) {
            const double s = std::sin(std::numbers::pi * (i + 0.5) / n_);
            window_[i] = s * s;
        }
    }

    // The model images over the fit region (n x n each): the pattern, its
    // second derivatives along x and y (which, scaled by fitted factors,
    // stand for a symmetric blur of the image the fit need not know), and
    // the derivatives of the three by shift and by strain.
    enum Plane { F, Fxx, Fyy, Fs, Fxxs, Fyys, Fe, Fxxe, Fyye, kPlanes };
    using Planes = std::array<std::vector<double>, kPlanes>;

    void model(double shift, double strain, double centre, Planes& out) const {
        const std::size_t G = grid_;
        Planes grid;
        for (auto& g : grid) g.resize(G * G);
        const double first = static_cast<double>(g_.border * S_) - h_;  // first sub-sample index
        const double scale = 1.0 / (1.0 + strain);
        for (std::size_t j = 0; j < G; ++j) {
            const double y = (first + static_cast<double>(j) + 0.5) / S_;
            for (std::size_t i = 0; i < G; ++i) {
                const double x = (first + static_cast<double>(i) + 0.5) / S_;
                const double rel = x - centre - shift;
                const Pattern::Jet p = pattern_.jet(centre + rel * scale, y);
                const double dShift = -scale, dStrain = -rel * scale * scale;
                const std::size_t k = j * G + i;
                grid[F][k] = p.f;
                grid[Fxx][k] = p.fxx;
                grid[Fyy][k] = p.fyy;
                grid[Fs][k] = p.fx * dShift;
                grid[Fxxs][k] = p.fxxx * dShift;
                grid[Fyys][k] = p.fxyy * dShift;
                grid[Fe][k] = p.fx * dStrain;
                grid[Fxxe][k] = p.fxxx * dStrain;
                grid[Fyye][k] = p.fxyy * dStrain;
            }
        }
        // The pixels: the sub-samples weighted along x, then along y.
        const std::size_t n = n_, L = weights_.size();
        std::vector<double> rows(G * n);
        for (int c = 0; c < kPlanes; ++c) {
            const std::vector<double>& src = grid[static_cast<std::size_t>(c)];
            for (std::size_t j = 0; j < G; ++j) {
                for (std::size_t x = 0; x < n; ++x) {
                    double sum = 0.0;
                    for (std::size_t q = 0; q < L; ++q)
                        sum += weights_[q] * src[j * G + x * S_ + q];
                    rows[j * n + x] = sum;
                }
            }
            std::vector<double>& dst = out[static_cast<std::size_t>(c)];
            dst.assign(n * n, 0.0);
            for (std::size_t y = 0; y < n; ++y) {
                for (std::size_t x = 0; x < n; ++x) {
                    double sum = 0.0;
                    for (std::size_t q = 0; q < L; ++q)
                        sum += weights_[q] * rows[(y * S_ + q) * n + x];
                    dst[y * n + x] = sum;
                }
            }
        }
    }

    // Fits image = a F + bx Fxx + by Fyy + c over the fit region by
    // Gauss-Newton, for the shift (and the strain, when fitStrain) from the
    // values given.
    void fit(const double* image, bool fitStrain, double centre, double& shift,
             double& strain) const {
        const std::size_t n = n_;
        std::vector<double> obs(n * n);
        for (std::size_t y = 0; y < n; ++y)
            for (std::size_t x = 0; x < n; ++x)
                obs[y * n + x] = image[(y + g_.border) * g_.pixels + x + g_.border];
        double a = 1.0, bx = 0.0, by = 0.0, c = 0.0;
        Planes m;
        const int P = fitStrain ? 6 : 5;  // shift, [strain,] a, bx, by, c
        for (int iter = 0; iter < 30; ++iter) {
            model(shift, strain, centre, m);
            double A[6][6] = {}, r[6] = {};
            for (std::size_t k = 0; k < n * n; ++k) {
                const double wk = window_[k / n] * window_[k % n];
                double J[6];
                int p = 0;
                J[p++] = a * m[Fs][k] + bx * m[Fxxs][k] + by * m[Fyys][k];
                if (fitStrain) J[p++] = a * m[Fe][k] + bx * m[Fxxe][k] + by * m[Fyye][k];
                J[p++] = m[F][k];
                J[p++] = m[Fxx][k];
                J[p++] = m[Fyy][k];
                J[p++] = 1.0;
                const double res = obs[k] - (((a * m[F][k] + bx * m[Fxx][k]) + by * m[Fyy][k]) + c);
                for (int i = 0; i < P; ++i) {
                    r[i] += wk * J[i] * res;
                    for (int j = 0; j < P; ++j) A[i][j] += wk * J[i] * J[j];
                }
            }
            double d[6];
            solve(A, r, P, d);
            int p = 0;
            shift += d[p++];
            const double dStrain = fitStrain ? d[p++] : 0.0;
            strain += dStrain;
            a += d[p++];
            bx += d[p++];
            by += d[p++];
            c += d[p++];
            if (std::fabs(d[0]) < 1e-11 && std::fabs(dStrain) < 1e-13) break;
        }
    }

    std::uint32_t side() const { return n_; }

  private:
    // Gaussian elimination with partial pivoting of the P x P system.
    static void solve(double (&A)[6][6], double (&r)[6], int P, double (&d)[6]) {
        for (int c = 0; c < P; ++c) {
            int piv = c;
            for (int i = c + 1; i < P; ++i)
                if (std::fabs(A[i][c]) > std::fabs(A[piv][c])) piv = i;
            std::swap(A[c], A[piv]);
            std::swap(r[c], r[piv]);
            for (int i = c + 1; i < P; ++i) {
                const double f = A[i][c] / A[c][c];
                for (int j = c; j < P; ++j) A[i][j] -= f * A[c][j];
                r[i] -= f * r[c];
            }
        }
        for (int i = P - 1; i >= 0; --i) {
            double s = r[i];
            for (int j = i + 1; j < P; ++j) s -= A[i][j] * d[j];
            d[i] = s / A[i][i];
        }
    }

    const Pattern& pattern_;
    Geometry g_;
    std::uint32_t S_;
    std::uint32_t h_ = 0;
    std::uint32_t n_ = 0;
    std::uint32_t grid_ = 0;
    std::vector<double> weights_;
    std::vector<double> window_;
};

// ---- Runs -------------------------------------------------------------------

struct Run {
    Geometry g;
    std::vector<double> shifts;
    Pattern speckle;
    Pattern sinCos;
    std::uint32_t texSide[3] = {};
    std::vector<std::uint8_t> textures[3];  // by texels per side (1, 2)

    Run(const Geometry& geometry, std::vector<double> s)
        : g(geometry),
          shifts(std::move(s)),
          speckle(Pattern::Kind::Speckle, geometry),
          sinCos(Pattern::Kind::SinCos, geometry) {
        for (std::uint32_t k = 1; k <= 2; ++k) textures[k] = makeTexture(speckle, g, k, texSide[k]);
    }

    // The centre of the strain: a pixel centre near the middle, where the
    // texel centres lie on the pixel centres.
    double centre() const { return 0.5 * g.pixels + 0.5; }

    Result measure(const Case& c) const {
        const Pattern& p = c.shader == Shader::Texture ? speckle : sinCos;
        const Estimator est(p, g, c.sub, c.psf);
        Result r{c, {}, {}};
        const std::vector<double> frameShifts = c.strain ? std::vector<double>{0.0, 0.0} : shifts;
        const std::vector<double> images = render(c, g, textures[c.perSide], texSide[c.perSide],
                                                  frameShifts, c.strain ? kStrain : 0.0, centre());
        const std::vector<double> images8 = quantise(images);
        const std::size_t frameSize = std::size_t{g.pixels} * g.pixels;
        for (int depth = 0; depth < 2; ++depth) {
            const std::vector<double>& im = depth == 0 ? images : images8;
            std::vector<double>& out = depth == 0 ? r.bias : r.bias8;
            double s0 = 0.0, e0 = 0.0;
            est.fit(im.data(), c.strain, centre(), s0, e0);
            if (c.strain) {
                double s = 0.0, e = 0.0;
                est.fit(im.data() + frameSize, true, centre(), s, e);
                out.push_back((e - e0) / kStrain - 1.0);
                continue;
            }
            for (std::size_t f = 0; f < frameShifts.size(); ++f) {
                double s = frameShifts[f], e = 0.0;
                est.fit(im.data() + f * frameSize, false, centre(), s, e);
                out.push_back((s - s0) - frameShifts[f]);
            }
        }
        return r;
    }

    // The estimator on its own model images: the largest error of the fitted
    // shift over the shifts, at S = 2.
    double selfTest() const {
        const Estimator est(speckle, g, 2, false);
        double worst = 0.0;
        Estimator::Planes m;
        for (double s : shifts) {
            est.model(s, 0.0, centre(), m);
            // The model covers the fit region only: embed it in a frame.
            std::vector<double> frame(std::size_t{g.pixels} * g.pixels, 0.0);
            const std::uint32_t n = est.side();
            for (std::uint32_t y = 0; y < n; ++y)
                for (std::uint32_t x = 0; x < n; ++x)
                    frame[std::size_t{y + g.border} * g.pixels + x + g.border] =
                        0.9 * m[Estimator::F][std::size_t{y} * n + x] + 7.0;
            double fs = s + 0.05, fe = 0.0;
            est.fit(frame.data(), false, centre(), fs, fe);
            worst = std::max(worst, std::fabs(fs - s));
        }
        return worst;
    }
};

std::vector<Result> measureAll(const Run& run, const std::vector<Case>& cases, unsigned threads) {
    std::vector<Result> results(cases.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < cases.size(); i = next++)
            results[i] = run.measure(cases[i]);
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    return results;
}

std::string format(double v, const char* fmt = "%.4f") {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// ---- Plots --------------------------------------------------------------------

// Bias against shift, one line per result, as a self-contained SVG.
void writePlot(const std::string& path, const std::string& title, const std::vector<double>& shifts,
               const std::vector<const Result*>& lines) {
    constexpr double W = 640, H = 360, L = 70, R = 170, T = 34, B = 44;
    double top = 0.0;
    for (const Result* r : lines) top = std::max(top, largest(r->bias));
    // A round scale: 1, 2 or 5 times a power of ten.
    const double p10 = std::pow(10.0, std::floor(std::log10(std::max(top, 1e-9))));
    double scale = p10;
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * p10 >= top) {
            scale = m * p10;
            break;
        }
    }
    const double x0 = shifts.front(), x1 = shifts.back();
    auto px = [&](double s) { return L + (s - x0) / (x1 - x0) * (W - L - R); };
    auto py = [&](double b) { return T + (1.0 - (b + scale) / (2.0 * scale)) * (H - T - B); };
    static const char* colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                                    "#ff7f0e", "#8c564b", "#e377c2", "#17becf"};
    std::ostringstream s;
    s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << W << "\" height=\"" << H
      << "\" viewBox=\"0 0 " << W << ' ' << H << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<text x=\"" << L << "\" y=\"20\" font-size=\"14\">" << title << "</text>\n";
    for (int k = -2; k <= 2; ++k) {
        const double b = scale * k / 2.0;
        s << "<line x1=\"" << L << "\" x2=\"" << W - R << "\" y1=\"" << py(b) << "\" y2=\"" << py(b)
          << "\" stroke=\"" << (k == 0 ? "#888" : "#ddd") << "\"/>\n"
          << "<text x=\"" << L - 6 << "\" y=\"" << py(b) + 4 << "\" text-anchor=\"end\">"
          << format(b, "%.2g") << "</text>\n";
    }
    for (int k = 0; k <= 10; k += 2) {
        const double v = x0 + (x1 - x0) * k / 10.0;
        s << "<line x1=\"" << px(v) << "\" x2=\"" << px(v) << "\" y1=\"" << T << "\" y2=\"" << H - B
          << "\" stroke=\"#eee\"/>\n"
          << "<text x=\"" << px(v) << "\" y=\"" << H - B + 16 << "\" text-anchor=\"middle\">"
          << format(v, "%.1f") << "</text>\n";
    }
    s << "<text x=\"" << (L + W - R) / 2 << "\" y=\"" << H - 8
      << "\" text-anchor=\"middle\">shift (px)</text>\n"
      << "<text transform=\"translate(16 " << (T + H - B) / 2
      << ") rotate(-90)\" text-anchor=\"middle\">bias (px)</text>\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const char* colour = colours[i % 8];
        s << "<polyline fill=\"none\" stroke-width=\"1.6\" stroke=\"" << colour << "\" points=\"";
        for (std::size_t k = 0; k < shifts.size(); ++k)
            s << px(shifts[k]) << ',' << py(lines[i]->bias[k]) << ' ';
        s << "\"/>\n";
        const double ly = T + 10 + 18.0 * static_cast<double>(i);
        s << "<line x1=\"" << W - R + 12 << "\" x2=\"" << W - R + 32 << "\" y1=\"" << ly
          << "\" y2=\"" << ly << "\" stroke-width=\"2\" stroke=\"" << colour << "\"/>\n"
          << "<text x=\"" << W - R + 38 << "\" y=\"" << ly + 4 << "\">" << shaderName(lines[i]->c)
          << "</text>\n";
    }
    s << "</svg>\n";
    std::ofstream f(path);
    f << s.str();
    if (!f) {
        std::fprintf(stderr, "render_accuracy: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// ---- The full run -------------------------------------------------------------

int fullRun(const std::string& svgDir, unsigned threads) {
    std::vector<double> shifts;
    for (int k = 0; k <= 10; ++k) shifts.push_back(k / 10.0);
    const Run run(Geometry{}, shifts);

    // Every filter at S = 1, 2, 4 and 1 and 4 texels per pixel, with the
    // gaussian point-spread at S = 4; the analytic shaders; the strain.
    std::vector<Case> cases;
    const std::uint32_t subs[] = {1, 2, 4};
    for (std::uint32_t f = 0; f < 8; ++f) {
        for (std::uint32_t side : {1u, 2u})
            for (std::uint32_t S : subs)
                cases.push_back({Shader::Texture, f, S, side, false, false});
        cases.push_back({Shader::Texture, f, 4, 1, true, false});
    }
    for (Shader sh : {Shader::SinCos, Shader::SinCosPoly})
        for (std::uint32_t S : subs) cases.push_back({sh, 0, S, 1, false, false});
    for (std::uint32_t f = 0; f < 8; ++f)
        for (std::uint32_t side : {1u, 2u})
            cases.push_back({Shader::Texture, f, 2, side, false, true});
    cases.push_back({Shader::SinCos, 0, 2, 1, false, true});

    const double self = run.selfTest();
    const std::vector<Result> results = measureAll(run, cases, threads);
    std::map<std::string, const Result*> byKey;
    for (const Result& r : results) byKey[keyOf(r.c)] = &r;

    std::printf(
        "Image %u x %u px, fit over the central %u x %u px; shifts 0 to 1 px in steps "
        "of 0.1 px.\n\n",
        run.g.pixels, run.g.pixels, run.g.pixels - 2 * run.g.border,
        run.g.pixels - 2 * run.g.border);
    std::printf("The estimator on its own model images: largest error %.1e px.\n\n", self);

    struct Column {
        const char* title;
        std::uint32_t S, side;
        bool psf;
    };
    const Column cols[] = {{"S = 1", 1, 1, false},         {"S = 2", 2, 1, false},
                           {"S = 4", 4, 1, false},         {"S = 4, PSF 0.5", 4, 1, true},
                           {"4 t/px, S = 1", 1, 2, false}, {"4 t/px, S = 2", 2, 2, false},
                           {"4 t/px, S = 4", 4, 2, false}};
    auto table = [&](const char* what, auto cell) {
        std::printf("%s\n\n| shader |", what);
        for (const Column& c : cols) std::printf(" %s |", c.title);
        std::printf("\n|---|");
        for (std::size_t i = 0; i < std::size(cols); ++i) std::printf("---:|");
        std::printf("\n");
        for (std::uint32_t f = 0; f < 8; ++f) {
            std::printf("| %s |", kFilterNames[f]);
            for (const Column& c : cols)
                std::printf(" %s |",
                            cell(*byKey.at(keyOf({Shader::Texture, f, c.S, c.side, c.psf, false})))
                                .c_str());
            std::printf("\n");
        }
        for (Shader sh : {Shader::SinCos, Shader::SinCosPoly}) {
            std::printf("| %s |", sh == Shader::SinCos ? "sinCos" : "sinCosPoly");
            for (const Column& c : cols) {
                const auto it = byKey.find(keyOf({sh, 0, c.S, 1, c.psf, false}));
                std::printf(" %s |",
                            c.side == 1 && it != byKey.end() ? cell(*it->second).c_str() : "");
            }
            std::printf("\n");
        }
        std::printf("\n");
    };
    auto small = [](double v) {
        return v < 1e-4 ? format(v, "%.0e") : format(v, v < 1e-3 ? "%.5f" : "%.4f");
    };
    table("Largest |bias| (px), double output:",
          [&](const Result& r) { return small(largest(r.bias)); });
    table("Largest |bias| (px), 8-bit output:",
          [&](const Result& r) { return small(largest(r.bias8)); });
    table("What 8-bit output adds: largest |bias(8-bit) - bias(double)| (px):",
          [&](const Result& r) { return small(largestDifference(r.bias8, r.bias)); });

    std::printf("Uniform strain of %.1f %% along x at S = 2: measured strain / true strain - 1\n\n",
                kStrain * 100);
    std::printf(
        "| shader | 1 t/px | 1 t/px, 8-bit | 4 t/px | 4 t/px, 8-bit |\n"
        "|---|---:|---:|---:|---:|\n");
    auto pct = [](double v) { return format(100.0 * v, "%+.4f %%"); };
    for (std::uint32_t f = 0; f < 8; ++f) {
        const Result& a = *byKey.at(keyOf({Shader::Texture, f, 2, 1, false, true}));
        const Result& b = *byKey.at(keyOf({Shader::Texture, f, 2, 2, false, true}));
        std::printf("| %s | %s | %s | %s | %s |\n", kFilterNames[f], pct(a.bias[0]).c_str(),
                    pct(a.bias8[0]).c_str(), pct(b.bias[0]).c_str(), pct(b.bias8[0]).c_str());
    }
    const Result& sc = *byKey.at(keyOf({Shader::SinCos, 0, 2, 1, false, true}));
    std::printf("| sinCos | %s | %s | | |\n\n", pct(sc.bias[0]).c_str(), pct(sc.bias8[0]).c_str());

    std::printf("Bias (px) against shift (px), double output:\n\n| key |");
    for (double s : shifts) std::printf(" %.1f |", s);
    std::printf("\n|---|");
    for (std::size_t i = 0; i < shifts.size(); ++i) std::printf("---:|");
    std::printf("\n");
    for (const Result& r : results) {
        if (r.c.strain) continue;
        std::printf("| %s |", keyOf(r.c).c_str());
        for (double b : r.bias) std::printf(" %+.5f |", b);
        std::printf("\n");
    }

    if (!svgDir.empty()) {
        // One plot per column of the table; nearest (a staircase of 0.25 px)
        // would flatten the others and is left to the table.
        for (const Column& c : cols) {
            std::vector<const Result*> lines;
            for (std::uint32_t f = 1; f < 8; ++f)
                lines.push_back(byKey.at(keyOf({Shader::Texture, f, c.S, c.side, c.psf, false})));
            const std::string name = "accuracy-t" + std::to_string(c.side * c.side) + "-s" +
                                     std::to_string(c.S) + (c.psf ? "-psf" : "") + ".svg";
            std::string title = std::string("Bias against shift: ") +
                                (c.side == 1 ? "1 texel" : "4 texels") +
                                " per pixel, S = " + std::to_string(c.S) +
                                (c.psf ? ", gaussian PSF sigma 0.5 px" : ", pixel box");
            writePlot(svgDir + "/" + name, title, shifts, lines);
        }
    }
    return 0;
}

// ---- The short run ------------------------------------------------------------

// Reads the bounds table of a page: rows "| `key` | lowest | highest |".
std::map<std::string, std::array<double, 2>> readBounds(const std::string& path) {
    std::map<std::string, std::array<double, 2>> bounds;
    std::ifstream f(path);
    if (!f) {
        std::fprintf(stderr, "render_accuracy: cannot read %s\n", path.c_str());
        std::exit(1);
    }
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("| `", 0) != 0) continue;
        const auto close = line.find('`', 3);
        if (close == std::string::npos) continue;
        const std::string key = line.substr(3, close - 3);
        double lo, hi;
        if (std::sscanf(line.c_str() + close + 1, " | %lf | %lf |", &lo, &hi) == 2)
            bounds[key] = {lo, hi};
    }
    return bounds;
}

int quickRun(const std::string& page, unsigned threads) {
    Geometry g;
    g.pixels = 48;
    g.margin = 8;
    g.border = 4;
    const Run run(g, {0.0, 0.1, 0.2, 0.3, 0.4});
    const std::vector<Case> cases = {
        {Shader::SinCos, 0, 2, 1, false, false},  {Shader::Texture, 0, 2, 1, false, false},
        {Shader::Texture, 1, 2, 1, false, false}, {Shader::Texture, 2, 1, 1, false, false},
        {Shader::Texture, 2, 2, 1, false, false}, {Shader::Texture, 5, 2, 1, false, false},
        {Shader::Texture, 6, 2, 1, false, false}, {Shader::Texture, 1, 2, 2, false, false},
        {Shader::Texture, 1, 4, 1, true, false},  {Shader::Texture, 1, 2, 1, false, true},
        {Shader::Texture, 6, 2, 1, false, true},
    };
    std::vector<std::pair<std::string, double>> values;
    values.emplace_back("estimator", run.selfTest());
    const std::vector<Result> results = measureAll(run, cases, threads);
    for (const Result& r : results) {
        if (r.c.strain) {
            values.emplace_back(keyOf(r.c), r.bias[0]);
        } else {
            values.emplace_back(keyOf(r.c), largest(r.bias));
            if (r.c.filter == 1 && r.c.sub == 2 && r.c.perSide == 1)
                values.emplace_back(keyOf(r.c) + "/8bit", largestDifference(r.bias8, r.bias));
        }
    }
    std::map<std::string, std::array<double, 2>> bounds;
    if (!page.empty()) bounds = readBounds(page);
    int bad = 0;
    std::printf("| quantity | value |\n|---|---:|\n");
    for (const auto& [key, v] : values) {
        std::printf("| `%s` | %.3g |", key.c_str(), v);
        if (!page.empty()) {
            const auto it = bounds.find(key);
            if (it == bounds.end()) {
                std::printf(" no bound on the page");
                ++bad;
            } else if (!(v >= it->second[0] && v <= it->second[1])) {
                std::printf(" outside [%g, %g]", it->second[0], it->second[1]);
                ++bad;
            }
        }
        std::printf("\n");
    }
    return bad == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    std::string svgDir, page;
    unsigned threads = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            quick = true;
        } else if (a == "--svg" && i + 1 < argc) {
            svgDir = argv[++i];
        } else if (a == "--check" && i + 1 < argc) {
            page = argv[++i];
        } else if (a == "--threads" && i + 1 < argc) {
            threads = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
        } else {
            std::fprintf(stderr,
                         "usage: %s [--svg DIR] [--threads N]\n"
                         "       %s --quick [--check PAGE] [--threads N]\n",
                         argv[0], argv[0]);
            return 2;
        }
    }
    return quick ? quickRun(page, threads) : fullRun(svgDir, threads);
}
