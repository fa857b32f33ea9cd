/*
 * Passes the operation code to KtCdbLength and returns its answer.
 */
#include "CdbLength.h"

#include "CommandLengths.h"

unsigned VsCdbLength(uint8_t opcode) { return KtCdbLength(opcode); }
