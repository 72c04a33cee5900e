// placeholder until the tables land
#include "tunnel/tunnel_mapping.h"
namespace { TunnelMapping g_mapping = {nullptr, nullptr}; }
int precalc_tunnel_mapping(void) { return -1; }
const TunnelMapping *tunnel_mapping(void) { return &g_mapping; }
void tunnel_mapping_release(void) {}
