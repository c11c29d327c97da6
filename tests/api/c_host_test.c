/* A host written in C over the public header only: NULL handles everywhere, then an SSH flow and
 * a flow of noise classified end to end. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qarvo3.h"

/* Counts failed checks in one shared counter and turns it into the exit status. A failed check is
   printed and counted but doesn't stop the run, so one run can report several failures. The first
   group of checks needs no engine. The second builds an engine, a worker and a flow in that order,
   sends payloads through a helper that hands back the result to examine, and tears everything down
   in reverse order. */
static int failures = 0;

/* The do/while (0) makes the macro a single statement, so it can follow an unbraced if. The
   condition is evaluated exactly once, and unlike assert it isn't removed by NDEBUG, so calls with
   side effects can be placed inside it. Execution continues after a failure, so code that can't go
   on needs its own return. */
#define CHECK(cond)                                                         \
    do {                                                                    \
        if (!(cond)) {                                                      \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                     \
        }                                                                   \
    } while (0)

static void ignore_log(const qarvo_log_record_t* record, void* user_data) {
    (void)record;
    (void)user_data;
}

/* Reports no match and leaves service_id unwritten. */
static int match_nothing(const char* url, uint32_t url_len, const char* domain, uint32_t domain_len,
                         uint32_t* service_id, void* user_data) {
    (void)url; (void)url_len; (void)domain; (void)domain_len; (void)service_id; (void)user_data;
    return QARVO_NOT_FOUND;
}
static int no_service_id(const char* name, void* user_data) {
    (void)name; (void)user_data;
    return -1;
}
/* Leaves the buffer untouched, so a caller has no name to read after the -1. */
static int no_service_name(uint32_t id, char* buffer, uint32_t size, void* user_data) {
    (void)id; (void)buffer; (void)size; (void)user_data;
    return -1;
}
/* Gives the app foreach call a real callback, so that call tests the NULL engine. The signature,
   attribute, family and tag foreach calls pass NULL for the callback as well. */
static int app_visitor(qarvo_engine_t* engine, uint32_t id, uint8_t flag, void* user_data) {
    (void)engine; (void)id; (void)flag; (void)user_data;
    return 0;
}

/* Every function that takes a handle answers -2 or NULL for a NULL one. */
static void null_handles(void) {
    const uint32_t ids[1] = {0};
    /* The out parameters below point at real storage, which leaves the NULL handle as the argument
       under test. Their values are never read, so sharing u32 between several of them does no
       harm. */
    char buffer[16];
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    double d = 0;
    const char* text = NULL;
    const uint32_t* list = NULL;
    const qarvo_attr_t* attr = NULL;
    const void* data = NULL;
    void* iterator = NULL;
    uint8_t u8 = 0;
    struct timespec ts = {0, 0};
    qarvo_flow_tuple_t tuple;
    memset(&tuple, 0, sizeof tuple);
    /* 6 is the IP protocol number of TCP. */
    tuple.protocol = 6;

    CHECK(qarvo_engine_create("", NULL) == NULL);
    /* Nothing is returned to compare: the test is that the call comes back without crashing. */
    qarvo_engine_destroy(NULL);
    CHECK(qarvo_engine_version_get_string(NULL) == NULL);
    /* The constant is spelled out here while later checks use the literal -2, so changing its
       value would make them fail. */
    CHECK(qarvo_engine_log_level_set(NULL, 3) == QARVO_INVALID_ARGUMENT);
    CHECK(qarvo_worker_create(NULL) == NULL);
    qarvo_worker_destroy(NULL);
    CHECK(qarvo_casb_callbacks_set(NULL, match_nothing, no_service_id, no_service_name, NULL) == -2);

    CHECK(qarvo_engine_signature_enable_all(NULL) == -2);
    CHECK(qarvo_engine_signature_disable_all(NULL) == -2);
    CHECK(qarvo_engine_signature_enable_byname(NULL, "ssh") == -2);
    CHECK(qarvo_engine_signature_disable_byname(NULL, "ssh") == -2);
    CHECK(qarvo_engine_signature_enable_byid(NULL, 9) == -2);
    CHECK(qarvo_engine_signature_disable_byid(NULL, 9) == -2);
    CHECK(qarvo_engine_signature_enable_bytag_byname(NULL, "t") == -2);
    CHECK(qarvo_engine_signature_disable_bytag_byname(NULL, "t") == -2);
    CHECK(qarvo_engine_signature_enable_bytag_byid(NULL, 1) == -2);
    CHECK(qarvo_engine_signature_disable_bytag_byid(NULL, 1) == -2);
    CHECK(qarvo_engine_signature_enable_byfamily_byname(NULL, "f") == -2);
    CHECK(qarvo_engine_signature_disable_byfamily_byname(NULL, "f") == -2);
    CHECK(qarvo_engine_signature_enable_byfamily_byid(NULL, 1) == -2);
    CHECK(qarvo_engine_signature_disable_byfamily_byid(NULL, 1) == -2);

    CHECK(qarvo_engine_config_set_uint(NULL, "n", 1) == -2);
    CHECK(qarvo_engine_config_set_double(NULL, "n", 1.0) == -2);
    CHECK(qarvo_engine_config_set_string(NULL, "n", "v") == -2);
    CHECK(qarvo_engine_config_get_uint(NULL, "n", &u64) == -2);
    CHECK(qarvo_engine_config_get_double(NULL, "n", &d) == -2);
    CHECK(qarvo_engine_config_get_string(NULL, "n", &text) == -2);

    CHECK(qarvo_protocol_id_get_byname(NULL, "ssh") == -2);
    CHECK(qarvo_protocol_name_get_byid(NULL, 9) == NULL);
    CHECK(qarvo_service_id_get_byname(NULL, "x") == -2);
    CHECK(qarvo_service_name_get_byid(NULL, 0) == NULL);
    CHECK(qarvo_app_id_get_byname(NULL, "chrome") == -2);
    CHECK(qarvo_app_name_get_byid(NULL, 1) == NULL);
    CHECK(qarvo_engine_app_foreach(NULL, app_visitor, NULL) == -2);
    CHECK(qarvo_services_to_buffer(NULL, buffer, sizeof buffer, ids, 1) == -2);
    CHECK(qarvo_protocols_to_buffer(NULL, buffer, sizeof buffer, ids, 1) == -2);
    CHECK(qarvo_apps_to_buffer(NULL, buffer, sizeof buffer, ids, 1) == -2);

    CHECK(qarvo_engine_signature_foreach(NULL, NULL, NULL) == -2);
    CHECK(qarvo_engine_signature_foreach_enabled(NULL, NULL, NULL) == -2);
    CHECK(qarvo_engine_signature_get_byname(NULL, "ssh") == NULL);
    CHECK(qarvo_engine_signature_get_byid(NULL, 9) == NULL);
    CHECK(qarvo_signature_name_get(NULL) == NULL);
    CHECK(qarvo_signature_long_name_get(NULL) == NULL);
    CHECK(qarvo_signature_id_get(NULL, &u32) == -2);
    CHECK(qarvo_signature_family_get(NULL, &u32) == -2);
    CHECK(qarvo_signature_tags_get(NULL, &u32) == -2);
    CHECK(qarvo_engine_attr_register_byname(NULL, "a", &u32) == -2);
    CHECK(qarvo_engine_attr_unregister_byname(NULL, "a", &u32) == -2);
    CHECK(qarvo_engine_attr_register_byid(NULL, 1) == -2);
    CHECK(qarvo_engine_attr_unregister_byid(NULL, 1) == -2);
    CHECK(qarvo_engine_attr_foreach_byname(NULL, "ssh", NULL, NULL) == -2);
    CHECK(qarvo_engine_attr_foreach_byid(NULL, 9, NULL, NULL) == -2);
    CHECK(qarvo_engine_attr_get_byname(NULL, "a") == NULL);
    CHECK(qarvo_engine_attr_get_byid(NULL, 1) == NULL);
    CHECK(qarvo_attr_name_get(NULL) == NULL);
    CHECK(qarvo_attr_id_get(NULL, &u32) == -2);
    CHECK(qarvo_attr_data_type_get(NULL, &u32) == -2);
    CHECK(qarvo_attr_direction_get(NULL, &u32) == -2);
    CHECK(qarvo_attr_is_streamed(NULL, &u8) == -2);
    CHECK(qarvo_family_foreach(NULL, NULL, NULL) == -2);
    CHECK(qarvo_tag_foreach(NULL, NULL, NULL) == -2);
    CHECK(qarvo_family_id_get_byname(NULL, "f") == -2);
    CHECK(qarvo_tag_id_get_byname(NULL, "t") == -2);
    CHECK(qarvo_family_name_get_byid(NULL, 1) == NULL);
    CHECK(qarvo_tag_name_get_byid(NULL, 1) == NULL);
    CHECK(qarvo_attr_to_buffer(NULL, buffer, sizeof buffer, 1, 0, ids, 1) == -2);

    CHECK(qarvo_flow_create(NULL, &tuple) == NULL);
    CHECK(qarvo_flow_destroy(NULL, NULL) == -2);
    CHECK(qarvo_flow_flags_get(NULL, NULL) == NULL);
    CHECK(qarvo_flow_flags_set(NULL, NULL, 0) == -2);
    CHECK(qarvo_worker_data_set(NULL, (const uint8_t*)"x", 1, &ts, 0) == -2);
    CHECK(qarvo_worker_header_set(NULL, NULL, 0, NULL, 0, NULL, 0) == -2);
    CHECK(qarvo_worker_process(NULL, NULL, NULL) == -2);
    CHECK(qarvo_result_flags_get(NULL) == NULL);
    CHECK(qarvo_result_protocols_get(NULL, &list, &u32) == -2);
    CHECK(qarvo_result_services_get(NULL, &list, &u32) == -2);
    CHECK(qarvo_result_client_apps_get(NULL, &list, &u32) == -2);
    CHECK(qarvo_result_server_apps_get(NULL, &list, &u32) == -2);
    CHECK(qarvo_result_attr_getnext(NULL, &attr, &u32, &data, &u32, &u32, &iterator) == -2);
}

/* Hands one payload to the worker, then processes it for the flow; the order matters because the
   process call takes no bytes itself. The result is read by the callers but never freed by them. */
static const qarvo_result_t* feed(qarvo_worker_t* worker, qarvo_flow_t* flow, const char* bytes, int length,
                                  uint8_t direction) {
    struct timespec ts = {0, 0};
    /* Starts as NULL so that the last check shows the process call really stored a result. */
    const qarvo_result_t* result = NULL;
    CHECK(qarvo_worker_data_set(worker, (const uint8_t*)bytes, length, &ts, direction) == QARVO_OK);
    CHECK(qarvo_worker_process(worker, flow, &result) == QARVO_OK);
    CHECK(result != NULL);
    return result;
}

/* Returns the id only when the result lists exactly one protocol. With a count of 0 or 2 it
   returns 0xffffffff, which can't be mistaken for the 9 or the 0 the callers expect. */
static uint32_t single_protocol(const qarvo_result_t* result) {
    const uint32_t* ids = NULL;
    uint32_t count = 0;
    CHECK(qarvo_result_protocols_get(result, &ids, &count) == QARVO_OK);
    return count == 1 ? ids[0] : 0xffffffffu;
}

static qarvo_flow_t* open_tcp_flow(qarvo_worker_t* worker) {
    qarvo_flow_tuple_t tuple;
    memset(&tuple, 0, sizeof tuple);
    tuple.client.version = 4;
    tuple.client.address.ipv4 = 0x0a000001u;
    tuple.client_port = 40000;
    tuple.server.version = 4;
    tuple.server.address.ipv4 = 0x0a000002u;
    tuple.server_port = 22;
    tuple.protocol = 6;
    return qarvo_flow_create(worker, &tuple);
}

static void ssh_and_noise(void) {
    static const char client[] = "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u6\r\n";
    static const char server[] = "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u6\r\n";
    /* One byte more than the first noise payload. It is filled entirely with 'x' and has no
       terminator, so lengths are passed explicitly. */
    static char noise[8193];
    /* Lives until this function returns, after the engine is destroyed. */
    const qarvo_logger_t logger = {ignore_log, NULL, QARVO_LOG_LEVEL_OFF};
    qarvo_engine_t* engine = qarvo_engine_create("", &logger);
    qarvo_worker_t* worker;
    qarvo_flow_t* flow;
    const qarvo_result_t* result;

    CHECK(engine != NULL);
    /* CHECK has already counted the failure, and nothing below can run without an engine. */
    if (engine == NULL) return;
    CHECK(strcmp(qarvo_engine_version_get_string(engine), "3.0.0") == 0);
    CHECK(qarvo_casb_callbacks_set(engine, match_nothing, no_service_id, no_service_name, NULL) == QARVO_OK);
    CHECK(qarvo_engine_signature_enable_byname(engine, "ssh") == QARVO_OK);
    worker = qarvo_worker_create(engine);
    CHECK(worker != NULL);

    flow = open_tcp_flow(worker);
    CHECK(flow != NULL);
    result = feed(worker, flow, client, (int)strlen(client), QARVO_DIRECTION_REQUEST);
    /* The client's banner alone must not classify the flow; that is expected only after the
       server's banner. */
    CHECK((*qarvo_result_flags_get(result) & QARVO_RESULT_CLASSIFIED) == 0);
    result = feed(worker, flow, server, (int)strlen(server), QARVO_DIRECTION_RESPONSE);
    CHECK(single_protocol(result) == 9);
    CHECK((*qarvo_result_flags_get(result) & QARVO_RESULT_CLASSIFIED) != 0);
    CHECK(qarvo_flow_destroy(worker, flow) == QARVO_OK);

    /* 8192 bytes of noise are not yet enough to give up; one more byte is. */
    memset(noise, 'x', sizeof noise);
    /* A new flow, so the SSH bytes don't count towards the noise. */
    flow = open_tcp_flow(worker);
    result = feed(worker, flow, noise, 8192, QARVO_DIRECTION_REQUEST);
    CHECK((*qarvo_result_flags_get(result) & 0x60u) == 0);
    /* The deciding byte comes from the other side: 8192 from the client plus 1 from the server
       makes 8193. */
    result = feed(worker, flow, noise, 1, QARVO_DIRECTION_RESPONSE);
    /* A list holding the single id 0 is expected; an empty list would give 0xffffffff and fail. */
    CHECK(single_protocol(result) == 0);
    /* Comparing with the whole mask requires both bits, where a test for non-zero would pass with
       one. */
    CHECK((*qarvo_result_flags_get(result) & 0x60u) == 0x60u);
    CHECK(qarvo_flow_destroy(worker, flow) == QARVO_OK);

    /* The worker was created from the engine, so it goes first; both flows are already destroyed. */
    qarvo_worker_destroy(worker);
    qarvo_engine_destroy(engine);
}

int main(void) {
    null_handles();
    ssh_and_noise();
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        /* A fixed status instead of the count, since a system that keeps only 8 bits of it would
           turn 256 failures into 0. */
        return EXIT_FAILURE;
    }
    printf("c host: all checks passed\n");
    return EXIT_SUCCESS;
}
