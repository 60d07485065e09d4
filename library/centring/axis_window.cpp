#include "centring/axis_window.h"

#include <cmath>

#include "centring/messages.h"
#include "core/failure.h"

namespace centring {

AxisWindow plan_axis_window(double base, double step, int width, int height) {
    if (!std::isfinite(base) || !std::isfinite(step)) core::fatal(message::bad_rotation_axis);
    double xmax = width - 1;
    double ymax = height - 1;

    // A: the largest column the axis reaches; B: its smallest column minus xmax.
    double a;
    double b;
    if (step >= 0) {
        a = base + step * ymax;
        b = base - xmax;
    } else {
        a = base;
        b = base + step * ymax - xmax;
    }
    // The axis misses the image when A and B have the same sign. Their signs
    // are compared, not their product: the product of two tiny values rounds
    // to zero and would let an axis just outside a one-column image pass.
    if ((a > 0 && b > 0) || (a < 0 && b < 0)) core::fatal(message::bad_rotation_axis);

    double k = std::sqrt(step * step + 1);
    double half = std::trunc(std::fmin(std::fabs(a), std::fabs(b)) / k);

    // Ends of the axis, each moved along it into the columns 0 to xmax.
    double x0 = base;
    double y0 = 0;
    double x1 = base + step * ymax;
    double y1 = ymax;
    if (step >= 0) {
        if (x0 < 0) {
            x0 = 0;
            y0 = (0 - base) / step;
        }
        if (x1 > xmax) {
            x1 = xmax;
            y1 = (xmax - base) / step;
        }
    } else {
        if (x0 > xmax) {
            x0 = xmax;
            y0 = (xmax - base) / step;
        }
        if (x1 < 0) {
            x1 = 0;
            y1 = (0 - base) / step;
        }
    }
    double length = std::trunc(std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0)));

    // Extreme axes overflow the intermediate values; whatever is not a finite
    // window within the 64-bit range is refused here, before any conversion
    // to an integer.
    constexpr double window_limit = 0x1p62;
    if (!(half < window_limit) || !(length < window_limit) || !std::isfinite(x0) || !std::isfinite(y0))
        core::fatal(message::bad_rotation_axis);

    AxisWindow window;
    window.half = static_cast<std::int64_t>(half);
    window.length = static_cast<std::int64_t>(length);
    window.out_width = 2 * window.half + 1;
    window.out_height = window.length + 1;
    window.x0 = x0;
    window.y0 = y0;
    window.c = 1 / k;
    window.cs = window.c * step;
    return window;
}

}  // namespace centring
