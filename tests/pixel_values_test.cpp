// The per-pixel arithmetic of transmap and projmap, built once for each rule
// (transmittance_values_test and projection_values_test): the row functions,
// on both paths, against the one-pixel functions, bit for bit, over rows of
// every width that the vector path splits differently, levels at 0 and 65535,
// pixels without a value, and quantisations with non-finite parameters.
// Build and run: cmake --build --preset release && ctest --preset release -R values
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "normalise/pixel_values.h"

using namespace normalise;

// One suite name per rule, so that the two builds' cases stay apart.
#ifdef PROJECTION_VALUE
#define VALUES_SUITE ProjectionValues
#else
#define VALUES_SUITE TransmittanceValues
#endif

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

// The one-pixel rule over a row.
std::vector<unsigned char> expected_slots(const std::vector<Levels>& pixels, Range& range) {
    std::vector<unsigned char> slots(pixels.size() * slot_size);
    for (std::size_t x = 0; x < pixels.size(); ++x)
        take_value(pixels[x].d, pixels[x].i, pixels[x].t, slots.data() + x * slot_size, range);
    return slots;
}

}  // namespace

TEST(VALUES_SUITE, RowsTakeTheValuesOfTheOnePixelRule) {
    for (const std::vector<Levels>& pixels : test_rows()) {
        Range expected_range;
        const std::vector<unsigned char> expected = expected_slots(pixels, expected_range);
        const Row row = make_row(pixels);
        for (RowPath path : {RowPath::fastest, RowPath::portable}) {
            const char* name = path == RowPath::fastest ? "fastest" : "portable";
            Range range;
            std::vector<unsigned char> slots(pixels.size() * slot_size);
            take_row(row.d.data(), row.i.data(), row.t.data(), pixels.size(), slots.data(), range, path);
            EXPECT_EQ(slots, expected) << name << " path, width " << pixels.size();
            EXPECT_EQ(bits_of(range.min), bits_of(expected_range.min)) << name << " path, width " << pixels.size();
            EXPECT_EQ(bits_of(range.max), bits_of(expected_range.max)) << name << " path, width " << pixels.size();
        }
    }
}

TEST(VALUES_SUITE, RowsQuantiseLikeTheOnePixelRule) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Given {
        double v0, dv;
    };
    const Given given[] = {{0, 0.25}, {-0.5, 1e-4}, {0.3, 0.01},    {nan, 0.1},       {-inf, inf},      {0, inf},
                           {-inf, 1}, {inf, 1},     {1e308, 1e308}, {-1e308, 1e-308}, {-1e300, 1e-320}, {0, nan}};
    for (const std::vector<Levels>& pixels : test_rows()) {
        Range range;
        const std::vector<unsigned char> slots = expected_slots(pixels, range);
        for (unsigned bits : {1u, 2u, 8u, 12u, 16u}) {
            std::vector<Quantisation> quantisations;
            const unsigned maxval = (1u << bits) - 1;
            if (range.min < range.max)  // the automatic scale, as the maps make it
                quantisations.push_back({range.min, (range.max - range.min) / maxval, range.max, maxval});
            for (const Given& g : given) quantisations.push_back({g.v0, g.dv, maxval * g.dv + g.v0, maxval});
            for (const Quantisation& q : quantisations) {
                std::vector<std::uint16_t> expected;
                for (std::size_t x = 0; x < pixels.size(); ++x)
                    expected.push_back(quantise(slot_value(slots.data() + x * slot_size), q));
                for (RowPath path : {RowPath::fastest, RowPath::portable}) {
                    std::vector<unsigned char> row = slots;
                    quantise_row(row.data(), pixels.size(), q, path);
                    std::vector<std::uint16_t> samples(pixels.size());
                    std::memcpy(samples.data(), row.data(), samples.size() * sizeof(std::uint16_t));
                    EXPECT_EQ(samples, expected)
                        << (path == RowPath::fastest ? "fastest" : "portable") << " path, width " << pixels.size()
                        << ", " << bits << " bits, v0 " << q.v0 << ", dv " << q.dv;
                }
            }
        }
    }
}
