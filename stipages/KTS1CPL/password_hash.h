// The device password's digest: MD5 through the system's cryptographic service.
#pragma once
#include <string>

// 32 lowercase hex digits of the MD5 digest of the bytes (no terminating zero); empty when the
// service fails.
std::string HashPassword(const std::string& bytes);
