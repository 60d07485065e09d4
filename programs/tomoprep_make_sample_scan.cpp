// tomoprep-make-sample-scan: writes a small synthetic tomography scan as HiPic files,
// for trying the suite without a beamline.
//
//   tomoprep-make-sample-scan dir {width {height {projections {base {step {seed}}}}}}
//   tomoprep-make-sample-scan --help | --version
//
// Any other argument that starts with "-" and is not a number is refused with
// the usage line.
//
// Defaults: 256 x 128 pixels, 31 projections, base = width / 2 + 3.3 (integer
// division), step 0.02, seed 1. Limits: 16 to 4096 columns, 4 to 4096 rows,
// 2 to 3601 projections, |step| at most 0.2, and the axis at least 8 columns
// from either image edge in every row. The directory is created if need be.
//
// dir/dark.img      the detector without beam: an offset with read noise
// dir/flat.img      the incident beam without specimen: a beam that falls off
//                   towards the edges, plus the dark offset, photon noise
// dir/proj_NNNN.img projection k of n at k * 180 / (n - 1) degrees, so the
//                   first is at 0 and the last at 180 degrees
//
// The specimen is a cylindrical container with spheres and a rod inside,
// attenuating by the Beer-Lambert law. It turns about an axis that lies in a
// plane parallel to the detector and crosses it on the line
// column = base + step * row (the same form the centring programs and the axis
// search use), so the 180-degree projection is the 0-degree one mirrored
// about that line, up to noise. Each image has a one-line comment saying what
// it is.
//
// The scan depends only on the arguments: noise comes from a generator of our
// own (splitmix64) and Gaussian deviates are sums of twelve uniforms, so no
// library's distribution code is involved. Each image draws from its own
// stream, seeded from the seed and the image's number.
//
// Standard output gets one summary line; messages go to standard error.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/byte_stream.h"
#include "core/failure.h"
#include "core/messages.h"
#include "imagefile/hipic.h"
#include "programs/arguments.h"
#include "programs/program.h"

namespace {

constexpr const char* usage =
    "usage : tomoprep-make-sample-scan dir {width {height {projections {base {step {seed}}}}}}";
constexpr const char* description =
    "tomoprep-make-sample-scan writes a small synthetic tomography scan as HiPic\n"
    "files into the directory dir, for trying the tomoprep programs: a dark\n"
    "image, an incident-beam (flat) image and projections from 0 to 180 degrees\n"
    "of a specimen that turns about the axis column = base + step * row. The\n"
    "same arguments give the same files.";
constexpr double pi = 3.14159265358979323846;

constexpr double dark_level = 100;    // detector offset, counts
constexpr double read_noise = 3;      // standard deviation of the dark, counts
constexpr double beam_counts = 4000;  // incident counts at the centre of the beam
constexpr int oversampling = 2;       // rays per pixel side, for partial-volume edges

struct Random {
    std::uint64_t state;  // splitmix64 state
};

std::uint64_t next_bits(Random& random) {
    std::uint64_t z = (random.state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double uniform(Random& random) { return static_cast<double>(next_bits(random) >> 11) * 0x1.0p-53; }

// Approximately standard normal: mean 0, variance 1, tails cut at +-6.
double gaussian(Random& random) {
    double sum = 0;
    for (int k = 0; k < 12; ++k) sum += uniform(random);
    return sum - 6;
}

Random image_stream(std::uint64_t seed, std::uint64_t image) {
    Random random{seed * 0x2545F4914F6CDD1Dull + image};
    next_bits(random);
    return random;
}

// Counts with photon noise (normal approximation of Poisson) and read noise,
// rounded and clamped to the 16-bit range.
std::uint16_t detector_sample(double photons, Random& random) {
    double counts = dark_level + photons + std::sqrt(photons) * gaussian(random) + read_noise * gaussian(random);
    if (!(counts > 0)) return 0;
    if (counts > 65535) return 65535;
    return static_cast<std::uint16_t>(counts + 0.5);
}

// Specimen coordinates: u and w span the plane at right angles to the axis,
// h runs along it; all in pixels. Attenuation coefficients are per pixel.
struct Sphere {
    double u, w, h;  // centre
    double radius;
    double attenuation;  // added to whatever the sphere lies in
};

struct Cylinder {
    double u, w;  // centre line, parallel to the axis
    double radius;
    double h0, h1;  // extent along the axis
    double attenuation;
};

struct Specimen {
    std::vector<Sphere> spheres;
    std::vector<Cylinder> cylinders;
};

// Sized so that it stays inside the field of view for every angle: `reach`
// is the distance from the axis to the nearest image edge, `top` and
// `bottom` the extent of the axis along its length.
Specimen make_specimen(double reach, double bottom, double top) {
    double r = 0.8 * reach;
    double middle = (bottom + top) / 2;
    double span = top - bottom;
    Specimen specimen;
    specimen.cylinders.push_back({0, 0, r, bottom + 0.08 * span, top - 0.08 * span, 0.004});  // container
    specimen.cylinders.push_back(
        {0.45 * r, -0.2 * r, 0.07 * r, bottom + 0.15 * span, top - 0.3 * span, 0.03});  // rod
    specimen.spheres.push_back({-0.35 * r, 0.3 * r, middle - 0.15 * span, 0.3 * r, 0.012});
    specimen.spheres.push_back({0.2 * r, 0.4 * r, middle + 0.2 * span, 0.22 * r, 0.02});
    specimen.spheres.push_back({-0.1 * r, -0.45 * r, middle + 0.05 * span, 0.15 * r, 0.035});
    specimen.spheres.push_back({0.5 * r, 0.35 * r, middle - 0.3 * span, 0.1 * r, 0.05});
    return specimen;
}

double chord(double radius_squared, double distance_squared) {
    double d = radius_squared - distance_squared;
    return d > 0 ? 2 * std::sqrt(d) : 0;
}

// Line integral of the attenuation along the ray that meets the detector at
// distance s from the axis (at right angles to it) and height h along it,
// with the specimen turned by `angle`.
double line_integral(const Specimen& specimen, double cos_angle, double sin_angle, double s, double h) {
    double total = 0;
    for (const Cylinder& c : specimen.cylinders) {
        if (h < c.h0 || h > c.h1) continue;
        double offset = s - (c.u * cos_angle + c.w * sin_angle);
        total += c.attenuation * chord(c.radius * c.radius, offset * offset);
    }
    for (const Sphere& b : specimen.spheres) {
        double offset = s - (b.u * cos_angle + b.w * sin_angle);
        double rise = h - b.h;
        total += b.attenuation * chord(b.radius * b.radius, offset * offset + rise * rise);
    }
    return total;
}

struct Scan {
    int width;
    int height;
    int projections;
    double base;
    double step;
    std::uint64_t seed;
};

// Incident photons at a pixel: a broad beam, brightest at the image centre.
double beam(const Scan& scan, int x, int y) {
    double dx = (x - 0.5 * (scan.width - 1)) / scan.width;
    double dy = (y - 0.5 * (scan.height - 1)) / scan.height;
    return beam_counts * (1 - 0.6 * (dx * dx + dy * dy));
}

void write_image(const std::string& path, const std::string& comment, int width, int height,
                 const std::vector<std::uint16_t>& samples) {
    imagefile::write_hipic(path.c_str(), {}, {samples.data(), width, height, width}, comment,
                           core::Replacement::of_inputs);
}

void write_dark(const Scan& scan, const std::string& dir, std::vector<std::uint16_t>& samples) {
    Random random = image_stream(scan.seed, 0);
    for (std::uint16_t& sample : samples) sample = detector_sample(0, random);
    write_image(dir + "/dark.img", "dark", scan.width, scan.height, samples);
}

void write_flat(const Scan& scan, const std::string& dir, std::vector<std::uint16_t>& samples) {
    Random random = image_stream(scan.seed, 1);
    for (int y = 0; y < scan.height; ++y)
        for (int x = 0; x < scan.width; ++x)
            samples[static_cast<std::size_t>(y) * scan.width + x] = detector_sample(beam(scan, x, y), random);
    write_image(dir + "/flat.img", "flat", scan.width, scan.height, samples);
}

void write_projection(const Scan& scan, const Specimen& specimen, int k, const std::string& dir,
                      std::vector<std::uint16_t>& samples) {
    double angle = pi * k / (scan.projections - 1);
    double degrees = 180.0 * k / (scan.projections - 1);
    double cos_angle = std::cos(angle);
    double sin_angle = std::sin(angle);
    double c = 1 / std::sqrt(1 + scan.step * scan.step);
    Random random = image_stream(scan.seed, 2 + static_cast<std::uint64_t>(k));
    for (int y = 0; y < scan.height; ++y) {
        for (int x = 0; x < scan.width; ++x) {
            double transmitted = 0;
            for (int sy = 0; sy < oversampling; ++sy) {
                for (int sx = 0; sx < oversampling; ++sx) {
                    double px = x - 0.5 + (sx + 0.5) / oversampling - scan.base;
                    double py = y - 0.5 + (sy + 0.5) / oversampling;
                    double s = c * (px - scan.step * py);  // across the axis
                    double h = c * (scan.step * px + py);  // along the axis
                    transmitted += std::exp(-line_integral(specimen, cos_angle, sin_angle, s, h));
                }
            }
            transmitted /= oversampling * oversampling;
            samples[static_cast<std::size_t>(y) * scan.width + x] =
                detector_sample(beam(scan, x, y) * transmitted, random);
        }
    }
    char name[32];
    std::snprintf(name, sizeof name, "/proj_%04d.img", k);
    char comment[64];
    std::snprintf(comment, sizeof comment, "projection %d of %d at %.6f degrees", k, scan.projections, degrees);
    write_image(dir + name, comment, scan.width, scan.height, samples);
}

// Distance from the axis to the nearest image edge, measured at right angles
// to the axis, over the rows; and the axis's extent along its own length.
void axis_reach(const Scan& scan, double& reach, double& bottom, double& top) {
    double c = 1 / std::sqrt(1 + scan.step * scan.step);
    double last_row = scan.height - 1;
    double column_first = scan.base;
    double column_last = scan.base + scan.step * last_row;
    double left = std::fmin(column_first, column_last);
    double right = scan.width - 1 - std::fmax(column_first, column_last);
    reach = std::fmin(left, right) * c;
    bottom = 0;
    top = last_row / c;
}

// A word that starts with "-" but is no negative number: an option, and the
// program has none besides a lone --help or --version (run_main answers
// those). A directory whose name starts with "-" is given as ./-name.
bool is_option(const char* argument) {
    return argument[0] == '-' && !std::isdigit(static_cast<unsigned char>(argument[1])) && argument[1] != '.';
}

// This program's own messages.
constexpr core::Message bad_size{"bad image size (16 to 4096 columns, 4 to 4096 rows).", core::FailureKind::value};
constexpr core::Message bad_count{"bad number of projections (2 to 3601).", core::FailureKind::value};
constexpr core::Message bad_step{"bad axis step (-0.2 to 0.2).", core::FailureKind::value};
constexpr core::Message bad_base{"bad axis base (the axis must stay 8 columns inside the image).",
                                 core::FailureKind::value};
constexpr core::Message no_directory{"directory not created.", core::FailureKind::file};

int run(int argc, char** argv) {
    for (int k = 1; k < argc; ++k)
        if (is_option(argv[k])) programs::usage_error(usage);
    if (argc < 2 || argc > 8) programs::usage_error(usage);
    std::string dir = argv[1];
    Scan scan{256, 128, 31, 0, 0.02, 1};
    if (argc > 2) scan.width = programs::parse_int(argv[2]);
    if (argc > 3) scan.height = programs::parse_int(argv[3]);
    if (argc > 4) scan.projections = programs::parse_int(argv[4]);
    scan.base = argc > 5 ? programs::parse_real(argv[5]) : scan.width / 2 + 3.3;
    if (argc > 6) scan.step = programs::parse_real(argv[6]);
    if (argc > 7) scan.seed = static_cast<std::uint64_t>(programs::parse_long(argv[7]));

    if (scan.width < 16 || scan.width > 4096 || scan.height < 4 || scan.height > 4096) core::fatal(bad_size);
    if (scan.projections < 2 || scan.projections > 3601) core::fatal(bad_count);
    if (!std::isfinite(scan.step) || std::fabs(scan.step) > 0.2) core::fatal(bad_step);
    double reach, bottom, top;
    if (std::isfinite(scan.base)) axis_reach(scan, reach, bottom, top);
    if (!std::isfinite(scan.base) || !(reach >= 8)) core::fatal(bad_base);

    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) core::file_error(dir, no_directory, error.value());

    Specimen specimen = make_specimen(reach, bottom, top);
    std::vector<std::uint16_t> samples(static_cast<std::size_t>(scan.width) * scan.height);
    write_dark(scan, dir, samples);
    write_flat(scan, dir, samples);
    for (int k = 0; k < scan.projections; ++k) write_projection(scan, specimen, k, dir, samples);

    std::printf("%d x %d, %d projections over 0 to 180 degrees, axis column = %.6f %c %.6f * row, seed %llu\n",
                scan.width, scan.height, scan.projections, scan.base, scan.step < 0 ? '-' : '+',
                std::fabs(scan.step), static_cast<unsigned long long>(scan.seed));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return programs::run_main(run, argc, argv, {TOMOPREP_PROGRAM, description, usage},
                              core::message::memory_allocation_error);
}
