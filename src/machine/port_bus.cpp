// The PC's I/O port space as the program reaches it with OUT. Each device
// claims the ports it decodes; a write to a port nobody claims goes nowhere,
// as on a real bus. Every write is logged in the request record first.
#include "machine/ports.h"

#include "machine_internal.h"

namespace {

enum : int { PORT_CLAIMS = 8 };

struct PortClaim {
    uint16_t port = 0;
    PortWriter writer = nullptr;
};

struct PortBus {
    PortClaim claim[PORT_CLAIMS] = {};
};

PortBus g_bus;

} // namespace

void port_bus_claim(uint16_t port, PortWriter writer)
{
    PortClaim *free_claim = nullptr;
    for (PortClaim &c : g_bus.claim) {
        if (c.writer && c.port == port) {
            c.writer = writer;
            return;
        }
        if (!c.writer && !free_claim)
            free_claim = &c;
    }
    if (free_claim && writer) {
        free_claim->port = port;
        free_claim->writer = writer;
    }
}

void port_out8(uint16_t port, uint8_t value)
{
    pc_record_port(port, value);
    for (const PortClaim &c : g_bus.claim) {
        if (c.writer && c.port == port) {
            c.writer(value);
            return;
        }
    }
}
