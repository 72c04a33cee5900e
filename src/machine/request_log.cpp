// The request log of the emulated PC: every DPMI call, port write, frame copy
// and console question, kept in a fixed table so that logging never allocates
// and never fails. Each request also goes to the trace, when one is open,
// whether or not the table still has room.
#include "machine_internal.h"
#include "probe.h"
#include "trace.h"

namespace {

struct RecordState {
    PcRequest entries[PC_RECORD_CAPACITY] = {};
    int count = 0;
    int dropped = 0;
};

RecordState g_record;

void append(const PcRequest &request)
{
    trace_request(&request);
    if (g_record.count == PC_RECORD_CAPACITY) {
        ++g_record.dropped;
        return;
    }
    g_record.entries[g_record.count++] = request;
}

} // namespace

void pc_record_clear(void)
{
    g_record.count = 0;
    g_record.dropped = 0;
}

int pc_record_count(void)
{
    return g_record.count;
}

const PcRequest *pc_record_entry(int i)
{
    if (i < 0 || i >= g_record.count)
        return nullptr;
    return &g_record.entries[i];
}

int pc_record_dropped(void)
{
    return g_record.dropped;
}

void pc_record_dpmi(const PcRequest *request)
{
    append(*request);
}

void pc_record_port(uint16_t port, uint8_t value)
{
    PcRequest request;
    request.kind = PC_REQUEST_PORT;
    request.port = port;
    request.value = value;
    append(request);
}

void pc_record_memory(uint32_t linear, uint32_t size, int mapped)
{
    PcRequest request;
    request.kind = PC_REQUEST_MEMORY;
    request.linear = linear;
    request.size = size;
    request.result = mapped;
    append(request);
}

void pc_record_console(int answer)
{
    PcRequest request;
    request.kind = PC_REQUEST_CONSOLE;
    request.result = answer;
    append(request);
}
