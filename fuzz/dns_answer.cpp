// DNS answers as the resolver reads them: the first byte picks the fixed
// question (the PTR question of 10.1.2.3 or the A question of "a.b",
// identifier 0x1234), the rest is the answer datagram, taken as the agent
// takes it (same question, whole, results slots by its counts), read with
// the debug trace on and one server name already tried.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzzkit.h"
#include "krn/krnrdnsl.h"
#include "utl/utlcons.h"

static const char module_name[] = "fuzz_dns_answer";

namespace {

void discard(const char *) {}

struct Question {
    byte_t kind;
    const char *text;
};
const Question questions[] = {{RDNS_HOST_NAME, "10.1.2.3"}, {RDNS_HOST_IP, "a.b"}};

void read_answer(const Question &question, const byte_t *answer, int length) {
    int query_length = 0;
    byte_t *query = question.kind == RDNS_HOST_NAME
                        ? rdns_make_query(question.text, 0x1234, &query_length, FALSE)
                        : rdns_make_ip_query(question.text, 0x1234, &query_length, FALSE);
    if (query == nullptr) return;
    if (rdns_same_question(query, query_length, answer, length) &&
        rdns_check_answer_size(answer, length)) {
        RDNS_REQUEST head{};
        list_reset(&head);
        RDNS_REQUEST *current =
            question.kind == RDNS_HOST_NAME
                ? rdns_request_alloc(0, question.text, nullptr, question.kind)
                : rdns_request_alloc(0, nullptr, question.text, question.kind);
        SYMBOL_TABLE *tried = sym_create_table();
        if (current && tried) {
            list_relink(&head, current, head.next);
            sym_create_symbol(tried, "ns.example", "");
            const int slots = std::min(rdns_get_nbr_rr_result(answer), length / RDNS_RECORD_MIN);
            std::vector<RDNS_RESULT> results(static_cast<size_t>(std::max(slots, 1)));
            rdns_read_answer(answer, length, current, tried, slots > 0 ? results.data() : nullptr,
                             std::max(slots, 0));
            rdns_is_recursive(answer);
        } else if (current) {
            rdns_request_free(current);
        }
        while (head.next != &head) rdns_request_free(head.next);
        if (tried) sym_delete_table(tried);
    }
    mem_free(query);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    console_send(discard, FALSE);
    dns_debug_mode = TRUE;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    fuzzkit::Balance balance;
    const Question &question = questions[data[0] % 2];
    // Exactly the datagram's bytes, so that a read past them is caught.
    const size_t length = size - 1;
    auto *answer = static_cast<byte_t *>(malloc(length ? length : 1));
    memcpy(answer, data + 1, length);
    read_answer(question, answer, static_cast<int>(length));
    free(answer);
    return 0;
}
