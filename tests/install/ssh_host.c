/* A host built against the installed tree: one SSH exchange through the exported functions. */
#include <stdio.h>
#include <string.h>

#include "qarvo3.h"

static void ignore_log(const qarvo_log_record_t* record, void* user_data) {
    (void)record;
    (void)user_data;
}

/* Gives one payload to the worker and returns the flow's result, or NULL if either call fails. The
   length comes from strlen, so text cannot contain a zero byte. */
static const qarvo_result_t* feed(qarvo_worker_t* worker, qarvo_flow_t* flow, const char* text,
                                  uint8_t direction) {
    struct timespec ts = {0, 0};
    const qarvo_result_t* result = NULL;
    /* The data must be set before processing; || stops at the first failure, so process does not
       run on data that was refused. */
    if (qarvo_worker_data_set(worker, (const uint8_t*)text, (int)strlen(text), &ts, direction) != QARVO_OK ||
        qarvo_worker_process(worker, flow, &result) != QARVO_OK)
        return NULL;
    return result;
}

int main(void) {
    const qarvo_logger_t logger = {ignore_log, NULL, QARVO_LOG_LEVEL_OFF};
    qarvo_flow_tuple_t tuple;
    qarvo_engine_t* engine = qarvo_engine_create("", &logger);
    qarvo_worker_t* worker = NULL;
    qarvo_flow_t* flow;
    const qarvo_result_t* result;
    const uint32_t* ids = NULL;
    uint32_t count = 0;
    int ok;

    /* A worker classifies with the dissectors enabled when it was created. */
    if (engine == NULL || qarvo_engine_signature_enable_byname(engine, "ssh") != QARVO_OK ||
        (worker = qarvo_worker_create(engine)) == NULL) {
        fprintf(stderr, "ssh host: no engine, worker or ssh dissector\n");
        return 1;
    }
    /* Clears the whole tuple first, so fields not assigned below are zero and not stack garbage. */
    memset(&tuple, 0, sizeof tuple);
    tuple.client.version = 4;
    tuple.client.address.ipv4 = 0x0a000001u;
    tuple.client_port = 40000;
    tuple.server.version = 4;
    tuple.server.address.ipv4 = 0x0a000002u;
    tuple.server_port = 22;
    tuple.protocol = 6;
    flow = qarvo_flow_create(worker, &tuple);
    feed(worker, flow, "SSH-2.0-x\r\n", QARVO_DIRECTION_REQUEST);
    result = feed(worker, flow, "SSH-2.0-y\r\n", QARVO_DIRECTION_RESPONSE);
    /* The order of the tests protects the reads: ids[0] is touched only once result is non-NULL
       and count is 1. Settled before the destroys, since the result came from the worker. */
    ok = result != NULL && qarvo_result_protocols_get(result, &ids, &count) == QARVO_OK && count == 1 &&
         ids[0] == 9;
    /* Torn down in reverse order of creation: flow, worker, engine. */
    qarvo_flow_destroy(worker, flow);
    qarvo_worker_destroy(worker);
    qarvo_engine_destroy(engine);
    printf("ssh host: %s\n", ok ? "protocol 9" : "not classified as ssh");
    return ok ? 0 : 1;
}
