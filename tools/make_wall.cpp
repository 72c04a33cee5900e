// make-wall: draws the demo's default texture, a brick wall of 128x128 texels
// in six colours (mortar, three brick tones, a highlight and a shadow), and
// writes it as a binary PPM. The drawing is deterministic: it uses its own
// small pseudo-random generator, so every run writes the same bytes.
//
//   make-wall [FILE]      (default data/wall2.ppm)
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

enum : int {
    WALL_SIZE = 128,   // texels across and down
    BRICK_WIDTH = 32,  // including the mortar joint
    BRICK_HEIGHT = 16, // including the mortar joint
    JOINT = 2,         // mortar thickness
};

enum WallColour { MORTAR, BRICK_DARK, BRICK_MID, BRICK_LIGHT, HIGHLIGHT, SHADOW, WALL_COLOURS };

// No channel takes a whitespace byte value (9 to 13, 32): the first texel's
// red byte follows the header directly and must not be read as part of it.
const uint8_t COLOURS[WALL_COLOURS][3] = {
    {58, 54, 50},   // mortar, dark grey
    {128, 52, 38},  // brick, dark
    {156, 70, 48},  // brick, middle
    {178, 92, 62},  // brick, light
    {208, 134, 96}, // highlight along a brick's top and left edges
    {90, 38, 30},   // shadow along its bottom and right edges, and pits
};

struct WallState {
    uint32_t random = 0x2545F491u; // xorshift32 state, never 0
    uint8_t texel[WALL_SIZE][WALL_SIZE] = {};
};

WallState g_wall;

uint32_t next_random(void)
{
    uint32_t x = g_wall.random;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    g_wall.random = x;
    return x;
}

void draw_wall(void)
{
    const int rows = WALL_SIZE / BRICK_HEIGHT;
    const int columns = WALL_SIZE / BRICK_WIDTH;
    uint8_t tone[WALL_SIZE / BRICK_HEIGHT][WALL_SIZE / BRICK_WIDTH];
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            tone[r][c] = static_cast<uint8_t>(BRICK_DARK + next_random() % 3);

    for (int y = 0; y < WALL_SIZE; ++y) {
        int row = y / BRICK_HEIGHT;
        int in_y = y % BRICK_HEIGHT;
        // Every other course is shifted by half a brick; the wall wraps
        // seamlessly in both directions.
        int shift = (row % 2) * (BRICK_WIDTH / 2);
        for (int x = 0; x < WALL_SIZE; ++x) {
            int sx = (x + shift) % WALL_SIZE;
            int column = sx / BRICK_WIDTH;
            int in_x = sx % BRICK_WIDTH;
            uint8_t colour;
            if (in_y < JOINT || in_x < JOINT) {
                colour = MORTAR;
            } else if (in_y == JOINT || in_x == JOINT) {
                colour = HIGHLIGHT;
            } else if (in_y == BRICK_HEIGHT - 1 || in_x == BRICK_WIDTH - 1) {
                colour = SHADOW;
            } else {
                colour = tone[row][column];
                uint32_t speck = next_random() % 16;
                if (speck == 0)
                    colour = SHADOW;
                else if (speck == 1 && colour != BRICK_LIGHT)
                    colour = static_cast<uint8_t>(colour + 1);
                else if (speck == 2 && colour != BRICK_DARK)
                    colour = static_cast<uint8_t>(colour - 1);
            }
            g_wall.texel[y][x] = colour;
        }
    }
}

int write_ppm(const char *path)
{
    FILE *file = std::fopen(path, "wb");
    if (!file)
        return -1;
    std::fprintf(file, "P6\n%d %d\n255\n", WALL_SIZE, WALL_SIZE);
    for (int y = 0; y < WALL_SIZE; ++y)
        for (int x = 0; x < WALL_SIZE; ++x)
            std::fwrite(COLOURS[g_wall.texel[y][x]], 1, 3, file);
    int failed = std::ferror(file);
    if (std::fclose(file) != 0 || failed)
        return -1;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: make-wall [FILE]   (default data/wall2.ppm)\n");
        return 2;
    }
    const char *path = argc == 2 ? argv[1] : "data/wall2.ppm";
    draw_wall();
    if (write_ppm(path) != 0) {
        std::fprintf(stderr, "make-wall: cannot write %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    return 0;
}
