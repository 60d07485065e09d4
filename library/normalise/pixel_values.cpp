#include "normalise/pixel_values.h"

#include "imagefile/vector_path.h"
#include "normalise/pixel_rows.h"

namespace normalise {

using imagefile::VectorPath;
using namespace rows;

template <MapValue Value>
void take_row(const unsigned char* d, const unsigned char* i, const unsigned char* t, std::size_t width,
              unsigned char* row, Range& range, [[maybe_unused]] VectorPath path) {
    std::size_t x = 0;
#if defined(IMAGEFILE_VECTOR_PATH)
    if (path != VectorPath::portable) {
        x = take_row_avx2<Value>(d, i, t, width, row, range);
        if constexpr (Value == MapValue::projection) take_logs(row, x, range);
    }
#endif
    take_pixels<Value>(d, i, t, x, width, row, range);
}

template <MapValue Value>
void quantise_row(unsigned char* row, std::size_t width, const Quantisation& q, [[maybe_unused]] VectorPath path) {
#if defined(IMAGEFILE_VECTOR_PATH)
    if (path != VectorPath::portable) {
        quantise_row_avx2<Value>(row, width, q);
        return;
    }
#endif
    quantise_pixels<Value>(row, 0, width, q);
}

template void take_row<MapValue::transmittance>(const unsigned char*, const unsigned char*, const unsigned char*,
                                                std::size_t, unsigned char*, Range&, VectorPath);
template void take_row<MapValue::projection>(const unsigned char*, const unsigned char*, const unsigned char*,
                                             std::size_t, unsigned char*, Range&, VectorPath);
template void quantise_row<MapValue::transmittance>(unsigned char*, std::size_t, const Quantisation&, VectorPath);
template void quantise_row<MapValue::projection>(unsigned char*, std::size_t, const Quantisation&, VectorPath);

}  // namespace normalise
