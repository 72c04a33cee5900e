// placeholder until the emulated PC lands
#include "platform/pc.h"
#include "platform/dpmi.h"
#include "platform/ports.h"
#include "platform/linear.h"
#include "platform/console.h"
#include "platform/display.h"
int pc_config_from_env(PcConfig *) { return 0; }
int pc_power_on(const PcConfig *) { return 0; }
int pc_power_off(void) { return 0; }
// Carry set is DPMI's failure answer, so every request is refused and the other registers stay
// unchanged.
void dpmi_int31(DpmiRegisters *regs) { regs->carry = 1; }
void port_out8(uint16_t, uint8_t) {}
uint8_t *linear_pointer(uint32_t, uint32_t) { return nullptr; }
int console_key_waiting(void) { return 1; }
// Adding 31 rounds to nearest: 32 gives 8191 / 63 = 130, 63 gives 255. Inputs must stay within 0
// to 63, as 64 gives 259, which wraps to 3.
uint8_t dac_to_8bit(uint8_t v) { return static_cast<uint8_t>((v * 255 + 31) / 63); }
const DisplayBackend display_none = {"none", nullptr, nullptr, nullptr, nullptr, nullptr};
