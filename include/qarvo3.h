/* libqarvo3: deep packet inspection of TCP and UDP flows.
 *
 * A host creates one engine, registers its cloud-service callbacks, enables
 * protocols, creates one worker per packet-processing thread, opens a flow per
 * connection and hands each payload to its worker. Every function returns a
 * status (QARVO_OK or a negative QARVO_* code) or a pointer that is NULL on
 * failure; no function lets an exception or a signal escape.
 */
#ifndef QARVO3_H
#define QARVO3_H

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* Status codes. */
#define QARVO_OK 0
#define QARVO_ERROR (-1)
#define QARVO_INVALID_ARGUMENT (-2)
#define QARVO_DISABLED (-3)
#define QARVO_BUFFER_TOO_SMALL (-4)
#define QARVO_NO_MORE (-5)
#define QARVO_NOT_FOUND (-6)
#define QARVO_NO_SPACE (-7)

/* Opaque handles. */
typedef struct qarvo_engine qarvo_engine_t;
typedef struct qarvo_worker qarvo_worker_t;
typedef struct qarvo_flow qarvo_flow_t;
typedef struct qarvo_result qarvo_result_t;
typedef struct qarvo_signature qarvo_signature_t; /* reserved: no function produces one */
typedef struct qarvo_attr qarvo_attr_t;           /* reserved: no function produces one */

typedef struct timespec timespec_t;

/* Logging. Messages have levels 1 to 4; a threshold of 5 silences the library.
 * A threshold of 1 (DEBUG) or 0 (TRACE) is for debugging only, never for production traffic: at
 * level 1 the worker writes every payload it processes as a hex dump with its text, so whatever
 * the traffic carries reaches the log, credentials included (FTP, POP3 and IMAP passwords, SMTP
 * and IMAP authentication exchanges, HTTP cookies and authorisation headers), and dissectors
 * write what they extract (URLs, host names, DNS names and records). From level 2 up no payload
 * is dumped and nothing of the lines of FTP, SMTP, IMAP or POP3 is written; the only traffic
 * text left is a URL (without its query and user information), referer domain or server name
 * in the level-4 message of a failing cloud-service match. */
typedef uint8_t qarvo_log_level_t;
#define QARVO_LOG_LEVEL_TRACE 0
#define QARVO_LOG_LEVEL_DEBUG 1
#define QARVO_LOG_LEVEL_INFO 2
#define QARVO_LOG_LEVEL_WARNING 3
#define QARVO_LOG_LEVEL_ERROR 4
#define QARVO_LOG_LEVEL_OFF 5

/* One message; every pointer is valid only during the callback. */
typedef struct qarvo_log_record {
    qarvo_log_level_t level;
    const char* message;
    const char* function;
    const char* file;
    uint32_t line;
    uint32_t column;
} qarvo_log_record_t;

/* Called on the thread that writes the message; may be called from several threads at once. */
typedef void (*qarvo_log_callback_t)(const qarvo_log_record_t* record, void* user_data);

typedef struct qarvo_logger {
    qarvo_log_callback_t callback;
    void* user_data;
    qarvo_log_level_t level; /* initial threshold */
} qarvo_logger_t;

/* Cloud-service callbacks of the host. The matcher returns 0 (and writes the id), -6 for no
 * service, another negative value on error; it may be called from several threads at once.
 * url and domain are not NUL-terminated at their lengths: read exactly url_len and domain_len
 * bytes. */
typedef int (*qarvo_casb_match_callback_t)(const char* url, uint32_t url_len, const char* domain,
                                           uint32_t domain_len, uint32_t* service_id, void* user_data);
/* >= 0: the service id; negative: not found. */
typedef int (*qarvo_casb_id_get_callback_t)(const char* name, void* user_data);
/* >= 0: characters written (no terminator needed); -7: buffer too small; other negative: error. */
typedef int (*qarvo_casb_name_get_callback_t)(uint32_t service_id, char* buffer, uint32_t size,
                                              void* user_data);
/* 0 goes on; anything else stops the enumeration and becomes its result. */
typedef int (*qarvo_app_foreach_callback_t)(qarvo_engine_t* engine, uint32_t application_id, uint8_t flag,
                                            void* user_data);

/* Callbacks of the reserved enumerations (no function calls them yet). */
typedef int (*qarvo_signature_foreach_callback_t)(qarvo_engine_t* engine, const qarvo_signature_t* signature,
                                                  void* user_data);
typedef int (*qarvo_attr_foreach_callback_t)(qarvo_engine_t* engine, const qarvo_attr_t* attr, void* user_data);
typedef int (*qarvo_family_foreach_callback_t)(qarvo_engine_t* engine, uint32_t family_id, void* user_data);
typedef int (*qarvo_tag_foreach_callback_t)(qarvo_engine_t* engine, uint32_t tag, void* user_data);

/* Flow tuple, filled by the host: 68 bytes. */
typedef struct qarvo_flow_address {
    uint8_t version; /* 4 for IPv4; anything else means IPv6 */
    uint8_t padding[3];
    union {
        uint32_t ipv4;       /* host byte order, first octet in the most significant byte */
        uint8_t ipv6[16];    /* network order */
    } address;
} qarvo_flow_address_t;

typedef struct qarvo_flow_tuple {
    uint8_t reserved0[8];
    qarvo_flow_address_t client;
    uint16_t client_port; /* host byte order */
    uint8_t reserved1[10];
    qarvo_flow_address_t server;
    uint16_t server_port; /* host byte order */
    uint8_t reserved2[2];
    uint8_t protocol; /* 6 (TCP) or 17 (UDP) */
    uint8_t padding[3];
} qarvo_flow_tuple_t;

/* Flow flags set by the host. */
typedef uint64_t qarvo_flow_flags_t;
#define QARVO_FLOW_FLAG_DECRYPTED 0x2u

/* Payload directions of qarvo_worker_data_set. */
#define QARVO_DIRECTION_REQUEST 0  /* client to server */
#define QARVO_DIRECTION_RESPONSE 1 /* server to client */

/* Result flags: the first four tell what changed in the last processing call. */
#define QARVO_RESULT_PROTOCOLS 0x1u
#define QARVO_RESULT_SERVICES 0x2u
#define QARVO_RESULT_CLIENT_APPS 0x4u
#define QARVO_RESULT_SERVER_APPS 0x8u
#define QARVO_RESULT_CLASSIFIED 0x20u /* sticky */
#define QARVO_RESULT_OFFLOADED 0x40u  /* sticky */

/* Engine life cycle and settings. */
qarvo_engine_t* qarvo_engine_create(const char* config, const qarvo_logger_t* logger);
void qarvo_engine_destroy(qarvo_engine_t* engine);
const char* qarvo_engine_version_get_string(const qarvo_engine_t* engine);
int qarvo_engine_log_level_set(qarvo_engine_t* engine, qarvo_log_level_t level);
qarvo_worker_t* qarvo_worker_create(qarvo_engine_t* engine);
void qarvo_worker_destroy(qarvo_worker_t* worker);
int qarvo_casb_callbacks_set(qarvo_engine_t* engine, qarvo_casb_match_callback_t match,
                             qarvo_casb_id_get_callback_t id_get, qarvo_casb_name_get_callback_t name_get,
                             void* user_data);

/* Protocols ("signatures"). The by-tag and by-family forms are not implemented: they return -1. */
int qarvo_engine_signature_enable_all(qarvo_engine_t* engine);
int qarvo_engine_signature_disable_all(qarvo_engine_t* engine);
int qarvo_engine_signature_enable_byname(qarvo_engine_t* engine, const char* short_name);
int qarvo_engine_signature_disable_byname(qarvo_engine_t* engine, const char* short_name);
int qarvo_engine_signature_enable_byid(qarvo_engine_t* engine, uint32_t protocol_id);
int qarvo_engine_signature_disable_byid(qarvo_engine_t* engine, uint32_t protocol_id);
int qarvo_engine_signature_enable_bytag_byname(qarvo_engine_t* engine, const char* tag_name);
int qarvo_engine_signature_disable_bytag_byname(qarvo_engine_t* engine, const char* tag_name);
int qarvo_engine_signature_enable_bytag_byid(qarvo_engine_t* engine, uint32_t tags);
int qarvo_engine_signature_disable_bytag_byid(qarvo_engine_t* engine, uint32_t tags);
int qarvo_engine_signature_enable_byfamily_byname(qarvo_engine_t* engine, const char* family_name);
int qarvo_engine_signature_disable_byfamily_byname(qarvo_engine_t* engine, const char* family_name);
int qarvo_engine_signature_enable_byfamily_byid(qarvo_engine_t* engine, uint32_t family_id);
int qarvo_engine_signature_disable_byfamily_byid(qarvo_engine_t* engine, uint32_t family_id);

/* Configuration parameters. */
int qarvo_engine_config_set_uint(qarvo_engine_t* engine, const char* name, uint64_t value);
int qarvo_engine_config_set_double(qarvo_engine_t* engine, const char* name, double value);
int qarvo_engine_config_set_string(qarvo_engine_t* engine, const char* name, const char* value);
int qarvo_engine_config_get_uint(qarvo_engine_t* engine, const char* name, uint64_t* out);
int qarvo_engine_config_get_double(qarvo_engine_t* engine, const char* name, double* out);
/* *out stays valid until the parameter is next set or the engine is destroyed. */
int qarvo_engine_config_get_string(qarvo_engine_t* engine, const char* name, const char** out);

/* Look-ups and lists. Id 0 is "unknown". */
int qarvo_protocol_id_get_byname(const qarvo_engine_t* engine, const char* name);
const char* qarvo_protocol_name_get_byid(const qarvo_engine_t* engine, uint32_t id);
int qarvo_service_id_get_byname(const qarvo_engine_t* engine, const char* name);
const char* qarvo_service_name_get_byid(const qarvo_engine_t* engine, uint32_t id);
int qarvo_app_id_get_byname(const qarvo_engine_t* engine, const char* name);
const char* qarvo_app_name_get_byid(const qarvo_engine_t* engine, uint32_t id);
int qarvo_engine_app_foreach(qarvo_engine_t* engine, qarvo_app_foreach_callback_t callback, void* user_data);
/* The names joined by "." and NUL-terminated: the text's length, or a negative status. */
int qarvo_services_to_buffer(const qarvo_engine_t* engine, char* buffer, int size, const uint32_t* ids, int count);
int qarvo_protocols_to_buffer(const qarvo_engine_t* engine, char* buffer, int size, const uint32_t* ids, int count);
int qarvo_apps_to_buffer(const qarvo_engine_t* engine, char* buffer, int size, const uint32_t* ids, int count);

/* Reserved: signatures, attributes, families and tags. They check their arguments and answer
 * -2 for a NULL one, else -1 (or NULL); they have no effect yet. */
int qarvo_engine_signature_foreach(qarvo_engine_t* engine, qarvo_signature_foreach_callback_t callback,
                                   void* user_data);
int qarvo_engine_signature_foreach_enabled(qarvo_engine_t* engine, qarvo_signature_foreach_callback_t callback,
                                           void* user_data);
const qarvo_signature_t* qarvo_engine_signature_get_byname(const qarvo_engine_t* engine, const char* name);
const qarvo_signature_t* qarvo_engine_signature_get_byid(const qarvo_engine_t* engine, uint32_t id);
const char* qarvo_signature_name_get(const qarvo_signature_t* signature);
const char* qarvo_signature_long_name_get(const qarvo_signature_t* signature);
int qarvo_signature_id_get(const qarvo_signature_t* signature, uint32_t* id);
int qarvo_signature_family_get(const qarvo_signature_t* signature, uint32_t* family_id);
int qarvo_signature_tags_get(const qarvo_signature_t* signature, uint32_t* tags);
int qarvo_engine_attr_register_byname(qarvo_engine_t* engine, const char* name, uint32_t* attr_id);
int qarvo_engine_attr_unregister_byname(qarvo_engine_t* engine, const char* name, uint32_t* attr_id);
int qarvo_engine_attr_register_byid(qarvo_engine_t* engine, uint32_t attr_id);
int qarvo_engine_attr_unregister_byid(qarvo_engine_t* engine, uint32_t attr_id);
int qarvo_engine_attr_foreach_byname(qarvo_engine_t* engine, const char* protocol_name,
                                     qarvo_attr_foreach_callback_t callback, void* user_data);
int qarvo_engine_attr_foreach_byid(qarvo_engine_t* engine, uint32_t protocol_id,
                                   qarvo_attr_foreach_callback_t callback, void* user_data);
const qarvo_attr_t* qarvo_engine_attr_get_byname(const qarvo_engine_t* engine, const char* name);
const qarvo_attr_t* qarvo_engine_attr_get_byid(const qarvo_engine_t* engine, uint32_t attr_id);
const char* qarvo_attr_name_get(const qarvo_attr_t* attr);
int qarvo_attr_id_get(const qarvo_attr_t* attr, uint32_t* attr_id);
int qarvo_attr_data_type_get(const qarvo_attr_t* attr, uint32_t* data_type);
int qarvo_attr_direction_get(const qarvo_attr_t* attr, uint32_t* direction);
int qarvo_attr_is_streamed(const qarvo_attr_t* attr, uint8_t* streamed);
int qarvo_family_foreach(qarvo_engine_t* engine, qarvo_family_foreach_callback_t callback, void* user_data);
int qarvo_tag_foreach(qarvo_engine_t* engine, qarvo_tag_foreach_callback_t callback, void* user_data);
int qarvo_family_id_get_byname(const qarvo_engine_t* engine, const char* name);
int qarvo_tag_id_get_byname(const qarvo_engine_t* engine, const char* name);
const char* qarvo_family_name_get_byid(const qarvo_engine_t* engine, uint32_t family_id);
const char* qarvo_tag_name_get_byid(const qarvo_engine_t* engine, uint32_t tag);
int qarvo_attr_to_buffer(const qarvo_engine_t* engine, char* buffer, int size, uint32_t attr_id, int data_type,
                         const void* data, int count);

/* Flows and packets. A worker and its flows are used by one thread at a time. */
qarvo_flow_t* qarvo_flow_create(qarvo_worker_t* worker, const qarvo_flow_tuple_t* tuple);
int qarvo_flow_destroy(qarvo_worker_t* worker, qarvo_flow_t* flow);
const qarvo_flow_flags_t* qarvo_flow_flags_get(qarvo_worker_t* worker, const qarvo_flow_t* flow);
int qarvo_flow_flags_set(qarvo_worker_t* worker, qarvo_flow_t* flow, qarvo_flow_flags_t flags);
/* The bytes are not copied. They stay the worker's current payload until the next call of
 * qarvo_worker_data_set: every qarvo_worker_process without a new one classifies those same bytes
 * again, for whichever flow it is given, so they must stay valid until then. A host that only
 * wants a flow's result calls qarvo_worker_data_set with length 0 first. */
int qarvo_worker_data_set(qarvo_worker_t* worker, const uint8_t* data, int length, const timespec_t* timestamp,
                          uint8_t direction);
int qarvo_worker_header_set(qarvo_worker_t* worker, const uint8_t* l2, int l2_length, const uint8_t* l3,
                            int l3_length, const uint8_t* l4, int l4_length);
int qarvo_worker_process(qarvo_worker_t* worker, qarvo_flow_t* flow, const qarvo_result_t** result);

/* Results. Pointers stay valid until the flow is destroyed or the list grows in a later call. */
const uint64_t* qarvo_result_flags_get(const qarvo_result_t* result);
int qarvo_result_protocols_get(const qarvo_result_t* result, const uint32_t** ids, uint32_t* count);
int qarvo_result_services_get(const qarvo_result_t* result, const uint32_t** ids, uint32_t* count);
int qarvo_result_client_apps_get(const qarvo_result_t* result, const uint32_t** ids, uint32_t* count);
int qarvo_result_server_apps_get(const qarvo_result_t* result, const uint32_t** ids, uint32_t* count);
int qarvo_result_attr_getnext(const qarvo_result_t* result, const qarvo_attr_t** attr, uint32_t* attr_id,
                              const void** data, uint32_t* size, uint32_t* data_type, void** iterator);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* QARVO3_H */
