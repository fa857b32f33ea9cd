// Results of the layer's command entries, and what the driver's read callback returns for an
// incorrect-length end. No <windows.h>: portable code that returns them includes this alone.
#pragma once

enum : int {
  VS_OK = 0,
  VS_NO_CALLBACK = -1,
  VS_INVALID = -4996,
  VS_NO_BUFFER = -4997,
  VS_BAD_ARGUMENT = -4998,
  VS_SENSE_PENDING = -4999,
  VS_INCORRECT_LENGTH = -4700,
};
