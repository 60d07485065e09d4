// The per-pixel arithmetic of transmap and projmap, for both values: the
// portable row functions against an independent one-pixel rule written out
// here from the maps' definition, and every vector level the processor has
// against the portable level, bit for bit, over rows of every width that the
// vector levels split differently, levels at 0 and 65535, pixels without a
// value, and quantisations with non-finite parameters.
// Build and run: cmake --build --preset release && ctest --preset release -R '^pixel_values_test\.'
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/vector_level.h"
#include "normalise/pixel_values.h"
#include "support/vector_levels.h"

using normalise::MapValue;
using normalise::Quantisation;
using normalise::Range;

namespace {

struct Levels {
    int d, i, t;  // dark, incident, sample
};

// Pixels of every kind: valid ones at the ends of the range, and the ones
// without a value (i = d, t = d, t < d, i < d).
const Levels kinds[] = {
    {0, 65535, 1},     {0, 1, 65535},   {0, 65535, 65535},     {100, 1100, 600}, {7, 9000, 4321},
    {65535, 65535, 0}, {100, 100, 600}, {100, 1100, 100},      {100, 1100, 50},  {200, 100, 300},
    {0, 0, 0},         {1, 2, 3},       {65534, 65535, 65535},
};

const double inf = std::numeric_limits<double>::infinity();

// The maps' definition, pixel by pixel: a pixel has a value when i > d and
// t > d; the ratio (i - d) / (t - d) is taken in double; the transmittance
// is 1 over it, the projection value its natural logarithm.
double expected_value(MapValue value, const Levels& p) {
    if (!(p.i > p.d && p.t > p.d)) return inf;
    double ratio = static_cast<double>(p.i - p.d) / static_cast<double>(p.t - p.d);
    return value == MapValue::projection ? std::log(ratio) : 1 / ratio;
}

// No value and values below v0 give 0, values above vmax maxval, the rest
// floor((value - v0) / dv + 0.5), at most maxval; a level that is not a
// number (from a non-finite v0 or dv) gives 0.
std::uint16_t expected_sample(double value, const Quantisation& q) {
    if (value == inf || value < q.v0) return 0;
    if (value > q.vmax) return static_cast<std::uint16_t>(q.maxval);
    double level = std::floor((value - q.v0) / q.dv + 0.5);
    if (std::isnan(level) || level < 0) return 0;
    return static_cast<std::uint16_t>(level > q.maxval ? q.maxval : level);
}

std::string bits_of(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return std::to_string(value) + " (" + std::to_string(bits) + ")";
}

struct Row {
    std::vector<unsigned char> d, i, t;  // little-endian 16-bit levels
};

Row make_row(const std::vector<Levels>& pixels) {
    Row row;
    for (const Levels& p : pixels) {
        for (auto [field, level] : {std::pair{&row.d, p.d}, std::pair{&row.i, p.i}, std::pair{&row.t, p.t}}) {
            field->push_back(static_cast<unsigned char>(level & 0xFF));
            field->push_back(static_cast<unsigned char>(level >> 8));
        }
    }
    return row;
}

// Rows of widths 1 to 9 and a few longer ones, of pixel kinds in turn and
// of random levels.
std::vector<std::vector<Levels>> test_rows() {
    std::vector<std::vector<Levels>> rows;
    std::mt19937 random(2024);
    std::uniform_int_distribution<int> kind(0, std::size(kinds) - 1);
    std::uniform_int_distribution<int> level(0, 65535);
    for (std::size_t width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 31}) {
        for (int variant = 0; variant < 8; ++variant) {
            std::vector<Levels> pixels;
            for (std::size_t x = 0; x < width; ++x)
                pixels.push_back(variant % 2 == 0 ? kinds[kind(random)]
                                                  : Levels{level(random) / 4, level(random), level(random)});
            rows.push_back(pixels);
        }
    }
    for (const Levels& single : kinds) rows.push_back({single});
    return rows;
}

// Quantisations for a row of range `range` at `bits`: the automatic scale,
// as the maps make it, and given ones, finite and not.
std::vector<Quantisation> quantisations(const Range& range, unsigned bits) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Given {
        double v0, dv;
    };
    const Given given[] = {{0, 0.25}, {-0.5, 1e-4}, {0.3, 0.01},    {nan, 0.1},       {-inf, inf},      {0, inf},
                           {-inf, 1}, {inf, 1},     {1e308, 1e308}, {-1e308, 1e-308}, {-1e300, 1e-320}, {0, nan}};
    std::vector<Quantisation> result;
    const unsigned maxval = (1u << bits) - 1;
    if (range.min < range.max) result.push_back({range.min, (range.max - range.min) / maxval, range.max, maxval});
    for (const Given& g : given) result.push_back({g.v0, g.dv, maxval * g.dv + g.v0, maxval});
    return result;
}

struct Taken {
    std::vector<unsigned char> slots;
    Range range;
};

template <MapValue Value>
Taken take(const std::vector<Levels>& pixels, core::VectorLevel level) {
    const Row row = make_row(pixels);
    Taken taken;
    taken.slots.resize(pixels.size() * normalise::slot_size<Value>);
    normalise::take_row<Value>(row.d.data(), row.i.data(), row.t.data(), pixels.size(), taken.slots.data(),
                               taken.range, level);
    return taken;
}

template <MapValue Value>
std::vector<std::uint16_t> quantised(std::vector<unsigned char> slots, std::size_t width, const Quantisation& q,
                                     core::VectorLevel level) {
    normalise::quantise_row<Value>(slots.data(), width, q, level);
    std::vector<std::uint16_t> samples(width);
    std::memcpy(samples.data(), slots.data(), samples.size() * sizeof(std::uint16_t));
    return samples;
}

template <MapValue Value>
void portable_path_follows_the_definition() {
    for (const std::vector<Levels>& pixels : test_rows()) {
        Taken taken = take<Value>(pixels, core::VectorLevel::portable);
        Range expected_range;
        std::vector<double> values;
        for (std::size_t x = 0; x < pixels.size(); ++x) {
            double value = expected_value(Value, pixels[x]);
            values.push_back(value);
            EXPECT_EQ(bits_of(normalise::slot_value<Value>(taken.slots.data() + x * normalise::slot_size<Value>)),
                      bits_of(value))
                << "pixel " << x << " of width " << pixels.size();
            if (value == inf) continue;
            if (value < expected_range.min) expected_range.min = value;
            if (value > expected_range.max) expected_range.max = value;
        }
        EXPECT_EQ(bits_of(taken.range.min), bits_of(expected_range.min)) << "width " << pixels.size();
        EXPECT_EQ(bits_of(taken.range.max), bits_of(expected_range.max)) << "width " << pixels.size();
        for (unsigned bits : {1u, 2u, 8u, 12u, 16u}) {
            for (const Quantisation& q : quantisations(expected_range, bits)) {
                std::vector<std::uint16_t> expected;
                for (double value : values) expected.push_back(expected_sample(value, q));
                EXPECT_EQ(quantised<Value>(taken.slots, pixels.size(), q, core::VectorLevel::portable), expected)
                    << "width " << pixels.size() << ", " << bits << " bits, v0 " << q.v0 << ", dv " << q.dv;
            }
        }
    }
}

template <MapValue Value>
void vector_path_matches_portable(core::VectorLevel level) {
    for (const std::vector<Levels>& pixels : test_rows()) {
        Taken portable = take<Value>(pixels, core::VectorLevel::portable);
        Taken vector = take<Value>(pixels, level);
        EXPECT_EQ(vector.slots, portable.slots) << "width " << pixels.size();
        EXPECT_EQ(bits_of(vector.range.min), bits_of(portable.range.min)) << "width " << pixels.size();
        EXPECT_EQ(bits_of(vector.range.max), bits_of(portable.range.max)) << "width " << pixels.size();
        for (unsigned bits : {1u, 2u, 8u, 12u, 16u})
            for (const Quantisation& q : quantisations(portable.range, bits))
                EXPECT_EQ(quantised<Value>(portable.slots, pixels.size(), q, level),
                          quantised<Value>(portable.slots, pixels.size(), q, core::VectorLevel::portable))
                    << "width " << pixels.size() << ", " << bits << " bits, v0 " << q.v0 << ", dv " << q.dv;
    }
}

class VectorPaths : public testing_support::VectorLevelTest {};

}  // namespace

TEST(PixelValues, PortableTransmittanceFollowsTheDefinition) {
    portable_path_follows_the_definition<MapValue::transmittance>();
}

TEST(PixelValues, PortableProjectionValueFollowsTheDefinition) {
    portable_path_follows_the_definition<MapValue::projection>();
}

TEST_P(VectorPaths, TransmittanceRowsMatchThePortablePath) {
    vector_path_matches_portable<MapValue::transmittance>(GetParam());
}

TEST_P(VectorPaths, ProjectionValueRowsMatchThePortablePath) {
    vector_path_matches_portable<MapValue::projection>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(PixelValues, VectorPaths, testing_support::wide_vector_levels(),
                         testing_support::vector_level_param_name);
