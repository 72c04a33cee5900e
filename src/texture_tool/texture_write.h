#pragma once
// Turning a picture into a texture the demo loads: quantized to a few
// colours and written as a binary PPM ("P6", maximum value 255, no comments).
#include <cstdint>

struct Picture;

int texture_write(const Picture *picture, int colours, const char *path);
// After picture_read. Quantizes the picture to at most colours (2..256)
// colours with libimagequant and writes it to path all or nothing: 0, or -1
// after printing why (nothing is left at path then, an existing file stays).
