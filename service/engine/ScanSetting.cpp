/*
 * Zeroes the whole scan setting record, its length field included.
 */
#include "ScanSetting.h"

#include <cstring>

void CSetting::Clear() { std::memset(&m_setting, 0, sizeof m_setting); }
