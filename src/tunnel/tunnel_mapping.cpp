// The tunnel mapping tables: all of the system's floating-point arithmetic.
//
// Every entry must come out the same on every machine and under every
// compiler flag, so each step is written as one IEEE double operation whose
// result is stored through a volatile double (no wider intermediate, no fused
// multiply-add can survive a store), and the four values that the tunnel
// keeps in single precision (x, y, the angle a and the depth factor d) are
// stored through a volatile float and widened back exactly. The constants are
// the exact ones the tables were tuned with: 1.33333 rather than 4/3, and pi
// to nine digits.
#include "tunnel/tunnel_mapping.h"

#include <cmath>

#include "common/alloc.h"
#include "common/screen.h"

namespace {

struct MappingState {
    TunnelMapping mapping = {nullptr, nullptr};
};

const float COLUMN_DIVISOR = 320.0f;
const float ROW_DIVISOR = 200.0f;
const double ASPECT = 1.33333;
const double X_THRESHOLD = 1e-05;
const double PI_APPROX = 3.14159265;
const double ANGLE_BELOW = 4.712388975; // straight below the centre (y >= 0)
const double ANGLE_ABOVE = 1.570796325; // straight above the centre (y < 0)
const double DEPTH_NUMERATOR = 2.0;
const double TABLE_SCALE = 255.0;

// One double operation's result, rounded to double and nothing wider.
double to_double(double value)
{
    volatile double rounded = value;
    return rounded;
}

// A value rounded to single precision and widened back exactly.
double to_single(double value)
{
    volatile float rounded = static_cast<float>(value);
    return static_cast<double>(rounded);
}

// A truncated finite value stored as the low 32 bits of its 64-bit integer.
int32_t table_entry(double value)
{
    int64_t whole = static_cast<int64_t>(value); // truncates toward zero
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(whole)));
}

// Screen coordinate along one axis: (n / divisor) * 2 - 1, rounded per step.
double axis(int32_t n, float divisor)
{
    double quotient = to_double(static_cast<double>(n) / static_cast<double>(divisor));
    double doubled = to_double(quotient * 2.0);
    return to_double(doubled + -1.0);
}

void fill_entry(int32_t column, int32_t row, int32_t *angle, int32_t *depth)
{
    double x = to_single(to_double(axis(column, COLUMN_DIVISOR) * ASPECT));
    double y = to_single(axis(row, ROW_DIVISOR));

    double a;
    if (std::fabs(x) > X_THRESHOLD)
        a = to_single(to_double(to_double(std::atan2(y, x)) + PI_APPROX));
    else
        a = to_single(y >= 0.0 ? ANGLE_BELOW : ANGLE_ABOVE);

    double xx = to_double(x * x);
    double yy = to_double(y * y);
    double root = to_double(std::sqrt(to_double(xx + yy)));
    double d = to_single(to_double(DEPTH_NUMERATOR / root)); // +inf at the centre

    double half = to_double(a * 0.5);
    double turns = to_double(half / PI_APPROX);
    *angle = table_entry(to_double(turns * TABLE_SCALE));

    double scaled = to_double(d * TABLE_SCALE);
    // The centre's infinite depth has no integer; its entry is 0, the low
    // 32 bits that the 64-bit conversion of an out-of-range value yields.
    *depth = std::isfinite(scaled) ? table_entry(scaled) : 0;
}

MappingState g_mapping;

} // namespace

int precalc_tunnel_mapping(void)
{
    if (g_mapping.mapping.angle)
        return 0; // the tables never change once computed
    const size_t bytes = sizeof(int32_t) * SCREEN_PIXELS;
    int32_t *angle = static_cast<int32_t *>(mem_alloc(bytes));
    if (!angle)
        return -1;
    int32_t *depth = static_cast<int32_t *>(mem_alloc(bytes));
    if (!depth) {
        mem_free(angle);
        return -1;
    }
    for (int32_t row = 0; row < SCREEN_HEIGHT; ++row) {
        for (int32_t column = 0; column < SCREEN_WIDTH; ++column) {
            int32_t k = row * SCREEN_WIDTH + column;
            fill_entry(column, row, &angle[k], &depth[k]);
        }
    }
    g_mapping.mapping.angle = angle;
    g_mapping.mapping.depth = depth;
    return 0;
}

const TunnelMapping *tunnel_mapping(void)
{
    return &g_mapping.mapping;
}

void tunnel_mapping_release(void)
{
    mem_free(g_mapping.mapping.angle);
    mem_free(g_mapping.mapping.depth);
    g_mapping.mapping.angle = nullptr;
    g_mapping.mapping.depth = nullptr;
}
