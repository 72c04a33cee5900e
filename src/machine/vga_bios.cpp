// Models the VGA BIOS video service, interrupt 0x10, as far as the demo calls
// it: function AH = 0x00 (set video mode) with AL = 0x13 (320x200, 256
// colours, frame buffer at 0xA0000) or AL = 0x03 (80x25 colour text). A mode
// set clears video memory, loads the default DAC palette with the write index
// at 0, and hands the new mode to the display behind the adapter. Any other
// function or mode is one this BIOS does not know: the registers come back as
// they went in. When the display cannot show mode 0x13 the BIOS answers
// AX = 0x0100, the failure answer the demo checks for.
#include "display/display.h"
#include "machine/dpmi.h"
#include "machine_internal.h"
#include "probe.h"
#include "vga_adapter.h"

namespace {

struct VgaBios {
    int fail_mode_sets = 0; // test hook: answer every mode set with 0x100
};

VgaBios g_bios;

void answer_failure(RealModeCallStructure *regs)
{
    regs->eax = (regs->eax & 0xFFFF0000u) | 0x0100u;
}

} // namespace

void vga_bios_int10(RealModeCallStructure *regs)
{
    const uint8_t ah = static_cast<uint8_t>((regs->eax >> 8) & 0xFF);
    const uint8_t al = static_cast<uint8_t>(regs->eax & 0xFF);
    if (ah != 0x00 || (al != 0x13 && al != 0x03))
        return;
    if (g_bios.fail_mode_sets) {
        answer_failure(regs);
        return;
    }
    vga_adapter_load_mode(al);
    const DisplayBackend *display = pc_display();
    if (display && display->set_mode(al) != 0 && al == 0x13) {
        // The picture cannot be shown: refuse graphics so the demo stays in
        // text mode. The text mode switch is never refused: the adapter is in
        // text mode whatever the display managed.
        vga_adapter_load_mode(0x03);
        answer_failure(regs);
    }
}

void vga_bios_reset(void)
{
    g_bios.fail_mode_sets = 0;
}

void pc_bios_fail_mode_sets(int on)
{
    g_bios.fail_mode_sets = on != 0;
}
