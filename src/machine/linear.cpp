// The program's 32-bit linear address space on the emulated PC. The DPMI host
// hands out small page-aligned addresses for the physical regions it maps and
// keeps a table from each address range to the host memory behind it, so a
// linear address is a number, never a truncated host pointer. Addresses are
// never handed out twice, so a freed address cannot come back to life.
#include "machine/linear.h"

#include "machine_internal.h"
#include "probe.h"

namespace {

enum : uint32_t {
    LINEAR_FIRST = 0x00400000, // above the first 4 MiB, as extenders place memory
    LINEAR_PAGE = 0x1000,
    LINEAR_SLOTS = 16,
};

struct LinearMapping {
    uint32_t base = 0;
    uint32_t size = 0;
    uint8_t *host = nullptr;
    int live = 0;
};

struct LinearSpace {
    LinearMapping slot[LINEAR_SLOTS] = {};
    uint32_t next = LINEAR_FIRST; // the next address to hand out
};

LinearSpace g_linear;

uint8_t *resolve(uint32_t linear, uint32_t size)
{
    for (const LinearMapping &m : g_linear.slot) {
        if (!m.live || linear < m.base)
            continue;
        const uint32_t offset = linear - m.base;
        if (offset < m.size && size <= m.size - offset)
            return m.host + offset;
    }
    return nullptr;
}

} // namespace

void linear_reset(void)
{
    for (LinearMapping &m : g_linear.slot)
        m = LinearMapping();
    g_linear.next = LINEAR_FIRST;
}

uint32_t linear_map(uint8_t *host, uint32_t size)
{
    if (!host || size == 0)
        return 0;
    // One unmapped guard page after each region; stop before the top wraps.
    const uint64_t span = (static_cast<uint64_t>(size) + LINEAR_PAGE - 1) / LINEAR_PAGE * LINEAR_PAGE;
    const uint64_t after = static_cast<uint64_t>(g_linear.next) + span + LINEAR_PAGE;
    if (after > 0xFFFFF000u)
        return 0;
    for (LinearMapping &m : g_linear.slot) {
        if (m.live)
            continue;
        m.base = g_linear.next;
        m.size = size;
        m.host = host;
        m.live = 1;
        g_linear.next = static_cast<uint32_t>(after);
        return m.base;
    }
    return 0;
}

int linear_unmap(uint32_t linear)
{
    for (LinearMapping &m : g_linear.slot) {
        if (m.live && m.base == linear) {
            m = LinearMapping();
            return 0;
        }
    }
    return -1;
}

int pc_live_mappings(void)
{
    int n = 0;
    for (const LinearMapping &m : g_linear.slot)
        n += m.live;
    return n;
}

uint8_t *linear_pointer(uint32_t linear, uint32_t size)
{
    // The program writes through the pointer at once, as plain memory: for
    // the machine this is the moment the bytes are written.
    uint8_t *host = resolve(linear, size);
    pc_record_memory(linear, size, host != nullptr);
    return host;
}

int linear_mapped(uint32_t linear, uint32_t size)
{
    return resolve(linear, size) != nullptr;
}
