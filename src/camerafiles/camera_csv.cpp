/*
 * Turns the key/value text of a camera file into a CameraModel and back. Reading goes from a file
 * to a KeyValueMap, then field by field into the model; the first failing step ends it, and an
 * OpenCV pose is converted once the model is otherwise complete. Writing runs the other way
 * through an OutBuffer and adds values derived from the model. Both directions share the model
 * word table and the predicates that say which coefficients a distortion model uses, so a new
 * model has to be added to these and not to the reader or writer alone.
 */
#include "camerafiles/camera_csv.h"

#include <cmath>

#include "camera/pose.h"
#include "camerafiles/file_sink.h"
#include "platform/fs.h"

namespace pexal {
namespace {

// An absent key and a bad value are told apart: no entry gives MissingCameraField, while an entry
// with an empty value goes to parseDecimalText and gives InvalidCharacter.
Result<double> requiredDecimal(const KeyValueMap& map, std::string_view key) noexcept {
    const std::string* text = map.find(key);
    if (text == nullptr) return ErrorCode::MissingCameraField;
    return parseDecimalText(*text);
}

// The whole 32-bit range is accepted: 4294967295 passes and 4294967296 is Overflow.
Result<std::uint32_t> requiredU32(const KeyValueMap& map, std::string_view key) noexcept {
    const std::string* text = map.find(key);
    if (text == nullptr) return ErrorCode::MissingCameraField;
    return parseUnsignedText(*text, UINT32_MAX);
}

// Stores a parsed value: PEXAL_TRY(store(requiredU32(map, key), field)).
template <class T>
ErrorCode store(Result<T> r, T& dst) noexcept {
    // On failure dst keeps its former value and only the code is passed on.
    if (!r) return r.code;
    dst = r.value;
    return ErrorCode::Ok;
}

struct ModelWord {
    std::string_view word;
    DistortionModel model;
};
// Words are matched exactly, case included. Each word and each model appears once, so the lookups
// in both directions have one answer.
constexpr ModelWord kModelWords[] = {
    {"none", DistortionModel::None},
    {"brown_conrady", DistortionModel::BrownConrady},
    {"brown_conrady_ext", DistortionModel::BrownConradyExt},
    {"polynomial", DistortionModel::Polynomial},
    {"brown_conrady_polynomial", DistortionModel::BrownConradyPolynomial},
    {"brown_conrady_ext_polynomial", DistortionModel::BrownConradyExtPolynomial},
};

// Defined by exclusion: an enumerator added later counts as Brown-Conrady until it is named here.
bool hasBrownConrady(DistortionModel m) noexcept {
    return m != DistortionModel::None && m != DistortionModel::Polynomial;
}
// Both models listed here also satisfy hasBrownConrady, which is why parseCameraMap can ask for k4
// to k6 inside that branch.
bool hasRational(DistortionModel m) noexcept {
    return m == DistortionModel::BrownConradyExt || m == DistortionModel::BrownConradyExtPolynomial;
}
bool hasMaps(DistortionModel m) noexcept {
    return m == DistortionModel::Polynomial || m == DistortionModel::BrownConradyPolynomial ||
           m == DistortionModel::BrownConradyExtPolynomial;
}

std::string_view modelWord(DistortionModel m) noexcept {
    for (const ModelWord& w : kModelWords)
        if (w.model == m) return w.word;
    // Reached only for a model value that has no row in the table.
    return "none";
}

}  // namespace

Result<CameraModel> parseCameraMap(const KeyValueMap& map) noexcept {
    CameraModel m;
    const std::string* coordSys = map.find("coord_sys");
    // An absent key or any other word, "OpenCV" in capitals included, selects OpenGl without an
    // error.
    m.coordSys =
        (coordSys != nullptr && *coordSys == "opencv") ? CoordSys::OpenCv : CoordSys::OpenGl;

    PEXAL_TRY(store(requiredU32(map, "pixels_x"), m.pixelsX));
    PEXAL_TRY(store(requiredU32(map, "pixels_y"), m.pixelsY));
    PEXAL_TRY(store(requiredDecimal(map, "pixel_size_x_m"), m.pixelSizeX));
    PEXAL_TRY(store(requiredDecimal(map, "pixel_size_y_m"), m.pixelSizeY));
    PEXAL_TRY(store(requiredDecimal(map, "pos_x_m"), m.position[0]));
    PEXAL_TRY(store(requiredDecimal(map, "pos_y_m"), m.position[1]));
    PEXAL_TRY(store(requiredDecimal(map, "pos_z_m"), m.position[2]));
    double deg[3];
    PEXAL_TRY(store(requiredDecimal(map, "rot_alpha_z_deg"), deg[0]));
    PEXAL_TRY(store(requiredDecimal(map, "rot_beta_y_deg"), deg[1]));
    PEXAL_TRY(store(requiredDecimal(map, "rot_gamma_x_deg"), deg[2]));
    // The file holds degrees and the model radians: 180 in the file becomes about 3.14159 here.
    m.rotAlphaZ = deg[0] * kDegToRad;
    m.rotBetaY = deg[1] * kDegToRad;
    m.rotGammaX = deg[2] * kDegToRad;
    // The matrix is not in the file; it is rebuilt from the angles just read, still in the file's
    // own convention. For an OpenCV file the conversion at the end follows.
    rotationFromAngles(m.rotAlphaZ, m.rotBetaY, m.rotGammaX, m.rotation);
    PEXAL_TRY(store(requiredDecimal(map, "roi_cent_x_m"), m.roiCent[0]));
    PEXAL_TRY(store(requiredDecimal(map, "roi_cent_y_m"), m.roiCent[1]));
    PEXAL_TRY(store(requiredDecimal(map, "roi_cent_z_m"), m.roiCent[2]));
    PEXAL_TRY(store(requiredDecimal(map, "focal_length_m"), m.focalLength));
    PEXAL_TRY(store(requiredU32(map, "sub_sample"), m.subSample));

    const std::string* word = map.find("distortion_model");
    if (word == nullptr) return ErrorCode::MissingCameraField;

    // The polynomial keys come before the model word is judged.
    std::uint8_t hasForward = 0, hasInverse = 0;
    // Any non-zero value up to 255 counts as set.
    PEXAL_TRY(store(readOptionalU8Field(map, "poly_has_forward", 0), hasForward));
    PEXAL_TRY(store(readOptionalU8Field(map, "poly_has_inv", 0), hasInverse));
    // The maps are read into locals because the model is not known yet. A flagged map with a
    // missing or malformed coefficient therefore fails the file even when the model turns out to
    // be "none", which would not use it.
    PolyMap forward, inverse;
    if (hasForward != 0 || hasInverse != 0) {
        std::uint8_t order = 0;
        PEXAL_TRY(store(readOptionalU8Field(map, "poly_order", 2), order));
        // polyTermCount knows only orders 1 to 3 and gives 0 terms for others, so without this
        // check a flagged map would be taken as present with no coefficient read.
        if (order == 0 || order > 3) return ErrorCode::InvalidPolynomialOrder;
        if (hasForward != 0)
            PEXAL_TRY(store(readPolynomialMap(map, "poly_forward", order), forward));
        if (hasInverse != 0) PEXAL_TRY(store(readPolynomialMap(map, "poly_inv", order), inverse));
    }

    const ModelWord* chosen = nullptr;
    for (const ModelWord& w : kModelWords)
        if (*word == w.word) chosen = &w;
    if (chosen == nullptr) return ErrorCode::InvalidDistortionModel;

    DistortionParams& lens = m.distortion;
    // Starting from the defaults keeps coefficients that the model does not use from being left
    // unset; they are not read even if the file has them.
    lens = DistortionParams{};
    lens.model = chosen->model;
    const bool maps = hasMaps(lens.model);
    // The pure polynomial model has no other coefficients, so the missing maps are reported at
    // once. The combined models reach the same check further down, after their k and p values, so
    // a missing "k1" is reported before missing maps.
    if (lens.model == DistortionModel::Polynomial && hasForward == 0 && hasInverse == 0) {
        return ErrorCode::MissingPolynomialMap;
    }
    if (hasBrownConrady(lens.model)) {
        PEXAL_TRY(store(requiredDecimal(map, "k1"), lens.k1));
        PEXAL_TRY(store(requiredDecimal(map, "k2"), lens.k2));
        PEXAL_TRY(store(requiredDecimal(map, "k3"), lens.k3));
        if (hasRational(lens.model)) {
            PEXAL_TRY(store(requiredDecimal(map, "k4"), lens.k4));
            PEXAL_TRY(store(requiredDecimal(map, "k5"), lens.k5));
            PEXAL_TRY(store(requiredDecimal(map, "k6"), lens.k6));
        }
        PEXAL_TRY(store(requiredDecimal(map, "p1"), lens.p1));
        PEXAL_TRY(store(requiredDecimal(map, "p2"), lens.p2));
    }
    if (maps) {
        // Only the combined models can fail here. One map of either direction is enough.
        if (hasForward == 0 && hasInverse == 0) return ErrorCode::MissingPolynomialMap;
        if (hasForward != 0) {
            lens.forward = forward;
            lens.forwardPresent = true;
        }
        if (hasInverse != 0) {
            lens.inverse = inverse;
            lens.inversePresent = true;
        }
    }

    m.psf = PsfParams{};
    m.psf.type = PsfType::PixelBox;
    m.psf.halfWidth = 0.5;
    m.subpxCentreMap = SubpixelCentreMapMode::None;

    // The conversion comes last because it takes the whole model, with position, angles and matrix
    // already filled in.
    if (m.coordSys == CoordSys::OpenCv) {
        m = cameraCvToNative(m);
        // The pose is native now; the flag keeps recording the file's form so
        // that saving the camera again writes the OpenCV form back.
        m.coordSys = CoordSys::OpenCv;
    }
    return m;
}

Result<CameraModel> parseCameraCsv(const Directory& dir, std::string_view name) noexcept {
    const Result<KeyValueMap> map = readKeyValueCsv(dir, name);
    if (!map) return map.code;
    return parseCameraMap(map.value);
}

// Most write results are dropped on purpose: out remembers its error, and the closing return hands
// it on.
ErrorCode formatCameraCsv(OutBuffer& out, std::uint32_t cameraIndex,
                          const CameraModel& m) noexcept {
    const bool cv = m.coordSys == CoordSys::OpenCv;
    writeCsvHeader(out);
    writeCsvUint(out, "camera_idx", cameraIndex);
    writeCsvText(out, "coord_sys", cv ? "opencv" : "opengl");
    writeCsvUint(out, "pixels_x", m.pixelsX);
    writeCsvUint(out, "pixels_y", m.pixelsY);
    writeCsvField(out, "pixel_size_x_m", m.pixelSizeX);
    writeCsvField(out, "pixel_size_y_m", m.pixelSizeY);
    writeCsvField(out, "focal_length_m", m.focalLength);
    writeCsvUint(out, "sub_sample", m.subSample);

    // Starts from the stored native pose and replaces position and angles together when the OpenCV
    // form is wanted. The region centre below is written as stored in both cases.
    double pos[3] = {m.position[0], m.position[1], m.position[2]};
    EulerAngles angles{m.rotAlphaZ, m.rotBetaY, m.rotGammaX};
    if (cv) {
        const CvPose p = nativeToCv(m);
        for (int i = 0; i < 3; ++i) pos[i] = p.t[i];
        angles = p.angles;
    }
    writeCsvField(out, "pos_x_m", pos[0]);
    writeCsvField(out, "pos_y_m", pos[1]);
    writeCsvField(out, "pos_z_m", pos[2]);
    writeCsvField(out, "rot_alpha_z_deg", angles.alpha * kRadToDeg);
    writeCsvField(out, "rot_beta_y_deg", angles.beta * kRadToDeg);
    writeCsvField(out, "rot_gamma_x_deg", angles.gamma * kRadToDeg);
    writeCsvField(out, "roi_cent_x_m", m.roiCent[0]);
    writeCsvField(out, "roi_cent_y_m", m.roiCent[1]);
    writeCsvField(out, "roi_cent_z_m", m.roiCent[2]);

    // Derived values, from the native pose whatever the flag. Nothing is
    // guarded: a zero divisor gives an infinity or NaN, written as such.
    const double w = static_cast<double>(m.pixelsX);
    const double h = static_cast<double>(m.pixelsY);
    const double sensorX = m.pixelSizeX * w;
    const double sensorY = m.pixelSizeY * h;
    const double* c = m.position;
    const double* p = m.roiCent;
    const auto& r = m.rotation;
    // Distance from the camera to the plane through the region centre, measured along the third
    // column of the rotation matrix, with the sign dropped. With an identity rotation, camera z =
    // 1 and centre z = 0, d is 1.
    const double d =
        std::fabs(((c[0] - p[0]) * r[0][2] + (c[1] - p[1]) * r[1][2]) + (c[2] - p[2]) * r[2][2]);
    // Similar triangles: d over the focal length scales the sensor up to the plane. With d = 1 and
    // a focal length of 0.05, k is 20; a sensor of 1000 pixels of 0.000005 m is 0.005 m wide,
    // covers 0.1 m, and lx is 0.0001 m per pixel.
    const double k = d / m.focalLength;
    const double planeX = sensorX * k;
    const double planeY = sensorY * k;
    const double lx = planeX / w;
    const double ly = planeY / h;
    writeCsvField(out, "sensor_size_x_m", sensorX);
    writeCsvField(out, "sensor_size_y_m", sensorY);
    writeCsvField(out, "fx_px", m.focalLength / m.pixelSizeX);
    writeCsvField(out, "fy_px", m.focalLength / m.pixelSizeY);
    writeCsvField(out, "cx_px", w * 0.5);
    writeCsvField(out, "cy_px", h * 0.5);
    writeCsvField(out, "roi_plane_dist_m", d);
    writeCsvField(out, "roi_plane_size_x_m", planeX);
    writeCsvField(out, "roi_plane_size_y_m", planeY);
    writeCsvField(out, "avg_leng_per_pixel_m", 0.5 * (lx + ly));
    // The mean of the two reciprocals, not the reciprocal of the mean above: lx = 1 and ly = 2
    // give 0.75, not 0.667.
    writeCsvField(out, "avg_pixel_per_leng", 0.5 * (1.0 / lx + 1.0 / ly));

    const DistortionParams& lens = m.distortion;
    writeCsvText(out, "distortion_model", modelWord(lens.model));
    const bool bc = hasBrownConrady(lens.model);
    const bool rational = hasRational(lens.model);
    // Every coefficient line is written whatever the model. One that the model does not use is
    // written as zero, so a value left over in lens does not reach the file.
    const auto coefficient = [&](std::string_view key, double v, bool used) {
        if (used) {
            writeCsvField(out, key, v);
        } else {
            writeCsvZero(out, key);
        }
    };
    coefficient("k1", lens.k1, bc);
    coefficient("k2", lens.k2, bc);
    coefficient("k3", lens.k3, bc);
    coefficient("k4", lens.k4, rational);
    coefficient("k5", lens.k5, rational);
    coefficient("k6", lens.k6, rational);
    coefficient("p1", lens.p1, bc);
    coefficient("p2", lens.p2, bc);

    // Maps held in lens are not written for a model that does not use them. With both flags 0 the
    // reader does not look at the order.
    if (!hasMaps(lens.model)) {
        writeCsvUint(out, "poly_order", 2);
        writeCsvUint(out, "poly_has_forward", 0);
        return writeCsvUint(out, "poly_has_inv", 0);
    }
    // The file has one order key for both maps: the forward map's order wins, then the inverse
    // map's, then 2. A model from parseCameraMap has the same order in both.
    const std::uint8_t order = lens.forwardPresent   ? lens.forward.order
                               : lens.inversePresent ? lens.inverse.order
                                                     : 2;
    writeCsvUint(out, "poly_order", order);
    writeCsvUint(out, "poly_has_forward", lens.forwardPresent ? 1 : 0);
    writeCsvUint(out, "poly_has_inv", lens.inversePresent ? 1 : 0);
    // Checked here, unlike the plain lines, because building a coefficient key can fail without
    // out having an error.
    if (lens.forwardPresent) PEXAL_TRY(writePolynomialMap(out, "poly_forward", lens.forward));
    if (lens.inversePresent) PEXAL_TRY(writePolynomialMap(out, "poly_inv", lens.inverse));
    return out.error();
}

ErrorCode writeCameraCsv(const Directory& dir, std::string_view name, std::uint32_t cameraIndex,
                         const CameraModel& m) noexcept {
    return writeBufferedFile(dir, name,
                             [&](OutBuffer& out) { return formatCameraCsv(out, cameraIndex, m); });
}

}  // namespace pexal
