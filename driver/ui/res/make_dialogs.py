#!/usr/bin/env python3
"""Writes settings_dialogs.rc: the settings dialogs' templates. Each template is a list of
controls in z-order, the order that binds them (a control's caption names its parameter, a
sub-dialog, a button function or an availability parameter); this script only lays them out in
rows. Run it after changing a template: python3 make_dialogs.py > ../settings_dialogs.rc"""

ROW = 16
HEIGHTS = {"skip": 0, "label": 8, "rlabel": 8, "value": 8, "check": 10, "push": 14, "defpush": 14, "group": 10,
           "list": 12, "track": 14, "tracknt": 14, "edit": 12, "redit": 12, "medit": 34, "roedit": 12,
           "spin": 12, "pic": 12}
WIDTHS = {"skip": 70, "label": 70, "rlabel": 40, "value": 60, "check": 90, "push": 60, "defpush": 50, "group": 200,
          "list": 120, "track": 100, "tracknt": 100, "edit": 140, "redit": 40, "medit": 150, "roedit": 120,
          "spin": 10, "pic": 12}


def q(text):
    return '"' + text.replace('"', '""') + '"'


class Template:
    def __init__(self, name, kind, title, items, width=None):
        self.name, self.kind, self.title, self.items = name, kind, title, items
        self.width = width


def layout(t):
    out = []
    next_id = [1000]

    def new_id():
        next_id[0] += 1
        return next_id[0]

    dialog = t.kind == "dialog"
    right = 60 if dialog else 0
    x, y, row_h = 7, 7, 0
    max_x, max_y = 0, 0
    buttons = 0
    # A group box holds the rows after it: they are indented within its frame, below its caption,
    # and the box grows to what it holds.
    group, group_rows, group_right = None, 0, 0
    left = 7
    for item in t.items:
        if item == "nl":
            y += max(row_h, ROW) if row_h else 0
            x, row_h = left, 0
            if group is not None:
                group_rows -= 1
                if group_rows == 0:
                    gx, gy, gw, _ = out[group][3]
                    gw = max(gw, group_right + 7 - gx)
                    out[group] = out[group][:3] + ((gx, gy, gw, y + 2 - gy),) + out[group][4:]
                    max_x = max(max_x, gx + gw + 4)
                    max_y = max(max_y, y + 2)
                    y += 6
                    group, left, x = None, 7, 7
            continue
        kind, text = item[0], item[1]
        opts = item[2] if len(item) > 2 else {}
        if kind in ("ok", "cancel", "help"):
            cid = {"ok": "IDOK", "cancel": "IDCANCEL", "help": "9"}[kind]
            style = "DEFPUSHBUTTON" if kind == "ok" else "PUSHBUTTON"
            out.append((style, text, cid, None, buttons))
            buttons += 1
            continue
        if "x" in opts:
            x = opts["x"]
        w = opts.get("w", WIDTHS[kind])
        if kind == "label" and group is not None and "w" not in opts and x == left:
            w -= left - 7  # the column after the label stays where it is outside the box
        h = opts.get("h", HEIGHTS[kind])
        if kind == "skip":
            x += w + 4
            continue
        cid = opts.get("id")
        if cid is None:
            cid = "-1" if kind in ("label", "rlabel", "value", "group", "pic") else str(new_id())
        dy = 2 if kind in ("label", "rlabel", "value") else 0
        if kind == "group":
            group, group_rows, group_right = len(out), opts.get("rows", 2), 0
            out.append(("GROUPBOX", text, cid, (x, y, w, 0), None))
            y += 12
            left = x = 14
            row_h = 0
            continue
        if kind == "spin":
            x -= 2
        out.append((kind, text, cid, (x, y + dy, w, h), None))
        x += w + 4
        row_h = max(row_h, h + 4)
        max_x = max(max_x, x)
        max_y = max(max_y, y + h)
        if group is not None:
            group_right = max(group_right, x - 4)
    width = t.width or max(max_x + 4 + right, 200 + right)
    height = max(max_y + 8, 7 + buttons * 18 + 4)
    return out, width, height


def control_line(kind, text, cid, rect, index, width):
    if rect is None:  # OK / Cancel / Help in the right column
        return "  %s %s, %s, %d, %d, 50, 14" % (kind, q(text), cid, width - 57, 7 + index * 18)
    x, y, w, h = rect
    r = "%d, %d, %d, %d" % (x, y, w, h)
    if kind == "GROUPBOX":
        return "  GROUPBOX %s, %s, %s" % (q(text), cid, r)
    if kind == "label":
        return "  LTEXT %s, %s, %s" % (q(text), cid, r)
    if kind == "value":
        return "  LTEXT %s, %s, %s" % (q(text), cid, r)
    if kind == "rlabel":
        return "  RTEXT %s, %s, %s" % (q(text), cid, r)
    if kind == "check":
        return "  AUTOCHECKBOX %s, %s, %s, WS_TABSTOP" % (q(text), cid, r)
    if kind == "push":
        return "  PUSHBUTTON %s, %s, %s" % (q(text), cid, r)
    if kind == "defpush":
        return "  DEFPUSHBUTTON %s, %s, %s" % (q(text), cid, r)
    if kind == "list":
        return "  COMBOBOX %s, %d, %d, %d, 120, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP" % (cid, x, y, w)
    if kind == "track":
        return '  CONTROL "", %s, "msctls_trackbar32", TBS_BOTH | TBS_AUTOTICKS | WS_TABSTOP, %s' % (cid, r)
    if kind == "tracknt":
        return '  CONTROL "", %s, "msctls_trackbar32", TBS_NOTICKS | WS_TABSTOP, %s' % (cid, r)
    if kind == "edit":
        return "  EDITTEXT %s, %s, ES_AUTOHSCROLL" % (cid, r)
    if kind == "redit":
        return "  EDITTEXT %s, %s, ES_RIGHT | ES_AUTOHSCROLL" % (cid, r)
    if kind == "medit":
        return "  EDITTEXT %s, %s, ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_VSCROLL" % (cid, r)
    if kind == "roedit":
        return "  EDITTEXT %s, %s, ES_READONLY | ES_AUTOHSCROLL" % (cid, r)
    if kind == "spin":
        return ('  CONTROL "", %s, "msctls_updown32", UDS_ALIGNRIGHT | UDS_SETBUDDYINT | UDS_AUTOBUDDY | '
                'UDS_ARROWKEYS | UDS_NOTHOUSANDS, %s' % (cid, r))
    if kind == "pic":
        return '  CONTROL %s, %s, "VdxIcon", WS_CHILD | WS_VISIBLE, %s' % (q(text), cid, r)
    raise ValueError(kind)


def emit(t):
    controls, width, height = layout(t)
    lines = []
    lines.append("%s DIALOGEX 0, 0, %d, %d" % (t.name, width, height))
    if t.kind == "page":
        lines.append("STYLE DS_SETFONT | WS_CHILD | WS_DISABLED | WS_CAPTION")
    else:
        lines.append("STYLE DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU")
        lines.append("CAPTION %s" % q(t.title))
    lines.append('FONT 8, "MS Sans Serif"')
    lines.append("BEGIN")
    for kind, text, cid, rect, index in controls:
        lines.append(control_line(kind, text, cid, rect, index, width))
    lines.append("END")
    return "\n".join(lines) + "\n"


NL = "nl"
OKC = [("ok", "OK"), ("cancel", "Cancel")]


def slider_row(label, member, track="track", width=70):
    return [("label", label + "," + member, {"w": width}), (track, ""), ("redit", ""), ("spin", ""), NL]


def set_rows(mode_member, feeder_member, ex, contrast="nContrastManual", page=False, debug=False):
    keyed = page
    items = [("label", ("&Mode :" if not keyed else "&Mode :") + "," + mode_member), ("list", ""), NL]
    if page:
        items[-1:-1] = [("check", "U&V Scan,bUVTest")]
    if ex:
        items += [("label", "Te&xt Method :,lTextEnhanceMethod"), ("list", ""), NL]
    items += [("label", ("&Page Size :~OSPRIN" if page else "&Page Size :") + ",strPageSizeEx"), ("list", ""), NL]
    items += [("label", ("Dots pe&r inch :~2410" if page else "Dots pe&r inch :") + ",wXResolution"), ("list", ""), NL]
    items += [("label", ("&Brightness :~OSPRIN" if page else "&Brightness :") + ",nBrightnessDisp"), ("track", ""),
              ("redit", ""), ("spin", ""), ("pic", "BrightnessDark"), ("pic", "BrightnessLight"), NL]
    items += [("label", "&Contrast :," + contrast), ("track", ""), ("redit", ""), ("spin", ""),
              ("pic", "ContrastLow"), ("pic", "ContrastHigh"), NL]
    items += [("label", "&Edge emphasis :,nEdgeEmphasis"), ("track", ""), ("redit", ""), ("spin", ""), NL]
    # "Soft" and "Sharp" under the slider's two ends (the slider spans 81 to 181).
    items += [("label", "Soft", {"x": 81, "w": 48})]
    if ex and not debug:
        items += [("check", "Smoothing,bSmoothingFilter", {"x": 185, "w": 60})]
    items += [("rlabel", "Sharp", {"x": 133, "w": 48}), NL]
    items += [("label", "&Scanning Side :," + feeder_member), ("list", ""), NL]
    items += [("label", "&Window :,lWindowDisp"), ("list", ""), NL]
    return items


def setdialog(ex):
    items = OKC + [("help", "&Help")]
    items += set_rows("lMode", "lFeeder" if ex else "lFeederDisp", ex)
    items += [("push", 'M&ore...,"MOREDIALOG"'), ("push", "&Default,TagSetAllDefaultFunc"),
              ("push", 'Abo&ut...,"ABOUTDIALOG"'), NL]
    return items


def micr_rows(key):
    return [("check", "&Enable~MICR" if key is None else key + ",bDecodeMicr"), NL] if False else None


MICR_BODY = [("label", "&Font :,nMicrDataType"), ("list", ""), NL,
             ("label", "S&ymbol Characters :,nSymbolCharacter"), ("list", ""), NL,
             ("check", "Ena&ble Space,bMicrLeaveSpace"), NL,
             ("push", 'Misread Check(&X)...,"MICRUSERSENSITIVDIALOG",lMICRSensitivityLevel', {"w": 90}), NL]


def ocr_body(height_label, space_label):
    items = [("label", "&Font :,nOcrFontDisp"), ("list", ""), NL, ("label", "Area,nOcrFontDisp"), NL]
    for label, member in (("Start &X :", "nOcrXPos"), ("Start &Y :", "nOcrYPos"), ("&Width :", "nOcrWidth"),
                          (height_label, "nOcrLength")):
        items += [("label", label + "," + member), ("redit", ""), ("spin", ""), ("value", "nOCRMeasureUnit"), NL]
    items += [("check", space_label + ",bOcrLeaveSpace"), NL]
    return items


def more_body(keys=True, gamma_id=None, imprinter_id=None):
    k = (lambda s: s) if keys else (lambda s: s.split("~")[0])
    items = [("label", "&Feeding Option :,nFeedingOption"), ("list", ""), NL,
             ("label", k("De&lay :~KT60") + ",nAutoStartWaitTimerSec"), ("tracknt", ""),
             ("value", "nAutoStartWaitTimerSec"), NL,
             ("label", "Double Feed Detection :,bDblFeedInfraredLED", {"w": 90}),
             ("check", "Detect by i&nfrared LED,bDblFeedInfraredLED", {"w": 110}), NL,
             ("label", "Other Settings :", {"w": 110}), NL,
             ("check", k("Deske&w~KT60") + ",bDeskewByImage"), ("check", k("Border &Removal~KT60") + ",bBackgroundErase"), NL,
             ("push", '&OCR...,"OCRDIALOG"', {"w": 50}), ("push", '&MICR...,"MICRDIALOG",nMicrDialogEnabled', {"w": 50}),
             ("push", "&Gamma...,GammaDlgFunc,nGammaDialogEnabled", {"w": 50, "id": gamma_id} if gamma_id else {"w": 50}),
             ("push", '&Imprinter...,"ADDONDIALOG",nAddonDialogEnabled',
              {"w": 50, "id": imprinter_id} if imprinter_id else {"w": 50}), NL]
    return items


def addon_dialog_body(numbers=False):
    items = [("check", "&Enable~imprinter,bImprint"), NL,
             ("label", "&Text :,strImprint"), ("edit", ""), ("push", "S&pecial,ImpSpecialFunc,strImprint", {"w": 40}), NL,
             ("group", "Counter,nImpCounterStart", {"rows": 2})]
    if numbers:
        items += [("label", "Start Va&lue :,nImpCounterStart"), ("redit", "", {"w": 60}), ("spin", ""),
                  ("label", "(0-999999999),nImpCounterStart"), NL,
                  ("label", "I&ncrement :,nImpCounterStep"), ("redit", "", {"w": 60}), ("spin", ""),
                  ("label", "(0-999999999)"), NL]
    else:
        items += [("label", "Start Va&lue :,strImpCounterStart"), ("redit", "", {"w": 60}), NL,
                  ("label", "I&ncrement :,strImpCounterStep"), ("redit", "", {"w": 60}), NL]
    items += [("label", "O&ffset :,nImpYPos"), ("redit", ""), ("spin", ""), ("value", "YPosRange"), NL,
              ("check", "Fro&m trail edge,bImpYPosFromTrailEdge"), ("check", "&Small Font,bImpSmallFont"), NL,
              ("label", "&Orientation :~imprinter,nImpCharRot"), ("list", ""), NL]
    return items


def debug_fields():
    items = []
    for label, member in (("fWinC", "lWindowCountFront"), ("bWinC", "lWindowCountBack"), ("CMF", "nContrastFront"),
                          ("CMB", "nContrastBack"), ("BMF", "nBrightnessFront"), ("BMB", "nBrightnessBack"),
                          ("BM", "nBrightness"), ("C", "nContrast")):
        items += [("label", label + "," + member, {"w": 40}), ("redit", ""), ("spin", ""), NL]
    # These captions name no parameter: they show whole, member name and all.
    items += slider_row("MICR Sensitivity", "bMICRSensitivityLevel", width=130)
    items += slider_row("MICR Plurality", "bMICRPluralityLevel", width=130)
    items += [("check", "BrAuto,bBrightnessAuto"), NL]
    for label, member in (("TBF", "nTextEnhanceBrightnessFront"), ("TBB", "nTextEnhanceBrightnessBack")):
        items += [("label", label + "," + member, {"w": 40}), ("redit", ""), ("spin", ""), NL]
    items += [("label", "&Window :,lWindow"), ("list", ""), NL, ("check", "Smoothing,bSmoothingFilter"), NL]
    return items


def setdialog_debug():
    items = OKC + [("help", "&Help")]
    items += set_rows("lMode", "lFeeder", True, contrast="nContrastDisp", debug=True)
    items += [("push", 'M&ore...,"MOREDIALOG"'), ("push", "&Default,TagSetAllDefaultFunc"),
              ("push", 'Abo&ut...,"ABOUTDIALOG"'), NL]
    items += debug_fields()
    return items


def strip_buttons(items):
    return [i for i in items if i == NL or i[0] not in ("ok", "cancel", "help")]


MICRDIALOG = OKC + [("check", "&Enable~MICR,bDecodeMicr"), NL] + MICR_BODY
OCRDIALOG = OKC + [("check", "&Enable~OCR,bDecodeOcr"), NL] + ocr_body("&Height :", "Ena&ble Space")

TEMPLATES = [
    Template("SETPAGE", "page", None,
             set_rows("lModeDisp", "lFeederDisp", False, page=True)[:-0 or None] + [("push", "Abo&ut...,AboutDialog"), NL]),
    Template("MICRPAGE", "page", None, [("check", "Enab&le~MICR2410,bDecodeMicr"), NL] + MICR_BODY),
    Template("IMPRINTERPAGE", "page", None, [
        ("check", "&Enable~imprinter2410,bImprint"), NL,
        ("label", "&Text :~2410,strImprint"), ("medit", ""), ("push", "S&pecial,ImpSpecialFunc,strImprint", {"w": 40}), NL,
        ("group", "Counter,nImpCounterStart", {"rows": 2}),
        ("label", "Start Va&lue :,strImpCounterStart"), ("redit", "", {"w": 60}), NL,
        ("label", "I&ncrement :,strImpCounterStep"), ("redit", "", {"w": 60}), NL,
        ("label", "O&ffset :~2410,nImpYPos"), ("redit", ""), ("spin", ""), ("value", "YPosRange"), NL,
        ("check", "Fro&m trail edge~2410,bImpYPosFromTrailEdge"), ("check", "&Small Font,bImpSmallFont"), NL,
        ("label", "O&rientation :~imprinter,nImpCharRot"), ("list", ""), NL]),
    Template("ADDONPAGE", "page", None, [
        ("check", "&Enable~imprinter2410,bAddon"), NL,
        ("label", "&Text :~305jB,strAddon"), ("medit", ""), ("push", "S&pecial,AddonSpecialFunc,strAddon", {"w": 40}), NL,
        ("group", "Counter,nAddonCounterStart", {"rows": 2}),
        ("label", "Start Va&lue :,strAddonCounterStart"), ("redit", "", {"w": 60}), NL,
        ("label", "I&ncrement :,strAddonCounterStep"), ("redit", "", {"w": 60}), NL,
        ("group", "Offset~addon,nAddonXPos", {"rows": 2}),
        ("label", "Start &X :,nAddonYPos"), ("redit", ""), ("spin", ""), ("value", "AddonYPosRange"), NL,
        ("label", "Start &Y :,nAddonXPos"), ("redit", ""), ("spin", ""), ("value", "AddonXPosRange"), NL,
        ("label", "Font :,nAddonCharFont"), ("check", "&Small Font,bAddonSmallFont"), NL,
        ("label", "O&rientation :~imprinter,nAddonCharRot"), ("list", ""), NL]),
    Template("OCRPAGE", "page", None, [("check", "&Enable~OCR,bDecodeOcr"), NL] + ocr_body("Hei&ght :", "Enable &Space")),
    Template("OTHERPAGE", "page", None, [
        ("label", "&Feeding Option :,nFeedingOption"), ("list", ""), NL,
        ("label", "De&lay :~KT60,nAutoStartWaitTimerSec"), ("tracknt", ""), ("value", "nAutoStartWaitTimerSec"), NL,
        ("label", "Double Feed Detection :,bDblFeedInfraredLED", {"w": 90}),
        ("check", "Detect by i&nfrared LED,bDblFeedInfraredLED", {"w": 110}), NL,
        ("label", "Other Settings :", {"w": 110}), NL,
        ("check", "Deske&w~2410,bDeskewByImage"), ("check", "Border &Removal~KT60,bBackgroundErase"), NL,
        ("push", "&Gamma...,GammaDlgFunc,nGammaDialogEnabled", {"w": 50}), NL,
        ("label", "Long Document &Mode :,lCurrentLongPaperLength", {"w": 80}), ("list", ""), NL,
        ("push", "A&bout...~KTOTHER,AboutDialog"), NL]),
    Template("MICRUSERSENSITIVDIALOG", "dialog", "E13B Misread Check Settings", OKC + [
        ("label", "&E13B Misread Check :,lMICRUserSensitivity", {"w": 80}), NL,
        ("track", "", {"w": 120}), ("redit", ""), ("spin", ""), NL,
        ("label", "Standard", {"w": 50}), ("rlabel", "High~E13B_MISSREAD_CHECK", {"w": 66}), NL]),
    Template("ABOUTDIALOG", "dialog", "About", [("ok", "OK")] + [
        ("value", "strDriverNameVersion", {"w": 220}), NL,
        ("value", "strCopyright", {"w": 220}), NL,
        ("label", "Portions of this software are based in part on the work of the Independent JPEG Group.",
         {"w": 220, "h": 18}), NL, NL,
        ("label", "Scanner Information :,strScannerName", {"w": 80}), ("roedit", ""), NL,
        ("label", "Firmware Revision :,strScannerRevision", {"w": 80}), ("roedit", ""), NL,
        ("label", "Total Scanning Count :,dwTotalScanningCount", {"w": 80}), ("roedit", ""), NL,
        ("label", "Residual ink :,lInkRemain", {"w": 80}), ("roedit", "", {"w": 60}),
        ("defpush", "&Reset,ResetInkRemainFunc", {"w": 60}), NL]),
    Template("SETDIALOG", "dialog", "Brenvik KT-20/60", setdialog(False)),
    Template("SETDIALOGEX", "dialog", "Brenvik KT-20/60", setdialog(True)),
    Template("MOREDIALOG", "dialog", "Advanced Settings", OKC + more_body()),
    Template("MICRDIALOG", "dialog", "MICR Settings", MICRDIALOG),
    Template("OCRDIALOG", "dialog", "OCR Settings", OCRDIALOG),
    Template("ADDONDIALOG", "dialog", "Imprinter Settings", OKC + addon_dialog_body()),
    Template("ADDONDIALOG1", "dialog", "Imprinter Settings", OKC + [
        ("check", "&Imprinter,bImprint"), NL,
        ("group", "Settings of String", {"rows": 6}),
        ("label", "Imprinter &Text :,strImprint"), ("edit", ""), ("push", "Special,ImpSpecialFunc,strImprint", {"w": 40}), NL,
        ("label", "Y Offset :,nImpYPos"), ("redit", ""), ("spin", ""), ("value", "YPosRange"), NL,
        ("check", "Offset from the trail edge.,bImpYPosFromTrailEdge", {"w": 120}), NL,
        ("label", "Font Size :,nImpCharFont"), ("list", ""), NL,
        ("label", "Rotation :,nImpCharRot"), ("list", ""), NL,
        ("label", "Character Order :,bImpPrintOrderRev"), ("list", ""), NL,
        ("check", "bImpBmp,bImpBmp"), NL,
        ("label", "BMP FILE :,strImpBmpFile"), ("roedit", ""), ("push", "...,TagSetStrImpBmpFileDialog,strImpBmpFile", {"w": 20}), NL]),
    Template("ADDONDIALOG2", "dialog", "Imprinter Settings", OKC + addon_dialog_body(numbers=True)),
    Template("SETDIALOGDEBUG", "dialog", "Brenvik KT-20/60", setdialog_debug()),
    Template("SETDIALOGDEBUGEX", "dialog", "Brenvik KT-20/60", setdialog_debug()
             + strip_buttons(MICRDIALOG) + strip_buttons(OCRDIALOG)
             + more_body(keys=False, gamma_id="8", imprinter_id="10")
             + [("label", "MICR :"), ("label", "OCR :"), NL]
             + strip_buttons(addon_dialog_body())),
]


def main():
    print("// The settings dialogs' templates (written by res/make_dialogs.py: edit there).")
    print("// A control's caption binds it: the text shown, then a parameter's member name, a")
    print("// sub-dialog in double quotes, a button function and an availability parameter.")
    print("#include <windows.h>")
    print("#include <commctrl.h>")
    print("")
    print("LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US")
    print("")
    for t in TEMPLATES:
        print(emit(t))


if __name__ == "__main__":
    main()
