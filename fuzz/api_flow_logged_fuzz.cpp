// The API flow target with the logger at debug level, so that every log site formats hostile bytes
// and every message is read whole. Formatting makes a run some twenty times slower, so it is a
// target of its own beside the fast one.
#define QARVO_FUZZ_LOG_LEVEL QARVO_LOG_LEVEL_DEBUG
#include "fuzz/api_flow_fuzz.cpp"  // NOLINT(bugprone-suspicious-include): the same target, logging
