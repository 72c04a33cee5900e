// The trace's decoding: each request of the program, and each DAC triple,
// as one line in the hardware's own terms. A DPMI call shows its service, its
// registers and what the host answered; a simulated interrupt 0x10 also shows
// the BIOS function and the mode with its name; port 0x3C8 shows the DAC
// write index, and the bytes to port 0x3C9 the DAC entry they land in; a
// frame copy shows its linear address and size. A refused request shows its
// error code.
#include "trace_decode.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "probe.h"

namespace {

// Appends printf-style to a line buffer, never past its end.
void add(char *line, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Expects line to hold a zero-terminated string in a buffer of TRACE_LINE_CAPACITY bytes, so the
// describe functions below set line[0] to zero before their first call. Text that does not fit is
// cut off without a report, and the line stays terminated.
void add(char *line, const char *format, ...)
{
    const size_t used = std::strlen(line);
    // At 767 characters only the ending zero still fits in the 768 bytes, so further text is
    // dropped.
    if (used + 1 >= TRACE_LINE_CAPACITY)
        return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + used, TRACE_LINE_CAPACITY - used, format, args);
    va_end(args);
}

// An unlisted code loses nothing in the trace, because the caller prints the number beside this
// name.
const char *dpmi_error_name(uint16_t code)
{
    switch (code) {
    case 0x8001: return "unsupported function";
    case 0x8012: return "linear memory unavailable";
    case 0x8021: return "invalid value";
    case 0x8025: return "invalid linear address";
    default: return "unknown error";
    }
}

// The null result doubles as the test for a known mode: a case added here also changes which mode
// sets trace_mode_set_by reports and trace_describe_dpmi decodes.
const char *mode_name(int mode)
{
    switch (mode) {
    case 0x13: return "320x200 graphics, 256 colours";
    case 0x03: return "80x25 text, 16 colours";
    default: return nullptr;
    }
}

struct ImageField {
    const char *name;
    size_t offset;
    int bytes;
};

// The order here is the order in which fields are printed. The size must be 2 or 4, since
// image_field and add_field treat anything but 2 as four bytes.
const ImageField IMAGE_FIELDS[] = {
    {"eax", offsetof(RealModeCallStructure, eax), 4},
    {"ebx", offsetof(RealModeCallStructure, ebx), 4},
    {"ecx", offsetof(RealModeCallStructure, ecx), 4},
    {"edx", offsetof(RealModeCallStructure, edx), 4},
    {"esi", offsetof(RealModeCallStructure, esi), 4},
    {"edi", offsetof(RealModeCallStructure, edi), 4},
    {"ebp", offsetof(RealModeCallStructure, ebp), 4},
    {"reserved", offsetof(RealModeCallStructure, reserved), 4},
    {"flags", offsetof(RealModeCallStructure, flags), 2},
    {"es", offsetof(RealModeCallStructure, es), 2},
    {"ds", offsetof(RealModeCallStructure, ds), 2},
    {"fs", offsetof(RealModeCallStructure, fs), 2},
    {"gs", offsetof(RealModeCallStructure, gs), 2},
    {"ip", offsetof(RealModeCallStructure, ip), 2},
    {"cs", offsetof(RealModeCallStructure, cs), 2},
    {"sp", offsetof(RealModeCallStructure, sp), 2},
    {"ss", offsetof(RealModeCallStructure, ss), 2},
};

uint32_t image_field(const RealModeCallStructure *image, const ImageField &field)
{
    // The field is copied out bytewise with memcpy, which works at any alignment; two-byte fields
    // come back zero-extended.
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(image) + field.offset;
    if (field.bytes == 2) {
        uint16_t v = 0;
        std::memcpy(&v, bytes, 2);
        return v;
    }
    uint32_t v = 0;
    std::memcpy(&v, bytes, 4);
    return v;
}

void add_field(char *line, const ImageField &field, uint32_t value)
{
    if (field.bytes == 2)
        add(line, "%s=0x%04X", field.name, static_cast<unsigned>(value));
    else
        add(line, "%s=0x%08X", field.name, static_cast<unsigned>(value));
}

// The register image as it went in: its fields that are not zero.
void add_image(char *line, const RealModeCallStructure *image)
{
    // An image with only eax set to 0x13 becomes "eax=0x00000013, rest 0"; the zero count decides
    // whether that ending is needed.
    int shown = 0;
    int zeros = 0;
    for (const ImageField &field : IMAGE_FIELDS) {
        const uint32_t value = image_field(image, field);
        if (value == 0) {
            ++zeros;
            continue;
        }
        add(line, shown ? " " : "");
        add_field(line, field, value);
        ++shown;
    }
    if (!shown)
        add(line, "all 0");
    else if (zeros)
        add(line, ", rest 0");
}

// The register image as it came back: the fields that changed.
void add_image_changes(char *line, const RealModeCallStructure *before,
                       const RealModeCallStructure *after)
{
    // Unlike add_image, this prints a field that came back as zero if it was not zero before,
    // since the test is for change, not for content.
    int shown = 0;
    for (const ImageField &field : IMAGE_FIELDS) {
        const uint32_t value = image_field(after, field);
        if (value == image_field(before, field))
            continue;
        add(line, shown ? " " : "registers back ");
        add_field(line, field, value);
        ++shown;
    }
    if (!shown)
        add(line, "registers back unchanged");
}

// Joins two 16-bit register halves, ignoring the upper half of each 32-bit register: bx=0x000A and
// cx=0x0000 give 0x000A0000.
uint32_t pair(uint32_t high, uint32_t low)
{
    return ((high & 0xFFFF) << 16) | (low & 0xFFFF);
}

} // namespace

int trace_mode_set_by(const PcRequest *r)
{
    // Without a call structure there is no register image to judge, and after a carry the call
    // failed; the low byte of ebx is the interrupt number.
    if (!r->has_block || r->out.carry || (r->in.ebx & 0xFF) != 0x10)
        return -1;
    const uint32_t eax = r->block_in.eax;
    const int ah = static_cast<int>((eax >> 8) & 0xFF), al = static_cast<int>(eax & 0xFF);
    // The whole of eax must come back unchanged for the mode set to count as served. With
    // eax=0x0013 in and out, ah is 0, al is 0x13, and 0x13 is returned.
    if (ah != 0 || !mode_name(al) || r->block_out.eax != eax)
        return -1;
    return al;
}

// Cases that break reach the shared tail, which adds the host's error on a carry and returns the
// carry. A real-mode call the host carried out returns early instead, because its result lies in
// the returned register image.
int trace_describe_dpmi(const PcRequest *r, char *line)
{
    const uint16_t function = static_cast<uint16_t>(r->in.eax & 0xFFFF);
    const int carry = r->out.carry != 0;
    line[0] = '\0';
    add(line, "int 0x31 ax=0x%04X ", function);
    switch (function) {
    case 0x0300: {
        add(line, "real-mode interrupt 0x%02X (bh=0x%02X cx=0x%04X)", r->in.ebx & 0xFF,
            (r->in.ebx >> 8) & 0xFF, r->in.ecx & 0xFFFF);
        if (!r->has_block) {
            add(line, ", no call structure");
            break;
        }
        add(line, ", registers ");
        add_image(line, &r->block_in);
        // On a carry the returned image is left out of the line, and the tail reports the error
        // code.
        if (carry)
            break;
        add(line, ": ");
        if ((r->in.ebx & 0xFF) != 0x10) {
            add(line, "served, ");
            add_image_changes(line, &r->block_in, &r->block_out);
            return 0;
        }
        const uint32_t eax = r->block_in.eax;
        const int ah = static_cast<int>((eax >> 8) & 0xFF), al = static_cast<int>(eax & 0xFF);
        int refused = 0;
        if (ah == 0 && mode_name(al)) {
            // A refusal shows as ax=0x0100 on return: a request with eax=0x00000013 answered by
            // 0x00000100 is refused, though the host set no carry.
            refused = r->block_out.eax != eax && (r->block_out.eax & 0xFFFF) == 0x0100;
            add(line, "BIOS set video mode 0x%02X (%s): %s, ", al, mode_name(al),
                refused ? "refused" : "done");
        } else if (ah == 0) {
            // An unknown mode or another BIOS function is described as not served but returns 0,
            // so it does not count as refused.
            add(line, "BIOS set video mode 0x%02X: not served, ", al);
        } else {
            add(line, "BIOS function ah=0x%02X: not served, ", ah);
        }
        add_image_changes(line, &r->block_in, &r->block_out);
        return refused;
    }
    case 0x0800: {
        // Address and size each arrive split over two registers, high half first: si=0x0001 and
        // di=0x0000 mean 65536 bytes.
        const uint32_t physical = pair(r->in.ebx, r->in.ecx);
        const uint32_t size = pair(r->in.esi, r->in.edi);
        add(line, "map physical 0x%08X, %u bytes (bx:cx=0x%04X:0x%04X si:di=0x%04X:0x%04X)",
            static_cast<unsigned>(physical), static_cast<unsigned>(size), r->in.ebx & 0xFFFF,
            r->in.ecx & 0xFFFF, r->in.esi & 0xFFFF, r->in.edi & 0xFFFF);
        if (!carry)
            add(line, ": linear 0x%08X (bx:cx=0x%04X:0x%04X)",
                static_cast<unsigned>(pair(r->out.ebx, r->out.ecx)), r->out.ebx & 0xFFFF,
                r->out.ecx & 0xFFFF);
        break;
    }
    case 0x0801:
        add(line, "free mapping at linear 0x%08X (bx:cx=0x%04X:0x%04X)",
            static_cast<unsigned>(pair(r->in.ebx, r->in.ecx)), r->in.ebx & 0xFFFF,
            r->in.ecx & 0xFFFF);
        if (!carry)
            add(line, ": freed");
        break;
    // For other functions the registers are shown raw in full 32 bits, as no meaning is decoded
    // for them.
    default:
        add(line, "(ebx=0x%08X ecx=0x%08X edx=0x%08X esi=0x%08X edi=0x%08X)",
            static_cast<unsigned>(r->in.ebx), static_cast<unsigned>(r->in.ecx),
            static_cast<unsigned>(r->in.edx), static_cast<unsigned>(r->in.esi),
            static_cast<unsigned>(r->in.edi));
        if (!carry)
            add(line, ": done");
        break;
    }
    if (carry) {
        // The error code is the low 16 bits of the returned eax.
        const uint16_t code = static_cast<uint16_t>(r->out.eax & 0xFFFF);
        add(line, ": failed, carry set, error 0x%04X (%s)", code, dpmi_error_name(code));
    }
    return carry;
}

void trace_describe_port(uint16_t port, uint8_t value, char *line)
{
    line[0] = '\0';
    // The index is given in hex as written and in decimal to match the DAC entry lines: 0x10 is
    // index 16.
    if (port == 0x3C8)
        add(line, "port 0x3C8 <- 0x%02X: DAC write index %d", value, value);
    else
        add(line, "port 0x%04X <- 0x%02X", port, value);
}

void trace_describe_dac(const uint8_t *bytes, int count, int entry, char *line)
{
    line[0] = '\0';
    add(line, "port 0x3C9 <-");
    for (int i = 0; i < count; ++i)
        add(line, " 0x%02X", bytes[i]);
    // The adapter stores an entry only on its third byte, so a shorter run changes nothing. The
    // triple is masked to 6 bits as the DAC does, while the bytes before it stay raw: 0xFF is
    // listed as such but shown as 63.
    if (count == 3)
        add(line, ": DAC entry %d = (%d, %d, %d)", entry, bytes[0] & 0x3F, bytes[1] & 0x3F,
            bytes[2] & 0x3F);
    else
        add(line, ": DAC entry %d incomplete, left as it was", entry);
}

int trace_describe_copy(const PcRequest *r, char *line)
{
    line[0] = '\0';
    add(line, "copy %u bytes to 0x%08X", static_cast<unsigned>(r->size),
        static_cast<unsigned>(r->linear));
    // A non-zero result means the copy was made, so the return value is the reverse of it: 1 marks
    // a refusal.
    if (r->result)
        return 0;
    add(line, ": failed, not mapped, nothing copied");
    return 1;
}
