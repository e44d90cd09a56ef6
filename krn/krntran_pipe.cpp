// The transfer agent's throughput pipes: the table of pipes by name and the
// ring of every live pipe, which the pipe manager refills. A transfer that
// names a pipe holds a reference to it, so a pipe that "CLEAR_PIPES" takes
// from the table goes on, and is still refilled, until its last transfer
// ends.
#include "krn/krntran_priv.h"
#include "utl/utlnode.h"

namespace krntran {

SYMBOL_TABLE *pipe_table = NULL;     // pipe name -> TRANSFER_PIPE
RING_LINKS pipes = {&pipes, &pipes}; // every live pipe, in the table or not

TRANSFER_PIPE *pipe_use(TRANSFER_PIPE *pipe) {
    if (pipe) pipe->users++;
    return pipe;
}

void pipe_release(TRANSFER_PIPE **pipe) {
    if (*pipe && --(*pipe)->users == 0) node_destroy(*pipe);
    *pipe = NULL;
}

TRANSFER_PIPE *pipe_find(const char *name) {
    if (pipe_table == NULL || name == NULL || *name == '\0') return NULL;
    SYMBOL *symbol = sym_lookup_symbol(pipe_table, name);
    return symbol ? static_cast<TRANSFER_PIPE *>(symbol->data) : NULL;
}

// A rate above 2^31 - 1 would read as negative and stall the pipe.
int32_t rate_value(qbyte rate) {
    return rate > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(rate);
}

void clear_pipe_table(void) {
    if (pipe_table == NULL) return;
    for (SYMBOL *symbol = pipe_table->symbols; symbol; symbol = symbol->next) {
        auto *pipe = static_cast<TRANSFER_PIPE *>(symbol->data);
        pipe_release(&pipe);
    }
    sym_empty_table(pipe_table);
}

} // namespace krntran
