// The application framework layer of the dialog programs and the older plug-in (KtAppFrame.dll).
#pragma once
#include "frame_app.h"
#include "frame_control.h"
#include "frame_dialog.h"
#include "frame_file.h"
#include "frame_sheet.h"
#include "frame_string.h"
#include "frame_thread.h"
#include "frame_ui.h"
#include "frame_wnd.h"
