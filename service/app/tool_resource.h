// Resource ids of the service tool.
#pragma once

#define IDR_MAINFRAME 128
#define IDI_DONE 213
#define IDS_ABOUTBOX 101
#define IDR_ACCELERATOR 102
#define IDM_ABOUTBOX 16

#define IDB_LOOP_ON 172
#define IDB_LOOP_OFF 173
#define IDB_DOOR_ON 142
#define IDB_DOOR_OFF 141
#define IDB_COVER_ON 177
#define IDB_COVER_OFF 178

#define IDD_ABOUTBOX 100
#define IDD_SERVICETOOL 102
#define IDD_CONFIG 103
#define IDD_PASSWORD 140
#define IDD_FIRMLOAD 146
#define IDD_ADJUSTPROGRESS 148
#define IDD_TEST 150
#define IDD_WAIT 158
#define IDD_TEMPDESCRIPTOR 162
#define IDD_SLEEPMODE 179
#define IDD_CHANGECOUNTER 198
#define IDD_REGISTDATA 205
#define IDD_SERIALNUMBER 206
#define IDD_FACTORYMENU 211
#define IDD_FACTORYWAIT 216
// The wait dialog's text (set again in its Unicode form when the dialog opens).
#define IDC_FACTORYWAIT_TEXT 1399
#define IDD_AUTOPOWEROFF 217
#define IDD_FEATURESELECT 218
#define IDD_CUSTOMERSETTING 219

// The technician dialogs: memory, double feed and imprinter registration, test scan and the
// scanner's named parameters.
#define IDD_MEMORYDUMP 143
#define IDD_HARDWARE 145
#define IDD_IMPRINTERREGIST 154
#define IDD_MEMORYRANGE 157
#define IDD_REGISTERBYTES 190
#define IDD_REGISTERVALUE 191
#define IDD_SCANNERCONFIG 192
#define IDD_SCANNING 196
#define IDD_DOUBLEFEED 199
// The engineering setting dialog and the sensor monitor.
#define IDD_SENSORMONITOR 129
#define IDD_ENGINEERING 155

#define IDC_STATIC -1
