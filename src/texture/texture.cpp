// placeholder until the loader lands
#include "texture/texture.h"
Texture *texture_open(const char *) { return nullptr; }
uint8_t *texture_load_pixels(Texture *) { return nullptr; }
void texture_free(Texture *) {}
