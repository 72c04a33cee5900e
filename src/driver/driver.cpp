// placeholder until the driver lands
#include "driver/driver.h"
int tunnel_main(int, char **) { return 1; }
int tunnel_init(void) { return -1; }
void tunnel_shutdown(void) {}
