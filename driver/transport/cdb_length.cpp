/*
 * Passes the operation code to KtCdbLength and returns its answer.
 */
#include "cdb_length.h"

#include "command_lengths.h"

unsigned VsCdbLength(uint8_t opcode) { return KtCdbLength(opcode); }
