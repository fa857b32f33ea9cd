/*
 * Tabulates the device's READ(10) and SEND(10) transfers as constant rows, reads before sends,
 * with a row count for code that walks them.
 */
#include "data_type_uses.h"

namespace devcmd {

// Type and qualifier alone do not pick out a row: the two kTypeCartridge reads share qualifier 0
// and differ only in length, 16 or 32, and kServicePage occurs under both opcodes.
const DataTypeUse kDataTypes[] = {
    {kOpRead, kTypeImage, 0x0000, 0, "image data"},
    {kOpRead, kTypeSlantSize, kSlantQualifier, 40, "ReadSlantSizeData"},
    {kOpRead, kTypeKeyStatus, 0x0000, 8, "ReadKeyStatusData"},
    {kOpRead, kTypeMicr, kMicrPresent, 1, "MICR present"},
    {kOpRead, kTypeMicr, kMicrResult, 289, "MicrDataStructEx"},
    {kOpRead, kTypeMicr, kMicrWaveform, 65536, "MICR waveform"},
    {kOpRead, kTypeFeederStatus, 0x0000, 1, "ReadFeederStatusData"},
    {kOpRead, kTypeService, kServicePage, 128, "ReadServiceData"},
    {kOpRead, kTypeService, kUserPage, 128, "ReadUserData"},
    {kOpRead, kTypeService, kFeaturePage, 128, "ReadFeatureData"},
    {kOpRead, kTypeImprintedString, 0x0000, 98, "ReadImprintedStringData"},
    {kOpRead, kTypeJoggerStatus, 0x0000, 3, "ReadJoggerStatus"},
    {kOpRead, kTypeCartridge, 0x0000, 16, "ReadCartridgeInfoData"},
    {kOpRead, kTypeCartridge, 0x0000, 32, "ReadImprinterInfoData"},
    {kOpRead, kTypeThickness, 0x0000, 16, "ReadDocumentThicknessData"},
    {kOpRead, kTypeOutline, 0x0000, 0, "outline"},
    {kOpSend, kTypeGamma, 0x0000, 256, "gamma table"},
    {kOpSend, kTypeService, kServicePage, 128, "ReadServiceData"},
    {kOpSend, kTypeService, kUserPage, 128, "ReadUserData"},
    {kOpSend, kTypeCartridge, 0x0000, 16, "ReadCartridgeInfoData"},
    {kOpSend, kTypeBatchFigures, 0x0000, 0, "batch figures"},
};
// Computed here because the header declares the array without a size, so sizeof works only beside
// the initializer. A new row is counted by itself.
const unsigned kDataTypeCount = sizeof kDataTypes / sizeof kDataTypes[0];

}  // namespace devcmd
