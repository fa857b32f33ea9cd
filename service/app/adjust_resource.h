// Resource ids of the adjustment progress dialog, the Dcon Check, the A/D monitor, the imprinter
// checks and the line graph zoom window.
#pragma once

#define IDD_CHECKDEVICE 151
#define IDD_CHECKIMPRINTER 152
#define IDD_DCONCHECK 153
#define IDD_ADMONITOR 156
#define IDD_GRAPHZOOM 163

#define IDB_REGIST_OFF 139
#define IDB_FEED_OFF 140
#define IDB_FEED_ON 143
#define IDB_REGIST_ON 144
#define IDB_LAMP_OFF 186
#define IDB_LAMP_ON 187
#define IDB_SHADING_SHEET 203
